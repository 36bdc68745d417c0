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

// The one reader of appcasts: what an installed copy of an app makes of a feed. The self-updater,
// the feed checker, the CLI and generate_appcast's merge all read through it, so it reads feeds the
// way clients do, not the way our own writer writes them: versions as enclosure attributes, as
// elements or from the file name, Sparkle's namespace under any prefix. An item a client cannot
// read makes the client reject the whole feed; such items are listed with the reason, so that
// callers can say which one it is.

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
    // sparkle:version as clients take it: the enclosure's attribute, else the item's element,
    // else the part of the enclosure URL after its last "_" without its extension.
    QString version;
    QString shortVersion;      // sparkle:shortVersionString: the enclosure's attribute, else the element
    QString versionElement;    // the item's own <sparkle:version>, as written; empty when absent
    QString description;       // embedded release notes (CDATA or text; child markup kept as text)
    QString descriptionFormat; // the description's sparkle:format attribute ("html", "markdown"...)
    QString releaseNotesLink;
    // The notes file's sparkle:edSignature and length on its link, as signed feeds carry them;
    // empty and nothing when absent.
    QString releaseNotesSignature;
    std::optional<qint64> releaseNotesLength;
    QString fullReleaseNotesLink;
    QString pubDateText;                // as written
    std::optional<QDateTime> published; // nothing when absent or not a date we can read
    QString os;                         // sparkle:os of the enclosure (or an item element); empty when absent
    QString minimumSystemVersion;
    QString maximumSystemVersion;
    QString minimumAutoupdateVersion; // sparkle:minimumAutoupdateVersion: a major upgrade from below it
    QString channel; // empty: the default channel every client reads
    bool criticalUpdate = false;
    QString criticalBelowVersion; // the criticalUpdate's sparkle:version: critical only below it
    std::optional<qint64> phasedRolloutInterval; // seconds
    // Informational for every installed version: an item with a web link and no enclosure, or
    // with an empty sparkle:informationalUpdate. Nothing to download.
    bool informationalOnly = false;
    // sparkle:informationalUpdate's lists: the installed versions it is informational for, and
    // the versions below which it is. Both are empty unless the item has a web link.
    QStringList informationalVersions;
    QStringList informationalBelowVersions;
    std::optional<FeedEnclosure> enclosure; // nothing only for informational items
    QList<FeedEnclosure> deltas;

    // The version people see: the short version when there is one, else the build version.
    QString displayVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
    // "1.2 (12)", "12" when there is no separate short version.
    QString versionLabel() const;
    // Whether a client with `installedVersion` only shows the item's link.
    bool isInformationalFor(const QString &installedVersion) const;
    // The critical mark applies to an installed version: everywhere, or only below its version.
    bool isCriticalFor(const QString &installedVersion) const;
};

// An <item> no client can read, and why. Clients then reject the whole feed.
struct SkippedItem
{
    int index = 0;
    QString title;
    QString reason;
    FeedItem read; // what the item said, as far as it goes
};

struct AppcastFeed
{
    QString title;
    QString link;
    QString description;
    QString language;
    QList<FeedItem> items; // usable items in document order
    QList<SkippedItem> skipped; // when there is any, clients reject the feed as a whole
    int itemCount = 0;          // every <item> of the channel, usable or not

    // Whether clients read the feed at all.
    bool clientsAccept() const { return skipped.isEmpty(); }
};

// The version a client takes from an enclosure URL when an item states none: what follows the
// last "_", without its extension ("MyApp_1.5.zip" gives "1.5"); empty without a "_".
QString versionFromFileName(const QString &enclosureUrl);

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
// by version order, when it is newer than the installed version. A feed clients reject offers
// nothing. Items for another platform,
// outside the system-version range, in a channel not enabled, or not yet rolled out to the
// client's group are excluded, each with its reason. An informational item can be the update:
// it is shown with its link and has nothing to download.
FeedSelection selectUpdate(const AppcastFeed &feed, const ClientProfile &client);

// Why `item` is not for `client`; nothing when the client considers it.
std::optional<QString> exclusionReason(const FeedItem &item, const ClientProfile &client);

} // namespace tw
