#include "app/TarnwickApp.h"
#include "model/Updater.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

using namespace tw;

class TestAppStartup : public QObject
{
    Q_OBJECT

private slots:
    void launchRegistersPreferencesAndQuitsWithTheMainWindow();
};

void TestAppStartup::launchRegistersPreferencesAndQuitsWithTheMainWindow()
{
    const QString path = QDir::tempPath() + QStringLiteral("/startup.json");
    {
        SettingsStore seeded(path);
        seeded.setValue(UpdaterKeys::showReleaseNotes, QStringLiteral("kept as it is"));
    }
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });

    int exitCode = -1;
    {
        TarnwickApp app(std::make_unique<SettingsStore>(path));
        QVERIFY(app.mainWindow().isVisible());
        QCOMPARE(app.mainWindow().objectName(), QStringLiteral("mainWindow"));
        QVERIFY(!logged.contains(QStringLiteral("Tarnwick launched successfully"))); // after the loop starts

        QTimer::singleShot(100, &app.mainWindow(), [&app] { app.mainWindow().close(); });
        exitCode = QApplication::exec();
        // The preferences were flushed on the way out: a second reader sees them.
        const SettingsStore reread(path);
        QCOMPARE(reread.storedBool(UpdaterKeys::automaticChecks), std::optional<bool>(true));
        QCOMPARE(reread.storedBool(UpdaterKeys::checkAtStartup), std::optional<bool>(true));
        QCOMPARE(reread.value(UpdaterKeys::showReleaseNotes), QVariant(QStringLiteral("kept as it is")));
        QCOMPARE(reread.storedBool(UpdaterKeys::automaticDownload), std::optional<bool>(false));
    }
    setLogSink({});
    QCOMPARE(exitCode, 0);
    const qsizetype launched = logged.indexOf(QStringLiteral("Tarnwick launched successfully"));
    const qsizetype terminating = logged.indexOf(QStringLiteral("App will terminate - performing cleanup"));
    QVERIFY(launched >= 0);
    QVERIFY(terminating > launched);
}

TW_TEST_WIDGETS_MAIN(TestAppStartup)
#include "tst_AppStartup.moc"
