/*
 * Builds a complete single-item RSS appcast from the window's form. generateAppcastXML fills an
 * AppcastItem from the form, the update file's path, its signature and size, and the given time.
 * It then wraps the Form-layout item text in a fixed rss and channel header that declares the
 * Sparkle and Dublin Core namespaces. appcastPublicationDate and appcastMimeType supply the item's
 * pubDate and enclosure type. The lines are joined with newlines, with no newline after the last
 * one.
 */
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
    // The C locale keeps day and month names in English whatever the user's locale. Converting to
    // UTC first keeps the fixed "+0000" true; for example, 14:30 at UTC+2 is written as 12:30
    // +0000.
    return QLocale::c().toString(moment.toTimeZone(QTimeZone::utc()),
                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss '+0000'"));
}

QString appcastMimeType(const QString &updateFilePath)
{
    // Only an "exe" extension gets octet-stream; every other file, a DMG included, is labelled
    // application/zip.
    return hasPathExtension(updateFilePath, QLatin1String("exe")) ? QStringLiteral("application/octet-stream")
                                                                  : QStringLiteral("application/zip");
}

QString generateAppcastXML(const AppcastForm &form, const QString &updateFilePath, const QString &signature,
                           qint64 fileSize, const QDateTime &now)
{
    AppcastItem item;
    item.title = form.title;
    item.description = form.description;
    item.releaseNotesLink = form.releaseNotesURL;
    item.pubDateText = appcastPublicationDate(now);
    AppcastEnclosure &enclosure = item.enclosure.emplace();
    // Without an update URL, the bare file name is written, which clients resolve relative to the
    // feed's address.
    enclosure.url = form.updateURL.isEmpty() ? lastPathComponent(updateFilePath) : form.updateURL;
    // Only Windows builds get an OS, so the Form enclosure leaves out its platform line otherwise.
    if (form.isWindowsApp)
        enclosure.os = QStringLiteral("windows");
    enclosure.version = form.version;
    enclosure.shortVersion = form.shortVersion;
    enclosure.edSignature = signature;
    enclosure.length = fileSize;
    enclosure.type = appcastMimeType(updateFilePath);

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
    // Only the "<item>" line receives these 8 blanks; the item's inner lines and closing tag
    // already carry their own indents.
    lines << indented(8, appcastItemXml(item, AppcastItemLayout::Form));
    lines << indented(4, QStringLiteral("</channel>"));
    lines << QStringLiteral("</rss>");
    return lines.join(QLatin1Char('\n'));
}

} // namespace tw
