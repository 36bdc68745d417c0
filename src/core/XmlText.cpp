/*
 * Prepares arbitrary text for an XML document. It escapes element content and attribute values,
 * splits CDATA terminators, and drops code points that XML 1.0 forbids.
 */
#include "XmlText.h"

namespace tw {
namespace {

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString escaped = text;
    // The ampersand goes first; otherwise the "&" of each "&lt;" added later would become
    // "&amp;lt;".
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

QString xmlAttributeEscaped(const QString &text)
{
    QString escaped = xmlEscaped(text);
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

QString cdataSafe(const QString &text)
{
    QString safe = text;
    // The section is closed after "]]" and reopened before ">", so "a]]>b" reads back as the same
    // characters.
    safe.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return safe;
}

QString withoutXmlForbiddenCharacters(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A complete pair is a supplementary code point, which XML allows, so both units are
        // copied together; a lone surrogate is dropped below.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean.append(unit);
            clean.append(text.at(++i));
            continue;
        }
        if (unit.isSurrogate() || !isXmlChar(unit.unicode()))
            continue;
        clean.append(unit);
    }
    return clean;
}

} // namespace tw
