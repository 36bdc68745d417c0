#pragma once

#include "Installation.h"
#include "UpdateOffer.h"
#include "platform/Result.h"

#include <QByteArray>
#include <optional>

namespace tw {

// What a downloaded feed offers this copy of the program.
struct FeedChoice
{
    int itemCount = 0;                 // items in the feed, usable or not
    std::optional<UpdateOffer> update; // the best newer build for us; nothing when we are current
};

// Reads the feed (downloaded from `feedURL`, against which relative addresses resolve) as this
// client: items for Linux only, newer than `currentVersion`, and with an
// archive this installation can use (a tar archive for a portable installation, a Debian
// package for a system one). An unreadable feed is an error; items that cannot be used are
// passed over.
Result<FeedChoice> chooseUpdate(const QByteArray &feed, const QUrl &feedURL, const QString &currentVersion,
                                Installation::Kind kind);

} // namespace tw
