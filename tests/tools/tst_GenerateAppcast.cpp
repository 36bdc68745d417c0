#include "core/PropertyList.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

QString generateAppcast()
{
    return builtTool(QStringLiteral("generate_appcast"));
}

struct SeenItem
{
    QString title, version, shortVersion, minimumSystemVersion, description, channel;
    QXmlStreamAttributes enclosure;
    int deltas = 0;
};

// The items of a feed as a client reads them; fails the test on malformed XML.
QList<SeenItem> itemsOf(const QByteArray &xml)
{
    QList<SeenItem> items;
    QXmlStreamReader reader(xml);
    bool inDeltas = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("sparkle:deltas"))
            inDeltas = false;
        if (!reader.isStartElement())
            continue;
        const auto name = reader.qualifiedName();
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
        else if (name == QLatin1String("description"))
            items.last().description = reader.readElementText();
    }
    for (SeenItem &item : items) {
        if (item.version.isEmpty()) // older feeds carry it on the enclosure
            item.version = item.enclosure.value(QLatin1String("sparkle:version")).toString();
    }
    if (reader.hasError())
        qWarning("malformed feed: %s", qPrintable(reader.errorString()));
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
    void hostileInfoPlistsAreNotRead();
    void unreadableFeedIsLeftAlone();
    void releaseNotesAreReadWithALimit();
    void secondRunOnTheSameFolderIsRefused();
    void fullDiskLeavesTheOldAppcast();

private:
    ProgramRun run(const QStringList &extra = {})
    {
        return runProgram(generateAppcast(),
                          QStringList{QStringLiteral("-f"), m_key} + extra + QStringList{m_folder});
    }
    // A ZIP holding an app with this Info.plist, in the release folder.
    QString addApp(const QString &zipName, const QVariantMap &info,
                   PropertyListFormat format = PropertyListFormat::Binary)
    {
        const QString staging = QDir::tempPath() + QStringLiteral("/staging-") + zipName;
        QDir(staging).removeRecursively();
        makeAppBundle(staging, QStringLiteral("Rivet.app"), info, format);
        const QString zip = m_folder + QLatin1Char('/') + zipName;
        QFile::remove(zip);
        zipItem(staging, QStringLiteral("Rivet.app"), zip);
        return zip;
    }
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
    int m_round = 0;
};

void TestGenerateAppcast::initTestCase()
{
    m_key = writeFile(QDir::tempPath() + QStringLiteral("/feed.key"), QByteArray(32, 'k').toBase64());
    QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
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

    const ProgramRun r =
        run({QStringLiteral("--download-url-prefix"), QStringLiteral("https://rivet.example.com/")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.outText(), QStringLiteral("Wrote ") + feedPath() +
                              QStringLiteral(" with 5 items (1 added, 0 updated, 4 kept).\n"));

    const QByteArray feed = readFile(feedPath());
    // Every earlier item is still there, byte for byte, and the channel's own elements too.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(feed.contains(fixtureItem(i)), fixtureItem(i).constData());
    QVERIFY(feed.contains("<language>en</language>"));
    QVERIFY(feed.contains("<link>https://rivet.example.com/appcast.xml</link>"));

    const QList<SeenItem> items = itemsOf(feed);
    QCOMPARE(versionsOf(items),
             QStringList({QStringLiteral("220"), QStringLiteral("210"), QStringLiteral("200"),
                          QStringLiteral("190"), QStringLiteral("2.0.0")}));
    QCOMPARE(items.at(1).channel, QStringLiteral("beta"));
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
    edited.replace(
        "<sparkle:version>300</sparkle:version>",
        "<sparkle:channel>staging</sparkle:channel>\n            <sparkle:version>300</sparkle:version>");
    writeFile(feedPath(), edited);
    const QString firstSignature =
        itemsOf(edited).at(0).enclosure.value(QLatin1String("sparkle:edSignature")).toString();
    QFile::remove(zip);
    addApp(QStringLiteral("Rivet-3.0.zip"), [] {
        QVariantMap info = versions(QStringLiteral("300"), QStringLiteral("3.0"));
        info.insert(QStringLiteral("Rebuilt"), true);
        return info;
    }());

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.outText().endsWith(QStringLiteral(" with 1 item (0 added, 1 updated, 0 kept).\n")),
             qPrintable(r.outText()));
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).channel, QStringLiteral("staging"));
    QVERIFY(items.at(0).enclosure.value(QLatin1String("sparkle:edSignature")) != firstSignature);
    QCOMPARE(items.at(0).enclosure.value(QLatin1String("length")).toLongLong(), QFileInfo(zip).size());
}

void TestGenerateAppcast::newItemsCarryWhatSparkleReads()
{
    addApp(QStringLiteral("Rivet 4.0.zip"), versions(QStringLiteral("400"), QStringLiteral("4.0")),
           PropertyListFormat::Xml);
    writeFile(m_folder + QStringLiteral("/Rivet 4.0.md"), "## What's new\n\n* Faster *rivets* & bolts\n");
    writeFile(m_folder + QStringLiteral("/RivetSetup-4.1.0-x64.exe"), "MZ\x90\0installer");
    writeFile(m_folder + QStringLiteral("/RivetSetup-4.1.0-x64.html"), "<p>Windows <b>build</b></p>");
    // unzip reads archive names as patterns: "br[1].zip" must not read "br1.zip".
    addApp(QStringLiteral("br1.zip"), versions(QStringLiteral("1"), QStringLiteral("0.1")));
    addApp(QStringLiteral("br[1].zip"), versions(QStringLiteral("2"), QStringLiteral("0.2")));
    // A tar archive gives its app's versions; a disk image is signed but gives none.
    const QString staging = QDir::tempPath() + QStringLiteral("/tar-staging");
    makeAppBundle(staging, QStringLiteral("Rivet.app"),
                  versions(QStringLiteral("390"), QStringLiteral("3.9")));
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/tar"),
                        {QStringLiteral("-czf"), m_folder + QStringLiteral("/Rivet-3.9.tar.gz"),
                         QStringLiteral("-C"), staging, QStringLiteral("Rivet.app")})
                 .exitCode,
             0);
    const QString dmg = writeFile(m_folder + QStringLiteral("/Rivet.dmg"),
                                  QByteArray(4096, 'd') + "koly" + QByteArray(508, '\0'));

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(),
             QStringLiteral("WARNING: ") + dmg +
                 QStringLiteral(": versions are not read from disk images; its item has no version.\n"));
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    // One order for all platforms (clients skip the others' items): 400 is newer than 4.1.0.
    QCOMPARE(versionsOf(items),
             QStringList({QStringLiteral("400"), QStringLiteral("390"), QStringLiteral("4.1.0"),
                          QStringLiteral("2"), QStringLiteral("1"), QString()}));
    QCOMPARE(items.at(5).title, QStringLiteral("Rivet"));
    QVERIFY(!items.at(5).enclosure.value(QLatin1String("sparkle:edSignature")).isEmpty());
    const SeenItem &exe = items.at(2);
    QCOMPARE(exe.title, QStringLiteral("4.1.0"));
    QCOMPARE(exe.enclosure.value(QLatin1String("sparkle:os")), QLatin1String("windows"));
    QCOMPARE(exe.description.trimmed(), QStringLiteral("<p>Windows <b>build</b></p>"));
    const SeenItem &app = items.at(0);
    QCOMPARE(app.title, QStringLiteral("4.0"));
    QCOMPARE(app.shortVersion, QStringLiteral("4.0"));
    QCOMPARE(app.minimumSystemVersion, QStringLiteral("11.0"));
    QCOMPARE(app.description.trimmed(),
             QStringLiteral("<h2>What's new</h2>\n<ul>\n<li>Faster <em>rivets</em> &amp; bolts</li>\n</ul>"));
    QVERIFY(app.enclosure.value(QLatin1String("sparkle:os")).isEmpty());
    QCOMPARE(items.at(3).enclosure.value(QLatin1String("url")), QLatin1String("br%5B1%5D.zip"));
}

void TestGenerateAppcast::versionWarnings_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("writtenVersion");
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
        << "$(CURRENT_PROJECT_VERSION)";
    QTest::newRow("brace variable in the short version")
        << "500"
        << "${MARKETING_VERSION}"
        << QStringList{QStringLiteral(
               "CFBundleShortVersionString \"${MARKETING_VERSION}\" holds an unexpanded "
               "build variable; set the version in the build settings.")}
        << "500";
    QTest::newRow("percent variable")
        << "%%BUILD%%"
        << "5.0"
        << QStringList{QStringLiteral(
                           "CFBundleVersion \"%%BUILD%%\" holds an unexpanded build variable; set the "
                           "version in the build settings."),
                       notNewer(QStringLiteral("%%BUILD%%"))}
        << "%%BUILD%%";
    QTest::newRow("empty build") << ""
                                 << "5.0"
                                 << QStringList{QStringLiteral(
                                        "the app's CFBundleVersion is empty; its item has no version.")}
                                 << "";
    QTest::newRow("older than the feed's newest")
        << "150"
        << "1.5" << QStringList{notNewer(QStringLiteral("150"))} << "150";
    QTest::newRow("same as an item in the feed: an update, no warning") << "200"
                                                                        << "2.0" << QStringList() << "200";
}

void TestGenerateAppcast::versionWarnings()
{
    QFETCH(QString, build);
    QFETCH(QString, shortVersion);
    QFETCH(QStringList, warnings);
    QFETCH(QString, writtenVersion);
    writeFile(feedPath(), fourItemFeed);
    const QString zip = addApp(QStringLiteral("Rivet-next.zip"), versions(build, shortVersion));
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    QString expected;
    for (const QString &warning : std::as_const(warnings))
        expected += QStringLiteral("WARNING: ") + zip + QStringLiteral(": ") + warning + QLatin1Char('\n');
    QCOMPARE(r.errText(), expected);
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    QCOMPARE(items.size(), writtenVersion == QLatin1String("200") ? 4 : 5);
    QVERIFY(versionsOf(items).contains(writtenVersion));
}

void TestGenerateAppcast::damagedArchivesAreNotSigned_data()
{
    QTest::addColumn<QString>("name");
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
        << "cut.tar.xz" << QByteArray("tar") << "it is damaged or not a tar archive (tar: ";
    QTest::newRow("empty installer") << "Setup-1.0.exe" << QByteArray() << "the file is empty";
    QTest::newRow("installer that is no program")
        << "Setup-1.0.exe" << QByteArray("<html>404</html>")
        << "it is not a Windows program (it does not start with \"MZ\").";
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
    const QString good =
        addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString path = m_folder + QLatin1Char('/') + name;
    if (content == "truncate" || content == "corrupt") {
        // A real archive with enough compressed data to damage: random bytes do not shrink.
        QByteArray payload(256 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char((i * 7919) ^ (i >> 7));
        const QString staging = QDir::tempPath() + QStringLiteral("/damage");
        writeFile(staging + QStringLiteral("/Rivet.app/Contents/Resources/data.bin"), payload);
        zipItem(staging, QStringLiteral("Rivet.app"), path);
        QByteArray bytes = readFile(path);
        if (content == "truncate")
            bytes.truncate(bytes.size() / 2);
        else
            for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i)
                bytes[i] = char(~bytes[i]);
        writeFile(path, bytes);
    } else if (content == "encrypt") {
        writeFile(QDir::tempPath() + QStringLiteral("/enc/readme.txt"), "secret");
        QCOMPARE(
            runProgram(QStringLiteral("/usr/bin/zip"),
                       {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"),
                        QStringLiteral("pw"), path, QDir::tempPath() + QStringLiteral("/enc/readme.txt")})
                .exitCode,
            0);
    } else if (content == "tar") {
        writeFile(QDir::tempPath() + QStringLiteral("/tarred/Rivet.app/Contents/big"),
                  QByteArray(300000, 'x') + good.toUtf8());
        QCOMPARE(runProgram(QStringLiteral("/usr/bin/tar"),
                            {QStringLiteral("-cJf"), path, QStringLiteral("-C"),
                             QDir::tempPath() + QStringLiteral("/tarred"), QStringLiteral("Rivet.app")})
                     .exitCode,
                 0);
        writeFile(path, readFile(path).left(readFile(path).size() - 200));
    } else {
        writeFile(path, content);
    }

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.outText(), QString());
    const QString expectedStart =
        QStringLiteral("ERROR: Not signing ") + path + QStringLiteral(": ") + reason;
    QVERIFY2(r.errText().startsWith(expectedStart), qPrintable(r.errText()));
    QVERIFY2(r.errText().endsWith(QStringLiteral("ERROR: Nothing was written; ") + feedPath() +
                                  QStringLiteral(" was left as it was.\n")),
             qPrintable(r.errText()));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
}

void TestGenerateAppcast::hostileInfoPlistsAreNotRead()
{
    // An Info.plist nested 200,000 deep, and one that is a link to a file outside the archive.
    const QString deep = QDir::tempPath() + QStringLiteral("/deep");
    writeFile(deep + QStringLiteral("/Rivet.app/Contents/Info.plist"),
              "<plist version=\"1.0\">" + QByteArray("<array>").repeated(200000) +
                  QByteArray("</array>").repeated(200000) + "</plist>");
    const QString deepZip = m_folder + QStringLiteral("/deep.zip");
    zipItem(deep, QStringLiteral("Rivet.app"), deepZip);
    const QString linked = QDir::tempPath() + QStringLiteral("/linked");
    QDir().mkpath(linked + QStringLiteral("/Rivet.app/Contents"));
    QVERIFY(QFile::link(QStringLiteral("/etc/hostname"),
                        linked + QStringLiteral("/Rivet.app/Contents/Info.plist")));
    const QString linkZip = m_folder + QStringLiteral("/linked.zip");
    zipItem(linked, QStringLiteral("Rivet.app"), linkZip);

    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(
        r.errText(),
        QStringLiteral("WARNING: ") + deepZip +
            QStringLiteral(
                ": Rivet.app/Contents/Info.plist cannot be read (The property list is nested deeper "
                "than 256 levels.); the item has no version.\n") +
            QStringLiteral("WARNING: ") + linkZip +
            QStringLiteral(": Rivet.app/Contents/Info.plist is a link; it was not read and the item has no "
                           "version.\n"));
    const QList<SeenItem> items = itemsOf(readFile(feedPath()));
    QCOMPARE(items.size(), 2);
    QCOMPARE(versionsOf(items), QStringList({QString(), QString()}));
}

void TestGenerateAppcast::unreadableFeedIsLeftAlone()
{
    const QByteArray broken = fourItemFeed.left(fourItemFeed.size() / 2);
    writeFile(feedPath(), broken);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().startsWith(QStringLiteral("ERROR: Cannot add to ") + feedPath() +
                                    QStringLiteral(": line ")),
             qPrintable(r.errText()));
    QVERIFY(r.errText().endsWith(QStringLiteral(". Fix the file or move it away; it was left as it is.\n")));
    QCOMPARE(readFile(feedPath()), broken);
}

void TestGenerateAppcast::releaseNotesAreReadWithALimit()
{
    writeFile(feedPath(), fourItemFeed);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    const QString notes = m_folder + QStringLiteral("/Rivet-2.2.md");
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), notes));
    const ProgramRun r = run();
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("ERROR: The release notes ") + notes +
                              QStringLiteral(" are larger than 1 MB.\nERROR: Nothing was written; ") +
                              feedPath() + QStringLiteral(" was left as it was.\n"));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
}

void TestGenerateAppcast::secondRunOnTheSameFolderIsRefused()
{
    writeFile(feedPath(), fourItemFeed);
    addApp(QStringLiteral("Rivet-2.2.zip"), versions(QStringLiteral("220"), QStringLiteral("2.2")));
    // This process plays the run in progress.
    const int held = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ProgramRun refused = run();
    ::close(held);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.errText(), QStringLiteral("ERROR: Another generate_appcast is working on ") +
                                    feedPath() +
                                    QStringLiteral("; run this one again when it has finished.\n"));
    QCOMPARE(readFile(feedPath()), fourItemFeed);
    QCOMPARE(run().exitCode, 0);
}

void TestGenerateAppcast::fullDiskLeavesTheOldAppcast()
{
    // A small tmpfs in a private mount namespace, filled up before the run.
    const ProgramRun probe =
        runProgram(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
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
    const QString script = QStringLiteral("mnt=$1; zip=$2; feed=$3; out=$4; shift 4\n"
                                          "mount -t tmpfs -o size=256k tarnwick-full \"$mnt\" || exit 97\n"
                                          "cp \"$zip\" \"$feed\" \"$mnt\"/ || exit 98\n"
                                          "cat /dev/zero > \"$mnt/filler\" 2>/dev/null\n"
                                          "\"$@\" \"$mnt\"\n"
                                          "rc=$?\n"
                                          "cp \"$mnt/appcast.xml\" \"$out\"\n"
                                          "ls -A \"$mnt\" > \"$out.list\"\n"
                                          "exit $rc\n");
    const ProgramRun r = runProgram(QStringLiteral("/usr/bin/unshare"),
                                    {QStringLiteral("-m"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                     script, QStringLiteral("sh"), mountPoint, zip, feedPath(), kept,
                                     generateAppcast(), QStringLiteral("-f"), m_key});
    if (r.exitCode == 97)
        QSKIP("tmpfs cannot be mounted in a private namespace here; the full-disk case is not exercised");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("ERROR: Cannot write ") + mountPoint +
                              QStringLiteral("/appcast.xml: No space left on device\n"));
    QCOMPARE(r.outText(), QString());
    QCOMPARE(readFile(kept), fourItemFeed);
    // No temporary file is left beside it.
    QStringList left = QString::fromUtf8(readFile(kept + QStringLiteral(".list")))
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    left.sort();
    QCOMPARE(left, QStringList({QStringLiteral("Rivet-2.2.zip"), QStringLiteral("appcast.xml"),
                                QStringLiteral("filler")}));
}

TW_TEST_GUILESS_MAIN(TestGenerateAppcast)
#include "tst_GenerateAppcast.moc"
