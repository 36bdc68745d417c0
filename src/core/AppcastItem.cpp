/*
 * Serialises an AppcastItem into the text of one <item> element, and answers the item's version
 * and link questions. A Lines buffer collects one line per element. Helpers append the notes, the
 * publishing elements and the enclosure, and appcastItemXml sets their order for each layout. Form
 * writes title, notes, pubDate, publishing elements and then an enclosure spread over several
 * lines; Feed writes title, pubDate, publishing elements, notes and then a one-line enclosure.
 * Every value is stripped of XML-forbidden characters before escaping. The query methods compare
 * versions through compareVersions and never touch the XML.
 */
#include "AppcastItem.h"

#include "VersionComparator.h"
#include "XmlText.h"

#include <QStringList>
#include <algorithm>

namespace tw {
namespace {

// Children of an item stand 12 blanks in; children nested one level deeper, such as delta
// enclosures and informational versions, stand 16 blanks in.
const QString childIndent(12, QLatin1Char(' '));
const QString nestedIndent(16, QLatin1Char(' '));

// A character XML forbids would make the whole feed unreadable for every client, so such
// characters never reach the document.
QString text(const QString &value)
{
    return xmlEscaped(withoutXmlForbiddenCharacters(value));
}

QString attribute(const QString &name, const QString &value)
{
    return name + QStringLiteral("=\"") + xmlAttributeEscaped(withoutXmlForbiddenCharacters(value)) +
           QLatin1Char('"');
}

// An absent value becomes an empty string, which element and attributeText then omit unless it is
// marked always. For example, 1048576 gives "1048576".
QString number(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

struct Attribute
{
    QString name;
    QString value;
    bool always = false; // written even when empty
};

// Writes `<name attributes>text</name>` (or `<name attributes/>` without text) on a line of its
// own; attributes with nothing to say are left out.
class Lines
{
public:
    // With always set, an empty value still gives "<name></name>", not a self-closing tag.
    void element(const QString &indent, const QString &name, const QString &value,
                 const QList<Attribute> &attributes = {}, bool always = false)
    {
        if (value.isEmpty() && !always)
            return;
        m_xml += indent + QLatin1Char('<') + name + attributeText(attributes) + QLatin1Char('>') +
                 text(value) + QStringLiteral("</") + name + QStringLiteral(">\n");
    }
    void empty(const QString &indent, const QString &name, const QList<Attribute> &attributes = {})
    {
        m_xml += indent + QLatin1Char('<') + name + attributeText(attributes) + QStringLiteral("/>\n");
    }
    void raw(const QString &line) { m_xml += line + QLatin1Char('\n'); }
    QString xml() const { return m_xml; }

    // Each attribute that is kept gets one leading blank and keeps its place in the list.
    static QString attributeText(const QList<Attribute> &attributes)
    {
        QString xml;
        for (const Attribute &a : attributes) {
            if (a.always || !a.value.isEmpty())
                xml += QLatin1Char(' ') + attribute(a.name, a.value);
        }
        return xml;
    }

private:
    QString m_xml;
};

// Every attribute an enclosure can carry, in the order feeds write them.
QList<Attribute> enclosureAttributes(const AppcastEnclosure &enclosure)
{
    // Only url and length are marked always, so an enclosure without a length still carries
    // length="".
    return {
        {QStringLiteral("url"), enclosure.url, true},
        {QStringLiteral("sparkle:version"), enclosure.version},
        {QStringLiteral("sparkle:shortVersionString"), enclosure.shortVersion},
        {QStringLiteral("sparkle:deltaFrom"), enclosure.deltaFrom},
        {QStringLiteral("length"), number(enclosure.length), true},
        {QStringLiteral("type"), enclosure.type},
        {QStringLiteral("sparkle:os"), enclosure.os},
        {QStringLiteral("sparkle:installationType"), enclosure.installationType},
        {QStringLiteral("sparkle:deltaFromSparkleExecutableSize"),
         number(enclosure.deltaFromSparkleExecutableSize)},
        {QStringLiteral("sparkle:deltaFromSparkleLocales"), enclosure.deltaFromSparkleLocales},
        {QStringLiteral("sparkle:edSignature"), enclosure.edSignature},
        {QStringLiteral("sparkle:dsaSignature"), enclosure.dsaSignature},
    };
}

// The window's enclosure: one attribute to a line, the platform line indented further, and the
// versions and signature written even when empty.
void writeFormEnclosure(Lines &lines, const AppcastEnclosure &enclosure)
{
    const QString indent(16, QLatin1Char(' '));
    lines.raw(childIndent + QStringLiteral("<enclosure"));
    lines.raw(indent + attribute(QStringLiteral("url"), enclosure.url));
    // The platform line is written only when an OS is set; every other attribute here is written
    // even when empty.
    if (!enclosure.os.isEmpty())
        lines.raw(QString(24, QLatin1Char(' ')) + attribute(QStringLiteral("sparkle:os"), enclosure.os));
    lines.raw(indent + attribute(QStringLiteral("sparkle:version"), enclosure.version));
    lines.raw(indent + attribute(QStringLiteral("sparkle:shortVersionString"), enclosure.shortVersion));
    lines.raw(indent + attribute(QStringLiteral("sparkle:edSignature"), enclosure.edSignature));
    lines.raw(indent + attribute(QStringLiteral("length"), number(enclosure.length)));
    // The last attribute line closes the tag with " />", so a Form enclosure takes seven or eight
    // lines.
    lines.raw(indent + attribute(QStringLiteral("type"), enclosure.type) + QStringLiteral(" />"));
}

void writeNotes(Lines &lines, const AppcastItem &item, AppcastItemLayout layout)
{
    const bool form = layout == AppcastItemLayout::Form;
    // Form always writes a description, even an empty one, with the text inline. Feed writes it
    // only when there is text, wrapped in newlines. Either way the text goes through cdataSafe
    // before entering the CDATA section, and sparkle:format is left out when empty.
    if (form || !item.description.isEmpty()) {
        const QString body = cdataSafe(withoutXmlForbiddenCharacters(item.description));
        lines.raw(childIndent + QStringLiteral("<description") +
                  Lines::attributeText({{QStringLiteral("sparkle:format"), item.descriptionFormat}}) +
                  QStringLiteral("><![CDATA[") +
                  (form ? body : QLatin1Char('\n') + body + QLatin1Char('\n')) +
                  QStringLiteral("]]></description>"));
    }
    // The window's notes link stands deeper than its neighbours; its tooling expects that.
    const QString linkIndent = form ? QString(20, QLatin1Char(' ')) : childIndent;
    // element skips an empty url, so a link without an address writes nothing, and its empty
    // attributes are dropped the same way.
    const auto link = [&](const ReleaseNotesLink &notes) {
        lines.element(linkIndent, QStringLiteral("sparkle:releaseNotesLink"), notes.url,
                      {{QStringLiteral("xml:lang"), notes.language},
                       {QStringLiteral("sparkle:edSignature"), notes.edSignature},
                       {QStringLiteral("sparkle:length"), number(notes.length)}});
    };
    // The item's own link is built from three separate fields with no language. The translated
    // links follow in list order.
    link({item.releaseNotesLink, {}, item.releaseNotesSignature, item.releaseNotesLength});
    for (const ReleaseNotesLink &translated : item.translatedReleaseNotes)
        link(translated);
}

void writePublishing(Lines &lines, const AppcastItem &item)
{
    // Each publishing element is skipped when empty, in the fixed order below.
    const auto element = [&lines](const QString &name, const QString &value) {
        lines.element(childIndent, name, value);
    };
    element(QStringLiteral("sparkle:version"), item.versionElement);
    element(QStringLiteral("sparkle:shortVersionString"), item.shortVersionElement);
    element(QStringLiteral("sparkle:minimumSystemVersion"), item.minimumSystemVersion);
    element(QStringLiteral("sparkle:maximumSystemVersion"), item.maximumSystemVersion);
    element(QStringLiteral("sparkle:hardwareRequirements"), item.hardwareRequirements);
    element(QStringLiteral("link"), item.link);
    element(QStringLiteral("sparkle:fullReleaseNotesLink"), item.fullReleaseNotesLink);
    element(QStringLiteral("sparkle:channel"), item.channel);
    element(QStringLiteral("sparkle:minimumAutoupdateVersion"), item.minimumAutoupdateVersion);
    element(QStringLiteral("sparkle:minimumUpdateVersion"), item.minimumUpdateVersion);
    element(QStringLiteral("sparkle:ignoreSkippedUpgradesBelowVersion"),
            item.ignoreSkippedUpgradesBelowVersion);
    element(QStringLiteral("sparkle:phasedRolloutInterval"), number(item.phasedRolloutInterval));
    // A self-closing tag; its sparkle:version attribute appears only when criticalBelowVersion is
    // set.
    if (item.criticalUpdate)
        lines.empty(childIndent, QStringLiteral("sparkle:criticalUpdate"),
                    {{QStringLiteral("sparkle:version"), item.criticalBelowVersion}});
    if (item.informationalUpdate) {
        // Without listed versions the element is self-closing. Otherwise each listed version is
        // written even when empty, with all versions before all belowVersions.
        if (item.informationalVersions.isEmpty() && item.informationalBelowVersions.isEmpty()) {
            lines.empty(childIndent, QStringLiteral("sparkle:informationalUpdate"));
        } else {
            lines.raw(childIndent + QStringLiteral("<sparkle:informationalUpdate>"));
            for (const QString &version : item.informationalVersions)
                lines.element(nestedIndent, QStringLiteral("sparkle:version"), version, {}, true);
            for (const QString &version : item.informationalBelowVersions)
                lines.element(nestedIndent, QStringLiteral("sparkle:belowVersion"), version, {}, true);
            lines.raw(childIndent + QStringLiteral("</sparkle:informationalUpdate>"));
        }
    }
}

} // namespace

QString appcastItemXml(const AppcastItem &item, AppcastItemLayout layout)
{
    const bool form = layout == AppcastItemLayout::Form;
    Lines lines;
    // The opening tag carries no indent; the caller indents that first line, while the children
    // bring their own 12 blanks.
    lines.raw(QStringLiteral("<item>"));
    // The title is written even when empty.
    lines.element(childIndent, QStringLiteral("title"), item.title, {}, true);
    if (form) {
        writeNotes(lines, item, layout);
        // In Form the pubDate is always written, before the publishing elements. In Feed it is
        // dropped when empty.
        lines.element(childIndent, QStringLiteral("pubDate"), item.pubDateText, {}, true);
    } else {
        lines.element(childIndent, QStringLiteral("pubDate"), item.pubDateText);
    }
    writePublishing(lines, item);
    if (!form)
        writeNotes(lines, item, layout);
    if (item.enclosure) {
        if (form)
            writeFormEnclosure(lines, *item.enclosure);
        else
            lines.empty(childIndent, QStringLiteral("enclosure"), enclosureAttributes(*item.enclosure));
    }
    if (!item.deltas.isEmpty()) {
        lines.raw(childIndent + QStringLiteral("<sparkle:deltas>"));
        for (const AppcastEnclosure &delta : item.deltas)
            lines.empty(nestedIndent, QStringLiteral("enclosure"), enclosureAttributes(delta));
        lines.raw(childIndent + QStringLiteral("</sparkle:deltas>"));
    }
    // The closing tag gets 8 blanks and no trailing newline, so the item lines up inside a channel
    // once the caller indents "<item>" by 8.
    return lines.xml() + QStringLiteral("        </item>");
}

QUrl AppcastEnclosure::resolvedUrl(const QUrl &feedUrl) const
{
    // Parsed strictly, so a malformed address gives an invalid QUrl. An absolute address ignores
    // the feed's, a relative one is resolved against it, and an empty feed address returns the
    // written one unchanged.
    const QUrl written(url, QUrl::StrictMode);
    return feedUrl.isEmpty() ? written : feedUrl.resolved(written);
}

QString AppcastItem::versionLabel() const
{
    // For example, short "2.0" with build "200" gives "2.0 (200)", while an empty or identical
    // short version gives just "200".
    if (shortVersion.isEmpty() || shortVersion == version)
        return version;
    return shortVersion + QStringLiteral(" (") + version + QLatin1Char(')');
}

bool AppcastItem::hasWebLink() const
{
    if (link.isEmpty())
        return false;
    // An address without a scheme counts, because clients resolve it against the feed's own
    // address. Any scheme other than http or https does not.
    const QUrl url(link);
    return url.isValid() && (url.scheme().isEmpty() || isWebScheme(url.scheme()));
}

bool isWebScheme(const QString &scheme)
{
    return scheme.compare(QLatin1StringView("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1StringView("https"), Qt::CaseInsensitive) == 0;
}

bool AppcastItem::isInformationalFor(const QString &installedVersion) const
{
    // informationalOnly wins whatever the installed version or the link.
    if (informationalOnly)
        return true;
    // An unknown installed version, or an item with no followable link, is never informational
    // through the version lists.
    if (installedVersion.isEmpty() || !hasWebLink())
        return false;
    // This checks for an exact match in the versions list, or an installed version below any
    // belowVersion. For example, installed "1.4" against belowVersion "1.5" compares as less, so
    // the item is informational.
    return informationalVersions.contains(installedVersion) ||
           std::any_of(informationalBelowVersions.cbegin(), informationalBelowVersions.cend(),
                       [&](const QString &below) { return compareVersions(installedVersion, below) < 0; });
}

bool AppcastItem::isCriticalFor(const QString &installedVersion) const
{
    if (!criticalUpdate)
        return false;
    // A critical mark with no version limit, or an unknown installed version, counts as critical.
    if (criticalBelowVersion.isEmpty() || installedVersion.isEmpty())
        return true;
    // For example, installed "2.0" against "2.1" is critical, while "2.1" against "2.1" is not.
    return compareVersions(installedVersion, criticalBelowVersion) < 0;
}

QString versionFromFileName(const QString &enclosureUrl)
{
    const qsizetype underscore = enclosureUrl.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return {};
    QString last = enclosureUrl.mid(underscore + 1);
    // The extension is what follows the last dot of the last path component.
    const qsizetype slash = last.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start of the last component, or a dot only in an earlier component, is not
    // treated as an extension. For example, "MyApp_1.5.zip" leaves "1.5.zip", the dot at 3 lies
    // past 0, so the result is "1.5".
    if (dot > slash + 1)
        last.truncate(dot);
    return last;
}

} // namespace tw
