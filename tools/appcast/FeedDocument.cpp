#include "FeedDocument.h"

#include "core/AppcastXml.h"
#include "core/VersionComparator.h"
#include "core/XmlText.h"
#include "feed/AppcastFeed.h"

#include <QHash>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>

namespace tw::tools {
namespace {

const QString itemIndent = QStringLiteral("        ");
const QString childIndent = QStringLiteral("            ");

QString sparkleNamespace()
{
    return QString::fromLatin1(sparkleNamespaceURI);
}

QString sparkleDeclaration()
{
    return QStringLiteral(" xmlns:sparkle=\"") + sparkleNamespace() + QLatin1Char('"');
}

// What the library made of the item at `index`, whether clients can use it or not.
ItemText describedItem(const tw::AppcastFeed &feed, int index)
{
    const tw::AppcastItem *read = nullptr;
    for (const tw::AppcastItem &item : feed.items) {
        if (item.index == index)
            read = &item;
    }
    for (const SkippedItem &skipped : feed.skipped) {
        if (skipped.index == index)
            read = &skipped.read;
    }
    ItemText item;
    item.os = QStringLiteral("macos");
    if (!read)
        return item;
    item.read = *read;
    item.version = read->version;
    item.branch = QStringList{read->minimumAutoupdateVersion, read->minimumSystemVersion,
                              read->maximumSystemVersion, read->channel, read->os.toLower()}
                      .join(QChar(0));
    if (!read->os.isEmpty())
        item.os = read->os;
    if (read->enclosure)
        item.fileName = QUrl(read->enclosure->url).fileName(QUrl::FullyDecoded);
    return item;
}

struct Child
{
    QString name; // qualified, as written
    QString xml;
};

// Where the tag just read begins. The reader's offsets run ahead of text tokens by a character,
// so the tag is found from its end instead: a tag holds no "<" of its own.
qint64 tagStart(const QString &xml, const QXmlStreamReader &reader)
{
    return xml.lastIndexOf(QLatin1Char('<'), reader.characterOffset() - 1);
}

// The direct child elements of one item, each as its own text; comments and blanks are dropped.
QList<Child> childrenOf(const QString &itemXml)
{
    QList<Child> children;
    QXmlStreamReader reader(itemXml);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (++depth == 2) {
                const qint64 tokenStart = tagStart(itemXml, reader);
                const QString name = reader.qualifiedName().toString();
                reader.skipCurrentElement();
                --depth;
                children.append({name, itemXml.mid(tokenStart, reader.characterOffset() - tokenStart)});
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    return children;
}

// Where the comments that end `head` begin (its length when it ends in something else).
qsizetype trailingCommentsStart(const QString &head)
{
    qsizetype end = head.size();
    for (;;) {
        while (end > 0 && head.at(end - 1).isSpace())
            --end;
        if (!QStringView(head).left(end).endsWith(QLatin1String("-->")))
            break;
        const qsizetype open = head.lastIndexOf(QLatin1String("<!--"), end - 3);
        if (open < 0)
            break;
        end = open;
    }
    // Keep the white space that ends the head itself.
    while (end < head.size() && head.at(end).isSpace() && head.at(end) != QLatin1Char('<'))
        ++end;
    return end;
}

QString rstripped(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString lstripped(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

bool sameItem(const ItemText &a, const ItemText &b)
{
    if (a.os != b.os)
        return false;
    if (!a.version.isEmpty() && !b.version.isEmpty())
        return compareVersions(a.version, b.version) == 0;
    // Without a version, the file is all that identifies an item.
    return a.version.isEmpty() && !a.fileName.isEmpty() && a.fileName == b.fileName;
}

} // namespace

ItemText describeItem(const QString &itemXml, const QString &namespaces)
{
    // The item alone is read as a feed of one, with the declarations its prefixes need.
    const QString declarations = namespaces.contains(QStringLiteral("xmlns:sparkle="))
                                     ? namespaces
                                     : namespaces + sparkleDeclaration();
    const QString feed = QStringLiteral("<rss version=\"2.0\"") + declarations +
                         QStringLiteral("><channel>") + itemXml + QStringLiteral("</channel></rss>");
    const auto parsed = parseAppcastFeed(feed.toUtf8());
    ItemText item = parsed && parsed->itemCount == 1 ? describedItem(*parsed, 0) : ItemText{};
    item.xml = itemXml;
    return item;
}

FeedDocument FeedDocument::create(const QString &title)
{
    FeedDocument feed;
    feed.m_head = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                                 "<rss version=\"2.0\" xmlns:sparkle=\"") +
                  sparkleNamespace() + QStringLiteral("\">\n    <channel>\n        <title>") +
                  xmlEscaped(withoutXmlForbiddenCharacters(title)) + QStringLiteral("</title>\n");
    feed.m_namespaces = sparkleDeclaration();
    feed.m_tail = QStringLiteral("</channel>\n</rss>\n");
    return feed;
}

Result<FeedDocument> FeedDocument::parse(const QString &source)
{
    QString xml = source;
    if (xml.startsWith(QChar(0xFEFF)))
        xml.remove(0, 1);

    FeedDocument feed;
    QXmlStreamReader reader(xml);
    qint64 rssNameEnd = -1;
    qint64 channelEnd = -1;
    bool declaresSparklePrefix = false;
    bool sawChannel = false;
    struct Span
    {
        qint64 start, end;
    };
    QList<Span> itemSpans;
    QStringList path;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const qint64 tokenStart = tagStart(xml, reader);
            const QString name = reader.qualifiedName().toString();
            if (path.isEmpty() && name == QLatin1String("rss")) {
                rssNameEnd = tokenStart + 4; // just after "<rss"
                for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations()) {
                    if (declaration.prefix() == QLatin1String("sparkle"))
                        declaresSparklePrefix = true;
                    feed.m_namespaces +=
                        (declaration.prefix().isEmpty()
                             ? QStringLiteral(" xmlns=\"")
                             : QStringLiteral(" xmlns:") + declaration.prefix() + QStringLiteral("=\"")) +
                        xmlAttributeEscaped(declaration.namespaceUri().toString()) + QLatin1Char('"');
                }
            }
            if (path.size() == 1 && name == QLatin1String("channel"))
                sawChannel = true;
            if (path.size() == 2 && path.at(1) == QLatin1String("channel") && name == QLatin1String("item")) {
                reader.skipCurrentElement();
                itemSpans.append({tokenStart, reader.characterOffset()});
            } else {
                path.append(name);
            }
        } else if (reader.isEndElement()) {
            if (path.size() == 2 && path.at(1) == QLatin1String("channel"))
                channelEnd = tagStart(xml, reader);
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    if (reader.hasError())
        return Error{QStringLiteral("line %1, column %2: %3")
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber())
                         .arg(reader.errorString())};
    if (!sawChannel || channelEnd < 0 || rssNameEnd < 0)
        return Error{QStringLiteral("it is not an RSS feed with a <channel> element")};
    if (!xml.mid(channelEnd).startsWith(QLatin1String("</")))
        return Error{QStringLiteral("its <channel> element is written as an empty tag")};

    // What the items mean is the feed library's to say, exactly as for the checker and clients.
    const auto meaning = parseAppcastFeed(xml.toUtf8());
    if (!meaning)
        return Error{
            meaning.errorDescription().chopped(meaning.errorDescription().endsWith(QLatin1Char('.')))};
    if (meaning->itemCount != itemSpans.size())
        return Error{QStringLiteral("it has items outside its first <channel>")};

    const qint64 firstStart = itemSpans.isEmpty() ? channelEnd : itemSpans.first().start;
    const qint64 lastEnd = itemSpans.isEmpty() ? channelEnd : itemSpans.last().end;
    feed.m_head = xml.left(firstStart);
    QString firstLeading;
    if (!itemSpans.isEmpty()) {
        // Comments just before the first item belong to it, as those between items do.
        const qsizetype commentStart = trailingCommentsStart(feed.m_head);
        firstLeading = feed.m_head.mid(commentStart).trimmed();
        feed.m_head.truncate(commentStart);
    }
    if (!declaresSparklePrefix) {
        feed.m_head.insert(rssNameEnd, sparkleDeclaration());
        feed.m_namespaces += sparkleDeclaration();
    }
    feed.m_tail = xml.mid(lastEnd);
    for (qsizetype i = 0; i < itemSpans.size(); ++i) {
        const Span span = itemSpans.at(i);
        ItemText item = describedItem(*meaning, int(i));
        item.xml = xml.mid(span.start, span.end - span.start);
        item.leading = i == 0
                           ? firstLeading
                           : xml.mid(itemSpans.at(i - 1).end, span.start - itemSpans.at(i - 1).end).trimmed();
        feed.m_items.append(item);
    }
    return feed;
}

std::optional<QString> FeedDocument::newestVersion(const QString &os) const
{
    std::optional<QString> newest;
    for (const ItemText &item : m_items) {
        if (item.os == os && !item.version.isEmpty() &&
            (!newest || compareVersions(item.version, *newest) > 0))
            newest = item.version;
    }
    return newest;
}

bool FeedDocument::upsert(const ItemText &item)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const ItemText &old) { return sameItem(item, old); });
    if (found == m_items.end()) {
        const auto lower = std::find_if(m_items.begin(), m_items.end(), [&](const ItemText &old) {
            return old.os == item.os && !old.version.isEmpty() && !item.version.isEmpty() &&
                   compareVersions(old.version, item.version) < 0;
        });
        m_items.insert(lower, item);
        return true;
    }
    const QList<Child> fresh = childrenOf(item.xml);
    QString xml = QStringLiteral("<item>\n");
    for (const Child &child : fresh)
        xml += childIndent + child.xml + QLatin1Char('\n');
    // The description and the notes links come from the notes files together: when the new item
    // has notes, none of the old ones stay (a file that went from embedded to linked leaves no
    // stale description). Without notes files, what the feed had is kept.
    const auto isNotes = [](const Child &child) {
        const QString name = child.name.section(QLatin1Char(':'), -1);
        return name == QLatin1String("description") || name == QLatin1String("releaseNotesLink");
    };
    const bool freshNotes = std::any_of(fresh.cbegin(), fresh.cend(), isNotes);
    for (const Child &child : childrenOf(found->xml)) {
        const bool rewritten =
            std::any_of(fresh.cbegin(), fresh.cend(), [&](const Child &c) { return c.name == child.name; }) ||
            (freshNotes && isNotes(child));
        const bool staleDeltas = child.name.section(QLatin1Char(':'), -1) == QLatin1String("deltas");
        if (!rewritten && !staleDeltas)
            xml += childIndent + child.xml + QLatin1Char('\n');
    }
    xml += itemIndent + QStringLiteral("</item>");
    ItemText merged = describeItem(xml, m_namespaces);
    merged.leading = found->leading;
    *found = merged;
    return false;
}

QList<ItemText> FeedDocument::prune(int maximum)
{
    if (maximum <= 0)
        return {};
    // Ranks each item within its branch, newest first: its rank is how many versions of the
    // branch are newer, found in the branch's sorted versions (a feed of thousands of items is
    // pruned in n log n). Items without a version are kept.
    const auto newerFirst = [](const QString &a, const QString &b) { return compareVersions(a, b) > 0; };
    QHash<QString, QStringList> versionsByBranch;
    for (const ItemText &item : std::as_const(m_items)) {
        if (!item.version.isEmpty())
            versionsByBranch[item.branch] << item.version;
    }
    for (QStringList &versions : versionsByBranch)
        std::sort(versions.begin(), versions.end(), newerFirst);
    QList<ItemText> pruned;
    QList<ItemText> kept;
    for (const ItemText &item : std::as_const(m_items)) {
        if (item.version.isEmpty()) {
            kept << item;
            continue;
        }
        const QStringList &versions = versionsByBranch[item.branch];
        const auto newer = std::lower_bound(versions.cbegin(), versions.cend(), item.version, newerFirst) -
                           versions.cbegin();
        (newer < maximum ? kept : pruned) << item;
    }
    m_items = kept;
    return pruned;
}

QString FeedDocument::toXml() const
{
    QString xml = rstripped(m_head) + QLatin1Char('\n');
    for (const ItemText &item : m_items) {
        if (!item.leading.isEmpty())
            xml += itemIndent + item.leading + QLatin1Char('\n');
        xml += itemIndent + item.xml + QLatin1Char('\n');
    }
    xml += QStringLiteral("    ") + lstripped(m_tail);
    if (!xml.endsWith(QLatin1Char('\n')))
        xml += QLatin1Char('\n');
    return xml;
}

} // namespace tw::tools
