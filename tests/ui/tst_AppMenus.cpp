/*
 * Drives the whole application's menu commands through Qt Test. Each test builds a fresh
 * TarnwickApp whose dialogs are scripted and whose desktop records opened URLs, then triggers
 * commands by object name or by keyboard shortcut in whichever window is active. Effects are read
 * back as counts of prompts asked, URLs opened, or window visibility. Tests that end the program
 * start QApplication::exec and send the closing keystroke from a zero-delay timer, so the key
 * arrives only once the event loop runs and the exit code can be compared.
 */
#include "WindowFixture.h"
#include "app/AppMenus.h"
#include "app/TarnwickApp.h"
#include "support/FakeUpdater.h"
#include "ui/ContentView.h"
#include "ui/settings/SettingsView.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

using namespace tw;
using namespace tw::test;
using Kind = ScriptedUserPrompts::Asked::Kind;

namespace {

// The whole application over scripted dialogs and a recording desktop.
struct AppFixture
{
    // Non-owning views of the scripted prompts and recording desktop; the app owns both after
    // construction, so these stay valid only while app is alive.
    ScriptedUserPrompts *prompts = nullptr;
    RecordingDesktop *desktop = nullptr;
    std::unique_ptr<TarnwickApp> app;

    // Builds the app over a settings file in the temp directory whose name carries a running
    // counter, so each fixture in one run reads and writes its own JSON file; a window that never
    // shows only warns, leaving the test's own checks to fail.
    AppFixture()
    {
        static int n = 0;
        auto scripted = std::make_unique<ScriptedUserPrompts>();
        auto recording = std::make_unique<RecordingDesktop>();
        // The raw pointers must be taken before the unique_ptrs are moved into the app, since
        // after the move the locals are empty.
        prompts = scripted.get();
        desktop = recording.get();
        app = std::make_unique<TarnwickApp>(
            std::make_unique<SettingsStore>(QDir::tempPath() + QStringLiteral("/menus-%1.json").arg(++n)),
            std::move(scripted), std::move(recording));
        if (!QTest::qWaitForWindowExposed(&app->mainWindow()))
            qWarning("the main window was never shown");
    }

    // Looks up a menu command by its object name, turning the Latin-1 literal into a QString.
    QAction *action(const char *name) const { return app->menus().action(QString::fromLatin1(name)); }

    // Counts only the open-panel entries among everything the scripted prompts were asked, so each
    // select-file trigger can be checked to add exactly one.
    int openPanelsAsked() const
    {
        return int(
            std::count_if(prompts->asked().cbegin(), prompts->asked().cend(),
                          [](const ScriptedUserPrompts::Asked &a) { return a.kind == Kind::OpenPanel; }));
    }
};

// Asks for the window to become active and waits until it is; returning false lets QVERIFY fail
// the test instead of sending keys to the wrong window.
bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class tst_AppMenus : public QObject
{
    Q_OBJECT

private slots:
    void commandTitlesAndShortcuts_data();
    void commandTitlesAndShortcuts();
    void selectZipFileFromAnyWindow();
    void toggleSidebar();
    void helpPagesAndAboutPanel();
    void settingsFromMenuAndGearIsOneWindowOnTheSameModel();
    void checkForUpdatesFollowsTheSelfUpdateModel();
    void closeWindow();
    void quitFromAnyWindow();
};

// One row per command: object name, exact menu title and shortcut, where an empty QKeySequence
// means no shortcut; the settings title uses a single ellipsis character while the others use
// three dots.
void tst_AppMenus::commandTitlesAndShortcuts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("about") << "aboutAction"
                           << "About Tarnwick" << QKeySequence();
    QTest::newRow("check") << "checkForUpdatesAction"
                           << "Check for Updates..." << QKeySequence();
    QTest::newRow("settings") << "settingsMenuAction"
                              << "Settings\u2026" << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    QTest::newRow("select") << "selectZipFileAction"
                            << "Select ZIP file..." << QKeySequence(Qt::CTRL | Qt::Key_O);
    QTest::newRow("quit") << "quitAction"
                          << "Quit" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("close") << "closeWindowAction"
                           << "Close Window" << QKeySequence(Qt::CTRL | Qt::Key_W);
    QTest::newRow("sidebar") << "toggleSidebarMenuAction"
                             << "Toggle Sidebar" << QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S);
    QTest::newRow("manual") << "manualAction"
                            << "Tarnwick Manual" << QKeySequence();
    QTest::newRow("issue") << "reportIssueAction"
                           << "Report an Issue" << QKeySequence();
}

// QTEST compares against the column of the same name in the current data row, and each row gets
// its own fixture.
void tst_AppMenus::commandTitlesAndShortcuts()
{
    QFETCH(QString, name);
    AppFixture f;
    QAction *action = f.app->menus().action(name);
    QVERIFY(action);
    QTEST(action->text(), "title");
    QTEST(action->shortcut(), "shortcut");
}

void tst_AppMenus::selectZipFileFromAnyWindow()
{
    AppFixture f;
    // From the settings window, by its shortcut: the main window still asks for the file.
    SettingsView &settings = f.app->openSettings();
    QVERIFY(activate(&settings));
    QTest::keyClick(&settings, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.openPanelsAsked(), 1);
    // From the menu, with the main window active.
    QVERIFY(activate(&f.app->mainWindow()));
    f.action("selectZipFileAction")->trigger();
    QCOMPARE(f.openPanelsAsked(), 2);
    // And while a file is being taken in: the panel is still offered.
    f.app->viewModel().status().setIsProcessing(true);
    f.action("selectZipFileAction")->trigger();
    QCOMPARE(f.openPanelsAsked(), 3);
}

void tst_AppMenus::toggleSidebar()
{
    AppFixture f;
    ContentView &content = f.app->mainWindow().contentView();
    QVERIFY(content.isSidebarVisible());
    // The menu action hides the sidebar, then Ctrl+Meta+S on the active main window shows it
    // again, so both paths flip one state.
    f.action("toggleSidebarMenuAction")->trigger();
    QVERIFY(!content.isSidebarVisible());
    QVERIFY(activate(&f.app->mainWindow()));
    QTest::keyClick(&f.app->mainWindow(), Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
    QVERIFY(content.isSidebarVisible());
}

void tst_AppMenus::helpPagesAndAboutPanel()
{
    AppFixture f;
    f.action("manualAction")->trigger();
    f.action("reportIssueAction")->trigger();
    // The recording desktop keeps URLs in opening order, so the list must be the manual page then
    // the contact page.
    QCOMPARE(f.desktop->openedUrls, (QList<QUrl>{AppMenus::manualPage(), AppMenus::contactPage()}));
    QCOMPARE(AppMenus::manualPage().host(), QStringLiteral("example.com"));

    f.action("aboutAction")->trigger();
    QMessageBox *about = f.app->menus().aboutPanel();
    QVERIFY(about);
    // Polled, since the panel may appear through the event loop rather than at once after trigger.
    QTRY_VERIFY(about->isVisible());
    QCOMPARE(about->text(), QStringLiteral("Tarnwick"));
    const ApplicationVersion version = TarnwickApp::version();
    // Both optional version strings must be present before the text, short version then bundle
    // version in parentheses, can be compared.
    QVERIFY(version.shortVersion && version.bundleVersion);
    QCOMPARE(about->informativeText(),
             QStringLiteral("Version %1 (%2)").arg(*version.shortVersion, *version.bundleVersion));
    // Asked again, the one panel comes forward.
    f.action("aboutAction")->trigger();
    QCOMPARE(f.app->menus().aboutPanel(), about);
}

void tst_AppMenus::settingsFromMenuAndGearIsOneWindowOnTheSameModel()
{
    AppFixture f;
    // No settings window exists until one is asked for.
    QVERIFY(!f.app->settingsWindow());
    f.action("settingsMenuAction")->trigger();
    SettingsView *settings = f.app->settingsWindow();
    QVERIFY(settings);
    QVERIFY(settings->isVisible());
    // Closing only hides it, since the gear later brings back the same pointer.
    settings->close();
    auto *gear = f.app->mainWindow().findChild<QAction *>(QStringLiteral("settingsAction"));
    QVERIFY(gear->isEnabled());
    gear->trigger();
    QCOMPARE(f.app->settingsWindow(), settings);
    QVERIFY(settings->isVisible());

    // One model behind both windows.
    f.app->viewModel().tools().setSparkleToolsFound(false);
    QCOMPARE(settings->findChild<QLabel *>(QStringLiteral("toolsStatusLabel"))->text(),
             QStringLiteral("Tools Not Found"));
    f.app->viewModel().tools().setSparkleToolsFound(true);
    QCOMPARE(settings->findChild<QLabel *>(QStringLiteral("toolsStatusLabel"))->text(),
             QStringLiteral("Tools Found"));
    QCOMPARE(f.app->mainWindow().findChild<QLabel *>(QStringLiteral("sparkleStatusLabel"))->text(),
             QStringLiteral("Sparkle Found"));
}

void tst_AppMenus::checkForUpdatesFollowsTheSelfUpdateModel()
{
    // Builds the menus directly over a window fixture and a fake updater, so the check command's
    // enabled state can be driven by the engine's canCheck flag.
    WindowFixture f;
    FakeUpdater engine;
    UpdaterViewModel updates(engine, f.models.settings);
    AppMenus menus(*f.window, updates, f.models.desktop, {}, {});
    QAction *check = menus.action(QStringLiteral("checkForUpdatesAction"));
    QVERIFY(!check->isEnabled());
    engine.setCanCheck(true);
    // The enabled state follows canCheck through signals, so both directions are polled.
    QTRY_VERIFY(check->isEnabled());
    check->trigger();
    QCOMPARE(engine.userChecks, 1);
    // A check under way greys the command out until it ends.
    engine.setCanCheck(false);
    QTRY_VERIFY(!check->isEnabled());
}

void tst_AppMenus::closeWindow()
{
    AppFixture f;
    SettingsView &settings = f.app->openSettings();
    QVERIFY(activate(&settings));
    f.action("closeWindowAction")->trigger();
    QVERIFY(!settings.isVisible());
    QVERIFY(f.app->mainWindow().isVisible());

    // No active window: nothing closes.
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    f.action("closeWindowAction")->trigger();
    QVERIFY(f.app->mainWindow().isVisible());

    // Closing the main window with the shortcut ends the program.
    QVERIFY(activate(&f.app->mainWindow()));
    // The keystroke is queued on a zero-delay timer so it is delivered from inside exec; exec
    // returning 0 shows Ctrl+W on the main window ended the event loop.
    QTimer::singleShot(0, &f.app->mainWindow(),
                       [&f] { QTest::keyClick(&f.app->mainWindow(), Qt::Key_W, Qt::ControlModifier); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!f.app->mainWindow().isVisible());
}

void tst_AppMenus::quitFromAnyWindow()
{
    AppFixture f;
    SettingsView &settings = f.app->openSettings();
    QVERIFY(activate(&settings));
    // QuitRole lets the platform place the action in its own application menu.
    QCOMPARE(f.action("quitAction")->menuRole(), QAction::QuitRole);
    // Ctrl+Q in the settings window ends the program through the main window's close.
    QTimer::singleShot(0, &settings,
                       [&settings] { QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier); });
    // exec returns only once the program quits, and the hidden main window afterwards shows the
    // quit went through its close.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!f.app->mainWindow().isVisible());
}

TW_TEST_WIDGETS_MAIN(tst_AppMenus)
#include "tst_AppMenus.moc"
