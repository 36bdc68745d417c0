/*
 * Runs the built generate_appcast program as a separate process against a fresh release folder for
 * each test function and data row. Each test checks the program's exit code, stdout, stderr and
 * written feed. Archives are made here from app bundles with a chosen Info.plist, packed by zip,
 * tar or the disk-image engine, or damaged on purpose. itemsOf parses the written XML into
 * SeenItem records, as a client reads it. When a run is refused, the feed is checked to be
 * unchanged, byte for byte, or still absent.
 */
#include "core/PropertyList.h"
#include "diskimage/Udif.h"
#include "diskimage/VolumeTree.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

// The path of the program under test, found by builtTool by name.
QString generateAppcast()
{
    return builtTool(QStringLiteral("generate_appcast"));
}

// One <item> as itemsOf collects it: the text of its child elements, the main enclosure's
// attributes and a count of delta enclosures.
struct SeenItem
{
    QString title, version, shortVersion, minimumSystemVersion, description, channel;
    QString descriptionFormat;
    QXmlStreamAttributes enclosure;
    // Each <sparkle:releaseNotesLink> by its xml:lang (empty for the item's own notes): its
    // attributes, and its address under "url".
    QMap<QString, QMap<QString, QString>> notesLinks;
    int deltas = 0;
};

// The items of a feed as a client reads them; fails the test on malformed XML.
QList<SeenItem> itemsOf(const QByteArray &xml)
{
    QList<SeenItem> items;
    QXmlStreamReader reader(xml);
    // Set between <sparkle:deltas> and its end tag, so enclosures inside are counted rather than
    // taken as the item's own.
    bool inDeltas = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // Checked before the start-element filter below, which would otherwise skip end tags.
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("sparkle:deltas"))
            inDeltas = false;
        if (!reader.isStartElement())
            continue;
        const auto name = reader.qualifiedName();
        // Elements before the first <item>, such as the channel's own title, fall through to the
        // continue below.
        if (name == QLatin1String("item"))
            items.append(SeenItem{});
        else if (items.isEmpty())
            continue;
        else if (name == QLatin1String("sparkle:deltas"))
            inDeltas = true;
        else if (name == QLatin1String("enclosure") && inDeltas)
            ++items.last().deltas;
        else if (name == QLatin1String("enclosure"))
            items.last().enclosure = reader.attributes();
        else if (name == QLatin1String("title"))
            items.last().title = reader.readElementText();
        else if (name == QLatin1String("sparkle:version"))
            items.last().version = reader.readElementText();
        else if (name == QLatin1String("sparkle:shortVersionString"))
            items.last().shortVersion = reader.readElementText();
        else if (name == QLatin1String("sparkle:minimumSystemVersion"))
            items.last().minimumSystemVersion = reader.readElementText();
        else if (name == QLatin1String("sparkle:channel"))
            items.last().channel = reader.readElementText();
        else if (name == QLatin1String("description")) {
            // The attribute is read first, because readElementText leaves the reader on the end
            // element, where attributes() no longer holds it.
            items.last().descriptionFormat = reader.attributes().value(QLatin1String("sparkle:format")).toString();
            items.last().description = reader.readElementText();
        } else if (name == QLatin1String("sparkle:releaseNotesLink")) {
            QMap<QString, QString> link;
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                link.insert(attribute.qualifiedName().toString(), attribute.value().toString());
            const QString language = link.value(QStringLiteral("xml:lang"));
            link.insert(QStringLiteral("url"), reader.readElementText());
            // Keyed by xml:lang, which is empty for the item's own notes. A second link in the
            // same language replaces the first.
            items.last().notesLinks.insert(language, link);
        }
    }
    for (SeenItem &item : items) {
        // Only versions still empty are filled, so an item with neither form of version stays
        // empty.
        if (item.version.isEmpty()) // older feeds carry it on the enclosure
            item.version = item.enclosure.value(QLatin1String("sparkle:version")).toString();
    }
    if (reader.hasError())
        qWarning("malformed feed: %s", qPrintable(reader.errorString()));
    // A parse error yields an empty list, so the size and index checks that follow fail rather
    // than test half a feed.
    return reader.hasError() ? QList<SeenItem>() : items;
}

QStringList versionsOf(const QList<SeenItem> &items)
{
    QStringList versions;
    for (const SeenItem &item : items)
        versions << item.version;
    return versions;
}

// A feed as Sparkle's own tool and hand edits leave it: a full release with deltas, a beta on
// its own channel, an older release with embedded notes, and a Windows build.
const QByteArray fourItemFeed = readFile(QStringLiteral(TARNWICK_TOOLS_FIXTURES "/four-item-appcast.xml"));

// The text of the n-th <item> ... </item> of the fixture, as written.
QByteArray fixtureItem(int n)
{
    // Finds the n-th "<item>" by searching from just past the previous one, so n = 1 takes the
    // second. The 7 is the length of "</item>", so the closing tag is kept.
    qsizetype from = -1;
    for (int i = 0; i <= n; ++i)
        from = fourItemFeed.indexOf("<item>", from + 1);
    const qsizetype to = fourItemFeed.indexOf("</item>", from) + 7;
    return fourItemFeed.mid(from, to - from);
}

} // namespace

class TestGenerateAppcast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void mergesIntoAnExistingFeed();
    void updatesAnItemOfTheSameVersion();
    void newItemsCarryWhatSparkleReads();
    void versionWarnings_data();
    void versionWarnings();
    void damagedArchivesAreNotSigned_data();
    void damagedArchivesAreNotSigned();
    void hostileInfoPlistsAreNotRead_data();
    void hostileInfoPlistsAreNotRead();
    void itemsWithoutAVersionStopTheRun();
    void takesSparklesCommandLine();
    void readsVersionsFromDiskImages();
    void unreadableFeedIsLeftAlone();
    void releaseNotesAreReadWithALimit_data();
    void releaseNotesAreReadWithALimit();
    void releaseNotesAreEmbeddedOrSignedAndLinked();
    void secondRunOnTheSameFolderIsRefused();
    void fullDiskLeavesTheOldAppcast();
    void pruningMovesOnlyThePrunedItemsOwnArchive_data();
    void pruningMovesOnlyThePrunedItemsOwnArchive();

private:
    // The key file comes first, the extra options next, and the release folder always last.
    ProgramRun run(const QStringList &extra = {})
    {
        return runProgram(generateAppcast(),
                          QStringList{QStringLiteral("--ed-key-file"), m_key} + extra + QStringList{m_folder});
    }
    // A ZIP holding an app with this Info.plist, in the release folder.
    QString addApp(const QString &zipName, const QVariantMap &info,
                   PropertyListFormat format = PropertyListFormat::Binary)
    {
        // Each zip name gets its own staging folder. It is emptied first, so no bundle from an
        // earlier call with the same name lingers.
        const QString staging = QDir::tempPath() + QStringLiteral("/staging-") + zipName;
        QDir(staging).removeRecursively();
        makeAppBundle(staging, QStringLiteral("Rivet.app"), info, format);
        const QString zip = m_folder + QLatin1Char('/') + zipName;
        // updatesAnItemOfTheSameVersion rebuilds an archive under the same name, so any old
        // archive is removed before zipping.
        QFile::remove(zip);
        zipItem(staging, QStringLiteral("Rivet.app"), zip);
        return zip;
    }
    // These are the Info.plist keys the program reads. Every app gets 11.0 as its minimum system
    // version, which versionWarnings expects as the written value.
    static QVariantMap versions(const QString &build, const QString &shortVersion)
    {
        return {{QStringLiteral("CFBundleName"), QStringLiteral("Rivet")},
                {QStringLiteral("CFBundleVersion"), build},
                {QStringLiteral("CFBundleShortVersionString"), shortVersion},
                {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")}};
    }
    QString feedPath() const { return m_folder + QStringLiteral("/appcast.xml"); }

    QString m_key;
    QString m_folder;
    // Counts init() calls, so each test function and each data row gets its own release-N folder.
    int m_round = 0;
};

void TestGenerateAppcast::initTestCase()
{
    // A fixed 32-byte secret, stored as base64 and readable by its owner only.
    // releaseNotesAreEmbeddedOrSignedAndLinked loads the same file to verify signatures.
    m_key = writeFile(QDir::tempPath() + QStringLiteral("/feed.key"), QByteArray(32, 'k').toBase64());
    QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
    // Fails initTestCase, and so stops every test, if the program was not built.
    QVERIFY(QFileInfo(generateAppcast()).isExecutable());
}

void TestGenerateAppcast::init()
{
    m_folder = QDir::tempPath() + QStringLiteral("/release-%1").arg(++m_round);
    QDir().mkpath(m_folder);
}

void TestGenerateAppcast::mergesIntoAnExistingFeed()
{
    writeFile(feedPath(), fourItemFeed);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));

    // The prefix makes the new enclosure's address the prefix followed by the archive's file name.
    const ProgramRun r =
        run({QStringLiteral("--download-url-prefix"), QStringLiteral("https://rivet.example.com/")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());
    // The summary line gives the feed's item count after the run and what the run added, updated
    // and pruned.
    QCOMPARE(r.outText(), QStringLiteral("Wrote ") + feedPath() +
                              QStringLiteral(" with 5 items (1 added, 0 updated, 0 pruned).\n"));

    // Kept as bytes rather than parsed, so the four earlier items can be found exactly as the
    // fixture wrote them; the merge may not reformat them.
    const QByteArray feed = readFile(feedPath());
    // Every earlier item is still there, byte for byte, and the channel's own elements too.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(feed.contains(fixtureItem(i)), fixtureItem(i).constData());
    QVERIFY(feed.contains("<language>en</language>"));
    QVERIFY(feed.contains("<link>https://rivet.example.com/appcast.xml</link>"));

    const QList<SeenItem> items = itemsOf(feed);
    // The new 220 goes first, above the fixture's 210 beta, and the Windows item 2.0.0 stays last.
    QCOMPARE(versionsOf(items),
             QStringList({QStringLiteral("220"), QStringLiteral("210"), QStringLiteral("200"),
                          QStringLiteral("190"), QStringLiteral("2.0.0")}));
    QCOMPARE(items.at(1).channel, QStringLiteral("beta"));
    // The 200 item keeps both of its delta enclosures.
    QCOMPARE(items.at(2).deltas, 2);
    QCOMPARE(items.at(4).enclosure.value(QLatin1String("sparkle:os")), QLatin1String("windows"));
    QCOMPARE(items.at(0).enclosure.value(QLatin1String("url")),
             QLatin1String("https://rivet.example.com/Rivet-2.2.zip"));
}

void TestGenerateAppcast::updatesAnItemOfTheSameVersion()
{
    const QString zip =
        addApp(QStringLiteral("Rivet-3.0.zip"), versions(QStringLiteral("300"), QStringLiteral("3.0")));
    QCOMPARE(run().exitCode, 0);
    // The publisher puts the release on a channel and adds notes by hand; then rebuilds it.
    QByteArray edited = readFile(feedPath());
    // The publisher adds a channel by hand before the archive is rebuilt with the same version.
    edited.replace(
        "<sparkle:version>300</sparkle:version>",
        "<sparkle:channel>staging</sparkle:channel>\n            <sparkle:version>300</sparkle:version>");
    writeFile(feedPath(), edited);
    const QString firstSignature =
        itemsOf(edited).at(0).enclosure.value(QLatin1String("sparkle:edSignature")).toString();
    // The rebuilt app has an extra Info.plist key, so the archive's bytes, and with them its
    // signature, change.
    QFile::remove(zip);
    addApp(QStringLiteral("Rivet-3.0.zip"), [] {
        QVariantMap info = versions(QStringLiteral("300"), QStringLiteral("3.0"));
        info.insert(QStringLiteral("Rebuilt"), true);
        return info;
    }());

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    // The version is the same, so the one item is updated in place instead of a second being
    // added.
    QVERIFY2(r.outText().endsWith(QStringLiteral(" with 1 item (0 added, 1 updated, 0 pruned).\n")),
             qPrintable(r.outText()));
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    QCOMPARE(items.size(), 1);
    // The hand-added channel survives, although the enclosure is rewritten.
    QCOMPARE(items.at(0).channel, QStringLiteral("staging"));
    QVERIFY(items.at(0).enclosure.value(QLatin1String("sparkle:edSignature")) != firstSignature);
    // The length is that of the rebuilt archive, not the first one.
    QCOMPARE(items.at(0).enclosure.value(QLatin1String("length")).toLongLong(), QFileInfo(zip).size());
}

void TestGenerateAppcast::newItemsCarryWhatSparkleReads()
{
    // A space in the name, and an XML Info.plist instead of the binary default.
    addApp(QStringLiteral("Rivet 4.0.zip"), versions(QStringLiteral("400"), QStringLiteral("4.0")),
           PropertyListFormat::Xml);
    // Notes named after the archive; being Markdown, they are linked rather than embedded.
    writeFile(m_folder + QStringLiteral("/Rivet 4.0.md"), "## What's new\n\n* Faster *rivets* & bolts\n");
    // An installer starting with "MZ". The 4.1.0 in its name becomes its version and title, and
    // the HTML file of the same name becomes its description.
    writeFile(m_folder + QStringLiteral("/RivetSetup-4.1.0-x64.exe"), "MZ\x90\0installer");
    writeFile(m_folder + QStringLiteral("/RivetSetup-4.1.0-x64.html"), "<p>Windows <b>build</b></p>");
    // unzip reads archive names as patterns: "br[1].zip" must not read "br1.zip".
    addApp(QStringLiteral("br1.zip"), versions(QStringLiteral("1"), QStringLiteral("0.1")));
    // If this name reached unzip as a pattern, the run would read br1.zip and report version 1 for
    // this archive.
    addApp(QStringLiteral("br[1].zip"), versions(QStringLiteral("2"), QStringLiteral("0.2")));
    // Tar archives of every compression give their app's versions, read without unpacking.
    const QString staging = QDir::tempPath() + QStringLiteral("/tar-staging");
    // The top folder and the xz and bz2 subfolders each hold a Rivet.app of a different version,
    // so each tar archive gives its own.
    makeAppBundle(staging, QStringLiteral("Rivet.app"),
                  versions(QStringLiteral("390"), QStringLiteral("3.9")));
    makeAppBundle(staging + QStringLiteral("/xz"), QStringLiteral("Rivet.app"),
                  versions(QStringLiteral("380"), QStringLiteral("3.8")));
    makeAppBundle(staging + QStringLiteral("/bz2"), QStringLiteral("Rivet.app"),
                  versions(QStringLiteral("370"), QStringLiteral("3.7")));
    // The flags -z, -J and -j choose gzip, xz and bzip2 compression.
    for (const auto &[flag, name, from] : {std::tuple{"-czf", "Rivet-3.9.tar.gz", ""},
                                           std::tuple{"-cJf", "Rivet-3.8.tar.xz", "/xz"},
                                           std::tuple{"-cjf", "Rivet-3.7.tar.bz2", "/bz2"}})
        QCOMPARE(runProgram(QStringLiteral("/usr/bin/tar"),
                            {QLatin1String(flag), m_folder + QLatin1Char('/') + QLatin1String(name),
                             QStringLiteral("-C"), staging + QLatin1String(from), QStringLiteral("Rivet.app")})
                     .exitCode,
                 0);

    // With --maximum-versions 0, all seven items are kept.
    const ProgramRun r = run({QStringLiteral("--maximum-versions"), QStringLiteral("0")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    // Each item goes in by version among its platform's items (clients skip the others' items).
    QCOMPARE(versionsOf(items),
             QStringList({QStringLiteral("400"), QStringLiteral("390"), QStringLiteral("380"),
                          QStringLiteral("370"), QStringLiteral("4.1.0"), QStringLiteral("2"),
                          QStringLiteral("1")}));
    // In the order above, index 4 is the Windows installer.
    const SeenItem &exe = items.at(4);
    QCOMPARE(exe.title, QStringLiteral("4.1.0"));
    QCOMPARE(exe.enclosure.value(QLatin1String("sparkle:os")), QLatin1String("windows"));
    QCOMPARE(exe.description.trimmed(), QStringLiteral("<p>Windows <b>build</b></p>"));
    const SeenItem &app = items.at(0);
    QCOMPARE(app.title, QStringLiteral("4.0"));
    QCOMPARE(app.shortVersion, QStringLiteral("4.0"));
    QCOMPARE(app.minimumSystemVersion, QStringLiteral("11.0"));
    QVERIFY(app.description.isEmpty()); // Markdown notes are linked, not embedded
    // The link is relative, with the space encoded as %20.
    QCOMPARE(app.notesLinks.value(QString()).value(QLatin1String("url")), QLatin1String("Rivet%204.0.md"));
    // No os attribute, which clients read as macOS.
    QVERIFY(app.enclosure.value(QLatin1String("sparkle:os")).isEmpty());
    // Index 5 holds version 2, the br[1].zip archive, with its brackets percent-encoded in the
    // address.
    QCOMPARE(items.at(5).enclosure.value(QLatin1String("url")), QLatin1String("br%5B1%5D.zip"));
}

void TestGenerateAppcast::versionWarnings_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("writtenVersion");
    QTest::addColumn<QString>("minimumSystem"); // the app's LSMinimumSystemVersion
    // Builds the warning for a version not above 210, the newest version in the fixture.
    const auto notNewer = [](const QString &version) -> QString {
        return QStringLiteral("version ") + version +
               QStringLiteral(
                   " is not newer than 210, the newest version already in the appcast; Sparkle will not "
                   "offer it as an update.");
    };
    QTest::newRow("Xcode variable in the build")
        << "$(CURRENT_PROJECT_VERSION)"
        << "5.0"
        << QStringList{QStringLiteral(
                           "CFBundleVersion \"$(CURRENT_PROJECT_VERSION)\" holds an unexpanded build "
                           "variable; set the version in the build settings."),
                       notNewer(QStringLiteral("$(CURRENT_PROJECT_VERSION)"))}
        << "$(CURRENT_PROJECT_VERSION)" << "11.0";
    QTest::newRow("brace variable in the short version")
        << "500"
        << "${MARKETING_VERSION}"
        << QStringList{QStringLiteral(
               "CFBundleShortVersionString \"${MARKETING_VERSION}\" holds an unexpanded "
               "build variable; set the version in the build settings.")}
        << "500" << "11.0";
    QTest::newRow("percent variable")
        << "%%BUILD%%"
        << "5.0"
        << QStringList{QStringLiteral(
                           "CFBundleVersion \"%%BUILD%%\" holds an unexpanded build variable; set the "
                           "version in the build settings."),
                       notNewer(QStringLiteral("%%BUILD%%"))}
        << "%%BUILD%%" << "11.0";
    // An empty minimumSystem column makes the test put an unexpanded variable in
    // LSMinimumSystemVersion. The warning then says no minimum system version was written.
    QTest::newRow("Xcode variable in the minimum system version")
        << "500"
        << "5.0"
        << QStringList{QStringLiteral(
               "LSMinimumSystemVersion \"$(MACOSX_DEPLOYMENT_TARGET)\" holds an unexpanded build variable; set "
               "the version in the build settings; no minimum system version was written.")}
        << "500" << "";
    // 150 is below 210, so the not-newer warning is the only one.
    QTest::newRow("older than the feed's newest")
        << "150"
        << "1.5" << QStringList{notNewer(QStringLiteral("150"))} << "150" << "11.0";
    // Version 200 is already in the fixture, so the archive updates that item. There is no
    // warning, and the feed still has four items.
    QTest::newRow("same as an item in the feed: an update, no warning")
        << "200"
        << "2.0" << QStringList() << "200" << "11.0";
}

void TestGenerateAppcast::versionWarnings()
{
    QFETCH(QString, build);
    QFETCH(QString, shortVersion);
    QFETCH(QStringList, warnings);
    QFETCH(QString, writtenVersion);
    QFETCH(QString, minimumSystem);
    writeFile(feedPath(), fourItemFeed);
    QVariantMap info = versions(build, shortVersion);
    // Replaces the 11.0 that versions() put in.
    if (minimumSystem.isEmpty())
        info.insert(QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("$(MACOSX_DEPLOYMENT_TARGET)"));
    const QString zip = addApp(QStringLiteral("Rivet-next.zip"), info);
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    QString expected;
    // Each warning is one line of the form "WARNING: <zip path>: <text>", in the order listed, and
    // nothing else may reach stderr.
    for (const QString &warning : std::as_const(warnings))
        expected += QStringLiteral("WARNING: ") + zip + QStringLiteral(": ") + warning + QLatin1Char('\n');
    QCOMPARE(r.errText(), expected);
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    // Only the 200 row updates an existing item; every other row adds a fifth.
    QCOMPARE(items.size(), writtenVersion == QLatin1String("200") ? 4 : 5);
    const auto written = std::find_if(items.cbegin(), items.cend(),
                                      [&](const SeenItem &item) { return item.version == writtenVersion; });
    QVERIFY(written != items.cend());
    // The updated 200 item's minimum system version is not checked.
    if (writtenVersion != QLatin1String("200"))
        QCOMPARE(written->minimumSystemVersion, minimumSystem);
}

void TestGenerateAppcast::damagedArchivesAreNotSigned_data()
{
    QTest::addColumn<QString>("name");
    // Most rows' bytes are written as they stand. The words "truncate", "corrupt", "encrypt",
    // "tar" and "noapp" instead choose an archive that the test builds.
    QTest::addColumn<QByteArray>("content"); // empty: made in the test
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty ZIP") << "empty.zip" << QByteArray() << "the file is empty";
    QTest::newRow("text named .zip") << "notes.zip" << QByteArray("just text\n")
                                     << "it is damaged or not a ZIP archive (unzip: ";
    QTest::newRow("truncated ZIP") << "truncated.zip" << QByteArray("truncate")
                                   << "it is damaged or not a ZIP archive (unzip: ";
    QTest::newRow("corrupt ZIP") << "corrupt.zip" << QByteArray("corrupt")
                                 << "it is damaged or not a ZIP archive (unzip: ";
    QTest::newRow("encrypted ZIP") << "secret.zip" << QByteArray("encrypt")
                                   << "it is encrypted; an update must open without a password.";
    QTest::newRow("truncated tar.xz")
        << "cut.tar.xz" << QByteArray("tar") << "it is damaged or not a tar archive (";
    QTest::newRow("Apple Archive") << "Rivet.aar" << QByteArray("AA01 not readable here")
                                   << "it is an Apple Archive (.aar), which no library on Linux reads";
    QTest::newRow("empty installer") << "Setup-1.0.exe" << QByteArray() << "the file is empty";
    QTest::newRow("installer that is no program")
        << "Setup-1.0.exe" << QByteArray("<html>404</html>")
        << "it is not a Windows program (it does not start with \"MZ\").";
    QTest::newRow("ZIP without an app") << "Rivet_final.zip" << QByteArray("noapp")
                                        << "no app with an Info.plist at its top, and its file name holds none";
    QTest::newRow("disk image without its trailer")
        << "Rivet.dmg" << QByteArray(4096, 'd')
        << "it has no disk-image trailer; it is truncated or not a disk image.";
}

void TestGenerateAppcast::damagedArchivesAreNotSigned()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    writeFile(feedPath(), fourItemFeed);
    // A sound archive sits beside the damaged one. Refusing one archive stops the whole run,
    // although the other could be signed.
    const QString good =
        addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString path = m_folder + QLatin1Char('/') + name;
    if (content == "truncate" || content == "corrupt") {
        // A real archive with enough compressed data to damage: random bytes do not shrink.
        QByteArray payload(256 * 1024, Qt::Uninitialized);
        // The payload is filled by a formula of the index rather than left uninitialised, so every
        // run zips the same bytes.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char((i * 7919) ^ (i >> 7));
        const QString staging = QDir::tempPath() + QStringLiteral("/damage");
        writeFile(staging + QStringLiteral("/Rivet.app/Contents/Resources/data.bin"), payload);
        zipItem(staging, QStringLiteral("Rivet.app"), path);
        QByteArray bytes = readFile(path);
        // Either the second half of the archive is cut off, or 64 bytes starting a third of the
        // way in are inverted.
        if (content == "truncate")
            bytes.truncate(bytes.size() / 2);
        else
            for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i)
                bytes[i] = char(~bytes[i]);
        writeFile(path, bytes);
    } else if (content == "encrypt") {
        writeFile(QDir::tempPath() + QStringLiteral("/enc/readme.txt"), "secret");
        // zip -P sets a password, so the single entry is stored encrypted.
        QCOMPARE(
            runProgram(QStringLiteral("/usr/bin/zip"),
                       {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"),
                        QStringLiteral("pw"), path, QDir::tempPath() + QStringLiteral("/enc/readme.txt")})
                .exitCode,
            0);
    } else if (content == "tar") {
        // More than 300,000 bytes go into the app, so the xz stream is long enough to lose its
        // last 200 bytes below.
        writeFile(QDir::tempPath() + QStringLiteral("/tarred/Rivet.app/Contents/big"),
                  QByteArray(300000, 'x') + good.toUtf8());
        QCOMPARE(runProgram(QStringLiteral("/usr/bin/tar"),
                            {QStringLiteral("-cJf"), path, QStringLiteral("-C"),
                             QDir::tempPath() + QStringLiteral("/tarred"), QStringLiteral("Rivet.app")})
                     .exitCode,
                 0);
        // The cut copy overwrites the archive it was read from.
        writeFile(path, readFile(path).left(readFile(path).size() - 200));
    } else if (content == "noapp") {
        writeFile(QDir::tempPath() + QStringLiteral("/noapp/readme.txt"), "no app here");
        // A ZIP whose only entry is a text file.
        zipItem(QDir::tempPath() + QStringLiteral("/noapp"), QStringLiteral("readme.txt"), path);
    } else {
        writeFile(path, content);
    }

    const ProgramRun r = run();
    // Exit status 1, with nothing on stdout.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.outText(), QString());
    const QString expectedStart =
        QStringLiteral("ERROR: Not signing ") + path + QStringLiteral(": ") + reason;
    // Only the start is fixed, since for some rows unzip's or tar's own message follows the
    // reason.
    QVERIFY2(r.errText().startsWith(expectedStart), qPrintable(r.errText()));
    // The run must end by saying the feed was left alone, and the next check compares it byte for
    // byte.
    QVERIFY2(r.errText().endsWith(QStringLiteral("ERROR: Nothing was written; ") + feedPath() +
                                  QStringLiteral(" was left as it was.\n")),
             qPrintable(r.errText()));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
}

void TestGenerateAppcast::hostileInfoPlistsAreNotRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    const QString invalidBundle =
        QStringLiteral("Invalid app bundle or missing Info.plist. Ensure your ZIP contains a valid .app bundle.");
    QTest::newRow("nested 200,000 deep")
        << "deep"
        << "Rivet.app/Contents/Info.plist cannot be read (The property list is nested deeper than 256 levels.)";
    QTest::newRow("Info.plist links out of the archive") << "plist" << invalidBundle;
    QTest::newRow("Contents links out of the archive") << "contents" << invalidBundle;
    QTest::newRow("the app links out of the archive") << "app" << invalidBundle;
    // 64 MB of zeros that the archive says are 434 bytes.
    QTest::newRow("declared small, inflates large") << "bomb" << QString();
}

void TestGenerateAppcast::hostileInfoPlistsAreNotRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString staging = QDir::tempPath() + QStringLiteral("/hostile-") + kind;
    const QString app = staging + QStringLiteral("/Rivet.app");
    const QString outside = QDir::tempPath() + QStringLiteral("/Outside.app");
    // Outside.app, version 900, sits outside the staging folder. The links below point at it, so
    // reading through them would give 900.
    makeAppBundle(QDir::tempPath(), QStringLiteral("Outside.app"),
                  versions(QStringLiteral("900"), QStringLiteral("9.0")));
    QDir().mkpath(app + QStringLiteral("/Contents"));
    if (kind == QLatin1String("deep")) {
        // 200,000 nested arrays, far past the 256-level limit named in the expected message.
        writeFile(app + QStringLiteral("/Contents/Info.plist"),
                  "<plist version=\"1.0\">" + QByteArray("<array>").repeated(200000) +
                      QByteArray("</array>").repeated(200000) + "</plist>");
    } else if (kind == QLatin1String("plist")) {
        // Symbolic links are made at three depths across the rows: the plist, the Contents folder
        // and the whole app.
        QVERIFY(QFile::link(outside + QStringLiteral("/Contents/Info.plist"),
                            app + QStringLiteral("/Contents/Info.plist")));
    } else if (kind == QLatin1String("contents")) {
        QDir(app + QStringLiteral("/Contents")).removeRecursively();
        QVERIFY(QFile::link(outside + QStringLiteral("/Contents"), app + QStringLiteral("/Contents")));
    } else if (kind == QLatin1String("app")) {
        QDir(app).removeRecursively();
        QVERIFY(QFile::link(outside, app));
    } else {
        // 64 MB of zeros (64 << 20 bytes) as the Info.plist.
        writeFile(app + QStringLiteral("/Contents/Info.plist"), QByteArray(64 << 20, '\0'));
    }
    const QString zip = m_folder + QStringLiteral("/Rivet-9.0.zip");
    zipItem(staging, QStringLiteral("Rivet.app"), zip);
    if (kind == QLatin1String("bomb")) {
        // The declared size sits at offset 22 of the local header and 24 of the central entry.
        QByteArray bytes = readFile(zip);
        const QByteArray name = "Rivet.app/Contents/Info.plist";
        // Each pair is a header signature and the offset of its declared size: first the local
        // header, then the central directory entry.
        for (const auto &[signature, sizeAt] : {std::pair{QByteArray("PK\x03\x04", 4), 22},
                                                std::pair{QByteArray("PK\x01\x02", 4), 24}}) {
            for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
                // The entry name follows the fixed part of the header, which is 30 bytes for a
                // local header (third signature byte 3) and 46 for a central entry. Only the
                // Info.plist entries are rewritten.
                const int nameAt = signature.at(2) == 3 ? 30 : 46;
                if (bytes.mid(at + nameAt, name.size()) == name)
                    qToLittleEndian<quint32>(434, bytes.data() + at + sizeAt);
            }
        }
        writeFile(zip, bytes);
    }
    // A good archive is added too, so only the hostile one is refused.
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));

    const ProgramRun r = run();
    // The bomb row's reason is empty, so any reason after the path passes.
    QCOMPARE(r.exitCode, 1);
    const QString refusal = QStringLiteral("ERROR: Not signing ") + zip + QStringLiteral(": ") + reason;
    QVERIFY2(r.errText().startsWith(refusal), qPrintable(r.errText()));
    QVERIFY2(r.errText().endsWith(QStringLiteral("ERROR: Nothing was written; ") + feedPath() +
                                  QStringLiteral(" was left as it was.\n")),
             qPrintable(r.errText()));
    // No feed existed before, and none is made.
    QVERIFY(!QFileInfo::exists(feedPath()));
}

void TestGenerateAppcast::itemsWithoutAVersionStopTheRun()
{
    // A ZIP without an app, a disk image (HFS+, made by our engine) whose app has no
    // CFBundleVersion, the same in a ZIP, and a sound ZIP: the three are named and nothing is
    // written.
    writeFile(QDir::tempPath() + QStringLiteral("/docs/readme.txt"), "no app here");
    const QString noApp = m_folder + QStringLiteral("/Manual.zip");
    zipItem(QDir::tempPath() + QStringLiteral("/docs"), QStringLiteral("readme.txt"), noApp);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString buildless = QDir::tempPath() + QStringLiteral("/buildless");
    makeAppBundle(buildless, QStringLiteral("Rivet.app"),
                  {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.0")}});
    const QString noBuild = m_folder + QStringLiteral("/Rivet-3.0.zip");
    zipItem(buildless, QStringLiteral("Rivet.app"), noBuild);
    // Reads the bundle that lacks a build number, to build an HFS+ volume from it.
    const auto items = diskimage::readFolderItems(buildless);
    QVERIFY2(items, qPrintable(items.errorDescription()));
    const QString dmg = m_folder + QStringLiteral("/Rivet.dmg");
    // The image's app has no CFBundleVersion either.
    QVERIFY(diskimage::writeUdrwImage(
        dmg, diskimage::VolumeTree{QStringLiteral("Rivet"), QDateTime::currentDateTimeUtc(), {}, items.value()},
        diskimage::HfsOptions{}));

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    const QString noBuildVersion = QStringLiteral(": the app has no CFBundleVersion (or an empty one); clients compare "
                                                  "updates by it, so set it in the app's Info.plist.\n");
    // All three refusals appear, in this order, followed by the closing line. The sound 220
    // archive is not enough for anything to be written.
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: Not signing ") + noApp +
                 QStringLiteral(": no app with an Info.plist at its top, and its file name holds none (clients read "
                                "\"MyApp_1.5.zip\" as version 1.5); no client could read its item.\n") +
                 QStringLiteral("ERROR: Not signing ") + noBuild + noBuildVersion + QStringLiteral("ERROR: Not signing ") +
                 dmg + noBuildVersion + QStringLiteral("ERROR: Nothing was written; ") + feedPath() +
                 QStringLiteral(" was left as it was.\n"));
    QVERIFY(!QFileInfo::exists(feedPath()));

    // An image whose volume cannot be read, named as clients read a version from a file name,
    // gets that version.
    for (const QString &path : {noApp, noBuild, dmg})
        QVERIFY(QFile::remove(path));
    // A 4096-byte body followed by a 512-byte block that starts with "koly" and is otherwise
    // zeros, so no volume inside can be read. The name holds 2.1.
    const QString named = writeFile(m_folder + QStringLiteral("/Rivet_2.1.dmg"),
                                    QByteArray(4096, 'd') + "koly" + QByteArray(508, '\0'));
    // Deltas are another test's subject; an image is no source of them.
    const ProgramRun byName = run({QStringLiteral("--maximum-deltas"), QStringLiteral("0")});
    QCOMPARE(byName.exitCode, 0);
    QCOMPARE(byName.errText(),
             QStringLiteral("WARNING: ") + named + QStringLiteral(": its version 2.1 was taken from its file name.\n"));
    // The image's item follows 220.
    QCOMPARE(versionsOf(itemsOf(readFile(feedPath()))), QStringList({QStringLiteral("220"), QStringLiteral("2.1")}));
}

void TestGenerateAppcast::readsVersionsFromDiskImages()
{
    // An HFS+ image made by our engine, and Apple-made HFS+ and APFS images: each app's versions
    // come from its Info.plist on the volume.
    const QString staging = QDir::tempPath() + QStringLiteral("/dmg-staging");
    makeAppBundle(staging, QStringLiteral("Rivet.app"), versions(QStringLiteral("510"), QStringLiteral("5.1")));
    const auto items = diskimage::readFolderItems(staging);
    QVERIFY2(items, qPrintable(items.errorDescription()));
    // Named Rivet, stamped with the current time and holding the staged app.
    const diskimage::VolumeTree tree{QStringLiteral("Rivet"), QDateTime::currentDateTimeUtc(), {}, items.value()};
    const QString raw = QDir::tempPath() + QStringLiteral("/Rivet.rw.dmg");
    const auto written = diskimage::writeUdrwImage(raw, tree, diskimage::HfsOptions{});
    QVERIFY2(written, qPrintable(written.errorDescription()));
    // Written raw first, then converted to a compressed UDZO image.
    const auto converted =
        diskimage::convertImage(raw, m_folder + QStringLiteral("/Rivet-5.1.dmg"), diskimage::UdifFormat::UDZO);
    QVERIFY2(converted, qPrintable(converted.errorDescription()));
    // An Apple-made HFS+ image; the expected versions below show its app at 1.5.
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.dmg"),
                        m_folder + QStringLiteral("/SparkleTestApp-hfs.dmg")));

    // No pruning and no deltas, so only the read versions are compared.
    const ProgramRun r = run({QStringLiteral("--maximum-versions"), QStringLiteral("0"),
                              QStringLiteral("--maximum-deltas"), QStringLiteral("0")});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    const QList<SeenItem> seen = itemsOf(readFile(feedPath()));
    QCOMPARE(versionsOf(seen), QStringList({QStringLiteral("510"), QStringLiteral("1.5")}));
    QCOMPARE(seen.at(0).shortVersion, QStringLiteral("5.1"));

    // The APFS image holds the same app as the Apple-made HFS+ one: the same version, so it
    // updates that item.
    QVERIFY(QFile::remove(m_folder + QStringLiteral("/SparkleTestApp-hfs.dmg")));
    // The APFS copy takes the place of the HFS+ one in the folder.
    QVERIFY(QFile::copy(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-apfs.dmg"),
                        m_folder + QStringLiteral("/SparkleTestApp-apfs.dmg")));
    const ProgramRun apfs = run({QStringLiteral("--maximum-versions"), QStringLiteral("0"),
                                 QStringLiteral("--maximum-deltas"), QStringLiteral("0")});
    QCOMPARE(apfs.errText(), QString());
    // Both items count as updated: 510 from the converted image again, and 1.5 from the APFS
    // image.
    QVERIFY2(apfs.outText().endsWith(QStringLiteral("(0 added, 2 updated, 0 pruned).\n")), qPrintable(apfs.outText()));
    QCOMPARE(versionsOf(itemsOf(readFile(feedPath()))), QStringList({QStringLiteral("510"), QStringLiteral("1.5")}));
}

void TestGenerateAppcast::takesSparklesCommandLine()
{
    // Builds 1, 2 and 3, each with a short version equal to its build.
    for (const int build : {1, 2, 3})
        addApp(QStringLiteral("Rivet-%1.zip").arg(build), versions(QString::number(build), QString::number(build)));
    const QString out = m_folder + QStringLiteral("/out.xml");
    // Options as Sparkle's tool names them. The empty critical version gives a bare
    // <sparkle:criticalUpdate/>, and "<0.5" gives belowVersion 0.5.
    const ProgramRun r = run({QStringLiteral("--maximum-versions"), QStringLiteral("2"), QStringLiteral("--channel"),
                              QStringLiteral("beta"), QStringLiteral("-o"), out, QStringLiteral("--critical-update-version"),
                              QString(), QStringLiteral("--link"), QStringLiteral("https://rivet.example.com/"),
                              QStringLiteral("--informational-update-versions"), QStringLiteral("<0.5"),
                              QStringLiteral("--maximum-deltas"), QStringLiteral("3")});
    QCOMPARE(r.exitCode, 0);
    // Three items are added, and with --maximum-versions 2 the oldest, 1, is pruned, leaving two.
    QCOMPARE(r.outText(), QStringLiteral("Wrote ") + out + QStringLiteral(" with 2 items (3 added, 0 updated, 1 pruned).\n"));
    // -o writes elsewhere, so the default appcast.xml is never made.
    QVERIFY(!QFileInfo::exists(feedPath()));
    const QByteArray feed = readFile(out);
    const QList<SeenItem> items = itemsOf(feed);
    QCOMPARE(versionsOf(items), QStringList({QStringLiteral("3"), QStringLiteral("2")}));
    QCOMPARE(items.at(0).channel, QStringLiteral("beta"));
    QVERIFY(feed.contains("<sparkle:criticalUpdate/>"));
    QVERIFY(feed.contains("<link>https://rivet.example.com/</link>"));
    QVERIFY(feed.contains("<sparkle:informationalUpdate>\n                <sparkle:belowVersion>0.5</sparkle:belowVersion>"));
    // The pruned release's archive is kept out of the way of an upload.
    QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/Rivet-1.zip")));
    // The archive is moved into old_updates rather than deleted.
    QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("/old_updates/Rivet-1.zip")));

    // --help needs no folder and must name each option listed below.
    const ProgramRun help = runProgram(generateAppcast(), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char *option : {"--maximum-versions", "--channel", "--major-version",
                               "--ignore-skipped-upgrades-below-version", "--phased-rollout-interval",
                               "--critical-update-version", "--informational-update-versions",
                               "--release-notes-url-prefix", "--embed-release-notes", "--full-release-notes-url",
                               "--link", "--versions", "-o <output-path>", "-s <private-EdDSA-key>", "--account",
                               "--auto-prune-update-files", "--maximum-deltas", "--delta-compression"})
        QVERIFY2(help.outText().contains(QLatin1String(option)), option);
    // -f names a DSA key in Sparkle's tool; taking it for the EdDSA key would sign with the wrong key.
    const ProgramRun dsa = runProgram(generateAppcast(), {QStringLiteral("-f"), m_key, m_folder});
    // The -f option is refused as a command-line error, before anything is signed.
    QCOMPARE(dsa.exitCode, 64);
    QVERIFY(dsa.errText().startsWith(QStringLiteral("ERROR: -f names a private DSA key file")));
    const ProgramRun noLink =
        run({QStringLiteral("--informational-update-versions"), QStringLiteral("1")});
    // Exits with the same status as the -f refusal.
    QCOMPARE(noLink.exitCode, 64);
}

void TestGenerateAppcast::unreadableFeedIsLeftAlone()
{
    // Half of the fixture, with its elements left unclosed, so it cannot be parsed.
    const QByteArray broken = fourItemFeed.left(fourItemFeed.size() / 2);
    writeFile(feedPath(), broken);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().startsWith(QStringLiteral("ERROR: Cannot add to ") + feedPath() +
                                    QStringLiteral(": line ")),
             qPrintable(r.errText()));
    // The message names the line of the parse error and says the file was left as it is.
    QVERIFY(r.errText().endsWith(QStringLiteral(". Fix the file or move it away; it was left as it is.\n")));
    QCOMPARE(readFile(feedPath()), broken);
}

void TestGenerateAppcast::releaseNotesAreReadWithALimit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // after "ERROR: The release notes PATH"
    QTest::newRow("larger than a page of text") << "large"
                                                << " are larger than 1 MB.";
    QTest::newRow("a link out of the folder")
        << "link"
        << " link to a file outside the release folder; they were left alone.";
    QTest::newRow("a FIFO, which would wait forever") << "fifo"
                                                      << " are not a regular file; they were left alone.";
}

void TestGenerateAppcast::releaseNotesAreReadWithALimit()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    writeFile(feedPath(), fourItemFeed);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString notes = m_folder + QStringLiteral("/Rivet-2.2.md");
    const QString outside = QDir::tempPath() + QStringLiteral("/outside-notes.md");
    if (kind == QLatin1String("large")) {
        QFile file(notes);
        // One byte over 1 MB; resize makes the file without writing its bytes.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1024 * 1024 + 1));
    } else if (kind == QLatin1String("link")) {
        writeFile(outside, "# Not the publisher's notes\n");
        QVERIFY(QFile::link(outside, notes));
    } else {
        // A FIFO where the notes would be. Opening it to read would wait for a writer.
        QCOMPARE(::mkfifo(QFile::encodeName(notes).constData(), 0644), 0);
    }
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    // The whole of stderr is fixed: the notes error, then the nothing-written line.
    QCOMPARE(r.errText(), QStringLiteral("ERROR: The release notes ") + notes + reason +
                              QStringLiteral("\nERROR: Nothing was written; ") + feedPath() +
                              QStringLiteral(" was left as it was.\n"));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
    // The file behind the link is unchanged, so no warning was inserted through it.
    if (kind == QLatin1String("link"))
        QCOMPARE(readFile(outside), QByteArray("# Not the publisher's notes\n"));
}

void TestGenerateAppcast::releaseNotesAreEmbeddedOrSignedAndLinked()
{
    // As Sparkle's tool takes them: an HTML fragment is the description; a whole page, plain text
    // and Markdown are linked, signed (the page and the Markdown after a warning comment is put in
    // them), as are translations; --embed-release-notes embeds every kind.
    addApp(QStringLiteral("Rivet-3.0.zip"), versions(QStringLiteral("300"), QStringLiteral("3.0")));
    addApp(QStringLiteral("Rivet-3.1.zip"), versions(QStringLiteral("310"), QStringLiteral("3.1")));
    addApp(QStringLiteral("Rivet-3.2.zip"), versions(QStringLiteral("320"), QStringLiteral("3.2")));
    const QByteArray page = "<!DOCTYPE html>\n<html><body><p>New rivets</p></body></html>\n";
    writeFile(m_folder + QStringLiteral("/Rivet-3.0.html"), page);
    writeFile(m_folder + QStringLiteral("/Rivet-3.0.de.md"), "Neue *Nieten*\n");
    writeFile(m_folder + QStringLiteral("/Rivet-3.1.txt"), "Plain notes & more\n");
    writeFile(m_folder + QStringLiteral("/Rivet-3.2.html"), "<p>A fragment</p>");
    // --maximum-versions 0 keeps every item through all three runs below.
    const QStringList prefix{QStringLiteral("--release-notes-url-prefix"), QStringLiteral("https://notes.example/"),
                             QStringLiteral("--maximum-versions"), QStringLiteral("0")};

    const ProgramRun first = run(prefix);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.errText(), QString());
    // The page and the German Markdown get a warning inserted; the plain text does not.
    QVERIFY2(first.outText().contains(QStringLiteral("Updated Rivet-3.0.html to include a warning")),
             qPrintable(first.outText()));
    QVERIFY(first.outText().contains(QStringLiteral("Updated Rivet-3.0.de.md to include a warning")));
    QVERIFY(!first.outText().contains(QStringLiteral("Rivet-3.1.txt"))); // plain text stays as it is

    // The key file written in initTestCase, loaded here to verify the links' signatures.
    const QByteArray stored = readFile(m_key);
    const auto key = eddsa::SigningKey::fromStoredSecret(QByteArrayView(stored));
    QVERIFY(key);
    // The link's signature is over the file as it is now served, warning comment included.
    const auto checkLink = [&](const QMap<QString, QString> &link, const QString &fileName) {
        // The address is the prefix plus the file name, and the length is the file's current size
        // on disk.
        QCOMPARE(link.value(QStringLiteral("url")), QStringLiteral("https://notes.example/") + fileName);
        const QByteArray served = readFile(m_folder + QLatin1Char('/') + fileName);
        QCOMPARE(link.value(QStringLiteral("sparkle:length")).toLongLong(), served.size());
        const auto signature = eddsa::signatureFromBase64(link.value(QStringLiteral("sparkle:edSignature")));
        QVERIFY(signature);
        QVERIFY(eddsa::verify(reinterpret_cast<const unsigned char *>(served.constData()), std::size_t(served.size()),
                              *signature, key->publicKey()));
    };
    QList<SeenItem> items = itemsOf(readFile(feedPath()));
    QCOMPARE(versionsOf(items), QStringList({QStringLiteral("320"), QStringLiteral("310"), QStringLiteral("300")}));
    // 3.2's fragment became its description, so it has no link.
    QCOMPARE(items.at(0).description.trimmed(), QStringLiteral("<p>A fragment</p>"));
    QVERIFY(items.at(0).notesLinks.isEmpty());
    QVERIFY(items.at(1).description.isEmpty());
    checkLink(items.at(1).notesLinks.value(QString()), QStringLiteral("Rivet-3.1.txt"));
    QVERIFY(items.at(2).description.isEmpty());
    checkLink(items.at(2).notesLinks.value(QString()), QStringLiteral("Rivet-3.0.html"));
    checkLink(items.at(2).notesLinks.value(QStringLiteral("de")), QStringLiteral("Rivet-3.0.de.md"));
    const QByteArray warned = readFile(m_folder + QStringLiteral("/Rivet-3.0.html"));
    // Taking the warning away gives back the original page, byte for byte.
    QVERIFY(warned.startsWith(eddsa::releaseNotesWarningPrefix));
    QCOMPARE(eddsa::withoutReleaseNotesWarning(warned), page);
    QCOMPARE(readFile(m_folder + QStringLiteral("/Rivet-3.1.txt")), QByteArray("Plain notes & more\n"));

    // A second run finds the warning in place and signs the same bytes again. --embed-release-notes
    // embeds a new item's notes of every kind; items that link to their notes keep linking. A
    // fragment that became a whole page is linked, and its old description goes.
    addApp(QStringLiteral("Rivet-3.3.zip"), versions(QStringLiteral("330"), QStringLiteral("3.3")));
    writeFile(m_folder + QStringLiteral("/Rivet-3.3.txt"), "Plain notes & more\n");
    // 3.2's notes were a fragment in the first run; now they are a whole page.
    writeFile(m_folder + QStringLiteral("/Rivet-3.2.html"), page);
    const ProgramRun second = run(prefix + QStringList{QStringLiteral("--embed-release-notes")});
    QCOMPARE(second.exitCode, 0);
    // The page already holds its warning, so this run neither inserts another nor changes the
    // file.
    QVERIFY2(!second.outText().contains(QStringLiteral("Rivet-3.0.html to include")), qPrintable(second.outText()));
    QCOMPARE(readFile(m_folder + QStringLiteral("/Rivet-3.0.html")), warned);
    items = itemsOf(readFile(feedPath()));
    QCOMPARE(versionsOf(items), QStringList({QStringLiteral("330"), QStringLiteral("320"), QStringLiteral("310"),
                                             QStringLiteral("300")}));
    // 3.3's plain text is embedded with the plain-text format.
    QCOMPARE(items.at(0).description.trimmed(), QStringLiteral("Plain notes & more"));
    QCOMPARE(items.at(0).descriptionFormat, QStringLiteral("plain-text"));
    QVERIFY(items.at(0).notesLinks.isEmpty());
    // 3.2 had a description and no link, so its notes are embedded as asked (the page, without
    // the warning comment the first run did not add to a fragment).
    QCOMPARE(items.at(1).description.trimmed(), QString::fromUtf8(page).trimmed());
    QVERIFY(items.at(1).notesLinks.isEmpty());
    QVERIFY(items.at(2).description.isEmpty());
    checkLink(items.at(2).notesLinks.value(QString()), QStringLiteral("Rivet-3.1.txt"));
    QVERIFY(items.at(3).description.isEmpty());
    checkLink(items.at(3).notesLinks.value(QString()), QStringLiteral("Rivet-3.0.html"));
    checkLink(items.at(3).notesLinks.value(QStringLiteral("de")), QStringLiteral("Rivet-3.0.de.md"));

    // Without --embed-release-notes the page for 3.2 is linked, and the stale description goes.
    QVERIFY(run(prefix).exitCode == 0);
    // Third run, with the same notes and no embedding.
    items = itemsOf(readFile(feedPath()));
    QVERIFY(items.at(1).description.isEmpty());
    checkLink(items.at(1).notesLinks.value(QString()), QStringLiteral("Rivet-3.2.html"));
}

void TestGenerateAppcast::secondRunOnTheSameFolderIsRefused()
{
    writeFile(feedPath(), fourItemFeed);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    // This process plays the run in progress.
    const int held = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY);
    // A lock on the release folder, which this process holds while the program runs.
    QVERIFY(held >= 0);
    // LOCK_NB makes flock fail at once instead of waiting; 0 means this process now holds the
    // lock.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramRun refused = run();
    ::close(held);
    QCOMPARE(refused.exitCode, 1);
    // The program stops at once with this message. Once close() has released the lock, a second
    // run succeeds.
    QCOMPARE(refused.errText(), QStringLiteral("ERROR: Another generate_appcast is working on ") +
                                    feedPath() +
                                    QStringLiteral("; run this one again when it has finished.\n"));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
    QCOMPARE(run().exitCode, 0);
}

void TestGenerateAppcast::pruningMovesOnlyThePrunedItemsOwnArchive_data()
{
    QTest::addColumn<QString>("prunedFile"); // what the oldest item's enclosure names
    QTest::addColumn<bool>("oldUpdatesLinksOut");
    // The rows make the old item name the newest archive's file, or appcast.xml itself, or they
    // turn old_updates into a link.
    QTest::newRow("a name the newest archive reuses") << "Rivet.zip" << false;
    QTest::newRow("the appcast's own name") << "appcast.xml" << false;
    QTest::newRow("old_updates links out of the folder") << "Rivet-1.zip" << true;
}

void TestGenerateAppcast::pruningMovesOnlyThePrunedItemsOwnArchive()
{
    QFETCH(QString, prunedFile);
    QFETCH(bool, oldUpdatesLinksOut);
    // A one-item feed at version 1, whose enclosure address ends in the row's file name.
    writeFile(feedPath(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                          "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n<channel>\n"
                          "<title>Rivet</title>\n<item><title>1</title><sparkle:version>1</sparkle:version>"
                          "<sparkle:minimumSystemVersion>11.0</sparkle:minimumSystemVersion>"
                          "<enclosure url=\"https://example.org/" +
                              prunedFile.toUtf8() +
                              "\" length=\"1\" type=\"application/octet-stream\"/></item>\n</channel>\n</rss>\n");
    // Rivet.zip holds the new version 3, so in the first row the pruned item names a file still in
    // use.
    addApp(QStringLiteral("Rivet.zip"), versions(QStringLiteral("3"), QStringLiteral("3")));
    addApp(QStringLiteral("Rivet-2.zip"), versions(QStringLiteral("2"), QStringLiteral("2")));
    // A folder elsewhere with a file two months old, where old_updates leads.
    const QString elsewhere = QDir::tempPath() + QStringLiteral("/elsewhere");
    if (oldUpdatesLinksOut) {
        writeFile(elsewhere + QStringLiteral("/keep.zip"), "not Rivet's");
        QFile old(elsewhere + QStringLiteral("/keep.zip"));
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addDays(-60), QFileDevice::FileModificationTime));
        old.close();
        QVERIFY(QFile::link(elsewhere, m_folder + QStringLiteral("/old_updates")));
    }

    // Two versions are kept: 3 and 2 are added and 1 is pruned.
    const ProgramRun r =
        run({QStringLiteral("--maximum-versions"), QStringLiteral("2"), QStringLiteral("--auto-prune-update-files")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().endsWith(QStringLiteral("(2 added, 0 updated, 1 pruned).\n")), qPrintable(r.outText()));
    QCOMPARE(versionsOf(itemsOf(readFile(feedPath()))), QStringList({QStringLiteral("3"), QStringLiteral("2")}));
    // Files the pruned item names but that newer items or the feed still need are not moved into
    // old_updates.
    QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("/Rivet.zip")));
    QVERIFY(QFileInfo::exists(m_folder + QStringLiteral("/Rivet-2.zip")));
    QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/old_updates/Rivet.zip")));
    QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/old_updates/appcast.xml")));
    if (oldUpdatesLinksOut) {
        // The file behind the link is kept, and stderr says old_updates is not a folder of the
        // release.
        QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/keep.zip")));
        QVERIFY2(r.errText().contains(QStringLiteral("old_updates is not a folder of")), qPrintable(r.errText()));
        QDir(elsewhere).removeRecursively();
    }
}

void TestGenerateAppcast::fullDiskLeavesTheOldAppcast()
{
    // A small tmpfs in a private mount namespace, filled up before the run.
    const ProgramRun probe =
        runProgram(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    // Skips the test when unshare -m cannot make a private mount namespace here.
    if (probe.exitCode != 0)
        QSKIP(qPrintable(QStringLiteral("cannot make a private mount namespace here (unshare -m: ") +
                         probe.errText().trimmed() +
                         QStringLiteral("); the full-disk case is not exercised")));
    writeFile(feedPath(), fourItemFeed);
    const QString zip =
        addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString mountPoint = QDir::tempPath() + QStringLiteral("/full");
    QDir().mkpath(mountPoint);
    const QString kept = QDir::tempPath() + QStringLiteral("/kept-appcast.xml");
    // Mounts a 256 KB tmpfs at $1, copies the archive and feed into it, and fills the rest with
    // zeros. It then runs the command given after the first four arguments on the mount, copies
    // appcast.xml out to $4 and lists the mount into $4.list. The script exits 97 when the mount
    // fails, 98 when the copy fails, and otherwise with the program's own status.
    const QString script = QStringLiteral("mnt=$1; zip=$2; feed=$3; out=$4; shift 4\n"
                                          "mount -t tmpfs -o size=256k tarnwick-full \"$mnt\" || exit 97\n"
                                          "cp \"$zip\" \"$feed\" \"$mnt\"/ || exit 98\n"
                                          "cat /dev/zero > \"$mnt/filler\" 2>/dev/null\n"
                                          "\"$@\" \"$mnt\"\n"
                                          "rc=$?\n"
                                          "cp \"$mnt/appcast.xml\" \"$out\"\n"
                                          "ls -A \"$mnt\" > \"$out.list\"\n"
                                          "exit $rc\n");
    // "sh" becomes $0 of the -c script; the next four arguments are $1 to $4, and the rest is the
    // command run as "$@".
    const ProgramRun r = runProgram(QStringLiteral("/usr/bin/unshare"),
                                    {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                     script, QStringLiteral("sh"), mountPoint, zip, feedPath(), kept,
                                     generateAppcast(), QStringLiteral("--ed-key-file"), m_key});
    if (r.exitCode == 97)
        QSKIP("tmpfs cannot be mounted in a private namespace here; the full-disk case is not exercised");
    QCOMPARE(r.exitCode, 1);
    // The only output is one line naming the write that failed.
    QCOMPARE(r.errText(), QStringLiteral("ERROR: Cannot write ") + mountPoint +
                              QStringLiteral("/appcast.xml: No space left on device\n"));
    QCOMPARE(r.outText(), QString());
    // The copy taken after the run equals the original feed.
    QCOMPARE(readFile(kept), fourItemFeed);
    // No temporary file is left beside it.
    QStringList left = QString::fromUtf8(readFile(kept + QStringLiteral(".list")))
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    left.sort();
    // Only the archive, the feed and the filler remain, so no partial file was left beside the
    // feed.
    QCOMPARE(left, QStringList({QStringLiteral("Rivet-2.2.zip"), QStringLiteral("appcast.xml"),
                                QStringLiteral("filler")}));
}

TW_TEST_GUILESS_MAIN(TestGenerateAppcast)
#include "tst_GenerateAppcast.moc"
