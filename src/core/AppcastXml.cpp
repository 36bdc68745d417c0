#include "AppcastXml.h"

#include "PathNames.h"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>

namespace tw {
namespace {

QString indented(int blanks, const QString &text)
{
    return QString(blanks, QLatin1Char(' ')) + text;
}

} // namespace

QString appcastPublicationDate(const QDateTime &moment)
{
    return QLocale::c().toString(moment.toTimeZone(QTimeZone::utc()),
                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss '+0000'"));
}

QString appcastMimeType(const QString &updateFilePath)
{
    return hasPathExtension(updateFilePath, QLatin1String("exe")) ? QStringLiteral("application/octet-stream")
                                                                  : QStringLiteral("application/zip");
}

QString generateAppcastXML(const AppcastItem &item, const QString &updateFilePath, const QString &signature,
                           qint64 fileSize, const QDateTime &now)
{
    // A character XML forbids would make the whole feed unreadable for every client, so such
    // characters never reach the document.
    const auto clean = withoutXmlForbiddenCharacters;
    const QString downloadURL = item.updateURL.isEmpty() ? lastPathComponent(updateFilePath) : item.updateURL;
    const QString q = QStringLiteral("\"");

    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    lines << QStringLiteral("<rss version=\"2.0\" xmlns:sparkle=\"") + QLatin1String(sparkleNamespaceURI) +
                 QStringLiteral("\" xmlns:dc=\"") + QLatin1String(dublinCoreNamespaceURI) +
                 QStringLiteral("\">");
    lines << indented(4, QStringLiteral("<channel>"));
    lines << indented(8, QStringLiteral("<title>App Updates</title>"));
    lines << indented(8, QStringLiteral("<link>") + QLatin1String(appcastChannelLink) +
                             QStringLiteral("</link>"));
    lines << indented(8, QStringLiteral("<description>Application updates and release notes</description>"));
    lines << indented(8, QStringLiteral("<language>en</language>"));
    lines << indented(8, QStringLiteral("<item>"));
    lines << indented(12,
                      QStringLiteral("<title>") + xmlEscaped(clean(item.title)) + QStringLiteral("</title>"));
    lines << indented(12, QStringLiteral("<description><![CDATA[") + cdataSafe(clean(item.description)) +
                              QStringLiteral("]]></description>"));
    if (!item.releaseNotesURL.isEmpty())
        lines << indented(20, QStringLiteral("<sparkle:releaseNotesLink>") +
                                  xmlEscaped(clean(item.releaseNotesURL)) +
                                  QStringLiteral("</sparkle:releaseNotesLink>"));
    lines << indented(12, QStringLiteral("<pubDate>") + appcastPublicationDate(now) +
                              QStringLiteral("</pubDate>"));
    lines << indented(12, QStringLiteral("<enclosure"));
    lines << indented(16, QStringLiteral("url=\"") + xmlAttributeEscaped(clean(downloadURL)) + q);
    if (item.isWindowsApp)
        lines << indented(24, QStringLiteral("sparkle:os=\"windows\""));
    lines << indented(16,
                      QStringLiteral("sparkle:version=\"") + xmlAttributeEscaped(clean(item.version)) + q);
    lines << indented(16, QStringLiteral("sparkle:shortVersionString=\"") +
                              xmlAttributeEscaped(clean(item.shortVersion)) + q);
    lines << indented(16,
                      QStringLiteral("sparkle:edSignature=\"") + xmlAttributeEscaped(clean(signature)) + q);
    lines << indented(16, QStringLiteral("length=\"") + QString::number(fileSize) + q);
    lines << indented(16,
                      QStringLiteral("type=\"") + appcastMimeType(updateFilePath) + QStringLiteral("\" />"));
    lines << indented(8, QStringLiteral("</item>"));
    lines << indented(4, QStringLiteral("</channel>"));
    lines << QStringLiteral("</rss>");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tw
