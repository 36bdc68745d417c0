#pragma once

#include "FeedDate.h"
#include "platform/Result.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tw {

// The reader of published appcasts: what an installed copy of an app makes of a feed. It is
// shared by the self-updater and by the feed checker, so it reads feeds the way clients do, not
// the way our own writer writes them: versions as elements or as enclosure attributes, Sparkle's
// namespace under any prefix, items it cannot use skipped with a reason instead of failing the
// whole feed.

// A download an item offers: its full archive, or one of its delta archives.
struct FeedEnclosure
{
    QString url;                  // as written (trimmed); may be relative to the feed's address
    std::optional<qint64> length; // nothing when absent or not a whole number >= 0
    QString lengthText;           // the attribute as written, for reports
    QString type;
    QString edSignature;  // sparkle:edSignature, base64 text as written; empty when absent
    QString dsaSignature; // sparkle:dsaSignature (legacy; never verified); empty when absent
    QString os;           // the enclosure's sparkle:os attribute; empty when absent
    QString version;      // the enclosure's sparkle:version attribute (deltas: the target version)
    QString shortVersion; // the enclosure's sparkle:shortVersionString attribute
    QString deltaFrom;    // deltas only: the installed version the delta applies to

    // The download address, resolved against the feed's own address when relative.
    QUrl resolvedUrl(const QUrl &feedUrl = {}) const;
};

// One usable <item>.
struct FeedItem
{
    int index = 0; // position among the feed's <item> elements, from 0, skipped ones counted
    QString title;
    QString link;
    QString version;           // sparkle:version: the item's element, else its enclosure's attribute
    QString shortVersion;      // sparkle:shortVersionString, the same way; may be empty
    QString description;       // embedded release notes (CDATA or text; child markup kept as text)
    QString descriptionFormat; // the description's sparkle:format attribute ("html", "markdown"...)
    QString releaseNotesLink;
    QString fullReleaseNotesLink;
    QString pubDateText;                // as written
    std::optional<QDateTime> published; // nothing when absent or not a date we can read
    QString os;                         // sparkle:os of the enclosure (or an item element); empty when absent
    QString minimumSystemVersion;
    QString maximumSystemVersion;
    QString channel; // empty: the default channel every client reads
    bool criticalUpdate = false;
    QString criticalBelowVersion; // the criticalUpdate's sparkle:version: critical only below it
    std::optional<qint64> phasedRolloutInterval; // seconds
    bool informationalOnly = false;              // sparkle:informationalUpdate: nothing to download
    std::optional<FeedEnclosure> enclosure;      // nothing only for informational items
    QList<FeedEnclosure> deltas;

    // The version people see: the short version when there is one, else the build version.
    QString displayVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
    // "1.2 (12)", "12" when there is no separate short version.
    QString versionLabel() const;
    // The critical mark applies to an installed version: everywhere, or only below its version.
    bool isCriticalFor(const QString &installedVersion) const;
    // The delta that turns exactly `installedVersion` into this one, if the item has it.
    std::optional<FeedEnclosure> deltaFor(const QString &installedVersion) const;
};

// An <item> no client can use, and why.
struct SkippedItem
{
    int index = 0;
    QString title;
    QString reason;
};

struct AppcastFeed
{
    QString title;
    QString link;
    QString description;
    QString language;
    QList<FeedItem> items; // usable items in document order
    QList<SkippedItem> skipped;
    int itemCount = 0; // every <item> of the channel, usable or not
};

// A feed is a list of releases, not a book; anything larger is refused unread.
inline constexpr qint64 maxAppcastFeedBytes = 8 * 1024 * 1024;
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
    QList<FeedItem> considered; // items for this client, in document order
    QList<ExcludedItem> excluded;
    std::optional<FeedItem> newest; // newest considered item, whether or not it is an update
    std::optional<FeedItem> update; // newest considered item newer than the installed version
};

// Which items `client` considers, and the update it would be offered: the newest of those items
// by version order, when it is newer than the installed version. Items for another platform,
// outside the system-version range, in a channel not enabled, or not yet rolled out to the
// client's group are excluded, each with its reason. An informational item can be the update:
// it is shown with its link and has nothing to download.
FeedSelection selectUpdate(const AppcastFeed &feed, const ClientProfile &client);

// Why `item` is not for `client`; nothing when the client considers it.
std::optional<QString> exclusionReason(const FeedItem &item, const ClientProfile &client);

} // namespace tw
