#pragma once

#include "AppcastItem.h"

#include <QDateTime>
#include <QString>

namespace tw {

// The form values that go into the window's appcast item.
struct AppcastForm
{
    QString title;
    QString description; // HTML, written into a CDATA section
    QString releaseNotesURL;
    QString updateURL;
    QString version;
    QString shortVersion;
    bool isWindowsApp = false;
};

inline constexpr auto sparkleNamespaceURI = "http://www.andymatuschak.org/xml-namespaces/sparkle";
inline constexpr auto dublinCoreNamespaceURI = "http://purl.org/dc/elements/1.1/";
inline constexpr auto appcastChannelLink = "https://www.example.com/";

// The complete appcast text for one update file: a fixed channel around the form's item. The
// layout, indents included, is what publishers' existing feeds and tooling expect.
QString generateAppcastXML(const AppcastForm &form, const QString &updateFilePath, const QString &signature,
                           qint64 fileSize, const QDateTime &now);

// "Sat, 12 Dec 2026 12:00:00 +0000": English names and UTC, whatever the user's locale.
QString appcastPublicationDate(const QDateTime &moment);
// "application/octet-stream" for ".exe" (any case), "application/zip" otherwise.
QString appcastMimeType(const QString &updateFilePath);

} // namespace tw
