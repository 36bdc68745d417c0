#include "app/SparkleController.h"
#include "model/StandaloneUpdater.h"
#include "model/UpdaterViewModel.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tw;

namespace {

// An engine whose state the test sets, counting the checks it is asked for.
class FakeUpdater final : public Updater
{
public:
    bool canCheck = true;
    bool automaticChecks = true;
    bool automaticDownloads = false;
    double interval = 3600;
    std::optional<QDateTime> lastCheck = QDateTime(QDate(2026, 1, 2), QTime(3, 4), QTimeZone::utc());
    std::optional<QUrl> feed = QUrl(QStringLiteral("https://updates.example.com/appcast.xml"));
    int backgroundChecks = 0;
    int userChecks = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        automaticChecks = enabled;
        emit propertiesChanged();
    }
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override
    {
        automaticDownloads = enabled;
        emit propertiesChanged();
    }
    double updateCheckInterval() const override { return interval; }
    void setUpdateCheckInterval(double seconds) override { interval = seconds; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    std::optional<QUrl> feedURL() const override { return feed; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
};

QString freshStorePath()
{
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
};

void TestSelfUpdate::viewModelMirrorsTheEngineFromTheStart()
{
    SettingsStore settings(freshStorePath());
    FakeUpdater engine;
    UpdaterViewModel model(engine, settings);
    QCOMPARE(model.canCheckForUpdates(), true);
    QCOMPARE(model.automaticallyChecksForUpdates(), true);
    QCOMPARE(model.automaticallyDownloadsUpdates(), false);
    QCOMPARE(model.updateCheckInterval(), std::optional<double>(3600));
    QCOMPARE(model.lastUpdateCheckDate(), engine.lastCheck);
    QCOMPARE(model.feedURL(), engine.feed);

    // A check in progress greys out the command; the model follows on the next turn.
    QSignalSpy changed(&model, &UpdaterViewModel::changed);
    engine.canCheck = false;
    emit engine.propertiesChanged();
    QTRY_COMPARE(model.canCheckForUpdates(), false);
    QCOMPARE(changed.count(), 1);
    model.checkForUpdates();
    QCOMPARE(engine.userChecks, 1);
}

void TestSelfUpdate::writesGoToTheEngineAndTheStore()
{
    SettingsStore settings(freshStorePath());
    FakeUpdater engine;
    UpdaterViewModel model(engine, settings);

    model.setUpdateCheckInterval(604800);
    QCOMPARE(model.updateCheckInterval(), std::optional<double>(604800));
    QCOMPARE(engine.interval, 604800.0);
    QVERIFY(settings.flush());
    QCOMPARE(SettingsStore(settings.filePath()).value(UpdaterKeys::checkInterval).toDouble(), 604800.0);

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
    if (checkAtStartup.isValid())
        settings.setValue(UpdaterKeys::checkAtStartup, checkAtStartup);
    auto engine = std::make_unique<FakeUpdater>();
    engine->automaticChecks = automaticChecks;
    FakeUpdater *seen = engine.get();
    SparkleController controller(std::move(engine), settings);
    QCOMPARE(seen->backgroundChecks, checks);
}

void TestSelfUpdate::standaloneEngineCanNeverCheck()
{
    SettingsStore settings(freshStorePath());
    SparkleController controller(settings);
    QCOMPARE(controller.updaterViewModel().canCheckForUpdates(), false);
    QCOMPARE(controller.updaterViewModel().automaticallyChecksForUpdates(), true);
    QCOMPARE(controller.updaterViewModel().automaticallyDownloadsUpdates(), false);
    QCOMPARE(controller.updaterViewModel().feedURL(), std::nullopt);
}

TW_TEST_GUILESS_MAIN(TestSelfUpdate)
#include "tst_SelfUpdate.moc"
