/*
 * End-to-end tests of SelfUpdater against a real local HTTP server, a portable 0.1.0 installation
 * on disk, and scripted user answers. The Harness builds that world and serves a signed feed and
 * the release files. It starts an updater whose clock, time source, relaunch hook and downloads
 * folder all lead back into the harness. Each test queues button answers, starts a user or
 * background check, and waits until the delegate logs the end of the cycle. It then compares the
 * log lines, the alerts shown, the server's request list and snapshots of the installation. Time
 * moves only when a test calls advance, so scheduled checks are driven step by step.
 */
#include "UpdateFixture.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"
#include "support/FakeTool.h"
#include "support/ManualClock.h"
#include "support/ScriptedUserPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "update/SelfUpdater.h"
#include "update/UpdaterDelegate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// Server paths of the portable archive and of the package; feed items point at them.
const QString portablePath = "/tarnwick-0.2.0-Linux-x86_64.tar.gz";
const QString packagePath = "/tarnwick_0.2.0_amd64.deb";

// One feed item, written the way publishers' feeds write them.
struct Item
{
    QString version;
    QString path; // on the test server
    // The announced size; newerItem sets it to the archive's real size.
    qint64 length = 0;
    QString signature;
    // An empty os leaves the sparkle:os attribute out of the item.
    QString os = "linux";
};

// The manual clock, and the wall time that goes with it: a delayed action sees the time it was
// due at, as it would with real timers.
class TestClock final : public Clock
{
public:
    // Wraps the action so that when it fires, nowMs() reads the time it was due, not the point
    // advance() reaches; code reading now() inside a callback sees the due time.
    void callAfter(int delayMs, QObject *receiver, std::function<void()> action) override
    {
        m_manual.callAfter(delayMs, receiver, [this, due = m_nowMs + delayMs, action = std::move(action)] {
            m_nowMs = due;
            action();
        });
    }
    void advance(qint64 ms)
    {
        // Each action that fires sets m_nowMs to its own due time; setting it to until afterwards
        // leaves the clock at the end of the step even when nothing fired.
        const qint64 until = m_nowMs + ms;
        m_manual.advance(ms);
        m_nowMs = until;
    }
    qint64 nowMs() const { return m_nowMs; }

private:
    ManualClock m_manual;
    qint64 m_nowMs = 0;
};

// A portable installation of 0.1.0 in the test's folder, a newer 0.2.0 release on a real HTTP
// server, and an updater wired to scripted answers, a manual clock and the program's own
// delegate, whose log lines the test reads.
struct Harness
{
    QTemporaryDir dir;
    QString apps = dir.filePath("apps");
    QString root = apps + "/Tarnwick";
    eddsa::SigningKey key = eddsa::SigningKey::generate();
    TestHttpServer server;
    ScriptedUserPrompts prompts;
    TestClock clock;
    // Origin of the harness time; now() adds the manual clock's milliseconds to it.
    QDateTime epoch = QDateTime(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc());
    SettingsStore settings{dir.filePath("preferences.json")};
    LoggingUpdaterDelegate delegate{settings, prompts};
    QStringList log;
    QStringList relaunched;
    QByteArray archive; // the 0.2.0 portable archive
    QByteArray package; // stands in for the 0.2.0 Debian package
    QString releaseTree = dir.filePath("release/tarnwick-0.2.0-Linux-x86_64");
    // Created by start(), so a test can change settings and responses beforehand.
    std::unique_ptr<SelfUpdater> updater;

    Harness()
    {
        QVERIFY(makePortableInstallation(root, "0.1.0"));
        QVERIFY(makePortableInstallation(releaseTree, "0.2.0"));
        QVERIFY(makeTarArchive(dir.filePath("release.tar.gz"), dir.filePath("release"),
                               {"tarnwick-0.2.0-Linux-x86_64"}));
        archive = readFile(dir.filePath("release.tar.gz"));
        package = "!<arch>\ndebian-binary   pretend package for the test";
        server.setResponse(portablePath, {200, "OK", {}, archive});
        server.setResponse(packagePath, {200, "OK", {}, package});
        // Collects every log line in log; the destructor clears the sink so that nothing writes
        // into a harness that no longer exists.
        setLogSink([this](const QString &line) { log.append(line); });
    }
    ~Harness() { setLogSink({}); }

    // Signs the raw bytes and returns the base64 signature, the form the feed's edSignature
    // attribute carries.
    QString sign(const QByteArray &bytes, const eddsa::SigningKey &with) const
    {
        return eddsa::toBase64(*with.sign(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size())));
    }
    QString sign(const QByteArray &bytes) const { return sign(bytes, key); }

    // The example feed shipped with the tests, for this server and these archives.
    QByteArray exampleFeed() const
    {
        // Fills the example feed's placeholders with this server's address and the real sizes and
        // signatures of both files, so the feed verifies against exactly these bytes.
        QString text = QString::fromUtf8(readFile(TARNWICK_EXAMPLE_FEED));
        text.replace("@BASE_URL@", server.url("").toString(QUrl::StripTrailingSlash));
        text.replace("@PORTABLE_LENGTH@", QString::number(archive.size()));
        text.replace("@PORTABLE_SIGNATURE@", sign(archive));
        text.replace("@PACKAGE_LENGTH@", QString::number(package.size()));
        text.replace("@PACKAGE_SIGNATURE@", sign(package));
        return text.toUtf8();
    }

    // Builds a minimal RSS feed with one item per Item; empty os or signature fields drop those
    // attributes, which is how tests make unsigned items.
    QByteArray feed(const QList<Item> &items) const
    {
        QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
            "<channel><title>Tarnwick</title>";
        for (const Item &item : items) {
            xml += "<item><title>Version " + item.version.toUtf8() + "</title><sparkle:version>" +
                   item.version.toUtf8() + "</sparkle:version><enclosure url=\"" +
                   server.url(item.path).toEncoded() + "\" length=\"" + QByteArray::number(item.length) +
                   "\"";
            if (!item.os.isEmpty())
                xml += " sparkle:os=\"" + item.os.toUtf8() + "\"";
            if (!item.signature.isEmpty())
                xml += " sparkle:edSignature=\"" + item.signature.toUtf8() + "\"";
            xml += " type=\"application/octet-stream\"/></item>";
        }
        return xml + "</channel></rss>";
    }

    // The 0.2.0 portable item with the correct length and signature; tests change single fields to
    // inject faults.
    Item newerItem() const { return {"0.2.0", portablePath, archive.size(), sign(archive)}; }

    // Served signed, as our own feed always is.
    void serveFeed(const QByteArray &xml) { serveUnsigned(*eddsa::signFeed(xml, key)); }
    // Serves the bytes exactly as given; tests use this for unsigned feeds or feeds signed with
    // another key.
    void serveUnsigned(const QByteArray &xml) { server.setResponse("/appcast.xml", {200, "OK", {}, xml}); }

    // Empty arguments fall back to this server's feed, the program in root, and the harness key's
    // public half.
    void start(QUrl feedURL = {}, std::optional<QString> executable = std::nullopt, QString publicKey = {})
    {
        SelfUpdaterSetup setup{
            .feedURL = feedURL.isEmpty() ? server.url("/appcast.xml") : feedURL,
            .publicKey = publicKey.isEmpty() ? key.publicKeyBase64() : publicKey,
            .currentVersion = "0.1.0",
            .installation = Installation::detect(executable.value_or(root + "/bin/tarnwick")),
            .settings = settings,
            .delegate = delegate,
            .prompts = prompts,
            .clock = clock,
            .now = [this] { return now(); },
            .relaunch = [this](const QString &program) { relaunched.append(program); },
            .downloadsFolder = dir.filePath("Downloads"),
        };
        updater = std::make_unique<SelfUpdater>(std::move(setup));
    }

    QDateTime now() const { return epoch.addMSecs(clock.nowMs()); }
    void advance(qint64 seconds) { clock.advance(seconds * 1000); }

    // Spins the event loop until a line starting with "Update cycle finished" appears, and returns
    // false on QTest's default timeout; the log must be cleared before a second cycle, or this
    // returns at once.
    bool waitForCycleEnd()
    {
        return QTest::qWaitFor([this] {
            return std::any_of(log.cbegin(), log.cend(),
                               [](const QString &line) { return line.startsWith("Update cycle finished"); });
        });
    }

    // Counts the GET requests for the feed path in the server's record.
    int feedRequests() const
    {
        int count = 0;
        for (const QByteArray &request : server.requests())
            count += request.startsWith("GET /appcast.xml ") ? 1 : 0;
        return count;
    }
};

QStringList alertTitles(const ScriptedUserPrompts &prompts)
{
    QStringList titles;
    for (const auto &asked : prompts.asked())
        titles << asked.title;
    return titles;
}

} // namespace

class TestSelfUpdater : public QObject
{
    Q_OBJECT

private slots:
    void updatesAPortableInstallationAndRelaunches();
    void anInstalledUpdateIsNotOfferedAgain();
    void refusedDownloadsLeaveTheInstallationAlone_data();
    void refusedDownloadsLeaveTheInstallationAlone();
    void feedsWithoutANewerBuild_data();
    void feedsWithoutANewerBuild();
    void unreachableOrUnreadableFeeds_data();
    void unreachableOrUnreadableFeeds();
    void automaticDownloadWaitsForQuit();
    void systemInstallationGetsThePackageAndTheCommand();
    void checksOnScheduleWhileAutomaticChecksAreOn();
    void cannotCheckWithoutAValidKey();
};

void TestSelfUpdater::updatesAPortableInstallationAndRelaunches()
{
    Harness h;
    h.serveFeed(h.exampleFeed());
    h.start();
    QVERIFY(h.updater->canCheckForUpdates());
    QSignalSpy changed(h.updater.get(), &Updater::propertiesChanged);
    // Answers are queued in the order the alerts come: first the offer, then the relaunch
    // question.
    h.prompts.answerAlert("Install Update");
    h.prompts.answerAlert("Relaunch");

    h.updater->checkForUpdates();
    // canCheckForUpdates() stays false while a cycle runs.
    QVERIFY(!h.updater->canCheckForUpdates()); // busy: the menu item greys out
    QVERIFY(h.waitForCycleEnd());
    QVERIFY(h.updater->canCheckForUpdates());
    // propertiesChanged must fire at least twice, once on entering the busy state and once on
    // leaving it.
    QVERIFY(changed.count() >= 2);

    const QString notes = h.server.url("/notes/0.2.0.html").toString();
    // The example feed has three items; the log order shows that extraction comes before
    // installation and relaunch is logged last.
    QCOMPARE(h.log,
             (QStringList{"Appcast loaded successfully with 3 items", "Found valid update: 0.2.0",
                          "Release notes available at: " + notes, "Update extracted successfully: 0.2.0",
                          "Will install update: 0.2.0", "Update cycle finished successfully",
                          "App will relaunch after update installation"}));
    QCOMPARE(alertTitles(h.prompts),
             (QStringList{"A new version of Tarnwick is available!", "Tarnwick Updated"}));
    // Both questions come up inside continuations: neither may run a modal loop of its own.
    for (const auto &asked : h.prompts.asked())
        QVERIFY2(!asked.blocking, qPrintable(asked.title));
    QVERIFY(h.prompts.asked().at(0).message.contains("Tarnwick 0.2.0 is now available (you have 0.1.0)"));
    QVERIFY(h.prompts.asked().at(0).message.contains(notes));

    // The whole new tree is in place, nothing is left beside it, and the program is the new one.
    QCOMPARE(treeSnapshot(h.root), treeSnapshot(h.releaseTree));
    QCOMPARE(QDir(h.apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Tarnwick"});
    // relaunch receives the absolute path of the program in the updated root; running it prints
    // the version that makePortableInstallation wrote into the new script.
    QCOMPARE(h.relaunched, QStringList{QFileInfo(h.root + "/bin/tarnwick").absoluteFilePath()});
    QProcess program;
    program.start(h.relaunched.constFirst(), {});
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.readAllStandardOutput().trimmed(), QByteArray("0.2.0"));

    // The check date comes from the harness time through now, not from the system clock.
    QCOMPARE(h.updater->lastUpdateCheckDate(), std::optional<QDateTime>(h.now()));
    QVERIFY(scratchFoldersLeftAfterWorkersFinish().isEmpty()); // downloads removed
}

void TestSelfUpdater::anInstalledUpdateIsNotOfferedAgain()
{
    // Installed, relaunch put off: the program runs on as 0.1.0 over a 0.2.0 installation.
    Harness h;
    h.serveFeed(h.feed({h.newerItem()}));
    h.start();
    h.prompts.answerAlert("Install Update");
    // "Later" puts off the relaunch, though the tree has already been replaced.
    h.prompts.answerAlert("Later");
    h.updater->checkForUpdates();
    QVERIFY(h.waitForCycleEnd());
    QVERIFY(h.relaunched.isEmpty());
    QCOMPARE(treeSnapshot(h.root), treeSnapshot(h.releaseTree));

    h.log.clear();
    h.prompts.answerAlert("OK");
    h.updater->checkForUpdates();
    QVERIFY(h.waitForCycleEnd());
    // Although the updater was set up with 0.1.0, the second check must treat 0.2.0 as current and
    // name it in the "up to date" message.
    QCOMPARE(h.log,
             (QStringList{"Appcast loaded successfully with 1 items", "No update available - app is current",
                          "Update cycle finished successfully"}));
    QCOMPARE(alertTitles(h.prompts), (QStringList{"A new version of Tarnwick is available!",
                                                  "Tarnwick Updated", "You're up to date!"}));
    QCOMPARE(h.prompts.asked().constLast().message,
             "Tarnwick 0.2.0 is currently the newest version available.");
    const QByteArray archiveRequest = "GET " + portablePath.toUtf8() + " ";
    int archiveRequests = 0;
    for (const QByteArray &request : h.server.requests())
        archiveRequests += request.startsWith(archiveRequest) ? 1 : 0;
    // Only the first cycle fetched the archive.
    QCOMPARE(archiveRequests, 1);
    QCOMPARE(treeSnapshot(h.root), treeSnapshot(h.releaseTree));
}

void TestSelfUpdater::refusedDownloadsLeaveTheInstallationAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expectedLog"); // after the "Found valid update" line
    QTest::addColumn<QString>("alertTitle");
    QTest::addColumn<QString>("alertText");

    const QString badSignature =
        "The update's signature is not valid: the file was changed after it was signed, "
        "or it was signed with another key. It was not installed.";
    QTest::newRow("tampered archive") << "tampered"
                                      << QStringList{"Update process aborted with error: " + badSignature,
                                                     "Update cycle finished with error: " + badSignature}
                                      << "Update Error!" << badSignature;
    QTest::newRow("signed with another key")
        << "other key"
        << QStringList{"Update process aborted with error: " + badSignature,
                       "Update cycle finished with error: " + badSignature}
        << "Update Error!" << badSignature;
    const QString unsigned_ = "The update is not signed, so it cannot be trusted and was not installed.";
    QTest::newRow("no signature") << "unsigned"
                                  << QStringList{"Update process aborted with error: " + unsigned_,
                                                 "Update cycle finished with error: " + unsigned_}
                                  << "Update Error!" << unsigned_;
    // %SIZE% is filled in by the test function, which knows the archive size.
    QTest::newRow("length differs from the feed") << "length"
                                                  << QStringList{"Update process aborted with error: %SIZE%",
                                                                 "Update cycle finished with error: %SIZE%"}
                                                  << "Update Error!"
                                                  << "%SIZE%";
    const QString notFound = "The server answered with HTTP status 404.";
    QTest::newRow("archive missing on the server")
        << "404"
        << QStringList{"Failed to download update: " + notFound,
                       "Update process aborted with error: " + notFound,
                       "Update cycle finished with error: " + notFound}
        << "Update Download Failed"
        << "Failed to download the update: " + notFound;
    // The transport's wording varies, so only the line prefixes and the alert's fixed opening are
    // checked.
    QTest::newRow("truncated download")
        << "truncated" << QStringList{"%TRUNCATED%"} << "Update Download Failed"
        << "Failed to download the update: ";
}

void TestSelfUpdater::refusedDownloadsLeaveTheInstallationAlone()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, alertTitle);
    QFETCH(QString, alertText);
    Harness h;
    Item item = h.newerItem();
    if (fault == "tampered") {
        QByteArray changed = h.archive;
        // Flips bit 0x20 of the middle byte; the length stays the same, so only the signature
        // check can catch the change.
        changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 0x20);
        h.server.setResponse(portablePath, {200, "OK", {}, changed});
    } else if (fault == "other key") {
        // A fresh key gives a well-formed signature that does not verify against the harness key.
        item.signature = h.sign(h.archive, eddsa::SigningKey::generate());
    } else if (fault == "unsigned") {
        item.signature.clear();
    } else if (fault == "length") {
        // One byte more than is served: with N the archive size, the size message names N and N +
        // 1.
        item.length += 1;
    } else if (fault == "404") {
        item.path = "/gone.tar.gz";
    } else if (fault == "truncated") {
        h.server.setResponse(portablePath, {200, "OK", {}, h.archive, h.archive.size() / 2, false});
    }
    // The feed itself is always signed correctly, so each fault lies in the download.
    h.serveFeed(h.feed({item}));
    const auto before = treeSnapshot(h.apps);
    h.start();
    h.prompts.answerAlert("Install Update");
    // "OK" dismisses the error alert.
    h.prompts.answerAlert("OK");

    h.updater->checkForUpdates();
    QVERIFY(h.waitForCycleEnd());
    QTRY_COMPARE(h.prompts.asked().size(), 2); // the download-failure alert comes a turn later
    QCOMPARE(h.log.mid(0, 2),
             (QStringList{"Appcast loaded successfully with 1 items", "Found valid update: 0.2.0"}));
    const QStringList rest = h.log.mid(2);
    if (fault == "truncated") {
        // The transport's own words follow the fixed prefix.
        QCOMPARE(rest.size(), 3);
        QVERIFY2(rest.at(0).startsWith("Failed to download update: "), qPrintable(rest.at(0)));
        QVERIFY(rest.at(1).startsWith("Update process aborted with error: "));
        QVERIFY(rest.at(2).startsWith("Update cycle finished with error: "));
    } else {
        const QString size =
            QString("The downloaded update has %1 bytes, but the update feed announces %2 bytes. "
                    "The download may be incomplete or the file on the server was replaced.")
                .arg(h.archive.size())
                .arg(h.archive.size() + 1);
        expectedLog.replaceInStrings("%SIZE%", size);
        alertText.replace("%SIZE%", size);
        QCOMPARE(rest, expectedLog);
    }
    // Alert 0 is the offer; alert 1 is the error, which must offer only an OK button.
    const auto &alert = h.prompts.asked().at(1);
    QCOMPARE(alert.title, alertTitle);
    QVERIFY2(alert.message.startsWith(alertText), qPrintable(alert.message));
    QCOMPARE(alert.buttons, QStringList{"OK"});

    // No fault may change anything under apps, including a leftover staging folder.
    QCOMPARE(treeSnapshot(h.apps), before);
    QVERIFY(h.relaunched.isEmpty());
    QVERIFY(h.updater->canCheckForUpdates());
    QVERIFY(scratchFoldersLeftAfterWorkersFinish().isEmpty());
}

void TestSelfUpdater::feedsWithoutANewerBuild_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("loadedLine");
    // The loaded line counts every item in the feed, including items it does not offer.
    QTest::newRow("only older versions") << "older"
                                         << "Appcast loaded successfully with 2 items";
    QTest::newRow("same version") << "same"
                                  << "Appcast loaded successfully with 1 items";
    QTest::newRow("newer build for another system") << "macos"
                                                    << "Appcast loaded successfully with 1 items";
    QTest::newRow("no items") << "empty"
                              << "Appcast loaded successfully with 0 items";
}

void TestSelfUpdater::feedsWithoutANewerBuild()
{
    QFETCH(QString, kind);
    QFETCH(QString, loadedLine);
    Harness h;
    Item newer = h.newerItem();
    QByteArray xml;
    if (kind == "older") {
        // Both are older: 0.0.9, and a 0.1.0 beta that sorts before 0.1.0.
        xml = h.feed({{"0.0.9", portablePath, h.archive.size(), h.sign(h.archive)},
                      {"0.1.0b1", portablePath, h.archive.size(), h.sign(h.archive)}});
    } else if (kind == "same") {
        xml = h.feed({{"0.1.0", portablePath, h.archive.size(), h.sign(h.archive)}});
    } else if (kind == "macos") {
        // Newer but for macos: the item loads yet is never offered.
        newer.os = "macos";
        xml = h.feed({newer});
    } else {
        xml = h.feed({});
    }
    h.serveFeed(xml);
    const auto before = treeSnapshot(h.apps);
    h.start();
    h.prompts.answerAlert("OK");
    h.updater->checkForUpdates();
    QVERIFY(h.waitForCycleEnd());
    QCOMPARE(h.log, (QStringList{loadedLine, "No update available - app is current",
                                 "Update cycle finished successfully"}));
    QCOMPARE(alertTitles(h.prompts), QStringList{"You're up to date!"});
    QCOMPARE(h.prompts.asked().constFirst().message,
             "Tarnwick 0.1.0 is currently the newest version available.");
    QCOMPARE(treeSnapshot(h.apps), before);
}

void TestSelfUpdater::unreachableOrUnreadableFeeds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("userInitiated");
    QTest::addColumn<QString>("error"); // how the error starts
    // The same failure is checked from a user check and from a background check; only the user
    // check may show an alert.
    QTest::newRow("server down") << "down" << true
                                 << "The update feed could not be loaded: Connection refused";
    QTest::newRow("server down, background check: silent")
        << "down" << false << "The update feed could not be loaded: Connection refused";
    QTest::newRow("server error")
        << "500" << true << "The update feed could not be loaded: The server answered with HTTP status 500.";
    QTest::newRow("not a feed") << "garbage" << true << "The feed cannot be read: it is not well-formed XML";
    // Only the prefix is fixed; the TLS error text follows it.
    QTest::newRow("untrusted certificate") << "tls" << true << "The update feed could not be loaded: ";
    const QString unsigned_ = "The update feed is not signed with Tarnwick's key (";
    // Each rejection reason follows the fixed prefix and its opening bracket.
    QTest::newRow("not signed") << "unsigned" << true << unsigned_ + "the feed has no signature";
    // As in Sparkle's clients, an item that cannot be read (here: no enclosure, no link) rejects
    // the whole feed rather than being passed over.
    QTest::newRow("an unreadable item") << "bad" << true
                                        << "The feed's item 1 cannot be read: it has no enclosure and no http(s) <link>.";
    QTest::newRow("signed by another key") << "stranger" << true
                                           << unsigned_ + "the feed's signature does not match";
    QTest::newRow("changed after signing") << "changed" << true
                                           << unsigned_ + "the feed's signature does not match";
}

void TestSelfUpdater::unreachableOrUnreadableFeeds()
{
    QFETCH(QString, kind);
    QFETCH(bool, userInitiated);
    QFETCH(QString, error);
    Harness h;
    QUrl feedURL;
    std::unique_ptr<TestHttpServer> tlsServer;
    if (kind == "down") {
        // The temporary server is destroyed at the end of this branch, so its port no longer
        // answers.
        auto gone = std::make_unique<TestHttpServer>();
        feedURL = gone->url("/appcast.xml"); // nobody listens there once it is gone
    } else if (kind == "500") {
        h.server.setResponse("/appcast.xml", {500, "Internal Server Error", {}, "oops"});
    } else if (kind == "garbage") {
        h.serveFeed("this is not XML <<<");
    } else if (kind == "bad") {
        QByteArray xml = h.feed({h.newerItem()});
        // Prepends an item that has only a title, which makes item 1 unreadable.
        xml.replace("<item>", "<item><title>Broken</title></item><item>");
        h.serveFeed(xml);
    } else if (kind == "unsigned") {
        h.serveUnsigned(h.feed({h.newerItem()}));
    } else if (kind == "stranger") {
        h.serveUnsigned(*eddsa::signFeed(h.feed({h.newerItem()}), eddsa::SigningKey::generate()));
    } else if (kind == "changed") {
        QByteArray xml = *eddsa::signFeed(h.feed({h.newerItem()}), h.key);
        // Editing the signed text after signing breaks the signature match.
        xml.replace("Version 0.2.0", "Version 0.2.1");
        h.serveUnsigned(xml);
    } else if (kind == "tls") {
        // A self-signed certificate the system does not trust: refused, never waved through.
        tlsServer = std::make_unique<TestHttpServer>(true);
        tlsServer->setResponse("/appcast.xml", {200, "OK", {}, h.feed({h.newerItem()})});
        feedURL = tlsServer->url("/appcast.xml");
    }
    const auto before = treeSnapshot(h.apps);
    h.start(feedURL);
    h.prompts.answerAlert("OK");
    if (userInitiated)
        h.updater->checkForUpdates();
    else
        h.updater->checkForUpdatesInBackground();
    QVERIFY(h.waitForCycleEnd());
    // Exactly two lines are expected, the abort and the cycle end, carrying the same message.
    QCOMPARE(h.log.size(), 2);
    QVERIFY2(h.log.at(0).startsWith("Update process aborted with error: " + error), qPrintable(h.log.at(0)));
    // shown is the full error text, which the alert must repeat word for word.
    const QString shown = h.log.at(0).mid(QString("Update process aborted with error: ").size());
    QCOMPARE(h.log.at(1), "Update cycle finished with error: " + shown);
    if (userInitiated) {
        QCOMPARE(alertTitles(h.prompts), QStringList{"Update Error!"});
        QCOMPARE(h.prompts.asked().constFirst().message, shown);
    } else {
        QVERIFY(h.prompts.asked().isEmpty());
    }
    QCOMPARE(treeSnapshot(h.apps), before);
}

void TestSelfUpdater::automaticDownloadWaitsForQuit()
{
    Harness h;
    // With automatic download on, a background check downloads and stages the update without
    // asking, and installation waits for quit.
    h.settings.setValue(UpdaterKeys::automaticDownload, true);
    h.serveFeed(h.feed({h.newerItem()}));
    const auto before = treeSnapshot(h.root);
    h.start();
    h.updater->checkForUpdatesInBackground();
    QVERIFY(h.waitForCycleEnd());
    QVERIFY(h.prompts.asked().isEmpty()); // nobody was asked
    QCOMPARE(h.log,
             (QStringList{"Appcast loaded successfully with 1 items", "Found valid update: 0.2.0",
                          "Update extracted successfully: 0.2.0", "Update will be installed on quit: 0.2.0",
                          "Update cycle finished successfully"}));
    QVERIFY(h.updater->hasUpdateWaitingForQuit());
    QCOMPARE(treeSnapshot(h.root), before);
    QCOMPARE(readFile(h.root + "/bin/tarnwick"), QByteArray("#!/bin/sh\necho 0.1.0\n")); // still the old one

    // The next scheduled check finds the same version already waiting: nothing is fetched again.
    const auto archiveRequests = [&h] {
        // Counts requests whose line contains ".tar.gz", which are the archive downloads.
        return std::count_if(h.server.requests().cbegin(), h.server.requests().cend(),
                             [](const QByteArray &request) { return request.contains(".tar.gz"); });
    };
    QCOMPARE(archiveRequests(), 1);
    h.log.clear();
    h.updater->checkForUpdatesInBackground();
    QVERIFY(h.waitForCycleEnd());
    QCOMPARE(archiveRequests(), 1);
    QCOMPARE(h.log.constLast(), "Update cycle finished successfully");
    QVERIFY(h.updater->hasUpdateWaitingForQuit());

    // installWaitingUpdate() is the quit path: it swaps in the staged tree and logs the install.
    QVERIFY(h.updater->installWaitingUpdate().ok()); // the program quits
    QCOMPARE(h.log.constLast(), "Will install update: 0.2.0");
    QCOMPARE(treeSnapshot(h.root), treeSnapshot(h.releaseTree));
    QCOMPARE(QDir(h.apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Tarnwick"});
    QVERIFY(!h.updater->hasUpdateWaitingForQuit());
}

void TestSelfUpdater::systemInstallationGetsThePackageAndTheCommand()
{
    Harness h;
    h.serveFeed(h.exampleFeed());
    // A program under a system prefix: no marker, so it is never rewritten.
    const QString program = h.dir.filePath("usr/bin/tarnwick");
    QVERIFY(writeTextFile(program, "#!/bin/sh\necho 0.1.0\n", true));
    // The default feed is used with this program path; without a marker the installation is not
    // portable.
    h.start({}, program);
    h.prompts.answerAlert("Download Update");
    h.prompts.answerAlert("OK");
    h.updater->checkForUpdates();
    QVERIFY(h.waitForCycleEnd());

    QCOMPARE(alertTitles(h.prompts),
             (QStringList{"A new version of Tarnwick is available!", "Update Downloaded"}));
    // A system installation is offered a download, not an install.
    QCOMPARE(h.prompts.asked().at(0).buttons, (QStringList{"Download Update", "Remind Me Later"}));
    // The package is kept in the harness downloads folder under the file name from its URL.
    const QString kept = h.dir.filePath("Downloads/tarnwick_0.2.0_amd64.deb");
    QCOMPARE(readFile(kept), h.package);
    const QString message = h.prompts.asked().at(1).message;
    // The message must name the kept file and an install command for that file name.
    QVERIFY2(message.contains(kept) && message.contains("sudo apt install ./tarnwick_0.2.0_amd64.deb"),
             qPrintable(message));
    QCOMPARE(h.log.constLast(), "Update cycle finished successfully");
    // No extraction happens for a system installation.
    QVERIFY(!h.log.contains("Update extracted successfully: 0.2.0"));
    QVERIFY(h.relaunched.isEmpty());
}

void TestSelfUpdater::checksOnScheduleWhileAutomaticChecksAreOn()
{
    Harness h;
    h.serveFeed(h.feed({}));
    // The interval is in seconds: 7200 is two hours.
    h.settings.setValue(UpdaterKeys::checkInterval, 7200.0);
    h.start();
    QCOMPARE(h.feedRequests(), 0); // the engine itself does not check at once

    // At 7199 s the check is not yet due; the last second makes it due at 7200.
    h.advance(7199);
    QCOMPARE(h.feedRequests(), 0);
    h.advance(1);
    QVERIFY(h.waitForCycleEnd());
    QCOMPARE(h.feedRequests(), 1);
    QCOMPARE(h.updater->lastUpdateCheckDate(), std::optional<QDateTime>(h.now()));
    QVERIFY(h.prompts.asked().isEmpty()); // background: nothing to say

    // A check on request moves the next scheduled one on.
    h.advance(3600);
    h.prompts.answerAlert("OK");
    // Checking at 10800 s moves the next scheduled check to 18000; at 14400 nothing happens, and
    // at 18000 comes the third request.
    h.updater->checkForUpdates();
    QTRY_COMPARE(h.log.count("Update cycle finished successfully"), 2);
    h.advance(3600);
    QCOMPARE(h.feedRequests(), 2);
    h.advance(3600);
    QTRY_COMPARE(h.feedRequests(), 3);
    QTRY_COMPARE(h.log.count("Update cycle finished successfully"), 3);

    // Switched off: no more checks; a longer interval counts from the last check.
    h.updater->setAutomaticallyChecksForUpdates(false);
    // With automatic checks off, 30 days pass without a request.
    h.advance(30 * 86400);
    QCOMPARE(h.feedRequests(), 3);
    h.updater->setAutomaticallyChecksForUpdates(true); // overdue: checks at once
    // advance(0) runs the actions that are due now.
    h.advance(0);
    QTRY_COMPARE(h.feedRequests(), 4);
    QTRY_COMPARE(h.log.count("Update cycle finished successfully"), 4);
    // callAfter takes int milliseconds, at most 2147483647 (about 24.8 days), and 30 days is
    // 2592000000 ms, so the wait has to happen in more than one step.
    h.updater->setUpdateCheckInterval(2592000); // monthly: longer than one timer can wait
    // Counted from the check made on re-enabling: one second short of due.
    h.advance(2592000 - 1);
    QCOMPARE(h.feedRequests(), 4);
    h.advance(1);
    QTRY_COMPARE(h.feedRequests(), 5);
    QTRY_COMPARE(h.log.count("Update cycle finished successfully"), 5);

    // Gone: its pending timer does nothing.
    h.updater.reset();
    // After reset, ten intervals pass without any request.
    h.advance(10 * 2592000);
    QCOMPARE(h.feedRequests(), 5);
}

void TestSelfUpdater::cannotCheckWithoutAValidKey()
{
    Harness h;
    h.serveFeed(h.feed({h.newerItem()}));
    // "not a key" as the public key: the updater refuses every check, even on schedule, and logs
    // nothing, yet still reports its feed URL.
    h.start({}, std::nullopt, "not a key");
    QVERIFY(!h.updater->canCheckForUpdates());
    h.updater->checkForUpdates();
    h.advance(10 * 86400);
    QCOMPARE(h.feedRequests(), 0);
    QVERIFY(h.log.isEmpty());
    QCOMPARE(h.updater->feedURL(), std::optional<QUrl>(h.server.url("/appcast.xml")));
}

TW_TEST_GUILESS_MAIN(TestSelfUpdater)
#include "tst_SelfUpdater.moc"
