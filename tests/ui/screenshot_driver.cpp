// Drives the real application object (real model, tools, dialogs and main window) through its
// main states by pressing its buttons, and writes one PNG of the main window per state.
//   screenshot_driver OUTDIR APP_BUNDLE [--dark]
// With --dark the pictures are taken in a dark palette and named dark-*.png.
// Run by scripts/screenshots.sh under Xvfb with a private home and keyring.

#include "DarkPalette.h"
#include "app/AppMenus.h"
#include "app/TarnwickApp.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/SettingsStore.h"
#include "ui/BlueButton.h"
#include "ui/ContentView.h"
#include "ui/FileDropZone.h"
#include "ui/MainTab.h"
#include "ui/MainWindow.h"
#include "ui/settings/SettingsView.h"
#include "ui/urls/ApplicationsURLTabView.h"
#include "ui/urls/EditURLPresetPopover.h"
#include "ui/urls/URLPresetRow.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

// Counts every picture that could not be written, every timeout, every missing button, dialog
// button or window, and every empty URL tab across the whole run. Steps do not stop when one
// fails; main turns a non-zero count into exit code 1 at the end.
int failures = 0;

// `settle`: let spinners and layouts run for a moment; without it only pending layouts are done,
// for states that last a moment only.
void shoot(tw::MainWindow &window, const QString &folder, const QString &name, bool settle = true)
{
    // The 250 ms wait runs the event loop, so spinners, animations and queued work move on. The
    // other branch only delivers posted LayoutRequest events, so a state that lasts a moment, such
    // as key generation, is still on screen when it is grabbed.
    if (settle)
        QTest::qWait(250);
    else
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // For example, folder "/tmp/shots" and name "dark-3-generation-report" give
    // "/tmp/shots/dark-3-generation-report.png".
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // grab() renders the widget itself rather than reading the screen, so separate popups and
    // windows over it are left out; shootScreen is used where they matter.
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    // Each written path goes to stdout, one per line, while every error goes to stderr.
    std::printf("%s\n", qPrintable(path));
}

// qWaitFor keeps processing events while it polls, so work driven by the event loop can finish;
// the default limit is 60 s. On a timeout the caller still goes on and takes its picture of
// whatever state was reached.
bool waitFor(const std::function<bool()> &condition, const char *what, int timeoutMs = 60000)
{
    if (QTest::qWaitFor(condition, timeoutMs))
        return true;
    std::fprintf(stderr, "timed out waiting for %s\n", what);
    ++failures;
    return false;
}

void press(tw::MainWindow &window, const char *name)
{
    auto *button = window.findChild<QAbstractButton *>(QString::fromLatin1(name));
    // A disabled button is counted as a failure like a missing one, since click() does nothing on
    // a disabled button.
    if (!button || !button->isEnabled()) {
        std::fprintf(stderr, "button %s missing or disabled\n", name);
        ++failures;
        return;
    }
    // click() emits its signals synchronously, so a slot that opens a modal dialog keeps this call
    // from returning until the dialog closes; whenDialogShows must therefore be armed before the
    // press.
    button->click();
}

void drop(tw::MainWindow &window, const QString &path)
{
    // The drag-enter is sent before the drop, both at the zone's centre, so the zone sees the same
    // order of events as a real drag.
    auto *zone = window.findChild<tw::FileDropZone *>(QStringLiteral("fileDropZone"));
    // The mime data can live on the stack because sendEvent delivers both events synchronously,
    // before the function returns.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &dropEvent);
}

// Nothing is counted as a failure here; the step only scrolls.
void showStatusPanel(tw::MainWindow &window)
{
    auto *status = window.findChild<QWidget *>(QStringLiteral("generatorStatus"));
    auto *tab = window.findChild<QWidget *>(QStringLiteral("generateTab"));
    // The tab sits two levels below its QScrollArea (viewport, then scroll area), hence
    // parentWidget() twice. If the cast fails, nothing scrolls. The 40 px vertical margin leaves
    // room above and below the panel.
    if (auto *scroll = qobject_cast<QScrollArea *>(tab->parentWidget()->parentWidget()))
        scroll->ensureWidgetVisible(status, 0, 40);
}

// Writes a picture of `widget` (a top-level window) alone.
void shootWidget(QWidget &widget, const QString &folder, const QString &name)
{
    // Unlike shoot, this always waits 250 ms, because the settings and About windows are separate
    // top-level windows that need time to paint.
    QTest::qWait(250);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Writes what the screen shows over `window`, popups included.
void shootScreen(QWidget &window, const QString &folder, const QString &name)
{
    QTest::qWait(250);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // frameGeometry includes the window frame, and grabWindow(0, …) copies that rectangle from the
    // whole screen, so popovers drawn over the window are in the picture.
    const QRect area = window.frameGeometry();
    const QPixmap picture = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // A null pixmap from the screen grab counts as a failure, just like a failed save.
    if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Once a modal dialog is up (the button press that opens it does not return until it closes):
// a picture of the screen over it, then `answer` does what the user would.
void whenDialogShows(const QString &folder, const QString &name, std::function<void(QWidget &)> answer)
{
    // The timer has no parent and deletes itself through deleteLater once it finds a dialog.
    // Because a modal dialog runs its own event loop, the timer keeps firing while the press that
    // opened the dialog is still blocked.
    auto *poll = new QTimer;
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder, name, answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible())
            return;
        // The timer is stopped before the picture is taken, because shootScreen's qWait runs the
        // event loop and another timeout could otherwise shoot and answer the same dialog again.
        poll->stop();
        poll->deleteLater();
        shootScreen(*dialog, folder, name);
        // answer runs inside the dialog's event loop; once it closes the dialog, the blocked press
        // returns.
        answer(*dialog);
    });
    poll->start();
}

// Clicks the dialog's button with this text.
void clickButton(QWidget &dialog, const QString &text)
{
    // The text must match exactly, including any mnemonic ampersand, and only the first matching
    // button is clicked.
    for (auto *button : dialog.findChildren<QAbstractButton *>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    std::fprintf(stderr, "no button %s\n", qPrintable(text));
    ++failures;
}

// The settings window, tab by tab, and the Applications URL tab with its rows and edit popover.
void shootSettingsAndUrls(tw::TarnwickApp &tarnwick, const QString &out, const QString &prefix)
{
    tw::MainWindow &window = tarnwick.mainWindow();
    tw::AppcastGeneratorViewModel &model = tarnwick.viewModel();
    // The two presets are added only when fewer than three exist, so a rerun over the same
    // settings file does not pile up copies. The second preset has only a release-notes link.
    if (model.form().savedURLPresets().size() < 3) {
        model.addURLPreset(QStringLiteral("Notion"), QStringLiteral("https://downloads.example.com/notion/"),
                           QString());
        model.addURLPreset(QString(), QString(),
                           QStringLiteral("https://example.com/all-release-notes.html"));
    }
    window.contentView().setSidebarVisible(true);
    window.contentView().setSelectedTab(tw::MainTab::applicationsURL);
    shoot(window, out, prefix + QStringLiteral("8-url-tab"));
    auto *tab = window.findChild<tw::ApplicationsURLTabView *>(QStringLiteral("applicationsURLTabView"));
    // An empty or missing URL tab is counted as a failure, and picture 9 is then skipped.
    if (tab && !tab->rows().isEmpty()) {
        tab->rows().constFirst()->showEditPopover();
        shootScreen(window, out, prefix + QStringLiteral("9-url-tab-edit-popover"));
        // The popover is closed so it does not cover later pictures.
        if (auto *popover = tab->rows().constFirst()->editPopover())
            popover->close();
    } else {
        std::fprintf(stderr, "the URL tab shows no rows\n");
        ++failures;
    }
    // The main window goes back to the generate tab before the settings window opens over it.
    window.contentView().setSelectedTab(tw::MainTab::generateAppcast);

    tw::SettingsView &settings = tarnwick.openSettings();
    settings.move(0, 0);
    if (!QTest::qWaitForWindowExposed(&settings)) {
        std::fprintf(stderr, "the settings window was never shown\n");
        ++failures;
        return;
    }
    // Each tab gets its own numbered picture, 10 to 13, in the order listed.
    const QList<std::pair<tw::SettingsView::Tab, QString>> tabs = {
        {tw::SettingsView::Tab::general, QStringLiteral("10-settings-general")},
        {tw::SettingsView::Tab::updates, QStringLiteral("11-settings-updates")},
        {tw::SettingsView::Tab::sparkle, QStringLiteral("12-settings-sparkle")},
        {tw::SettingsView::Tab::about, QStringLiteral("13-settings-about")},
    };
    for (const auto &[which, name] : tabs) {
        settings.setCurrentTab(which);
        shootWidget(settings, out, prefix + name);
    }
    // The licence step is optional: if the button is absent it is skipped, and no failure is
    // counted.
    if (auto *licence = settings.findChild<QAbstractButton *>(QStringLiteral("sparkleLicenseButton"))) {
        licence->click();
        shootScreen(settings, out, prefix + QStringLiteral("14-settings-about-licence"));
        if (auto *popover = settings.findChild<QWidget *>(QStringLiteral("sparkleLicensePopover")))
            popover->hide();
    }
    settings.close();

    tarnwick.menus().showAboutPanel();
    // The panel is fetched after showAboutPanel. A missing panel, or one that is never exposed,
    // counts as a failure.
    if (QMessageBox *about = tarnwick.menus().aboutPanel(); about && QTest::qWaitForWindowExposed(about)) {
        shootWidget(*about, out, prefix + QStringLiteral("15-about-panel"));
        about->close();
    } else {
        std::fprintf(stderr, "the About panel was never shown\n");
        ++failures;
    }
}

// Scrolls the DMG tab so that `widget` shows.
void showInDmgTab(tw::MainWindow &window, const char *name)
{
    auto *target = window.findChild<QWidget *>(QString::fromLatin1(name));
    auto *tab = window.findChild<QWidget *>(QStringLiteral("dmgSettingsTab"));
    // Here an absent widget is not counted as a failure; the scroll is simply skipped.
    if (!target || !tab)
        return;
    // A block that has just appeared needs its layout before it can be scrolled to.
    QTest::qWait(100);
    if (auto *scroll = qobject_cast<QScrollArea *>(tab->parentWidget()->parentWidget()))
        scroll->ensureWidgetVisible(target, 0, 40);
}

// The DMG tab with its defaults, with a licence being edited, and a build through a stand-in
// create-dmg that writes the image it is asked for.
void shootDmgTab(tw::MainWindow &window, tw::AppcastGeneratorViewModel &model, const QString &out,
                 const QString &prefix, const QString &app)
{
    window.contentView().setSelectedTab(tw::MainTab::dmgSettings);
    shoot(window, out, prefix + QStringLiteral("16-dmg-tab-defaults"));

    // The same toggle is pressed again after picture 17, which closes the licence editor.
    press(window, "dmgEulaToggle");
    model.dmg().setDmgEULAText(model.dmg().dmgEULAText() +
                               QStringLiteral("\n5. GOVERNING LAW\nThis agreement is governed by the "
                                              "laws of the place where the author lives."));
    showInDmgTab(window, "saveDmgSettingsButton");
    shoot(window, out, prefix + QStringLiteral("17-dmg-licence-editing"));
    press(window, "dmgEulaToggle");

    // For example, app "/w/MyApp.app" gives the folder "/w/fake-create-dmg" and the tool
    // "/w/fake-create-dmg/create-dmg".
    const QString tools = QDir::cleanPath(QDir(app).absoluteFilePath(QStringLiteral("../fake-create-dmg")));
    QDir().mkpath(tools);
    const QString createDmg = tools + QStringLiteral("/create-dmg");
    QFile script(createDmg);
    if (script.open(QIODevice::WriteOnly)) {
        // On --help the script prints one line and exits 0. Otherwise it walks its arguments
        // keeping the last two and writes the word "image" into the next-to-last: for "… out.dmg
        // MyApp.app" it writes out.dmg.
        script.write("#!/bin/sh\n[ \"$1\" = --help ] && { echo 'create-dmg (stand-in)'; exit 0; }\n"
                     "prev=; last=; for a in \"$@\"; do prev=$last; last=$a; done\n"
                     "printf 'image' > \"$prev\"\n");
        script.close();
        // The owner execute bit is added to the file's current permissions so the script can run.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    model.setDmgEngine(QStringLiteral("external"));
    model.dmg().setCreateDmgPath(createDmg);
    model.findCreateDmgTool();
    showInDmgTab(window, "dmgEngineExternal");
    shoot(window, out, prefix + QStringLiteral("18-dmg-external-engine"));

    model.form().setOriginalAppURL(app);
    window.contentView().setSelectedTab(tw::MainTab::generateAppcast);
    // Old messages are cleared so the wait below ends only on the DMG build's own success or error
    // message.
    model.clearMessages();
    press(window, "createDmgButton");
    waitFor(
        [&] {
            return !model.status().isCreatingDMG() &&
                   (model.status().successMessage() || model.status().errorMessage());
        },
        "the DMG build");
    showStatusPanel(window);
    shoot(window, out, prefix + QStringLiteral("19-dmg-created"));
    // The engine is set back to builtin once the DMG pictures are done.
    model.setDmgEngine(QStringLiteral("builtin"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    // --dark is accepted only as the third argument after the program name; any other argument
    // count prints the usage and exits with 2.
    const bool dark = argc == 4 && QByteArray(argv[3]) == "--dark";
    if (argc != 3 && !dark) {
        std::fprintf(stderr, "usage: screenshot_driver OUTDIR APP_BUNDLE [--dark]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString app = QString::fromLocal8Bit(argv[2]);
    if (dark) {
        // The Fusion style draws from the application palette, so the dark palette reaches every
        // widget.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(tw::test::darkPalette());
    }
    const QString prefix = dark ? QStringLiteral("dark-") : QString();

    tw::TarnwickApp tarnwick(std::make_unique<tw::SettingsStore>(tw::SettingsStore::defaultFilePath()));
    tw::MainWindow &window = tarnwick.mainWindow();
    tw::AppcastGeneratorViewModel &model = tarnwick.viewModel();
    // A main window that never shows ends the run at once with 1, unlike the other failures, which
    // are only counted.
    window.resize(1000, 840);
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the main window was never shown\n");
        return 1;
    }
    // Waits until the startup key check has written a status, so the key press below starts from a
    // settled state.
    waitFor([&] { return !model.keys().keyVerificationStatus().isEmpty(); }, "the key check");

    // A key pair is made with the sidebar's key button.
    press(window, "generateKeysButton");
    // Generation may already be over when click() returns, so picture 5 is taken only while it
    // still runs, and without the settle delay.
    if (model.keys().isGeneratingKeys())
        shoot(window, out, prefix + QStringLiteral("5-keys-generating"), false);
    waitFor([&] { return !model.keys().isGeneratingKeys() && model.keys().eddsaKeysConfigured(); },
            "the key generation");

    // A saved URL for the app, then the app is dropped.
    if (!model.matchingURLPreset(QStringLiteral("MyApp")))
        model.addURLPreset(QStringLiteral("MyApp"), QStringLiteral("https://downloads.example.com/myapp/"),
                           QStringLiteral("https://example.com/myapp/release-notes.html"));
    model.clearMessages();
    drop(window, app);
    waitFor(
        [&] {
            // Intake counts as done when a file is selected, processing has stopped, and
            // verification has finished with a result.
            return model.form().selectedFile() && !model.status().isProcessing() &&
                   !model.verification().isVerifying() && model.verification().verificationResult();
        },
        "the intake");
    shoot(window, out, prefix + QStringLiteral("2-app-dropped-form-filled-from-preset"));

    // The app has no SUPublicEDKey: the window asks before writing, and the report says so.
    whenDialogShows(out, prefix + QStringLiteral("3a-setup-failure-question"),
                    [](QWidget &dialog) { clickButton(dialog, QStringLiteral("Generate Anyway")); });
    // The watcher was armed just before, because this press blocks inside the modal question until
    // "Generate Anyway" is clicked.
    press(window, "generateAppcastButton");
    waitFor(
        [&] {
            return !model.status().isGeneratingAppcast() &&
                   (model.status().successMessage() || model.status().errorMessage());
        },
        "the generation");
    shoot(window, out, prefix + QStringLiteral("3-generation-report"));

    press(window, "verifySelectedFileButton");
    waitFor(
        [&] {
            // Requiring "signed" in the text keeps a result left over from intake from ending this
            // wait.
            return !model.verification().isVerifying() && model.verification().verificationResult() &&
                   model.verification().verificationResult()->contains(QStringLiteral("signed"));
        },
        "the signature check");
    shoot(window, out, prefix + QStringLiteral("6-verification-result"));

    // A refused item at the window's smallest size: the error scrolls into sight by itself.
    const QSize before = window.size();
    // The previous size is kept in `before` and restored after picture 4.
    window.resize(window.minimumSizeHint());
    const QString notes = QDir(app).absoluteFilePath(QStringLiteral("../notes.txt"));
    QFile text(notes);
    if (text.open(QIODevice::WriteOnly))
        text.write("not an update");
    text.close();
    model.clearMessages();
    // The text file goes straight to handleSelectedURL rather than through a drop, and the wait
    // below needs an error message with processing stopped.
    model.handleSelectedURL(notes);
    waitFor([&] { return model.status().errorMessage().has_value() && !model.status().isProcessing(); },
            "the refusal");
    shoot(window, out, prefix + QStringLiteral("4-error-smallest-window"));
    window.resize(before);

    // The open panel takes an app bundle by its typed path and Return.
    // The app was taken in before, so its ZIP is there: the program asks before replacing it.
    whenDialogShows(out, prefix + QStringLiteral("4b-open-panel"), [app, out, prefix](QWidget &dialog) {
        // The absolute app path is typed only if the panel has a line edit named fileNameEdit;
        // Return then accepts it.
        if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            name->setText(QFileInfo(app).absoluteFilePath());
            QTest::keyClick(name, Qt::Key_Return);
        }
        // This watcher is armed inside the first answer, after Return, so the open panel itself is
        // never taken for the replace question.
        whenDialogShows(out, prefix + QStringLiteral("4d-replace-zip-question"),
                        [](QWidget &question) { clickButton(question, QStringLiteral("Replace")); });
    });
    press(window, "selectFileButton");
    waitFor(
        [&] {
            return model.form().selectedFile() && !model.status().isProcessing() &&
                   !model.verification().isVerifying();
        },
        "the intake");
    shoot(window, out, prefix + QStringLiteral("4c-app-chosen-in-panel"));

    // The sidebar animates; the wait covers the animation time plus 150 ms so the picture shows
    // the end state.
    window.contentView().toggleSidebar();
    QTest::qWait(tw::ContentView::sidebarAnimationMs + 150);
    shoot(window, out, prefix + QStringLiteral("7-sidebar-hidden"));

    shootSettingsAndUrls(tarnwick, out, prefix);
    shootDmgTab(window, model, out, prefix, app);

    window.close();
    // A run with any counted failure exits with 1, after every step has been tried.
    return failures == 0 ? 0 : 1;
}
