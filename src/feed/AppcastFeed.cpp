/*
 * Reads Sparkle appcast RSS the way update clients do, and chooses a client's update from it.
 * parseAppcastFeed first scans the whole document in structuralProblem for well-formedness and
 * nesting depth. It then reads it a second time as a stream: rss, then the first channel, then
 * each item. readItemElements gathers an item's elements, and readItem resolves them into a usable
 * AppcastItem or a SkippedItem with its reason. Plain RSS elements must have neither a namespace
 * nor a prefix. Sparkle ones carry the Sparkle URI or the "sparkle" prefix. Single-valued elements
 * keep their first occurrence. exclusionReason and selectUpdate then filter the items for a
 * ClientProfile and pick the newest with compareVersions.
 */
#include "AppcastFeed.h"

#include "core/AppcastXml.h"
#include "core/VersionComparator.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <variant>

namespace tw {
namespace {

const QLatin1StringView sparklePrefix("sparkle");

QString sparkleNamespace()
{
    return QString::fromLatin1(sparkleNamespaceURI);
}

// Sparkle's elements and attributes by namespace, or by the conventional prefix when a feed
// binds it to a mistyped address (clients match the prefix).
template <typename Node> bool isSparkle(const Node &node)
{
    // The template serves both the reader's current element and a QXmlStreamAttribute, since each
    // has namespaceUri() and prefix().
    return node.namespaceUri() == sparkleNamespace() || node.prefix() == sparklePrefix;
}

bool isPlain(const QXmlStreamReader &reader, QLatin1StringView name)
{
    return reader.namespaceUri().isEmpty() && reader.name() == name;
}

bool isSparkle(const QXmlStreamReader &reader, QLatin1StringView name)
{
    return isSparkle<QXmlStreamReader>(reader) && reader.name() == name;
}

// Returns the first matching attribute, trimmed. A missing attribute and an empty one both give an
// empty string, which callers treat as "not given".
QString sparkleAttribute(const QXmlStreamAttributes &attributes, QLatin1StringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == name && isSparkle(attribute))
            return attribute.value().toString().trimmed();
    }
    return {};
}

// Only attributes without a namespace match, so a prefixed "url" or "length" is not taken for the
// RSS one.
QString plainAttribute(const QXmlStreamAttributes &attributes, QLatin1StringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.name() == name && attribute.namespaceUri().isEmpty())
            return attribute.value().toString().trimmed();
    }
    return {};
}

// Element text, markup inside it kept as its text (some feeds put bare XHTML in descriptions).
QString elementText(QXmlStreamReader &reader)
{
    // The text of nested elements is concatenated and their tags are dropped:
    // "<description><p>Fixes</p></description>" gives "Fixes". The reader ends up past the
    // element's end tag.
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

// Sets `field` from the element's text unless an earlier element of the same name did.
void readOnce(QXmlStreamReader &reader, QString &field, bool &seen)
{
    // A duplicate must still be skipped as a whole. Otherwise the caller's next
    // readNextStartElement would descend into its children and read them as siblings.
    if (seen) {
        reader.skipCurrentElement();
        return;
    }
    seen = true;
    field = elementText(reader);
}

// "1024" gives 1024. Empty text, text that is not a number, a value too large for qint64 and "-5"
// all give nothing.
std::optional<qint64> wholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

AppcastEnclosure readEnclosure(QXmlStreamReader &reader)
{
    // Every attribute is read before skipCurrentElement moves the reader on. Child elements of an
    // enclosure are ignored.
    const QXmlStreamAttributes attributes = reader.attributes();
    AppcastEnclosure enclosure;
    enclosure.url = plainAttribute(attributes, QLatin1StringView("url"));
    // The raw length text is kept beside the parsed value, so callers can see what was written
    // when it does not parse.
    enclosure.lengthText = plainAttribute(attributes, QLatin1StringView("length"));
    enclosure.length = wholeNumber(enclosure.lengthText);
    enclosure.type = plainAttribute(attributes, QLatin1StringView("type"));
    enclosure.edSignature = sparkleAttribute(attributes, QLatin1StringView("edSignature"));
    enclosure.dsaSignature = sparkleAttribute(attributes, QLatin1StringView("dsaSignature"));
    enclosure.os = sparkleAttribute(attributes, QLatin1StringView("os"));
    enclosure.version = sparkleAttribute(attributes, QLatin1StringView("version"));
    enclosure.shortVersion = sparkleAttribute(attributes, QLatin1StringView("shortVersionString"));
    enclosure.deltaFrom = sparkleAttribute(attributes, QLatin1StringView("deltaFrom"));
    enclosure.installationType = sparkleAttribute(attributes, QLatin1StringView("installationType"));
    enclosure.deltaFromSparkleExecutableSize =
        wholeNumber(sparkleAttribute(attributes, QLatin1StringView("deltaFromSparkleExecutableSize")));
    enclosure.deltaFromSparkleLocales =
        sparkleAttribute(attributes, QLatin1StringView("deltaFromSparkleLocales"));
    reader.skipCurrentElement();
    return enclosure;
}

// What the elements of one <item> said, before deciding whether a client can use it.
struct ItemElements
{
    // The sparkle:os element is held apart because it counts only when the enclosure has no
    // sparkle:os attribute (see readItem).
    AppcastItem item;
    QString osElement;
};

// <sparkle:informationalUpdate>'s <sparkle:version> and <sparkle:belowVersion> children.
void readInformationalVersions(QXmlStreamReader &reader, AppcastItem &item)
{
    // Every sparkle:version and sparkle:belowVersion child is appended, duplicates included. Other
    // children are skipped whole.
    while (reader.readNextStartElement()) {
        const bool sparkle = isSparkle<QXmlStreamReader>(reader);
        if (sparkle && reader.name() == QLatin1StringView("version"))
            item.informationalVersions << elementText(reader);
        else if (sparkle && reader.name() == QLatin1StringView("belowVersion"))
            item.informationalBelowVersions << elementText(reader);
        else
            reader.skipCurrentElement();
    }
}

// The notes link's signature and length, as signed feeds carry them.
ReleaseNotesLink readReleaseNotesLink(QXmlStreamReader &reader, const QString &language)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    ReleaseNotesLink notes;
    notes.language = language;
    notes.edSignature = sparkleAttribute(attributes, QLatin1StringView("edSignature"));
    // Sparkle's tool writes sparkle:length; hand-written feeds often a plain length.
    QString length = sparkleAttribute(attributes, QLatin1StringView("length"));
    if (length.isEmpty())
        length = plainAttribute(attributes, QLatin1StringView("length"));
    notes.length = wholeNumber(length);
    // The URL is the element's text. The attributes were copied first, because reading the text
    // consumes the element.
    notes.url = elementText(reader);
    return notes;
}

void readTags(QXmlStreamReader &reader, AppcastItem &item)
{
    while (reader.readNextStartElement()) {
        // A criticalUpdate inside sparkle:tags counts the same as one directly in the item. A
        // later one replaces the earlier below-version.
        if (isSparkle(reader, QLatin1StringView("criticalUpdate"))) {
            item.criticalUpdate = true;
            item.criticalBelowVersion = sparkleAttribute(reader.attributes(), QLatin1StringView("version"));
        }
        reader.skipCurrentElement();
    }
}

void readDeltas(QXmlStreamReader &reader, AppcastItem &item)
{
    while (reader.readNextStartElement()) {
        // Only plain enclosures inside sparkle:deltas are read. Everything else there is skipped.
        if (!isPlain(reader, QLatin1StringView("enclosure"))) {
            reader.skipCurrentElement();
            continue;
        }
        AppcastEnclosure delta = readEnclosure(reader);
        // A delta without its source version or address is one no client can apply.
        if (!delta.url.isEmpty() && !delta.deltaFrom.isEmpty())
            item.deltas << delta;
    }
}

ItemElements readItemElements(QXmlStreamReader &reader, int index)
{
    ItemElements read;
    AppcastItem &item = read.item;
    // The index is the item's position among all of the channel's items, skipped ones included.
    // This lets messages point at the right <item>.
    item.index = index;
    bool seenTitle = false, seenLink = false, seenDescription = false, seenDate = false;
    bool seenShort = false, seenMin = false, seenMax = false, seenNotes = false, seenFullNotes = false;
    bool seenChannel = false, seenOs = false, seenAutoupdate = false, seenVersion = false;
    bool seenHardware = false, seenMinimumUpdate = false, seenIgnoreSkipped = false;
    while (reader.readNextStartElement()) {
        // An element counts as plain RSS only with no namespace and no prefix, so "foo:title" is
        // never taken for the title.
        if (reader.namespaceUri().isEmpty() && reader.prefix().isEmpty()) {
            const QStringView name = reader.name();
            if (name == QLatin1StringView("title")) {
                readOnce(reader, item.title, seenTitle);
            } else if (name == QLatin1StringView("link")) {
                readOnce(reader, item.link, seenLink);
            } else if (name == QLatin1StringView("description")) {
                // The format attribute is taken only from the first description, so it always
                // belongs to the text that readOnce keeps.
                if (!seenDescription)
                    item.descriptionFormat =
                        sparkleAttribute(reader.attributes(), QLatin1StringView("format"));
                readOnce(reader, item.description, seenDescription);
            } else if (name == QLatin1StringView("pubDate")) {
                readOnce(reader, item.pubDateText, seenDate);
            } else if (name == QLatin1StringView("enclosure") && !item.enclosure) {
                item.enclosure = readEnclosure(reader);
            } else {
                reader.skipCurrentElement();
            }
            continue;
        }
        if (!isSparkle<QXmlStreamReader>(reader)) {
            reader.skipCurrentElement();
            continue;
        }
        const QStringView name = reader.name();
        if (name == QLatin1StringView("version")) {
            readOnce(reader, item.versionElement, seenVersion);
        } else if (name == QLatin1StringView("shortVersionString")) {
            readOnce(reader, item.shortVersionElement, seenShort);
        } else if (name == QLatin1StringView("minimumSystemVersion")) {
            readOnce(reader, item.minimumSystemVersion, seenMin);
        } else if (name == QLatin1StringView("maximumSystemVersion")) {
            readOnce(reader, item.maximumSystemVersion, seenMax);
        } else if (name == QLatin1StringView("minimumAutoupdateVersion")) {
            readOnce(reader, item.minimumAutoupdateVersion, seenAutoupdate);
        } else if (name == QLatin1StringView("minimumUpdateVersion")) {
            readOnce(reader, item.minimumUpdateVersion, seenMinimumUpdate);
        } else if (name == QLatin1StringView("ignoreSkippedUpgradesBelowVersion")) {
            readOnce(reader, item.ignoreSkippedUpgradesBelowVersion, seenIgnoreSkipped);
        } else if (name == QLatin1StringView("hardwareRequirements")) {
            readOnce(reader, item.hardwareRequirements, seenHardware);
        } else if (name == QLatin1StringView("releaseNotesLink")) {
            // Notes in other languages (xml:lang) are alternatives to the item's own notes.
            const QString language =
                reader.attributes()
                    .value(QStringLiteral("http://www.w3.org/XML/1998/namespace"), QStringLiteral("lang"))
                    .toString()
                    .trimmed();
            // Every translated notes link is kept. Of the untranslated ones only the first is
            // read, and its URL, signature and length are copied onto the item.
            if (!language.isEmpty()) {
                item.translatedReleaseNotes << readReleaseNotesLink(reader, language);
            } else if (seenNotes) {
                reader.skipCurrentElement();
            } else {
                seenNotes = true;
                const ReleaseNotesLink own = readReleaseNotesLink(reader, {});
                item.releaseNotesLink = own.url;
                item.releaseNotesSignature = own.edSignature;
                item.releaseNotesLength = own.length;
            }
        } else if (name == QLatin1StringView("fullReleaseNotesLink")) {
            readOnce(reader, item.fullReleaseNotesLink, seenFullNotes);
        } else if (name == QLatin1StringView("channel")) {
            readOnce(reader, item.channel, seenChannel);
        } else if (name == QLatin1StringView("os")) {
            readOnce(reader, read.osElement, seenOs);
        } else if (name == QLatin1StringView("criticalUpdate")) {
            // The version attribute, when present, marks the versions below which the update is
            // critical. A later criticalUpdate overwrites it.
            item.criticalUpdate = true;
            item.criticalBelowVersion = sparkleAttribute(reader.attributes(), QLatin1StringView("version"));
            reader.skipCurrentElement();
        } else if (name == QLatin1StringView("tags")) {
            readTags(reader, item);
        } else if (name == QLatin1StringView("informationalUpdate")) {
            item.informationalUpdate = true;
            readInformationalVersions(reader, item);
        } else if (name == QLatin1StringView("phasedRolloutInterval")) {
            // A fresh flag is used here, so every phasedRolloutInterval element is read and the
            // last one decides. Text that is not a whole number leaves the interval empty.
            QString text;
            bool seen = false;
            readOnce(reader, text, seen);
            item.phasedRolloutInterval = wholeNumber(text);
        } else if (name == QLatin1StringView("deltas")) {
            readDeltas(reader, item);
        } else {
            reader.skipCurrentElement();
        }
    }
    return read;
}

// Why a client cannot read the item; nothing when it can.
std::optional<QString> unusableBecause(const AppcastItem &item)
{
    // Without a downloadable enclosure the item is usable only as an informational one. For
    // example, an item with an http link and a version passes, while the same item without a
    // version is skipped.
    if (!item.enclosure || item.enclosure->url.isEmpty()) {
        // Without a download, a web link makes the item informational; without either there is
        // nothing to show.
        if (item.hasWebLink())
            return item.version.isEmpty() ? std::optional(QStringLiteral("it has no sparkle:version"))
                                          : std::nullopt;
        return !item.enclosure ? QStringLiteral("it has no enclosure and no http(s) <link>")
                               : QStringLiteral("its enclosure has no url and it has no http(s) <link>");
    }
    const AppcastEnclosure &enclosure = *item.enclosure;
    // Clients forgive spaces in enclosure URLs (old feeds wrote them unencoded).
    const QUrl url(QString(enclosure.url).replace(QLatin1Char(' '), QStringLiteral("%20")), QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("its enclosure url \"") + enclosure.url +
               QStringLiteral("\" is not a valid address");
    // A URL without a scheme (relative) is accepted. One with a scheme must have a web scheme.
    if (!url.scheme().isEmpty() && !isWebScheme(url.scheme()))
        return QStringLiteral("its enclosure url \"") + enclosure.url +
               QStringLiteral("\" is not an http(s) address");
    if (item.version.isEmpty())
        return QStringLiteral(
            "it has no sparkle:version (as an enclosure attribute or an element) and its file name gives "
            "none");
    return std::nullopt;
}

std::variant<AppcastItem, SkippedItem> readItem(QXmlStreamReader &reader, int index)
{
    ItemElements read = readItemElements(reader, index);
    AppcastItem &item = read.item;
    const AppcastEnclosure *enclosure = item.enclosure ? &*item.enclosure : nullptr;
    // Clients take the enclosure's attributes first, then the item's elements, then the file name.
    item.version = enclosure && !enclosure->version.isEmpty() ? enclosure->version : item.versionElement;
    if (item.version.isEmpty() && enclosure)
        item.version = versionFromFileName(enclosure->url);
    item.shortVersion =
        enclosure && !enclosure->shortVersion.isEmpty() ? enclosure->shortVersion : item.shortVersionElement;
    item.os = enclosure && !enclosure->os.isEmpty() ? enclosure->os : read.osElement;
    // Without a pubDate, published keeps its default. exclusionReason then skips the phased
    // roll-out check for the item.
    if (!item.pubDateText.isEmpty())
        item.published = parseFeedDate(item.pubDateText);
    // An item is informational only with a web link to show: for everyone without a download or
    // with an empty sparkle:informationalUpdate, else for the versions it lists.
    const bool hasDownload = enclosure && !enclosure->url.isEmpty();
    // Example: an item with a web link, a download and an informationalUpdate listing versions is
    // not informational-only. It is informational just for those versions and remains a download
    // for everyone else.
    if (item.hasWebLink())
        item.informationalOnly =
            !hasDownload || (item.informationalUpdate && item.informationalVersions.isEmpty() &&
                             item.informationalBelowVersions.isEmpty());
    // An enclosure without a URL is dropped from an informational item, so later readers see no
    // download at all.
    if (item.informationalOnly && !hasDownload)
        item.enclosure.reset();
    // The skipped entry keeps the whole resolved item, so callers can still show its version and
    // title.
    if (const auto reason = unusableBecause(item))
        return SkippedItem{index, item.title, *reason, item};
    return item;
}

void readChannel(QXmlStreamReader &reader, AppcastFeed &feed)
{
    bool seenTitle = false, seenLink = false, seenDescription = false, seenLanguage = false;
    while (reader.readNextStartElement()) {
        // Namespaced channel elements, Sparkle ones included, are skipped at this level.
        if (!reader.namespaceUri().isEmpty() || !reader.prefix().isEmpty()) {
            reader.skipCurrentElement();
        } else if (reader.name() == QLatin1StringView("item")) {
            // itemCount is incremented before the item is read, so indices are 0-based document
            // positions counting usable and skipped items alike.
            const int index = feed.itemCount++;
            auto read = readItem(reader, index);
            if (auto *item = std::get_if<AppcastItem>(&read))
                feed.items << std::move(*item);
            else
                feed.skipped << std::get<SkippedItem>(std::move(read));
        } else if (reader.name() == QLatin1StringView("title")) {
            readOnce(reader, feed.title, seenTitle);
        } else if (reader.name() == QLatin1StringView("link")) {
            readOnce(reader, feed.link, seenLink);
        } else if (reader.name() == QLatin1StringView("description")) {
            readOnce(reader, feed.description, seenDescription);
        } else if (reader.name() == QLatin1StringView("language")) {
            readOnce(reader, feed.language, seenLanguage);
        } else {
            reader.skipCurrentElement();
        }
    }
}

QString positionText(const QXmlStreamReader &reader)
{
    return QStringLiteral(" (line %1, column %2)").arg(reader.lineNumber()).arg(reader.columnNumber());
}

// The whole document once, without building anything: well-formedness and depth. Qt's reader
// does not bound nesting itself.
std::optional<QString> structuralProblem(const QByteArray &bytes)
{
    // A streaming pass with a counter bounds the depth without recursion. The rss root is level 1,
    // so an element at level 65 is refused.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxAppcastFeedDepth)
            return QStringLiteral("its elements are nested more than %1 deep").arg(maxAppcastFeedDepth) +
                   positionText(reader);
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // A parse error stops the loop through atEnd(). The error is reported with the position where
    // the reader stopped.
    if (reader.hasError())
        return QStringLiteral("it is not well-formed XML: ") + reader.errorString() + positionText(reader);
    return std::nullopt;
}

} // namespace

Result<AppcastFeed> parseAppcastFeed(QByteArrayView xml)
{
    // The size is checked before the bytes are copied. ">> 20" turns bytes into whole megabytes,
    // rounded down.
    if (xml.size() > maxAppcastFeedBytes)
        return Error{QStringLiteral("The feed is larger than %1 MB; no appcast is that large.")
                         .arg(maxAppcastFeedBytes >> 20)};
    const QByteArray bytes = xml.toByteArray();
    // A document of only whitespace counts as empty, not as malformed XML.
    if (bytes.trimmed().isEmpty())
        return Error{QStringLiteral("The feed is empty.")};
    if (const auto problem = structuralProblem(bytes))
        return Error{QStringLiteral("The feed cannot be read: ") + *problem + QLatin1Char('.')};

    QXmlStreamReader reader(bytes);
    if (!reader.readNextStartElement())
        return Error{QStringLiteral("The feed cannot be read: it has no root element.")};
    // The root must be an un-namespaced <rss>. Its version attribute is not checked.
    if (!reader.namespaceUri().isEmpty() || reader.name() != QLatin1StringView("rss"))
        return Error{QStringLiteral("The feed is not an RSS feed: its root element is <") +
                     reader.qualifiedName().toString() + QStringLiteral(">, not <rss>.")};
    AppcastFeed feed;
    bool hasChannel = false;
    while (reader.readNextStartElement()) {
        // Only the first plain <channel> is read. Any later one is skipped whole.
        if (isPlain(reader, QLatin1StringView("channel")) && !hasChannel) {
            hasChannel = true;
            readChannel(reader, feed);
        } else {
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError()) // the first pass read the same bytes, so this is not expected
        return Error{QStringLiteral("The feed cannot be read: ") + reader.errorString() +
                     positionText(reader)};
    if (!hasChannel)
        return Error{QStringLiteral("The feed has no <channel> in its <rss> element.")};
    return feed;
}

std::optional<QString> exclusionReason(const AppcastItem &item, const ClientProfile &client)
{
    // An item without sparkle:os is treated as meant for osOfUnmarkedItems. With the defaults, it
    // suits a "macos" client and is excluded for a "windows" one.
    const QString itemOs = item.os.isEmpty() ? client.osOfUnmarkedItems : item.os;
    if (itemOs.compare(client.os, Qt::CaseInsensitive) != 0)
        return QStringLiteral("it is for ") + itemOs +
               (item.os.isEmpty() ? QStringLiteral(" (it has no sparkle:os)") : QString()) +
               QStringLiteral(", not ") + client.os;
    // When the client's system version is unknown, both range checks are skipped. The minimum is
    // tested first, so it supplies the reason when both fail.
    if (!client.systemVersion.isEmpty()) {
        if (!item.minimumSystemVersion.isEmpty() &&
            compareVersions(client.systemVersion, item.minimumSystemVersion) < 0)
            return QStringLiteral("it needs system version ") + item.minimumSystemVersion +
                   QStringLiteral(" or later; the client runs ") + client.systemVersion;
        if (!item.maximumSystemVersion.isEmpty() &&
            compareVersions(client.systemVersion, item.maximumSystemVersion) > 0)
            return QStringLiteral("it needs system version ") + item.maximumSystemVersion +
                   QStringLiteral(" or earlier; the client runs ") + client.systemVersion;
    }
    // An item without a channel is in the default channel, which every client takes.
    if (!item.channel.isEmpty() && !client.channels.contains(item.channel))
        return QStringLiteral("it is in the \"") + item.channel +
               QStringLiteral("\" channel, which the client has not enabled");
    // Critical updates reach everyone at once.
    if (item.phasedRolloutInterval && client.rolloutGroup && client.now.isValid() && item.published &&
        !item.isCriticalFor(client.installedVersion)) {
        // Beyond a century the product would overflow, and the answer is the same: not yet.
        constexpr qint64 century = qint64(100) * 365 * 24 * 3600;
        // The group is clamped to 0..6 and multiplied by the interval. With an interval of 86400
        // and group 3, the item reaches the client 259200 seconds (three days) after its pubDate.
        // Group 0 gets it at once.
        const qint64 delay =
            std::min(*item.phasedRolloutInterval, century) * std::clamp(*client.rolloutGroup, 0, 6);
        const QDateTime reaches = item.published->addSecs(delay);
        if (client.now < reaches)
            return QStringLiteral("its phased roll-out reaches the client's group only on ") +
                   reaches.toUTC().toString(Qt::ISODate);
    }
    return std::nullopt;
}

FeedSelection selectUpdate(const AppcastFeed &feed, const ClientProfile &client)
{
    FeedSelection selection;
    // A feed clients reject yields an empty selection: no item is considered or excluded.
    if (!feed.clientsAccept())
        return selection;
    for (const AppcastItem &item : feed.items) {
        if (const auto reason = exclusionReason(item, client)) {
            selection.excluded << ExcludedItem{item.index, item.versionLabel(), *reason};
            continue;
        }
        selection.considered << item;
        // Equal versions: the first in the feed wins.
        if (!selection.newest || compareVersions(item.version, selection.newest->version) > 0)
            selection.newest = item;
    }
    // The newest item becomes the update only when nothing is installed or when it is strictly
    // newer than the installed version. An equal version offers nothing.
    if (selection.newest && (client.installedVersion.isEmpty() ||
                             compareVersions(selection.newest->version, client.installedVersion) > 0))
        selection.update = selection.newest;
    return selection;
}

} // namespace tw
