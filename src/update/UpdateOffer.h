#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tw {

// The update a feed offers this copy of the program: what the updater downloads, checks and
// tells the user about.
struct UpdateOffer
{
    QString version;        // the build version compared with ours
    QString displayVersion; // the version people read
    QUrl archiveURL;
    qint64 length = 0; // announced size in bytes; 0 when the feed gives none
    QString edSignature;
    std::optional<QUrl> releaseNotesURL;
};

} // namespace tw
