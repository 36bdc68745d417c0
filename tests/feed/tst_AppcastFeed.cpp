// The appcast reader: every form of item real feeds carry, items a client skips, whole documents
// it refuses, dates, and the choice of update a client makes.
#include "core/AppcastXml.h"
#include "feed/AppcastFeed.h"
#include "support/TestEnvironment.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace tw;

namespace {

// Wraps the given items verbatim in a whole RSS 2.0 document with a channel titled MyApp. The
// sparkle prefix is bound to sparkleUri and the dc prefix is declared too. Because items go in
// unchecked, callers can pass broken fragments to test the reader.
QByteArray feedWith(const QByteArray &items, const QByteArray &sparkleUri = sparkleNamespaceURI)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:sparkle=\"" + sparkleUri +
           "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>MyApp</title>\n"
           "<link>https://example.org/</link>\n<language>en</language>\n" +
           items + "\n</channel>\n</rss>\n";
}

// Every element a publisher's feed may hold, in both version forms.
const QByteArray richItems = R"(
<item>
  <title>Version 2.0</title>
  <link>https://example.org/2.0</link>
  <sparkle:version>200</sparkle:version>
  <sparkle:shortVersionString>2.0</sparkle:shortVersionString>
  <sparkle:minimumSystemVersion>12.0</sparkle:minimumSystemVersion>
  <sparkle:maximumSystemVersion>15.9</sparkle:maximumSystemVersion>
  <sparkle:criticalUpdate sparkle:version="150"></sparkle:criticalUpdate>
  <sparkle:phasedRolloutInterval>86400</sparkle:phasedRolloutInterval>
  <sparkle:releaseNotesLink xml:lang="de">https://example.org/notes/2.0.de.html</sparkle:releaseNotesLink><sparkle:releaseNotesLink sparkle:edSignature="bm90ZXM=" sparkle:length="512">https://example.org/notes/2.0.html</sparkle:releaseNotesLink>
  <sparkle:fullReleaseNotesLink>https://example.org/notes/</sparkle:fullReleaseNotesLink>
  <description sparkle:format="html"><![CDATA[<h2>New</h2><p>Tabs &amp; more</p>]]></description>
  <pubDate>Tue, 01 Dec 2026 09:30:00 -0500</pubDate>
  <enclosure url="https://example.org/MyApp-2.0.zip" length="1234" type="application/octet-stream"
             sparkle:edSignature="c2ln" />
  <sparkle:deltas>
    <enclosure url="https://example.org/2.0-from-150.delta" sparkle:version="200"
               sparkle:deltaFrom="150" length="99" type="application/octet-stream" sparkle:edSignature="ZGVsdGE=" />
    <enclosure url="https://example.org/no-source.delta" length="5" />
  </sparkle:deltas>
</item>
<item>
  <title>Version 1.5</title>
  <sparkle:channel>beta</sparkle:channel>
  <sparkle:tags><sparkle:criticalUpdate/></sparkle:tags>
  <pubDate>2 Nov 26 18:00 PDT</pubDate>
  <enclosure url="downloads/MyApp-1.5.zip" sparkle:version="150" sparkle:shortVersionString="1.5"
             length="not a number" sparkle:dsaSignature="MC0CFQ==" sparkle:os="macos" />
</item>
<item>
  <title>Windows 2.0</title>
  <enclosure url="https://example.org/MyApp-2.0.exe" sparkle:version="200" sparkle:os="windows" length="77" />
</item>
<item>
  <title>Read about 3.0</title>
  <link>https://example.org/3.0</link>
  <sparkle:version>300</sparkle:version>
  <sparkle:informationalUpdate/>
</item>)";

// Parses the document and, on failure, prints the error with qWarning and returns an empty
// AppcastFeed. Later count checks then fail with the reason already in the log.
AppcastFeed parsed(const QByteArray &xml)
{
    const auto feed = parseAppcastFeed(xml);
    if (!feed)
        qWarning() << feed.errorDescription();
    return feed ? feed.value() : AppcastFeed{};
}

// Builds a one-item feed whose title and sparkle:version are both the given version, adds the
// extra elements, and gives it an enclosure of length 1. It returns the first kept item, or a
// default AppcastItem through QList::value if the item was skipped or the document was refused.
AppcastItem item(const QByteArray &version, const QByteArray &extra = {})
{
    const QByteArray xml =
        feedWith("<item><title>" + version + "</title><sparkle:version>" + version + "</sparkle:version>" +
                 extra + "<enclosure url=\"https://example.org/a.zip\" length=\"1\"/></item>");
    const AppcastFeed feed = parsed(xml);
    return feed.items.value(0);
}

} // namespace

class TestAppcastFeed : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryFormOfItem();
    void readsWhatOurWritersWrite();
    void skipsItemsClientsCannotUse_data();
    void skipsItemsClientsCannotUse();
    void versionsAsClientsTakeThem_data();
    void versionsAsClientsTakeThem();
    void sparklesOwnTestFeeds();
    void refusesUnreadableDocuments_data();
    void refusesUnreadableDocuments();
    void dates_data();
    void dates();
    void selection_data();
    void selection();
    void criticalAndRollout();
    void mutatedFeedsNeverCrashAndSaySo();
};

void TestAppcastFeed::readsEveryFormOfItem()
{
    const AppcastFeed feed = parsed(feedWith(richItems));
    QCOMPARE(feed.title, "MyApp");
    // itemCount counts every <item> in the document, while items holds only those kept. Here all
    // four are kept, so skipped is empty.
    QCOMPARE(feed.itemCount, 4);
    QVERIFY(feed.skipped.isEmpty());
    QCOMPARE(feed.items.size(), 4);

    const AppcastItem &full = feed.items.at(0);
    // index is the item's zero-based position among all <item> elements, skipped ones included
    // (see skipsItemsClientsCannotUse).
    QCOMPARE(full.index, 0);
    QCOMPARE(full.title, "Version 2.0");
    QCOMPARE(full.link, "https://example.org/2.0");
    QCOMPARE(full.version, "200");
    QCOMPARE(full.shortVersion, "2.0");
    // With a short version the label is "short (build)"; the Windows item further down has no
    // short version and gets only "200".
    QCOMPARE(full.versionLabel(), "2.0 (200)");
    QCOMPARE(full.minimumSystemVersion, "12.0");
    QCOMPARE(full.maximumSystemVersion, "15.9");
    QVERIFY(full.criticalUpdate);
    // A criticalUpdate element carrying sparkle:version marks the item critical and keeps that
    // version as criticalBelowVersion.
    QCOMPARE(full.criticalBelowVersion, "150");
    QCOMPARE(full.phasedRolloutInterval, std::optional<qint64>(86400));
    // The translation is not the item's own notes, whatever its place.
    QCOMPARE(full.releaseNotesLink, "https://example.org/notes/2.0.html");
    QCOMPARE(full.releaseNotesSignature, "bm90ZXM=");
    QCOMPARE(full.releaseNotesLength, std::optional<qint64>(512));
    QCOMPARE(full.fullReleaseNotesLink, "https://example.org/notes/");
    QCOMPARE(full.description, "<h2>New</h2><p>Tabs &amp; more</p>");
    QCOMPARE(full.descriptionFormat, "html");
    // 09:30 at -0500 is 14:30 UTC, and published is compared in UTC.
    QCOMPARE(full.published, std::optional(QDateTime(QDate(2026, 12, 1), QTime(14, 30), Qt::UTC)));
    QVERIFY(full.os.isEmpty());
    QVERIFY(full.channel.isEmpty());
    QVERIFY(full.enclosure);
    QCOMPARE(full.enclosure->url, "https://example.org/MyApp-2.0.zip");
    QCOMPARE(full.enclosure->length, std::optional<qint64>(1234));
    QCOMPARE(full.enclosure->type, "application/octet-stream");
    QCOMPARE(full.enclosure->edSignature, "c2ln");
    QCOMPARE(full.deltas.size(), 1); // the delta without sparkle:deltaFrom applies to nothing
    QCOMPARE(full.deltas.at(0).deltaFrom, "150");
    QCOMPARE(full.deltas.at(0).version, "200");
    QCOMPARE(full.deltas.at(0).length, std::optional<qint64>(99));
    QCOMPARE(full.deltas.at(0).edSignature, "ZGVsdGE=");
    QCOMPARE(full.deltas.at(0).url, "https://example.org/2.0-from-150.delta");

    // This item carries its versions as enclosure attributes, and its critical mark comes from
    // inside sparkle:tags.
    const AppcastItem &attributes = feed.items.at(1);
    QCOMPARE(attributes.version, "150");
    QCOMPARE(attributes.shortVersion, "1.5");
    QCOMPARE(attributes.channel, "beta");
    QVERIFY(attributes.criticalUpdate);
    // The critical mark from sparkle:tags carries no version, so criticalBelowVersion stays empty.
    QVERIFY(attributes.criticalBelowVersion.isEmpty());
    QCOMPARE(attributes.os, "macos");
    // A two-digit year, no seconds and PDT, seven hours behind UTC: 18:00 local becomes 01:00 UTC
    // on the next day.
    QCOMPARE(attributes.published, std::optional(QDateTime(QDate(2026, 11, 3), QTime(1, 0), Qt::UTC)));
    // A length that is not a number leaves length empty, but the raw text is kept in lengthText.
    QCOMPARE(attributes.enclosure->length, std::nullopt);
    QCOMPARE(attributes.enclosure->lengthText, "not a number");
    QCOMPARE(attributes.enclosure->dsaSignature, "MC0CFQ==");
    QVERIFY(attributes.releaseNotesSignature.isEmpty());
    QCOMPARE(attributes.releaseNotesLength, std::nullopt);
    QVERIFY(attributes.enclosure->edSignature.isEmpty());
    // A relative enclosure url is resolved against the feed's own address: the file name part of
    // the feed URL is replaced by the relative path.
    QCOMPARE(attributes.enclosure->resolvedUrl(QUrl(QStringLiteral("https://example.org/feeds/appcast.xml"))),
             QUrl(QStringLiteral("https://example.org/feeds/downloads/MyApp-1.5.zip")));

    // An item for another platform is still kept when reading; filtering by os happens only in
    // selectUpdate.
    QCOMPARE(feed.items.at(2).os, "windows");
    QCOMPARE(feed.items.at(2).versionLabel(), "200");

    const AppcastItem &informational = feed.items.at(3);
    // The item has no enclosure but has an http(s) link, so it is kept, marked informationalOnly.
    QVERIFY(informational.informationalOnly);
    QVERIFY(!informational.enclosure);
    QCOMPARE(informational.version, "300");

    // Another prefix bound to Sparkle's namespace reads the same.
    QByteArray otherPrefix = feedWith(richItems);
    // The first replace renames every element and attribute prefix. It misses the declaration,
    // because "xmlns:sparkle=" has no colon after sparkle, so the second replace renames that too.
    // Reading still works because elements are matched by namespace URI, not by prefix.
    otherPrefix.replace("sparkle:", "sp:").replace("xmlns:sparkle", "xmlns:sp");
    const AppcastFeed renamed = parsed(otherPrefix);
    QCOMPARE(renamed.items.size(), 4);
    QCOMPARE(renamed.items.at(0).version, "200");
    QCOMPARE(renamed.items.at(0).enclosure->edSignature, "c2ln");
    QCOMPARE(renamed.items.at(1).channel, "beta");
}

// This is a round trip through generateAppcastXML. The title has &, < and >, the description has
// ]]>, and the version has a double quote, so the values only come back unchanged if the writer
// escapes each of them.
void TestAppcastFeed::readsWhatOurWritersWrite()
{
    AppcastForm form;
    form.title = QStringLiteral("Fish & Chips <beta>");
    form.description = QStringLiteral("a]]>b");
    form.updateURL = QStringLiteral("https://example.org/Setup.exe");
    form.version = QStringLiteral("4\"2");
    form.shortVersion = QStringLiteral("4.2");
    form.isWindowsApp = true;
    const QDateTime noon(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
    // The 42 passed here comes back as the enclosure length, and "c2ln" as its edSignature.
    const QString xml =
        generateAppcastXML(form, QStringLiteral("/out/Setup.exe"), QStringLiteral("c2ln"), 42, noon);
    const AppcastFeed feed = parsed(xml.toUtf8());
    QCOMPARE(feed.items.size(), 1);
    const AppcastItem &read = feed.items.first();
    QCOMPARE(read.title, form.title);
    QCOMPARE(read.description, form.description);
    QCOMPARE(read.version, form.version);
    QCOMPARE(read.shortVersion, form.shortVersion);
    // isWindowsApp makes the writer mark the item with sparkle:os "windows".
    QCOMPARE(read.os, "windows");
    QCOMPARE(read.published, std::optional(noon));
    QCOMPARE(read.enclosure->length, std::optional<qint64>(42));
    QCOMPARE(read.enclosure->edSignature, "c2ln");
    QCOMPARE(read.enclosure->type, "application/octet-stream");
}

// Each row is the body of one item that the reader must skip, with the exact reason it records.
// The reason texts list the checks: enclosure and link first, then url validity, then scheme, then
// version.
void TestAppcastFeed::skipsItemsClientsCannotUse_data()
{
    QTest::addColumn<QByteArray>("itemXml");
    QTest::addColumn<QString>("reason");
    const QString noVersion = QStringLiteral(
        "it has no sparkle:version (as an enclosure attribute or an element) and its file name gives none");
    QTest::newRow("no enclosure, no link") << QByteArray("<sparkle:version>2</sparkle:version>")
                                           << "it has no enclosure and no http(s) <link>";
    // A link only counts when it is http or https, so a file: link counts as no link.
    QTest::newRow("a file: link is no link")
        << QByteArray("<sparkle:version>2</sparkle:version><link>file:///Applications</link>")
        << "it has no enclosure and no http(s) <link>";
    QTest::newRow("enclosure without url")
        << QByteArray("<enclosure sparkle:version=\"2\" length=\"3\"/>")
        << "its enclosure has no url and it has no http(s) <link>";
    QTest::newRow("blank url") << QByteArray("<enclosure url=\"  \" sparkle:version=\"2\"/>")
                               << "its enclosure has no url and it has no http(s) <link>";
    // The url is judged invalid, a space and a bad percent escape, before its scheme is looked at.
    QTest::newRow("not an address")
        << QByteArray("<enclosure url=\"https://exa mple.org/%zz\" sparkle:version=\"2\"/>")
        << "its enclosure url \"https://exa mple.org/%zz\" is not a valid address";
    QTest::newRow("ftp") << QByteArray("<enclosure url=\"ftp://example.org/a.zip\" sparkle:version=\"2\"/>")
                         << "its enclosure url \"ftp://example.org/a.zip\" is not an http(s) address";
    // Unlike a missing url, an enclosure url with the wrong scheme is not rescued by a web link.
    QTest::newRow("file: download, even with a web link")
        << QByteArray("<link>https://example.org/</link>"
                      "<enclosure url=\"file:///tmp/a.zip\" sparkle:version=\"2\"/>")
        << "its enclosure url \"file:///tmp/a.zip\" is not an http(s) address";
    // The version check comes last; the file name a.zip has no underscore, so it gives no version
    // either.
    QTest::newRow("no version anywhere") << QByteArray("<enclosure url=\"https://example.org/a.zip\"/>")
                                         << noVersion;
    QTest::newRow("empty version element")
        << QByteArray("<sparkle:version> </sparkle:version><enclosure url=\"https://example.org/a.zip\"/>")
        << noVersion;
    // An unprefixed version element or attribute is outside Sparkle's namespace and counts as
    // absent.
    QTest::newRow("version outside Sparkle's namespace")
        << QByteArray("<version>2</version><enclosure url=\"https://example.org/a.zip\" version=\"2\"/>")
        << noVersion;
}

void TestAppcastFeed::skipsItemsClientsCannotUse()
{
    QFETCH(QByteArray, itemXml);
    QFETCH(QString, reason);
    // The bad item sits between two good ones, which are still read, but clients reject the
    // whole feed and are offered nothing.
    const AppcastFeed feed = parsed(feedWith(
        "<item><sparkle:version>1</sparkle:version><enclosure url=\"https://example.org/1.zip\"/></item>"
        "<item><title>Bad</title>" +
        itemXml +
        "</item>"
        "<item><sparkle:version>3</sparkle:version><enclosure url=\"https://example.org/3.zip\"/></item>"));
    // Three items are counted and two kept. The kept ones keep their document indexes 0 and 2, and
    // the skipped one records index 1 with its title.
    QCOMPARE(feed.itemCount, 3);
    QCOMPARE(feed.items.size(), 2);
    QCOMPARE(feed.items.at(0).index, 0);
    QCOMPARE(feed.items.at(1).index, 2);
    QCOMPARE(feed.skipped.size(), 1);
    QCOMPARE(feed.skipped.first().index, 1);
    QCOMPARE(feed.skipped.first().title, "Bad");
    QCOMPARE(feed.skipped.first().reason, reason);
    // A single skipped item makes clientsAccept false, and selectUpdate with a default profile
    // then offers nothing, even though two items were read.
    QVERIFY(!feed.clientsAccept());
    QVERIFY(!selectUpdate(feed, ClientProfile{}).update);
}

// Rows show where the version comes from: enclosure attributes first, then the sparkle elements,
// and finally the download's file name.
void TestAppcastFeed::versionsAsClientsTakeThem_data()
{
    QTest::addColumn<QByteArray>("itemXml");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shortVersion");
    QTest::newRow("the enclosure's attributes win over the elements")
        << QByteArray("<sparkle:version>1</sparkle:version><sparkle:shortVersionString>1.0"
                      "</sparkle:shortVersionString><enclosure url=\"https://example.org/a.zip\" "
                      "sparkle:version=\"2\" sparkle:shortVersionString=\"2.0\"/>")
        << "2"
        << "2.0";
    QTest::newRow("elements when the enclosure has none")
        << QByteArray("<sparkle:version>1</sparkle:version><sparkle:shortVersionString>1.0"
                      "</sparkle:shortVersionString><enclosure url=\"https://example.org/a.zip\"/>")
        << "1"
        << "1.0";
    // The file-name fallback takes the text after the last underscore and before the last dot:
    // "MyApp_1.5.zip" gives "1.5", and no short version.
    QTest::newRow("from the file name") << QByteArray("<enclosure url=\"https://example.org/MyApp_1.5.zip\"/>")
                                        << "1.5" << "";
    // The last underscore in the whole URL is the one in "my_dir", so the version runs from there
    // to the last dot, which strips only ".gz", giving "dir/MyApp-2.0.tar".
    QTest::newRow("from the last underscore of the whole address")
        << QByteArray("<enclosure url=\"https://example.org/my_dir/MyApp-2.0.tar.gz\"/>") << "dir/MyApp-2.0.tar"
        << "";
}

void TestAppcastFeed::versionsAsClientsTakeThem()
{
    QFETCH(QByteArray, itemXml);
    QFETCH(QString, version);
    QFETCH(QString, shortVersion);
    const AppcastFeed feed = parsed(feedWith("<item>" + itemXml + "</item>"));
    QCOMPARE(feed.items.size(), 1);
    QCOMPARE(feed.items.first().version, version);
    QCOMPARE(feed.items.first().shortVersion, shortVersion);
}

void TestAppcastFeed::sparklesOwnTestFeeds()
{
    // Reads a fixture from the TARNWICK_SPARKLE_FEEDS folder. If the file cannot be opened, the
    // warning is printed and readAll yields nothing, which the parser refuses as an empty feed, so
    // the following QVERIFY fails.
    const auto read = [](const char *name) {
        QFile file(QStringLiteral(TARNWICK_SPARKLE_FEEDS "/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            qWarning() << file.errorString();
        return parseAppcastFeed(file.readAll());
    };
    // testappcast.xml: four items; a 1.0 client on macOS 14 is offered 3.0 (4.0 needs macOS 17,
    // 5.0 runs only up to 2.0).
    const auto plain = read("testappcast.xml");
    QVERIFY(plain && plain->clientsAccept());
    QCOMPARE(plain->items.size(), 4);
    ClientProfile client;
    client.installedVersion = QStringLiteral("1.0");
    client.systemVersion = QStringLiteral("14.0");
    // value_or gives an empty version when nothing is offered, so the comparison fails with a
    // readable value instead of dereferencing an empty optional.
    QCOMPARE(selectUpdate(*plain, client).update.value_or(AppcastItem{}).version, QStringLiteral("3.0"));

    // test-links.xml: three items; links that are not http(s) are ignored, not fatal.
    const auto links = read("test-links.xml");
    QVERIFY(links && links->clientsAccept());
    QCOMPARE(links->items.size(), 3);
    QCOMPARE(links->items.at(2).enclosure->url, QStringLiteral("https://sparkle-project.org/release-1.0.zip"));
    // The item has an enclosure and no informational marks, so it is not informational for any
    // version tried.
    QVERIFY(!links->items.at(2).isInformationalFor(QStringLiteral("0.1")));

    // test-dangerous-link.xml: a file: download fails the whole feed.
    const auto dangerous = read("test-dangerous-link.xml");
    QVERIFY(dangerous);
    QVERIFY(!dangerous->clientsAccept());
    // The refused file: download is the fourth item in the document, index 3, and its presence
    // alone stops any update being offered.
    QCOMPARE(dangerous->skipped.first().index, 3);
    QVERIFY(!selectUpdate(*dangerous, client).update);

    // testappcast_info_updates.xml: informational for listed versions, for versions below one,
    // for everyone with an empty element, and for everyone without an enclosure.
    const auto info = read("testappcast_info_updates.xml");
    QVERIFY(info && info->clientsAccept());
    QCOMPARE(info->items.size(), 4);
    QVERIFY(!info->items.at(0).isInformationalFor(QStringLiteral("2.4")));
    // This item is informational only for some versions, so informationalOnly stays false and
    // isInformationalFor decides per version. 2.4 and 2.5 are listed. 0.4 falls below the item's
    // bound and 0.5 does not, so that bound lies above 0.4 and no higher than 0.5.
    const AppcastItem &listed = info->items.at(1);
    QVERIFY(!listed.informationalOnly);
    QVERIFY(listed.isInformationalFor(QStringLiteral("2.4")));
    QVERIFY(listed.isInformationalFor(QStringLiteral("2.5")));
    QVERIFY(listed.isInformationalFor(QStringLiteral("0.4")));
    QVERIFY(!listed.isInformationalFor(QStringLiteral("2.6")));
    QVERIFY(!listed.isInformationalFor(QStringLiteral("0.5")));
    QVERIFY(info->items.at(2).informationalOnly);
    QVERIFY(info->items.at(3).informationalOnly);
    QVERIFY(!info->items.at(3).enclosure);
}

// Rows are whole documents that must be refused, each with the exact error text, including line
// and column where the XML reader gives them.
void TestAppcastFeed::refusesUnreadableDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("error");
    const QByteArray good = feedWith(richItems);
    QTest::newRow("empty") << QByteArray(" \n") << "The feed is empty.";
    // A buffer of only spaces one byte over maxAppcastFeedBytes is reported as too large rather
    // than empty, so the size check comes before the blank check.
    QTest::newRow("too large") << QByteArray(maxAppcastFeedBytes + 1, ' ')
                               << "The feed is larger than 8 MB; no appcast is that large.";
    // The document is cut just before </channel>, so it ends with channel and rss still open.
    QTest::newRow("truncated") << good.left(good.indexOf("</channel>"))
                               << "The feed cannot be read: it is not well-formed XML: Premature end of "
                                  "document. (line 47, column 0).";
    QTest::newRow("an HTML error page")
        << QByteArray("<html><body><h1>502 Bad Gateway</h1><hr></body></html>")
        << "The feed cannot be read: it is not well-formed XML: Opening and ending tag mismatch. (line 1, "
           "column 47).";
    // Well-formed XML with the wrong root element gets its own message naming the root it found.
    QTest::newRow("an Atom feed") << QByteArray("<feed xmlns=\"http://www.w3.org/2005/Atom\"></feed>")
                                  << "The feed is not an RSS feed: its root element is <feed>, not <rss>.";
    QTest::newRow("no channel") << QByteArray("<rss version=\"2.0\"><item/></rss>")
                                << "The feed has no <channel> in its <rss> element.";
    // The reader is namespace-aware, so an undeclared prefix makes the document not well-formed
    // before any item is read.
    QTest::newRow("undeclared prefix")
        << QByteArray("<rss><channel><item><sparkle:version>1</sparkle:version></item></channel></rss>")
        << "The feed cannot be read: it is not well-formed XML: Namespace prefix 'sparkle' not declared "
           "(line "
           "1, column 37).";
    // This is one <x> more than maxAppcastFeedDepth inside rss and channel, so the nesting limit
    // is hit while reading, with the position where it was hit.
    const int depth = maxAppcastFeedDepth + 1;
    QTest::newRow("absurd nesting") << "<rss><channel>" + QByteArray("<x>").repeated(depth) +
                                           QByteArray("</x>").repeated(depth) + "</channel></rss>"
                                    << "The feed cannot be read: its elements are nested more than 64 deep "
                                       "(line 1, column 203).";
}

// The result must be falsy, and errorDescription must equal the row's text exactly.
void TestAppcastFeed::refusesUnreadableDocuments()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, error);
    const auto feed = parseAppcastFeed(xml);
    QVERIFY(!feed);
    QCOMPARE(feed.errorDescription(), error);
}

// Each row is a date string and the UTC instant it must give; an invalid QDateTime in the utc
// column means the string must be refused.
void TestAppcastFeed::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc"); // invalid: not a date
    const auto at = [](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    QTest::newRow("our writer's form") << "Sat, 12 Dec 2026 12:00:00 +0000" << at(2026, 12, 12, 12, 0);
    QTest::newRow("no weekday") << "12 Dec 2026 12:00:00 +0000" << at(2026, 12, 12, 12, 0);
    QTest::newRow("single-digit day, GMT") << "Wed, 2 Dec 2026 08:05:09 GMT" << at(2026, 12, 2, 8, 5, 9);
    // 22:30 at -0800 is 06:30 UTC on the next day.
    QTest::newRow("negative numeric zone") << "Tue, 01 Dec 2026 22:30:00 -0800" << at(2026, 12, 2, 6, 30);
    // A zone with a colon, +05:30, is read too: 22:30 minus 5:30 is 17:00 UTC.
    QTest::newRow("zone with colon") << "Tue, 01 Dec 2026 22:30:00 +05:30" << at(2026, 12, 1, 17, 0);
    // Named zones give fixed offsets: EST -5, EDT -4, CST -6, PDT -7. So 09:00 EST is 14:00 UTC,
    // and 09:00 PDT is 16:00 UTC.
    QTest::newRow("EST") << "Mon, 05 Jan 2026 09:00:00 EST" << at(2026, 1, 5, 14, 0);
    QTest::newRow("EDT") << "Mon, 06 Jul 2026 09:00:00 EDT" << at(2026, 7, 6, 13, 0);
    QTest::newRow("PDT") << "Mon, 06 Jul 2026 09:00:00 PDT" << at(2026, 7, 6, 16, 0);
    QTest::newRow("CST") << "Mon, 06 Jul 2026 09:00:00 CST" << at(2026, 7, 6, 15, 0);
    QTest::newRow("UT, lower-case month") << "06 jul 2026 09:00:00 UT" << at(2026, 7, 6, 9, 0);
    QTest::newRow("no seconds") << "Fri, 03 Apr 2026 17:45 +0000" << at(2026, 4, 3, 17, 45);
    // A two-digit year is mapped into a century: 26 reads as 2026, and 97 in the next row as 1997.
    QTest::newRow("two-digit year") << "Fri, 03 Apr 26 17:45:00 GMT" << at(2026, 4, 3, 17, 45);
    QTest::newRow("two-digit year of the last century")
        << "Thu, 03 Apr 97 17:45:00 GMT" << at(1997, 4, 3, 17, 45);
    QTest::newRow("full month name") << "3 September 2026 10:00:00 +0200" << at(2026, 9, 3, 8, 0);
    QTest::newRow("no zone reads as UTC") << "Fri, 03 Apr 2026 17:45:00" << at(2026, 4, 3, 17, 45);
    // 23:30 at -0100 is 00:30 UTC on the first day of the next year, so the day, month and year
    // all roll over.
    QTest::newRow("across the new year") << "Thu, 31 Dec 2026 23:30:00 -0100" << at(2027, 1, 1, 0, 30);
    // Each of these rows must fail: another date format, an unknown zone, an impossible day, hour
    // or month, a three-digit year, or an empty string.
    QTest::newRow("ISO 8601 is not RFC 822") << "2026-12-12T12:00:00Z" << QDateTime();
    QTest::newRow("unknown zone") << "Sat, 12 Dec 2026 12:00:00 XYZ" << QDateTime();
    QTest::newRow("no such day") << "Sun, 31 Feb 2026 12:00:00 GMT" << QDateTime();
    QTest::newRow("no such hour") << "Sat, 12 Dec 2026 25:00:00 GMT" << QDateTime();
    QTest::newRow("no such month") << "Sat, 12 Dez 2026 12:00:00 GMT" << QDateTime();
    QTest::newRow("three-digit year") << "Sat, 12 Dec 202 12:00:00 GMT" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestAppcastFeed::dates()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    const auto read = parseFeedDate(text);
    if (!utc.isValid()) {
        // On an expected refusal, QVERIFY2 prints whatever date was read, in ISO form, if one was.
        QVERIFY2(!read, qPrintable(read ? read->toString(Qt::ISODate) : QString()));
        return;
    }
    QVERIFY(read);
    // Comparing in UTC means the offset kept in the parsed value doesn't matter, only the instant
    // it names.
    QCOMPARE(read->toUTC(), utc);
}

// Each row is a feed, a client profile (installed version, os, system version and enabled
// channels), the version that must be offered, and the exclusions as "index: reason".
void TestAppcastFeed::selection_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("systemVersion");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("update");         // empty: none
    QTest::addColumn<QStringList>("exclusions"); // "index: reason"
    // Builds an item with the given version, any extra elements, and an enclosure whose file name
    // is the version.
    const auto entry = [](const char *version, const QByteArray &extra = {}) -> QByteArray {
        return "<item><sparkle:version>" + QByteArray(version) + "</sparkle:version>" + extra +
               "<enclosure url=\"https://example.org/" + QByteArray(version) + ".zip\" length=\"1\"/></item>";
    };
    // The document order differs from version order. With 1.0 installed, 1.1 is offered, and the
    // next row shows 1.1b1 is not newer than 1.1, so prereleases sort below the release.
    const QByteArray ordinary = entry("1.0") + entry("1.1b1") + entry("1.0.1") + entry("1.1");
    QTest::newRow("newest by version order, not position") << ordinary << "1.0"
                                                           << "macos"
                                                           << "" << QStringList() << "1.1" << QStringList();
    QTest::newRow("nothing newer than installed") << ordinary << "1.1"
                                                  << "macos"
                                                  << "" << QStringList() << "" << QStringList();
    QTest::newRow("installed is newer still") << ordinary << "2.0"
                                              << "macos"
                                              << "" << QStringList() << "" << QStringList();
    // With nothing installed, every item counts as newer, and the newest, 1.1, is offered.
    QTest::newRow("nothing installed") << ordinary << ""
                                       << "macos"
                                       << "" << QStringList() << "1.1" << QStringList();
    // The unmarked item counts as macos through osOfUnmarkedItems, while the windows item is
    // excluded at index 1 with its reason.
    QTest::newRow("other platforms") << entry("1.0") + entry("9", "<sparkle:os>windows</sparkle:os>") << "0.5"
                                     << "macos"
                                     << "" << QStringList() << "1.0"
                                     << QStringList{"1: it is for windows, not macos"};
    // "Linux" matches the client's "linux", so os names are compared without regard to case. The
    // unmarked item counts as macos and is excluded for a linux client.
    QTest::newRow("our own feed marks its items")
        << entry("1.0") + entry("2.0", "<sparkle:os>Linux</sparkle:os>") << "1.5"
        << "linux"
        << "" << QStringList() << "2.0"
        << QStringList{"0: it is for macos (it has no sparkle:os), not linux"};
    QTest::newRow("minimum system version")
        << entry("1.0", "<sparkle:minimumSystemVersion>10.13</sparkle:minimumSystemVersion>") +
               entry("2.0", "<sparkle:minimumSystemVersion>14.0</sparkle:minimumSystemVersion>")
        << "0.1"
        << "macos"
        << "13.6" << QStringList() << "1.0"
        << QStringList{"1: it needs system version 14.0 or later; the client runs 13.6"};
    // With an empty system version, minimum and maximum system checks are skipped rather than
    // failed.
    QTest::newRow("minimum system version is ignored when the system is unknown")
        << entry("2.0", "<sparkle:minimumSystemVersion>14.0</sparkle:minimumSystemVersion>") << "0.1"
        << "macos"
        << "" << QStringList() << "2.0" << QStringList();
    // 11.0 is above the item's maximum of 10.15.7, so the item is excluded and the older 1.0 is
    // offered.
    QTest::newRow("maximum system version")
        << entry("1.0") + entry("2.0", "<sparkle:maximumSystemVersion>10.15.7</sparkle:maximumSystemVersion>")
        << "0.1"
        << "macos"
        << "11.0" << QStringList() << "1.0"
        << QStringList{"1: it needs system version 10.15.7 or earlier; the client runs 11.0"};
    QTest::newRow("a channel not enabled")
        << entry("1.0") + entry("2.0b1", "<sparkle:channel>beta</sparkle:channel>") << "0.1"
        << "macos"
        << "" << QStringList() << "1.0"
        << QStringList{"1: it is in the \"beta\" channel, which the client has not enabled"};
    QTest::newRow("an enabled channel")
        << entry("1.0") + entry("2.0b1", "<sparkle:channel>beta</sparkle:channel>") << "0.1"
        << "macos"
        << "" << QStringList{"beta"} << "2.0b1" << QStringList();
    // An item with no enclosure but an informational mark and a web link can still be the one
    // offered.
    QTest::newRow("an informational item can be the update")
        << entry("1.0") + "<item><sparkle:version>2.0</sparkle:version><sparkle:informationalUpdate/>"
                          "<link>https://example.org/</link></item>"
        << "1.0"
        << "macos"
        << "" << QStringList() << "2.0" << QStringList();
}

void TestAppcastFeed::selection()
{
    QFETCH(QByteArray, items);
    QFETCH(QString, installed);
    QFETCH(QString, os);
    QFETCH(QString, systemVersion);
    QFETCH(QStringList, channels);
    QFETCH(QString, update);
    QFETCH(QStringList, exclusions);
    const AppcastFeed feed = parsed(feedWith(items));
    QVERIFY(feed.skipped.isEmpty());
    ClientProfile client;
    client.installedVersion = installed;
    client.os = os;
    // Every row treats items without sparkle:os as macos.
    client.osOfUnmarkedItems = QStringLiteral("macos");
    client.systemVersion = systemVersion;
    client.channels = channels;
    const FeedSelection selection = selectUpdate(feed, client);
    QCOMPARE(selection.update ? selection.update->version : QString(), update);
    QStringList excluded;
    for (const ExcludedItem &item : selection.excluded)
        excluded << QString::number(item.index) + QStringLiteral(": ") + item.reason;
    QCOMPARE(excluded, exclusions);
    // Every kept item ends up either considered or excluded, never both and never neither.
    QCOMPARE(selection.considered.size() + selection.excluded.size(), feed.items.size());
}

void TestAppcastFeed::criticalAndRollout()
{
    // The item is critical only below 2.0: a client on 1.9 gets it as critical, a client on 2.0
    // does not.
    const AppcastItem belowOnly = item("3.0", "<sparkle:criticalUpdate sparkle:version=\"2.0\"/>");
    QVERIFY(belowOnly.isCriticalFor(QStringLiteral("1.9")));
    QVERIFY(!belowOnly.isCriticalFor(QStringLiteral("2.0")));
    // With no critical mark at all, the item is not critical for any installed version.
    QVERIFY(!item("3.0").isCriticalFor(QStringLiteral("1.0")));

    // Published at noon, one day per group: group 3 gets it three days later.
    const QByteArray phased = "<pubDate>Sat, 12 Dec 2026 12:00:00 +0000</pubDate>"
                              "<sparkle:phasedRolloutInterval>86400</sparkle:phasedRolloutInterval>";
    // The feed is assembled by hand from parsed items, so only selectUpdate's roll-out and
    // critical rules are under test.
    AppcastFeed feed;
    feed.items << item("3.0", phased);
    ClientProfile client;
    client.installedVersion = QStringLiteral("1.0");
    client.rolloutGroup = 3;
    // Published at noon with an 86400-second interval, group 3 waits 3 × 86400 seconds, so until
    // noon three days later. The clock is one minute short, so the item is excluded and the reason
    // names that moment in UTC.
    client.now = QDateTime(QDate(2026, 12, 15), QTime(11, 59), Qt::UTC);
    FeedSelection early = selectUpdate(feed, client);
    QVERIFY(!early.update);
    QCOMPARE(early.excluded.value(0).reason,
             "its phased roll-out reaches the client's group only on 2026-12-15T12:00:00Z");
    // Sixty seconds later the clock is exactly at the group's moment, and the item is offered, so
    // the boundary counts as reached.
    client.now = client.now.addSecs(60);
    QVERIFY(selectUpdate(feed, client).update);
    // Moving back three days puts the clock at the moment of publication, and group 0 waits zero
    // intervals, so it is offered at once.
    client.now = client.now.addDays(-3);
    client.rolloutGroup = 0;
    QVERIFY(selectUpdate(feed, client).update);

    // An absurd interval means "not yet", not an overflow.
    feed.items = {item("3.0",
                       "<pubDate>Sat, 12 Dec 2026 12:00:00 +0000</pubDate>"
                       "<sparkle:phasedRolloutInterval>9223372036854775807</sparkle:phasedRolloutInterval>")};
    // 6 × the largest qint64 cannot be represented; the result must be "not yet", not a wrapped
    // moment in the past.
    client.rolloutGroup = 6;
    QVERIFY(!selectUpdate(feed, client).update);

    // A critical update skips the queue.
    feed.items = {item("3.0", phased + "<sparkle:criticalUpdate/>")};
    client.rolloutGroup = 6;
    QVERIFY(selectUpdate(feed, client).update);
}

void TestAppcastFeed::mutatedFeedsNeverCrashAndSaySo()
{
    const QByteArray original = feedWith(richItems);
    // Adding 6, the length of "</rss>", makes wholeDocument end just after the closing tag. Every
    // shorter prefix, down to the empty one at length 0, is tried below.
    const qsizetype wholeDocument = original.lastIndexOf("</rss>") + 6;
    // Every cut before the end of the document is refused, never read as a shorter feed.
    for (qsizetype length = 0; length < wholeDocument; ++length) {
        const auto feed = parseAppcastFeed(original.left(length));
        QVERIFY2(!feed, qPrintable(QString::number(length)));
        // Every refusal, whatever its cause, must use the reader's "The feed " wording rather than
        // escape as a raw error.
        QVERIFY(feed.errorDescription().startsWith(QLatin1String("The feed ")));
    }

    // A fixed seed makes every run apply the same mutations, so a failing round can be reproduced.
    QRandomGenerator random(20261213);
    // Fragments chosen to break XML structure or encoding: tag and entity pieces, a CDATA end and
    // start, bytes that are not valid UTF-8, a NUL byte, a namespace prefix, and a DOCTYPE.
    const QList<QByteArray> splinters = {"<",
                                         ">",
                                         "&",
                                         "]]>",
                                         "<item>",
                                         "</item>",
                                         "\"",
                                         "<![CDATA[",
                                         "&amp;",
                                         "\xff\xfe",
                                         QByteArray("\0", 1),
                                         "sparkle:",
                                         "<!DOCTYPE x>"};
    int readable = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray mutated = original;
        // Each round applies one to four edits to a fresh copy of the document.
        const int edits = 1 + int(random.bounded(4));
        for (int edit = 0; edit < edits; ++edit) {
            // Four removals take at most 156 bytes, and the document is far longer, so size() is
            // never zero when it is passed to bounded().
            const qsizetype at = random.bounded(mutated.size());
            // The four kinds of edit are: overwrite one byte with a random value, delete up to 39
            // bytes, insert a splinter, or copy up to 199 bytes from elsewhere in the document.
            switch (random.bounded(4)) {
            case 0:
                mutated[at] = char(random.bounded(256));
                break;
            case 1:
                // QByteArray::remove clips the count at the end of the array, so a deletion near
                // the end cannot overrun.
                mutated.remove(at, random.bounded(40));
                break;
            case 2:
                mutated.insert(at, splinters.at(random.bounded(splinters.size())));
                break;
            default:
                mutated.insert(at, mutated.mid(random.bounded(mutated.size()), random.bounded(200)));
            }
        }
        const auto feed = parseAppcastFeed(mutated);
        if (!feed) {
            QVERIFY(feed.errorDescription().startsWith(QLatin1String("The feed ")));
            continue;
        }
        ++readable;
        // Whatever survived is usable: no item without its version or its download.
        QCOMPARE(feed->items.size() + feed->skipped.size(), feed->itemCount);
        for (const AppcastItem &entry : feed->items) {
            // Each kept item must have a version, and either a download with a url or an
            // informational mark; each skipped item must give a reason.
            QVERIFY(!entry.version.isEmpty());
            QVERIFY(entry.enclosure || entry.informationalOnly);
            QVERIFY(!entry.enclosure || !entry.enclosure->url.isEmpty());
        }
        for (const SkippedItem &skipped : feed->skipped)
            QVERIFY(!skipped.reason.isEmpty());
    }
    // The mutations reach the item reader, not only the document check.
    QVERIFY2(readable > 100, qPrintable(QString::number(readable)));
}

TW_TEST_GUILESS_MAIN(TestAppcastFeed)
#include "tst_AppcastFeed.moc"
