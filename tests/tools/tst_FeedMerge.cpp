// generate_appcast's merge and the feed checker read feeds through one reader: what the merge
// believes an item is, and what clients (and the checker) make of the merged feed, agree.
#include "appcast/FeedDocument.h"
#include "feed/AppcastFeed.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtTest>

using namespace tw;

namespace {

// Reads a fixture whole. An unreadable path only logs a warning and yields empty bytes, so the
// parse checks that follow fail instead.
QByteArray fixture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qWarning() << path << file.errorString();
    return file.readAll();
}

// What clients read from one item, in a form both sides can give.
QString clientView(const tw::AppcastItem &item)
{
    // Reduces an item to "version|os|archive name", for example "900|macos|Rivet-9.0.zip". An
    // empty os reads as "macos", so both readers agree on items that name no platform.
    return item.version + QLatin1Char('|') + (item.os.isEmpty() ? QStringLiteral("macos") : item.os) +
           QLatin1Char('|') + (item.enclosure ? QUrl(item.enclosure->url).fileName() : QString());
}

QStringList clientViews(const tw::AppcastFeed &feed)
{
    // The list is sized by itemCount and filled at each item's index, for accepted and skipped
    // items alike, so it keeps document order. An index that neither list covers stays an empty
    // string.
    QStringList views(feed.itemCount);
    for (const tw::AppcastItem &item : feed.items)
        views[item.index] = clientView(item);
    for (const SkippedItem &skipped : feed.skipped)
        views[skipped.index] = clientView(skipped.read);
    return views;
}

QStringList mergeViews(const tools::FeedDocument &feed)
{
    // The merge's items in the order the document holds them, to be matched position by position
    // against clientViews.
    QStringList views;
    for (const tools::ItemText &item : feed.items())
        views << item.version + QLatin1Char('|') + item.os + QLatin1Char('|') + item.fileName;
    return views;
}

} // namespace

class TestFeedMerge : public QObject
{
    Q_OBJECT

private slots:
    void mergeAndCheckerAgree_data();
    void mergeAndCheckerAgree();
    void commentsAndOrderSurviveAMerge();
};

void TestFeedMerge::mergeAndCheckerAgree_data()
{
    QTest::addColumn<QString>("path");
    // The rows are one publisher-style fixture and four feeds from Sparkle's own test set, and
    // each is read by both readers.
    QTest::newRow("a publisher's four-platform feed")
        << QStringLiteral(TARNWICK_TOOLS_FIXTURES "/four-item-appcast.xml");
    for (const char *name :
         {"testappcast.xml", "test-links.xml", "testappcast_info_updates.xml", "test-dangerous-link.xml"})
        QTest::newRow(name) << QStringLiteral(TARNWICK_SPARKLE_FEEDS "/") + QLatin1String(name);
}

void TestFeedMerge::mergeAndCheckerAgree()
{
    QFETCH(QString, path);
    const QByteArray xml = fixture(path);
    // Both readers must accept the same bytes before their views can be compared.
    const auto read = parseAppcastFeed(xml);
    QVERIFY2(read, qPrintable(read.errorDescription()));
    const auto split = tools::FeedDocument::parse(QString::fromUtf8(xml));
    QVERIFY2(split, qPrintable(split.errorDescription()));
    QCOMPARE(mergeViews(*split), clientViews(*read));

    // A new release merged in: every earlier item still reads the same to clients, and the new
    // one reads as the merge described it.
    tools::FeedDocument merged = *split;
    // A minimal item with a title, a version and an enclosure with no os, so clients read it as a
    // macOS item.
    const tools::ItemText added = tools::describeItem(
        QStringLiteral("<item><title>9.0</title><sparkle:version>900</sparkle:version>"
                       "<enclosure url=\"https://example.org/Rivet-9.0.zip\" length=\"1\"/></item>"));
    // upsert returns true here, where the version is new; commentsAndOrderSurviveAMerge expects
    // false when it replaces a version already present.
    QVERIFY(merged.upsert(added));
    const auto reread = parseAppcastFeed(merged.toXml().toUtf8());
    QVERIFY2(reread, qPrintable(reread.errorDescription()));
    QStringList expected = clientViews(*read);
    // Where the merge placed the new item is taken from its own view. The client view must show
    // the item at that same place, with every other entry unchanged.
    const qsizetype at = mergeViews(merged).indexOf(QStringLiteral("900|macos|Rivet-9.0.zip"));
    QVERIFY(at >= 0);
    expected.insert(at, QStringLiteral("900|macos|Rivet-9.0.zip"));
    QCOMPARE(clientViews(*reread), expected);
    // The merge must not change whether clients accept the feed as a whole.
    QCOMPARE(reread->clientsAccept(), read->clientsAccept());
}

void TestFeedMerge::commentsAndOrderSurviveAMerge()
{
    // Three items, each preceded by a comment. The 200 item carries a signature and one delta from
    // 100.
    const QString feed = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
        "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/"
        "sparkle\">\n<channel>\n<title>Rivet</title>\n"
        "<!-- the beta "
        "-->\n<item><sparkle:version>300</sparkle:version><sparkle:channel>beta</sparkle:channel>"
        "<enclosure url=\"https://example.org/Rivet-3.0b1.zip\"/></item>\n"
        "<!-- last stable -->\n<item><sparkle:version>200</sparkle:version>"
        "<enclosure url=\"https://example.org/Rivet-2.0.zip\" sparkle:edSignature=\"b2xk\"/>"
        "<sparkle:deltas><enclosure url=\"https://example.org/d.delta\" "
        "sparkle:deltaFrom=\"100\"/></sparkle:deltas>"
        "</item>\n"
        "<!-- the first -->\n<item><sparkle:version>100</sparkle:version>"
        "<enclosure url=\"https://example.org/Rivet-1.0.zip\"/></item>\n</channel>\n</rss>\n");
    auto parsed = tools::FeedDocument::parse(feed);
    QVERIFY(parsed);
    // Points into the parse result, so upsert changes it in place.
    tools::FeedDocument *split = &parsed.value();
    // 150 goes between 200 and 100; the beta stays first although it is not the newest item by
    // position rules of any sort.
    QVERIFY(split->upsert(tools::describeItem(
        QStringLiteral("<item><sparkle:version>150</sparkle:version>"
                       "<enclosure url=\"https://example.org/Rivet-1.5.zip\"/></item>"))));
    // 200 signed again: its enclosure is new and its deltas, made from the old archive, go.
    QVERIFY(!split->upsert(tools::describeItem(QStringLiteral(
        "<item><sparkle:version>200</sparkle:version>"
        "<enclosure url=\"https://example.org/Rivet-2.0.zip\" sparkle:edSignature=\"bmV3\"/></item>"))));
    const QString xml = split->toXml();
    const auto read = parseAppcastFeed(xml.toUtf8());
    QVERIFY(read);
    QStringList versions;
    for (const tw::AppcastItem &item : read->items)
        versions << item.version;
    // Read back through the client parser, the order is the one the merge produced.
    QCOMPARE(versions, QStringList({"300", "200", "150", "100"}));
    // The replacement's enclosure is what clients read, and the delta that was built against the
    // old archive is gone.
    QCOMPARE(read->items.at(1).enclosure->edSignature, QStringLiteral("bmV3"));
    QVERIFY(read->items.at(1).deltas.isEmpty());
    // Each comment still precedes its item.
    QVERIFY2(xml.indexOf(QStringLiteral("<!-- the beta -->")) < xml.indexOf(QStringLiteral(">300<")),
             qPrintable(xml));
    // Each comment must stay after the previous item and before its own. The last two checks show
    // "the first" now sits after the inserted 150 rather than between 200 and 150.
    QVERIFY(xml.indexOf(QStringLiteral("<!-- last stable -->")) > xml.indexOf(QStringLiteral(">300<")));
    QVERIFY(xml.indexOf(QStringLiteral("<!-- last stable -->")) < xml.indexOf(QStringLiteral(">200<")));
    QVERIFY(xml.indexOf(QStringLiteral("<!-- the first -->")) > xml.indexOf(QStringLiteral(">150<")));
    QVERIFY(xml.indexOf(QStringLiteral("<!-- the first -->")) < xml.indexOf(QStringLiteral(">100<")));
}

TW_TEST_GUILESS_MAIN(TestFeedMerge)
#include "tst_FeedMerge.moc"
