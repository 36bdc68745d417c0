#pragma once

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

    friend bool operator==(const URLPreset &, const URLPreset &) = default;
};

} // namespace tw
