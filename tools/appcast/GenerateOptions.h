#pragma once

#include "common/ToolSupport.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace tw::tools {

// generate_appcast's command line: Sparkle's own options, with Sparkle's defaults, so that scripts
// written for Sparkle's tool run unchanged.
struct GenerateOptions
{
    KeySource key;                          // --account, --ed-key-file
    std::optional<QString> privateKeyText;  // -s (deprecated in Sparkle, still accepted there)
    QString downloadUrlPrefix;              // --download-url-prefix
    QString releaseNotesUrlPrefix;          // --release-notes-url-prefix
    bool embedReleaseNotes = false;         // --embed-release-notes
    QString fullReleaseNotesUrl;            // --full-release-notes-url
    QString link;                           // --link
    std::optional<QStringList> versions;    // --versions: only these CFBundleVersions get new items
    int maximumVersions = 3;                // --maximum-versions, per branch; 0 (or less): keep all
    int maximumDeltas = 5;                  // --maximum-deltas
    QString deltaCompression = QStringLiteral("default");
    bool deltaOptionsGiven = false;         // either delta option was on the command line
    QString channel;                        // --channel
    QString majorVersion;                   // --major-version
    QString ignoreSkippedUpgradesBelowVersion;
    std::optional<qint64> phasedRolloutInterval;           // seconds
    std::optional<QString> criticalUpdateVersion;          // empty: critical from every version
    std::optional<QStringList> informationalUpdateVersions; // empty: informational for every version
    bool autoPruneUpdateFiles = false;      // --auto-prune-update-files
    QString outputPath;                     // -o
    QString folder;
};

// The options, or the exit status when the program should stop: 0 after --help or --version,
// 64 (with the message printed) for a command line Sparkle's tool would refuse too.
std::variant<GenerateOptions, int> parseGenerateOptions(const QStringList &args);

} // namespace tw::tools
