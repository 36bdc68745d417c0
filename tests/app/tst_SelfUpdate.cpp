/*
 * Exercises the update machinery: the view model that mirrors an update engine and writes through
 * to it and the store, the controller that picks an engine and runs the launch check, the logging
 * delegate, and the self-updater end to end against a local HTTP server. Model tests drive a fake
 * engine whose fields are set directly; end-to-end tests generate a signing key, serve a signed
 * archive with a signed one-item feed, and script the answers to each prompt. Each test gets its
 * own numbered settings file so stored preferences never carry over. Work the code defers to a
 * later event-loop turn is awaited with the QTRY macros.
 */
#include "app/SparkleController.h"
#include "model/StandaloneUpdater.h"
#include "model/UpdaterViewModel.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"
#include "support/FakeUpdater.h"
#include "support/ManualClock.h"
#include "support/ScriptedUserPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "update/SelfUpdater.h"
#include "update/UpdateFixture.h"
#include "update/UpdaterDelegate.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tw;
using tw::test::FakeUpdater;

namespace {

// An engine with a feed, a past check and checks allowed.
struct ConfiguredUpdater : FakeUpdater
{
    ConfiguredUpdater()
    {
        // These values are what the model tests expect the view model to report back unchanged,
        // the interval as 3600.
        canCheck = true;
        interval = 3600;
        lastCheck = QDateTime(QDate(2026, 1, 2), QTime(3, 4), QTimeZone::utc());
        feed = QUrl(QStringLiteral("https://updates.example.com/appcast.xml"));
    }
};

// Serves `archive` at `path` and a one-item feed (version 0.2.0, for Linux) that signs it, the
// feed itself signed too.
void serveSignedRelease(test::TestHttpServer &server, const eddsa::SigningKey &key, const QString &path,
                        const QByteArray &archive)
{
    // The enclosure carries the archive's signature and byte length; the whole feed is then signed
    // with the same key, so one public key checks both.
    const QByteArray signature = *key.sign(reinterpret_cast<const unsigned char *>(archive.constData()),
                                           static_cast<std::size_t>(archive.size()));
    server.setResponse(path, {200, "OK", {}, archive});
    const QByteArray feed =
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
        "<channel><item><sparkle:version>0.2.0</sparkle:version><enclosure url=\"" +
        server.url(path).toEncoded() + "\" length=\"" + QByteArray::number(archive.size()) +
        "\" sparkle:os=\"linux\" sparkle:edSignature=\"" + signature.toBase64() +
        "\"/></item></channel></rss>";
    server.setResponse("/appcast.xml", {200, "OK", {}, *eddsa::signFeed(feed, key)});
}

// Version 0.1.0 of the program at `executable`, reading the server's feed with `key`'s public half.
SelfUpdateOptions installedAt(const QString &executable, const test::TestHttpServer &server,
                              const eddsa::SigningKey &key, Clock &clock)
{
    // Version 0.1.0 is older than the served 0.2.0, so the feed's one item is an update. The clock
    // is stored as a pointer, so the caller's clock must outlive the options.
    SelfUpdateOptions options;
    options.feedURL = server.url("/appcast.xml");
    options.publicKey = key.publicKeyBase64();
    options.currentVersion = "0.1.0";
    options.executablePath = executable;
    options.clock = &clock;
    return options;
}

QString freshStorePath()
{
    // The counter gives each call a new name, such as self-update-1.json then self-update-2.json,
    // so no test reads another's stored preferences.
    static int n = 0;
    return QDir::tempPath() + QStringLiteral("/self-update-%1.json").arg(++n);
}

} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT

private slots:
    void viewModelMirrorsTheEngineFromTheStart();
    void writesGoToTheEngineAndTheStore();
    void backgroundCheckAtLaunch_data();
    void backgroundCheckAtLaunch();
    void standaloneEngineCanNeverCheck();
    void aBuildWithAFeedUsesTheSelfUpdater();
    void downloadFailureIsLoggedThenShownOnTheNextTurn();
    void relaunchFlushesThePreferences();
    void relaunchStartsInTheStartFolderOfTheNewTree_data();
    void relaunchStartsInTheStartFolderOfTheNewTree();
};

void TestSelfUpdate::viewModelMirrorsTheEngineFromTheStart()
{
    SettingsStore settings(freshStorePath());
    ConfiguredUpdater engine;
    UpdaterViewModel model(engine, settings);
    QCOMPARE(model.canCheckForUpdates(), true);
    QCOMPARE(model.automaticallyChecksForUpdates(), true);
    QCOMPARE(model.automaticallyDownloadsUpdates(), false);
    QCOMPARE(model.updateCheckInterval(), std::optional<double>(3600));
    QCOMPARE(model.lastUpdateCheckDate(), engine.lastCheck);
    QCOMPARE(model.feedURL(), engine.feed);

    // A check in progress greys out the command; the model follows on the next turn.
    QSignalSpy changed(&model, &UpdaterViewModel::changed);
    // The fake engine has plain fields, so the change is announced by emitting propertiesChanged
    // by hand; the model's value only follows after that signal.
    engine.canCheck = false;
    emit engine.propertiesChanged();
    QTRY_COMPARE(model.canCheckForUpdates(), false);
    // Exactly one changed emission for the one property change.
    QCOMPARE(changed.count(), 1);
    // The call still reaches the engine while canCheck is false; the model does not refuse it.
    model.checkForUpdates();
    QCOMPARE(engine.userChecks, 1);
}

void TestSelfUpdate::writesGoToTheEngineAndTheStore()
{
    SettingsStore settings(freshStorePath());
    ConfiguredUpdater engine;
    UpdaterViewModel model(engine, settings);

    // A value written through the model lands in the engine and in the store; after flush a fresh
    // store reading the same file sees it.
    model.setUpdateCheckInterval(604800);
    QCOMPARE(model.updateCheckInterval(), std::optional<double>(604800));
    QCOMPARE(engine.interval, 604800.0);
    QVERIFY(settings.flush());
    QCOMPARE(SettingsStore(settings.filePath()).value(UpdaterKeys::checkInterval).toDouble(), 604800.0);

    // Engine and store change within the call, while the model's getter catches up only on a later
    // turn, hence QTRY.
    model.setAutomaticallyChecksForUpdates(false);
    QCOMPARE(engine.automaticChecks, false);
    QCOMPARE(settings.storedBool(UpdaterKeys::automaticChecks), std::optional<bool>(false));
    QTRY_COMPARE(model.automaticallyChecksForUpdates(), false);

    model.setAutomaticallyDownloadsUpdates(true);
    QCOMPARE(settings.storedBool(UpdaterKeys::automaticDownload), std::optional<bool>(true));
    QTRY_COMPARE(model.automaticallyDownloadsUpdates(), true);
}

void TestSelfUpdate::backgroundCheckAtLaunch_data()
{
    QTest::addColumn<QVariant>("checkAtStartup");
    QTest::addColumn<bool>("automaticChecks");
    QTest::addColumn<int>("checks");
    // No stored value means a launch check; only a stored false turns it off, and a string such as
    // "no" is not a boolean so it counts as on. The engine's own automatic-checks flag turns the
    // check off even with a stored true.
    QTest::newRow("empty store") << QVariant() << true << 1;
    QTest::newRow("startup check off") << QVariant(false) << true << 0;
    QTest::newRow("non-boolean counts as on") << QVariant(QStringLiteral("no")) << true << 1;
    QTest::newRow("automatic checks off") << QVariant(true) << false << 0;
}

void TestSelfUpdate::backgroundCheckAtLaunch()
{
    QFETCH(QVariant, checkAtStartup);
    QFETCH(bool, automaticChecks);
    QFETCH(int, checks);
    SettingsStore settings(freshStorePath());
    // An invalid QVariant marks the empty-store row, where the key is not written at all.
    if (checkAtStartup.isValid())
        settings.setValue(UpdaterKeys::checkAtStartup, checkAtStartup);
    auto engine = std::make_unique<ConfiguredUpdater>();
    engine->automaticChecks = automaticChecks;
    // The raw pointer is taken before the move so the count can be read from the engine the
    // controller now owns; it stays valid while the controller lives.
    FakeUpdater *seen = engine.get();
    SparkleController controller(std::move(engine), settings);
    // The launch check is counted right after construction, without running the event loop.
    QCOMPARE(seen->backgroundChecks, checks);
}

void TestSelfUpdate::standaloneEngineCanNeverCheck()
{
    SettingsStore settings(freshStorePath());
    SparkleController controller(settings); // this test build names no feed
    QVERIFY(qobject_cast<StandaloneUpdater *>(&controller.updaterController()));
    test::ScriptedUserPrompts prompts;
    // Options that name no feed give the same standalone engine as the settings-only constructor.
    SparkleController noFeed(settings, prompts, SelfUpdateOptions{});
    QVERIFY(qobject_cast<StandaloneUpdater *>(&noFeed.updaterController()));
    // A standalone engine reports that it cannot check, automatic checks on, downloads off and no
    // feed.
    QCOMPARE(controller.updaterViewModel().canCheckForUpdates(), false);
    QCOMPARE(controller.updaterViewModel().automaticallyChecksForUpdates(), true);
    QCOMPARE(controller.updaterViewModel().automaticallyDownloadsUpdates(), false);
    QCOMPARE(controller.updaterViewModel().feedURL(), std::nullopt);
}

void TestSelfUpdate::aBuildWithAFeedUsesTheSelfUpdater()
{
    // A newer signed build on the server; the first launch checks in the background at once.
    const eddsa::SigningKey key = eddsa::SigningKey::generate();
    test::TestHttpServer server;
    // The bytes are arbitrary: the answer below ends the cycle at the prompt, so only the
    // signature over them is checked.
    const QByteArray archive = "stands in for a Debian package";
    serveSignedRelease(server, key, "/tarnwick_0.2.0_amd64.deb", archive);
    QStringList log;
    setLogSink([&log](const QString &line) { log.append(line); });

    SettingsStore settings(freshStorePath());
    test::ScriptedUserPrompts prompts;
    prompts.answerAlert("Remind Me Later");
    test::ManualClock clock;
    const SelfUpdateOptions options = installedAt(QDir::tempPath() + "/usr/bin/tarnwick", server, key,
                                                  clock); // a system installation
    SparkleController controller(settings, prompts, options);

    QVERIFY(qobject_cast<SelfUpdater *>(&controller.updaterController()));
    UpdaterViewModel &model = controller.updaterViewModel();
    QCOMPARE(model.feedURL(), std::optional<QUrl>(options.feedURL));
    QCOMPARE(controller.updaterController().canCheckForUpdates(), false); // the launch check is running
    QTRY_VERIFY(controller.updaterController().canCheckForUpdates());     // the cycle is over
    // The model's copy lags the controller's and needs its own wait.
    QTRY_COMPARE(model.canCheckForUpdates(), true);
    setLogSink({});
    // The log holds exactly these three lines in this order; any other line from the cycle fails
    // the comparison.
    QCOMPARE(log, (QStringList{"Appcast loaded successfully with 1 items", "Found valid update: 0.2.0",
                               "Update cycle finished successfully"}));
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked().constFirst().title, "A new version of Tarnwick is available!");
    QVERIFY(model.lastUpdateCheckDate().has_value());
}

void TestSelfUpdate::downloadFailureIsLoggedThenShownOnTheNextTurn()
{
    SettingsStore settings(freshStorePath());
    test::ScriptedUserPrompts prompts;
    // The delegate is driven directly, with no engine behind it.
    LoggingUpdaterDelegate delegate(settings, prompts);
    QStringList log;
    setLogSink([&log](const QString &line) { log.append(line); });
    delegate.didFindValidUpdate(
        UpdateOffer{"12", "1.2", QUrl("https://example.com/a.tar.gz"), 10, "sig", {}});
    // The failure passes an empty offer: only the message reaches the log and the alert.
    delegate.didFailToDownloadUpdate(UpdateOffer{}, "Connection closed");
    QVERIFY(prompts.asked().isEmpty()); // not inside the updater's call
    // The alert arrives on a later turn, hence QTRY.
    QTRY_COMPARE(prompts.asked().size(), 1);
    setLogSink({});
    QCOMPARE(log, (QStringList{"Found valid update: 1.2", "Failed to download update: Connection closed"}));
    const auto &alert = prompts.asked().constFirst();
    QCOMPARE(alert.title, "Update Download Failed");
    QCOMPARE(alert.message, "Failed to download the update: Connection closed");
    QCOMPARE(alert.buttons, QStringList{"OK"});
    QCOMPARE(alert.alertRequest.style, AlertStyle::Warning);
}

void TestSelfUpdate::relaunchFlushesThePreferences()
{
    SettingsStore settings(freshStorePath());
    test::ScriptedUserPrompts prompts;
    LoggingUpdaterDelegate delegate(settings, prompts);
    settings.setValue(UpdaterKeys::checkAtStartup, false);
    QVERIFY(!QFile::exists(settings.filePath())); // written on the next turn, not yet
    // The pending value is written within this call: the check that follows runs without letting
    // the event loop turn.
    delegate.willRelaunchApplication();
    QCOMPARE(SettingsStore(settings.filePath()).storedBool(UpdaterKeys::checkAtStartup),
             std::optional<bool>(false));
}

void TestSelfUpdate::relaunchStartsInTheStartFolderOfTheNewTree_data()
{
    QTest::addColumn<bool>("startable");
    QTest::newRow("the new program starts") << true;
    // It is installed but cannot be started: this one keeps running and says so.
    QTest::newRow("the new program cannot start") << false;
}

void TestSelfUpdate::relaunchStartsInTheStartFolderOfTheNewTree()
{
    QFETCH(bool, startable);
    // Started from inside its own portable installation (cd bin; ./tarnwick): the update
    // replaces that folder, and the relaunched program must not find itself in a deleted one.
    QTemporaryDir dir;
    // Two portable trees: root is the installed 0.1.0 the test runs from, release is the 0.2.0
    // tree that is packed and served.
    const QString root = dir.filePath("apps/Tarnwick");
    const QString release = dir.filePath("release/tarnwick-0.2.0-Linux-x86_64");
    const QString seen = dir.filePath("relaunched-in.txt");
    QVERIFY(test::makePortableInstallation(root, "0.1.0"));
    QVERIFY(test::makePortableInstallation(release, "0.2.0"));
    // The new program notes its working folder, physically resolved ("" when it was deleted).
    const QByteArray note = seen.toUtf8();
    // The script writes to a .part file and renames it, so the test never reads a half-written
    // note; with an interpreter that does not exist it never runs and no note appears.
    QVERIFY(test::writeTextFile(
        release + "/bin/tarnwick",
        (startable ? QByteArray("#!/bin/sh\n") : QByteArray("#!/no/such/interpreter\n")) +
            "(pwd -P 2>/dev/null || true) > '" + note + ".part'\nmv '" + note + ".part' '" + note + "'\n",
        true));
    // The archive's only top-level entry is the versioned release folder.
    QVERIFY(test::makeTarArchive(dir.filePath("release.tar.gz"), dir.filePath("release"),
                                 {"tarnwick-0.2.0-Linux-x86_64"}));
    QFile archiveFile(dir.filePath("release.tar.gz"));
    QVERIFY(archiveFile.open(QIODevice::ReadOnly));
    const QByteArray archive = archiveFile.readAll();

    const eddsa::SigningKey key = eddsa::SigningKey::generate();
    test::TestHttpServer server;
    serveSignedRelease(server, key, "/tarnwick-0.2.0-Linux-x86_64.tar.gz", archive);

    const QString startedIn = QDir::currentPath();
    // Moving into the installation's bin is the case under test; the guard restores the working
    // folder whatever happens.
    QVERIFY(QDir::setCurrent(root + "/bin"));
    const auto restore = qScopeGuard([&startedIn] { QDir::setCurrent(startedIn); });
    SettingsStore settings(freshStorePath());
    // Startup check off so only the explicit check below runs.
    settings.setValue(UpdaterKeys::checkAtStartup, false);
    test::ScriptedUserPrompts prompts;
    // Answers are used in order: the first alert installs, the second relaunches.
    prompts.answerAlert("Install Update");
    prompts.answerAlert("Relaunch");
    test::ManualClock clock;
    // No relaunch given: the program's own.
    SparkleController controller(settings, prompts, installedAt(root + "/bin/tarnwick", server, key, clock));
    controller.updaterController().checkForUpdates();

    if (!startable) {
        // Three prompts: the offer, the relaunch question, then the failure notice; the 20-second
        // limit covers download, unpacking and the failed start.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.asked().size(), 3, 20000);
        QCOMPARE(prompts.asked().at(2).title, QStringLiteral("Could not relaunch Tarnwick"));
        // Not blocking, so this program carries on running after the notice.
        QVERIFY(!prompts.asked().at(2).blocking);
        QVERIFY(QFileInfo(root + "/bin/tarnwick").isExecutable()); // installed all the same
        QVERIFY(!QFile::exists(seen));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(seen), 20000);
    QFile result(seen);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // The new program started in the bin folder of the new tree at the same path; the canonical
    // path matches the physical resolution done by pwd -P.
    QCOMPARE(QString::fromUtf8(result.readAll().trimmed()), QFileInfo(root + "/bin").canonicalFilePath());
    // Only the two answered prompts appeared, so no failure notice followed the relaunch.
    QCOMPARE(prompts.asked().size(), 2);
}

TW_TEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_SelfUpdate.moc"
