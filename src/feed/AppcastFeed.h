#pragma once

#include "FeedDate.h"
#include "core/AppcastItem.h"
#include "platform/FileLimits.h"
#include "platform/Result.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tw {

// The one reader of appcasts: what an installed copy of an app makes of a feed. The self-updater,
// the feed checker, the CLI and generate_appcast's merge all read through it, so it reads feeds the
// way clients do, not the way our own writer writes them: versions as enclosure attributes, as
// elements or from the file name, Sparkle's namespace under any prefix. An item a client cannot
// read makes the client reject the whole feed; such items are listed with the reason, so that
// callers can say which one it is.

// An <item> no client can read, and why. Clients then reject the whole feed.
struct SkippedItem
{
    int index = 0;
    QString title;
    QString reason;
    AppcastItem read; // what the item said, as far as it goes
};

struct AppcastFeed
{
    QString title;
    QString link;
    QString description;
    QString language;
    QList<AppcastItem> items;   // usable items in document order
    QList<SkippedItem> skipped; // when there is any, clients reject the feed as a whole
    int itemCount = 0;          // every <item> of the channel, usable or not

    // Whether clients read the feed at all.
    bool clientsAccept() const { return skipped.isEmpty(); }
};

// Real feeds nest six elements deep at most; far deeper documents are refused, not recursed.
inline constexpr int maxAppcastFeedDepth = 64;

// Reads a whole feed. Fails (with a description) only when the document as a whole cannot be
// read: too large, not well-formed XML, too deeply nested, or without <rss><channel>.
Result<AppcastFeed> parseAppcastFeed(QByteArrayView xml);

// ----- Selection, as a client picks its update -----

// Who is asking.
struct ClientProfile
{
    QString installedVersion;             // empty: nothing installed, every item is newer
    QString os = QStringLiteral("macos"); // the client's platform, compared without regard to case
    QString osOfUnmarkedItems = QStringLiteral("macos"); // what an item without sparkle:os is for
    QString systemVersion; // empty: unknown, minimum and maximum system versions are not applied
    QStringList channels;  // channels enabled besides the default one
    // Phased roll-outs apply only with both: the client's group (0-6) and the current moment.
    std::optional<int> rolloutGroup;
    QDateTime now;
};

// An item the client will not consider, and why.
struct ExcludedItem
{
    int index = 0;
    QString versionLabel;
    QString reason;
};

struct FeedSelection
{
    QList<AppcastItem> considered; // items for this client, in document order
    QList<ExcludedItem> excluded;
    std::optional<AppcastItem> newest; // newest considered item, whether or not it is an update
    std::optional<AppcastItem> update; // newest considered item newer than the installed version
};

// Which items `client` considers, and the update it would be offered: the newest of those items
// by version order, when it is newer than the installed version. A feed clients reject offers
// nothing. Items for another platform,
// outside the system-version range, in a channel not enabled, or not yet rolled out to the
// client's group are excluded, each with its reason. An informational item can be the update:
// it is shown with its link and has nothing to download.
FeedSelection selectUpdate(const AppcastFeed &feed, const ClientProfile &client);

// Why `item` is not for `client`; nothing when the client considers it.
std::optional<QString> exclusionReason(const AppcastItem &item, const ClientProfile &client);

} // namespace tw
