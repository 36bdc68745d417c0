/*
 * Starts the whole application against a settings file on disk and checks what launch and shutdown
 * leave behind. The first test seeds one preference, captures log lines through a sink, lets the
 * event loop run until a timer closes the main window, then rereads the file: the defaults must
 * have been written, the seeded value kept, and the launch message must come before the cleanup
 * message. The second test points resource lookup at an empty folder so the key check finishes at
 * once, and records the key status at the window's first paint with an application-wide event
 * filter.
 */
#include "app/TarnwickApp.h"
#include "model/AppcastGeneratorViewModel.h"
#include "model/Updater.h"
#include "platform/Log.h"
#include "platform/ResourceFolder.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

using namespace tw;

class TestAppStartup : public QObject
{
    Q_OBJECT

private slots:
    void launchRegistersPreferencesAndQuitsWithTheMainWindow();
    void programChecksWaitForTheFirstPaint();
};

void TestAppStartup::launchRegistersPreferencesAndQuitsWithTheMainWindow()
{
    // The seeding store is scoped so it is gone before the app opens the same path; the reread
    // further down expects this value back untouched.
    const QString path = QDir::tempPath() + QStringLiteral("/startup.json");
    {
        SettingsStore seeded(path);
        seeded.setValue(UpdaterKeys::showReleaseNotes, QStringLiteral("kept as it is"));
    }
    QStringList logged;
    // The lambda captures the list by reference, so the sink must be cleared before the list is
    // destroyed, which happens below.
    setLogSink([&logged](const QString &line) { logged << line; });

    int exitCode = -1;
    {
        TarnwickApp app(std::make_unique<SettingsStore>(path));
        QVERIFY(app.mainWindow().isVisible());
        QCOMPARE(app.mainWindow().objectName(), QStringLiteral("mainWindow"));
        QVERIFY(!app.mainWindow().windowIcon().pixmap(64, 64).isNull());
        QVERIFY(!logged.contains(QStringLiteral("Tarnwick launched successfully"))); // after the loop starts

        // Closing the main window is what lets exec return; the delay lets the loop start, and log
        // its launch message, first.
        QTimer::singleShot(100, &app.mainWindow(), [&app] { app.mainWindow().close(); });
        exitCode = QApplication::exec();
        // The preferences were flushed on the way out: a second reader sees them.
        const SettingsStore reread(path);
        // Only showReleaseNotes was seeded, so these three booleans are the defaults the app
        // wrote: checks on, startup check on, automatic download off.
        QCOMPARE(reread.storedBool(UpdaterKeys::automaticChecks), std::optional<bool>(true));
        QCOMPARE(reread.storedBool(UpdaterKeys::checkAtStartup), std::optional<bool>(true));
        QCOMPARE(reread.value(UpdaterKeys::showReleaseNotes), QVariant(QStringLiteral("kept as it is")));
        QCOMPARE(reread.storedBool(UpdaterKeys::automaticDownload), std::optional<bool>(false));
    }
    setLogSink({});
    QCOMPARE(exitCode, 0);
    // indexOf returns -1 for a missing line, so the two checks below require both messages and
    // their order.
    const qsizetype launched = logged.indexOf(QStringLiteral("Tarnwick launched successfully"));
    const qsizetype terminating = logged.indexOf(QStringLiteral("App will terminate - performing cleanup"));
    QVERIFY(launched >= 0);
    QVERIFY(terminating > launched);
}

// Records the key status the model held when the main window first painted.
class FirstPaintProbe final : public QObject
{
public:
    // Holds references only, so the window and the model must outlive the probe.
    FirstPaintProbe(QWidget &window, const AppcastGeneratorViewModel &model)
        : m_window(window), m_model(model)
    {
    }

    std::optional<QString> statusAtFirstPaint;

protected:
    // Returns false so every event still reaches its target. Only the first paint of any widget
    // inside the main window records the status; later paints are skipped because the optional is
    // already set.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!statusAtFirstPaint && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == &m_window)
            statusAtFirstPaint = m_model.keys().keyVerificationStatus();
        return false;
    }

private:
    QWidget &m_window;
    const AppcastGeneratorViewModel &m_model;
};

void TestAppStartup::programChecksWaitForTheFirstPaint()
{
    // Without Sparkle tools anywhere the key check answers at once, which shows when it ran.
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
    // The guard clears the override whenever the function returns, failed checks included, so
    // later tests see the real resource folder.
    const auto restore = qScopeGuard([] { ResourceFolder::setOverride(std::nullopt); });
    TarnwickApp app(std::make_unique<SettingsStore>(QDir::tempPath() + QStringLiteral("/checks.json")));
    const AppcastGeneratorViewModel &model = app.viewModel();
    QVERIFY(!model.tools().sparkleToolsFound());
    // Empty right after construction: the key check has not run inside the constructor.
    QCOMPARE(model.keys().keyVerificationStatus(), QString());

    FirstPaintProbe probe(app.mainWindow(), model);
    // Installed on the application rather than on the window so that paints of child widgets are
    // seen too.
    qApp->installEventFilter(&probe);
    // QTRY_COMPARE spins the event loop until the check reports, which also gives the window its
    // chance to paint.
    QTRY_COMPARE(model.keys().keyVerificationStatus(), QStringLiteral("No Sparkle tools found"));
    qApp->removeEventFilter(&probe);
    // An empty status at the first paint proves the window painted before the key check ran.
    QCOMPARE(probe.statusAtFirstPaint, std::optional<QString>(QString()));
}

TW_TEST_WIDGETS_MAIN(TestAppStartup)
#include "tst_AppStartup.moc"
