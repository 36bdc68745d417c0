#include "AppcastFeed.h"

#include "core/AppcastXml.h"
#include "core/VersionComparator.h"
#include "core/XmlText.h"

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

bool sameItem(const FeedItem &a, const FeedItem &b)
{
    if (a.os != b.os)
        return false;
    if (!a.version.isEmpty() && !b.version.isEmpty())
        return compareVersions(a.version, b.version) == 0;
    // Without a version, the file is all that identifies an item.
    return a.version.isEmpty() && !a.fileName.isEmpty() && a.fileName == b.fileName;
}

} // namespace

FeedItem describeItem(const QString &itemXml, const QString &sparklePrefix)
{
    FeedItem item;
    item.xml = itemXml;
    item.os = QStringLiteral("macos");
    const QString versionName = sparklePrefix + QStringLiteral(":version");
    QString enclosureVersion;
    QXmlStreamReader reader(itemXml);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            --depth;
            continue;
        }
        if (!reader.isStartElement() || ++depth != 2)
            continue;
        if (reader.qualifiedName() == versionName) {
            item.version = reader.readElementText().trimmed();
            --depth;
        } else if (reader.qualifiedName() == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            enclosureVersion = attributes.value(versionName).toString().trimmed();
            const QString os = attributes.value(sparklePrefix + QStringLiteral(":os")).toString().trimmed();
            if (!os.isEmpty())
                item.os = os;
            item.fileName = QUrl(attributes.value(QLatin1String("url")).toString().trimmed())
                                .fileName(QUrl::FullyDecoded);
        }
    }
    if (item.version.isEmpty())
        item.version = enclosureVersion;
    return item;
}

AppcastFeed AppcastFeed::create(const QString &title)
{
    AppcastFeed feed;
    feed.m_head = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                                 "<rss version=\"2.0\" xmlns:sparkle=\"") +
                  sparkleNamespace() + QStringLiteral("\">\n    <channel>\n        <title>") +
                  xmlEscaped(withoutXmlForbiddenCharacters(title)) + QStringLiteral("</title>\n");
    feed.m_tail = QStringLiteral("</channel>\n</rss>\n");
    return feed;
}

Result<AppcastFeed> AppcastFeed::parse(const QString &source)
{
    QString xml = source;
    if (xml.startsWith(QChar(0xFEFF)))
        xml.remove(0, 1);

    AppcastFeed feed;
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
                    if (declaration.namespaceUri() == sparkleNamespace() && !declaresSparklePrefix)
                        feed.m_sparklePrefix = declaration.prefix().toString();
                }
                if (declaresSparklePrefix)
                    feed.m_sparklePrefix = QStringLiteral("sparkle");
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

    const qint64 firstStart = itemSpans.isEmpty() ? channelEnd : itemSpans.first().start;
    const qint64 lastEnd = itemSpans.isEmpty() ? channelEnd : itemSpans.last().end;
    feed.m_head = xml.left(firstStart);
    if (!declaresSparklePrefix) {
        const QString declaration =
            QStringLiteral(" xmlns:sparkle=\"") + sparkleNamespace() + QLatin1Char('"');
        feed.m_head.insert(rssNameEnd, declaration);
    }
    feed.m_tail = xml.mid(lastEnd);
    for (qsizetype i = 0; i < itemSpans.size(); ++i) {
        const Span span = itemSpans.at(i);
        feed.m_items.append(describeItem(xml.mid(span.start, span.end - span.start), feed.m_sparklePrefix));
        if (i > 0) {
            const QString gap =
                xml.mid(itemSpans.at(i - 1).end, span.start - itemSpans.at(i - 1).end).trimmed();
            if (!gap.isEmpty())
                feed.m_between += itemIndent + gap + QLatin1Char('\n');
        }
    }
    return feed;
}

std::optional<QString> AppcastFeed::newestVersion(const QString &os) const
{
    std::optional<QString> newest;
    for (const FeedItem &item : m_items) {
        if (item.os == os && !item.version.isEmpty() &&
            (!newest || compareVersions(item.version, *newest) > 0))
            newest = item.version;
    }
    return newest;
}

void AppcastFeed::upsert(const FeedItem &item)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const FeedItem &old) { return sameItem(item, old); });
    if (found == m_items.end()) {
        m_items.append(item);
        return;
    }
    const QList<Child> fresh = childrenOf(item.xml);
    QString xml = QStringLiteral("<item>\n");
    for (const Child &child : fresh)
        xml += childIndent + child.xml + QLatin1Char('\n');
    for (const Child &child : childrenOf(found->xml)) {
        const bool rewritten =
            std::any_of(fresh.cbegin(), fresh.cend(), [&](const Child &c) { return c.name == child.name; });
        if (!rewritten)
            xml += childIndent + child.xml + QLatin1Char('\n');
    }
    xml += itemIndent + QStringLiteral("</item>");
    FeedItem merged = describeItem(xml, m_sparklePrefix);
    *found = merged;
}

void AppcastFeed::sortNewestFirst()
{
    std::stable_sort(m_items.begin(), m_items.end(), [](const FeedItem &a, const FeedItem &b) {
        if (a.version.isEmpty() != b.version.isEmpty())
            return !a.version.isEmpty();
        if (a.version.isEmpty())
            return false;
        return compareVersions(a.version, b.version) > 0;
    });
}

QString AppcastFeed::toXml() const
{
    QString xml = rstripped(m_head) + QLatin1Char('\n');
    for (const FeedItem &item : m_items)
        xml += itemIndent + item.xml + QLatin1Char('\n');
    xml += m_between;
    xml += QStringLiteral("    ") + lstripped(m_tail);
    if (!xml.endsWith(QLatin1Char('\n')))
        xml += QLatin1Char('\n');
    return xml;
}

} // namespace tw::tools
