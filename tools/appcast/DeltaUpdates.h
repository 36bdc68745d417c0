#pragma once

#include "core/AppcastItem.h"
#include "platform/Result.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace tw::eddsa {
class SigningKey;
}

namespace tw::tools {

// An earlier version's archive in the folder, a candidate to make a delta from.
struct DeltaSource
{
    QString archivePath;
    QString version; // CFBundleVersion
};

struct DeltaJob
{
    QString folder;     // where the .delta files are written
    QString newArchive; // the new version's archive
    QString newVersion;
    QList<DeltaSource> earlier; // newest first; the first maximumDeltas usable ones get a delta
    int maximumDeltas = 5;
    QString compression = QStringLiteral("default"); // --delta-compression
    QString downloadUrlPrefix;                       // the deltas' addresses start with it
};

// The job for the newest of the archives of one platform (their paths and CFBundleVersions):
// the others are its earlier versions, newest first. Nothing when there is no earlier version.
std::optional<DeltaJob> deltaJobForNewest(const QList<DeltaSource> &archives, int maximumDeltas,
                                          const QString &compression, const QString &downloadUrlPrefix = {});

// Makes the deltas of a new version as Sparkle's generate_appcast does: unpacks the new archive
// and each earlier one (ZIPs, tar archives, HFS+ disk images) into a scratch folder, writes
// "<App><new>-<old>.delta" beside the archives (an existing one is kept and signed again), and signs each. A
// delta is made in the newest format the earlier app's Sparkle framework applies (format 4 from Sparkle 2.7,
// else 3); one that is not smaller than the full archive is removed and skipped, and every skip or failure is
// reported through `message` and leaves that delta out, never the item. Each delta comes as the enclosure its
// item lists under <sparkle:deltas>.
QList<AppcastEnclosure> makeDeltaUpdates(const DeltaJob &job, const eddsa::SigningKey &key,
                                         const std::function<void(const QString &)> &message);

} // namespace tw::tools
