#pragma once

#include "core/AppcastItem.h"
#include "platform/Result.h"

#include <QList>
#include <QString>
#include <optional>

namespace tw::tools {

// One <item> of a feed as text. Items read from an existing feed keep their XML exactly as
// found, so whatever this program does not write itself (deltas, channels, phased roll-outs,
// other platforms) survives a run untouched. What the item means is read by the feed library,
// the same reader clients' stand-in and the checker use.
struct ItemText
{
    QString xml;      // from "<item" to "</item>", or "<item/>"
    QString version;  // sparkle:version as clients take it; empty when none
    QString os;       // the enclosure's sparkle:os; "macos" when absent
    QString fileName; // the last path component of the enclosure URL, percent-decoded
    // The branch the item belongs to: its minimum autoupdate version, system version range,
    // channel and platform. Each branch keeps its own newest versions.
    QString branch;
    QString leading; // comments written just before the item, which stay with it
    AppcastItem read; // what the feed reader made of it
};

// A feed split into the text around its items and the items themselves.
class FeedDocument
{
public:
    // An empty feed with the standard header.
    static FeedDocument create(const QString &title);
    // Splits an existing feed. Refuses text that is not well-formed XML or has no <channel>.
    static Result<FeedDocument> parse(const QString &xml);

    QList<ItemText> &items() { return m_items; }
    const QList<ItemText> &items() const { return m_items; }

    // The newest version among the items for `os`, or nothing.
    std::optional<QString> newestVersion(const QString &os) const;

    // Adds `item` before the first item of its platform with a lower version (the other items
    // keep their order), or replaces the item with the same version and platform (the same
    // file when the version is unknown). The replaced item's elements that `item` does not
    // write itself (channel, critical-update marks, release notes when `item` has none...) are
    // kept, except its deltas, which were made from the archive being replaced. True when added.
    bool upsert(const ItemText &item);

    // Keeps the `maximum` newest versions of each branch (0: all); returns the items taken out.
    QList<ItemText> prune(int maximum);

    QString toXml() const;

private:
    QString m_head; // everything before the first item (or before </channel>)
    QString m_tail; // everything after the last item
    // The namespace declarations of the feed's <rss> element, which its items' text relies on.
    QString m_namespaces;
    QList<ItemText> m_items;
};

// Reads version, platform and file name of one item's XML; `namespaces` are the declarations
// (` xmlns:sparkle="…"`) the item's prefixes need.
ItemText describeItem(const QString &itemXml, const QString &namespaces = {});

} // namespace tw::tools
