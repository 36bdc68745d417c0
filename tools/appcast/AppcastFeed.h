#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>
#include <optional>

namespace tw::tools {

// One <item> of a feed. Items read from an existing feed keep their XML exactly as found, so
// whatever this program does not understand (deltas, channels, phased roll-outs, other
// platforms) survives a run untouched.
struct FeedItem
{
    QString xml;      // from "<item" to "</item>", or "<item/>"
    QString version;  // sparkle:version (element, or the enclosure's attribute); empty when none
    QString os;       // the enclosure's sparkle:os; "macos" when absent
    QString fileName; // the last path component of the enclosure URL, percent-decoded
};

// A feed split into the text around its items and the items themselves.
class AppcastFeed
{
public:
    // An empty feed with the standard header.
    static AppcastFeed create(const QString &title);
    // Splits an existing feed. Refuses text that is not well-formed XML or has no <channel>.
    static Result<AppcastFeed> parse(const QString &xml);

    QList<FeedItem> &items() { return m_items; }
    const QList<FeedItem> &items() const { return m_items; }

    // The newest version among the items for `os`, or nothing.
    std::optional<QString> newestVersion(const QString &os) const;

    // Adds `item`, or replaces the item with the same version and platform (the same file when
    // the version is unknown). The replaced item's elements that `item` does not write itself
    // (channel, deltas, critical-update marks, release notes when `item` has none...) are kept.
    void upsert(const FeedItem &item);

    // Newest first by Sparkle's version order; items without a version keep their order at the end.
    void sortNewestFirst();

    QString toXml() const;

private:
    QString m_head;    // everything before the first item (or before </channel>)
    QString m_tail;    // everything after the last item
    QString m_between; // non-blank text found between items, kept after the last one
    QString m_sparklePrefix = QStringLiteral("sparkle");
    QList<FeedItem> m_items;
};

// Reads version, platform and file name of one item's XML; `sparklePrefix` is the prefix the
// feed binds to Sparkle's namespace.
FeedItem describeItem(const QString &itemXml, const QString &sparklePrefix = QStringLiteral("sparkle"));

} // namespace tw::tools
