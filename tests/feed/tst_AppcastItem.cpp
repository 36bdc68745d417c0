// The appcast item written by the one writer and read back by the one reader: every element and
// attribute survives the trip, and what the reader derives (versions, platform, informational
// state) follows from what was written.
#include "core/AppcastItem.h"
#include "core/AppcastXml.h"
#include "feed/AppcastFeed.h"

#include <QtTest>
#include <functional>

using namespace tw;

namespace {

// The smallest item every client reads.
AppcastItem baseItem()
{
    AppcastItem item;
    item.title = QStringLiteral("2.0");
    item.pubDateText = QStringLiteral("Sat, 12 Dec 2026 12:00:00 +0000");
    item.versionElement = QStringLiteral("200");
    // emplace constructs the enclosure inside the optional and returns a reference to it, so the
    // lines below fill in the item's own enclosure.
    AppcastEnclosure &enclosure = item.enclosure.emplace();
    enclosure.url = QStringLiteral("https://example.org/MyApp_2.0.zip");
    enclosure.length = 1234;
    enclosure.type = QStringLiteral("application/octet-stream");
    enclosure.edSignature = QStringLiteral("c2lnbmF0dXJl");
    return item;
}

// Builds a delta whose source version is `from` and whose URL embeds it, so two deltas differ in
// both url and deltaFrom; delta("150") gives a url ending "MyApp200-150.delta".
AppcastEnclosure delta(const QString &from)
{
    AppcastEnclosure delta;
    delta.url = QStringLiteral("https://example.org/MyApp200-") + from + QStringLiteral(".delta");
    delta.version = QStringLiteral("200");
    delta.deltaFrom = from;
    delta.length = 99;
    delta.type = QStringLiteral("application/octet-stream");
    delta.edSignature = QStringLiteral("ZGVsdGE=");
    return delta;
}

// The name becomes the QtTest row tag, and set applies one change to an item in place.
struct Row
{
    const char *name;
    std::function<void(AppcastItem &)> set;
};

// One row per element or attribute the model knows; each sets it on the base item.
const QList<Row> &rows()
{
    // A function-local static is built once, so the data function and the test body index the same
    // list by position. The int column only works while this order stays stable.
    static const QList<Row> table{
        {"title with markup", [](AppcastItem &i) { i.title = QStringLiteral("Fish & Chips <beta> \"2\""); }},
        {"link", [](AppcastItem &i) { i.link = QStringLiteral("https://example.org/2.0?a=1&b=2"); }},
        {"short version element", [](AppcastItem &i) { i.shortVersionElement = QStringLiteral("2.0"); }},
        {"minimum system version", [](AppcastItem &i) { i.minimumSystemVersion = QStringLiteral("12.0"); }},
        {"maximum system version", [](AppcastItem &i) { i.maximumSystemVersion = QStringLiteral("15.9"); }},
        {"hardware requirements", [](AppcastItem &i) { i.hardwareRequirements = QStringLiteral("arm64"); }},
        {"minimum autoupdate version",
         [](AppcastItem &i) { i.minimumAutoupdateVersion = QStringLiteral("150"); }},
        {"minimum update version", [](AppcastItem &i) { i.minimumUpdateVersion = QStringLiteral("120"); }},
        {"ignore skipped upgrades below",
         [](AppcastItem &i) { i.ignoreSkippedUpgradesBelowVersion = QStringLiteral("110"); }},
        {"channel", [](AppcastItem &i) { i.channel = QStringLiteral("beta"); }},
        {"phased roll-out", [](AppcastItem &i) { i.phasedRolloutInterval = 86400; }},
        {"critical everywhere", [](AppcastItem &i) { i.criticalUpdate = true; }},
        {"critical below a version",
         [](AppcastItem &i) {
             // criticalBelowVersion is paired with criticalUpdate, so both the flag and its
             // version bound must read back together.
             i.criticalUpdate = true;
             i.criticalBelowVersion = QStringLiteral("150");
         }},
        {"informational for listed versions",
         [](AppcastItem &i) {
             // Gives the item a web link, which readerDerivesWhatClientsTake shows informational
             // state depends on.
             i.link = QStringLiteral("https://example.org/2.0");
             i.informationalUpdate = true;
             i.informationalVersions = {QStringLiteral("150"), QStringLiteral("160")};
             i.informationalBelowVersions = {QStringLiteral("100")};
         }},
        {"embedded notes with a format",
         [](AppcastItem &i) {
             // The text holds "]]>", "&" and "<", so the writer must escape them for the document
             // to parse and return the same string.
             i.description = QStringLiteral("# New\n\n* a]]>b & <c>");
             i.descriptionFormat = QStringLiteral("markdown");
         }},
        {"signed notes links in two languages",
         [](AppcastItem &i) {
             i.releaseNotesLink = QStringLiteral("https://example.org/MyApp_2.0.html");
             i.releaseNotesSignature = QStringLiteral("bm90ZXM=");
             i.releaseNotesLength = 512;
             // The second translation has an empty signature and no length, checking that absent
             // optional attributes come back empty and nullopt.
             i.translatedReleaseNotes = {{QStringLiteral("https://example.org/MyApp_2.0.de.html"),
                                          QStringLiteral("de"), QStringLiteral("ZGU="), 600},
                                         {QStringLiteral("https://example.org/MyApp_2.0.fr.html"),
                                          QStringLiteral("fr"),
                                          {},
                                          std::nullopt}};
         }},
        {"full release notes link",
         [](AppcastItem &i) { i.fullReleaseNotesLink = QStringLiteral("https://example.org/notes/"); }},
        {"enclosure versions and platform",
         [](AppcastItem &i) {
             // With the item element cleared, the version travels only as enclosure attributes, so
             // this row covers that path.
             i.versionElement.clear();
             i.enclosure->version = QStringLiteral("200");
             i.enclosure->shortVersion = QStringLiteral("2.0");
             i.enclosure->os = QStringLiteral("windows");
         }},
        {"installation type and legacy signature",
         [](AppcastItem &i) {
             i.enclosure->installationType = QStringLiteral("package");
             i.enclosure->dsaSignature = QStringLiteral("MC0CFQ==");
         }},
        {"deltas with the earlier framework's facts",
         [](AppcastItem &i) {
             // Only one delta carries the extra source facts, so the reader must keep them per
             // delta rather than share them.
             AppcastEnclosure withFacts = delta(QStringLiteral("150"));
             withFacts.deltaFromSparkleExecutableSize = 654321;
             withFacts.deltaFromSparkleLocales = QStringLiteral("de,en,fr");
             i.deltas = {withFacts, delta(QStringLiteral("100"))};
         }},
    };
    return table;
}

// What was written: the reader's derived values cleared.
AppcastItem written(AppcastItem item)
{
    // The reader fills index, version, shortVersion, os, published, informationalOnly and
    // lengthText, and the built item never sets them. They are reset so operator== compares only
    // what was written; a derived version such as "200" would otherwise fail the comparison.
    item.index = 0;
    item.version.clear();
    item.shortVersion.clear();
    item.os.clear();
    item.published.reset();
    item.informationalOnly = false;
    // The enclosure is optional, so it is guarded before its field is touched.
    if (item.enclosure)
        item.enclosure->lengthText.clear();
    for (AppcastEnclosure &d : item.deltas)
        d.lengthText.clear();
    return item;
}

Result<AppcastFeed> readBack(const QString &itemXml)
{
    // Wraps the item in a minimal RSS 2.0 document that binds the sparkle prefix to
    // sparkleNamespaceURI, so prefixed elements resolve. The text then goes through the same
    // parseAppcastFeed that builds feeds.
    const QString feed = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                                        "xmlns:sparkle=\"") +
                         QLatin1String(sparkleNamespaceURI) + QStringLiteral("\">\n    <channel>\n        ") +
                         itemXml + QStringLiteral("\n    </channel>\n</rss>\n");
    return parseAppcastFeed(feed.toUtf8());
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies rows for the slot of
// the same name.
class TestAppcastItem : public QObject
{
    Q_OBJECT

private slots:
    void everyFieldSurvivesTheTrip_data();
    void everyFieldSurvivesTheTrip();
    void readerDerivesWhatClientsTake();
    void forbiddenCharactersAreLeftOut();
};

void TestAppcastItem::everyFieldSurvivesTheTrip_data()
{
    // Adds one row per table entry, tagged with its name, then a final row -1 that applies every
    // setter.
    QTest::addColumn<int>("row");
    for (int i = 0; i < rows().size(); ++i)
        QTest::newRow(rows().at(i).name) << i;
    QTest::newRow("everything at once") << -1;
}

void TestAppcastItem::everyFieldSurvivesTheTrip()
{
    QFETCH(int, row);
    AppcastItem item = baseItem();
    if (row >= 0) {
        rows().at(row).set(item);
    } else {
        for (const Row &each : rows())
            each.set(item);
    }
    const QString xml = appcastItemXml(item);
    const auto read = readBack(xml);
    QVERIFY2(read, qPrintable(read.errorDescription()));
    // skipped lists items the parser rejected; requiring zero keeps a dropped item from passing as
    // an empty match.
    QCOMPARE(read->skipped.size(), 0);
    QCOMPARE(read->items.size(), 1);
    const AppcastItem back = written(read->items.at(0));
    // On a mismatch the XML is logged before the failing QVERIFY, so the output shows what was
    // written.
    if (!(back == item))
        qWarning().noquote() << xml;
    QVERIFY(back == item);
    // Written again, the item is the same text: nothing drifts from one run to the next.
    QCOMPARE(appcastItemXml(back), xml);
}

void TestAppcastItem::readerDerivesWhatClientsTake()
{
    AppcastItem item = baseItem();
    item.versionElement.clear();
    item.shortVersionElement = QStringLiteral("2.0");
    item.enclosure->os = QStringLiteral("windows");
    // Neither the item element nor the enclosure carries a version here, so the reader can only
    // take it from the URL.
    const auto fromFileName = readBack(appcastItemXml(item));
    QVERIFY(fromFileName);
    QCOMPARE(fromFileName->items.at(0).version, QStringLiteral("2.0")); // "MyApp_2.0.zip"
    QCOMPARE(fromFileName->items.at(0).shortVersion, QStringLiteral("2.0"));
    QCOMPARE(fromFileName->items.at(0).os, QStringLiteral("windows"));

    // An empty informationalUpdate with a web link: informational for everyone. Without a web
    // link, clients ignore the lists.
    AppcastItem informational = baseItem();
    // informationalUpdate with no version lists and a web link makes the item informational for
    // every version.
    informational.link = QStringLiteral("https://example.org/2.0");
    informational.informationalUpdate = true;
    const auto everyone = readBack(appcastItemXml(informational));
    QVERIFY(everyone);
    QVERIFY(everyone->items.at(0).informationalOnly);
    // Swapping in a mailto link while listing 150 shows that a non-web link cancels informational
    // state, even for a listed version.
    informational.link = QStringLiteral("mailto:someone@example.org");
    informational.informationalVersions = {QStringLiteral("150")};
    const auto nobody = readBack(appcastItemXml(informational));
    QVERIFY(nobody);
    QVERIFY(!nobody->items.at(0).informationalOnly);
    QVERIFY(!nobody->items.at(0).isInformationalFor(QStringLiteral("150")));
}

void TestAppcastItem::forbiddenCharactersAreLeftOut()
{
    AppcastItem item = baseItem();
    // The code points 0x1, 0xFFFF and 0x8 are not allowed in XML 1.0. Each string is expected to
    // read back as if they were never there.
    item.title = QStringLiteral("a") + QChar(0x1) + QStringLiteral("b");
    item.description = QStringLiteral("x") + QChar(0xFFFF) + QStringLiteral("y");
    item.enclosure->url += QChar(0x8);
    const auto read = readBack(appcastItemXml(item));
    // The parse must succeed; emitted as they are, these characters would make the document
    // malformed.
    QVERIFY2(read, qPrintable(read.errorDescription()));
    QCOMPARE(read->items.at(0).title, QStringLiteral("ab"));
    QCOMPARE(read->items.at(0).description, QStringLiteral("xy"));
    QCOMPARE(read->items.at(0).enclosure->url, QStringLiteral("https://example.org/MyApp_2.0.zip"));
}

// The macro supplies a main with a non-GUI application object. The moc include provides
// meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestAppcastItem)
#include "tst_AppcastItem.moc"
