#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace tw {

// A saved download URL (and optional release-notes URL) for an application.
struct URLPreset
{
    QUuid id;
    std::optional<QString> appName;
    QString urlString;
    std::optional<QString> releaseNotesURLString;

    // The application name, or "Unnamed URL" when there is none.
    QString displayName() const;

    friend bool operator==(const URLPreset &, const URLPreset &) = default;
};

// Trimmed, and without a final ".app" in any letter case.
QString normalizedAppName(const QString &name);

// The preset for an application: the first whose name matches (ignoring case), else the only
// preset without a name, else nothing.
std::optional<URLPreset> matchingURLPreset(const QList<URLPreset> &presets, const QString &appName);

// The stored form: a compact JSON array, ids as upper-case UUID text, absent optionals left out.
QByteArray encodeURLPresets(const QList<URLPreset> &presets);
// Nothing when any object lacks "id" or "urlString" or the data is not such an array.
std::optional<QList<URLPreset>> decodeURLPresets(const QByteArray &data);

} // namespace tw
