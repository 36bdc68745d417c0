/*
 * Qt Test cases for the main window, built through a WindowFixture that pairs the window with its
 * view model and fakes for settings, clock, prompts and desktop. Each test sets state on the
 * model's parts (tools, status, keys, form, verification) or in the settings, then finds widgets
 * and actions by object name to check their enablement, visibility, text and palette. Prompts are
 * scripted: answers are queued before a prompt appears, and every prompt shown is recorded in
 * asked() for later checks. Delayed behaviour such as the Sparkle tools alert is triggered by
 * advancing the fake clock rather than by waiting.
 */
#include "WindowFixture.h"
#include "core/Preferences.h"
#include "support/FakeTool.h"
#include "ui/ActionButtonsView.h"
#include "ui/AppcastFormView.h"
#include "ui/BlueButton.h"
#include "ui/ContentView.h"
#include "ui/FileDropZone.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WrappingLabel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QTemporaryDir>

using namespace tw;
using namespace tw::test;
using Asked = ScriptedUserPrompts::Asked;

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void keyAndVerifyButtonsEnablement_data();
    void keyAndVerifyButtonsEnablement();
    void sidebarStatusAndPublicKey();
    void actionRowEnablement_data();
    void actionRowEnablement();
    void createDmgButton();
    void clearButtonResetsTheSelection();
    void formFollowsSelectedFile();
    void dropTakesTheFirstFileOnly();
    void dropZoneRefusesWhatIsNoFile();
    void clickOnDropZoneBrowses();
    void sparkleToolsAlert();
    void createDmgAlert();
    void sidebarToggleAndMinimumSize();
    void tabsSwitchContent();
    void toolbarActions();
    void followsPaletteChanges();
    void failedPreferenceSavesAreShown();
};

// Reading the rows: generating keys needs the tools, no processing and no key generation already
// running; checking keys needs the tools and no key generation; verifying needs the tools, a
// selected file and no verification running.
void tst_MainWindow::keyAndVerifyButtonsEnablement_data()
{
    QTest::addColumn<bool>("toolsFound");
    QTest::addColumn<bool>("processing");
    QTest::addColumn<bool>("generatingKeys");
    QTest::addColumn<bool>("fileSelected");
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<bool>("generateEnabled");
    QTest::addColumn<bool>("checkEnabled");
    QTest::addColumn<bool>("verifyEnabled");

    QTest::newRow("tools missing") << false << false << false << true << false << false << false << false;
    QTest::newRow("tools, no file") << true << false << false << false << false << true << true << false;
    QTest::newRow("tools and file") << true << false << false << true << false << true << true << true;
    QTest::newRow("processing") << true << true << false << true << false << false << true << true;
    QTest::newRow("generating keys") << true << false << true << true << false << false << false << true;
    QTest::newRow("verifying") << true << false << false << true << true << true << true << false;
}

void tst_MainWindow::keyAndVerifyButtonsEnablement()
{
    QFETCH(bool, toolsFound);
    QFETCH(bool, processing);
    QFETCH(bool, generatingKeys);
    QFETCH(bool, fileSelected);
    QFETCH(bool, verifying);
    WindowFixture f;
    f.model.tools().setSparkleToolsFound(toolsFound);
    f.model.status().setIsProcessing(processing);
    f.model.keys().setIsGeneratingKeys(generatingKeys);
    // The explicit std::optional gives both branches of the conditional one type, which a QString
    // and std::nullopt lack.
    f.model.form().setSelectedFile(fileSelected ? std::optional<QString>(QStringLiteral("/tmp/MyApp.zip"))
                                                : std::nullopt);
    f.model.verification().setIsVerifying(verifying);
    QTEST(f.find<BlueButton>(QStringLiteral("generateKeysButton"))->isEnabled(), "generateEnabled");
    QTEST(f.find<BlueButton>(QStringLiteral("checkKeysButton"))->isEnabled(), "checkEnabled");
    QTEST(f.find<BlueButton>(QStringLiteral("verifySelectedFileButton"))->isEnabled(), "verifyEnabled");
    // The progress rows follow their flags directly, independent of button enablement.
    QCOMPARE(f.find<QWidget>(QStringLiteral("verifyingRow"))->isVisible(), verifying);
    QCOMPARE(f.find<QWidget>(QStringLiteral("keysGeneratingRow"))->isVisible(), generatingKeys);
}

void tst_MainWindow::sidebarStatusAndPublicKey()
{
    WindowFixture f;
    auto *sparkle = f.find<QLabel>(QStringLiteral("sparkleStatusLabel"));
    auto *path = f.find<WrappingLabel>(QStringLiteral("toolsPathLabel"));
    auto *badge = f.find<QLabel>(QStringLiteral("keyBadgeLabel"));
    auto *keyBox = f.find<QWidget>(QStringLiteral("publicKeyBox"));

    // The fixture starts with Sparkle tools, keys and create-dmg all reported as missing.
    QCOMPARE(sparkle->text(), QStringLiteral("Sparkle Missing"));
    QVERIFY(!path->isVisible());
    QCOMPARE(badge->text(), QStringLiteral("Keys Missing"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("createDmgStatusLabel"))->text(),
             QStringLiteral("create-dmg Missing"));

    // A long tools path is cut in the middle to two lines.
    const QString longPath = QStringLiteral("/home/publisher/Downloads/") + QString(120, QLatin1Char('x')) +
                             QStringLiteral("/Sparkle-2.6.4/bin");
    // A path of 26 + 120 + 18 = 164 characters, too long for a 160-point width. It is expected to
    // be cut in the middle into two lines with an ellipsis (U+2026) between the kept start and
    // end.
    f.model.tools().setSparkleToolsPath(longPath);
    f.model.tools().setSparkleToolsFound(true);
    QCOMPARE(sparkle->text(), QStringLiteral("Sparkle Found"));
    QVERIFY(path->isVisible());
    const QStringList lines = path->linesForWidth(160);
    QCOMPARE(lines.size(), 2);
    const QString shown = lines.join(QString());
    QVERIFY(shown.startsWith(QStringLiteral("/home/")));
    QVERIFY(shown.endsWith(QStringLiteral("/bin")));
    QVERIFY(shown.contains(QChar(0x2026)));

    // While keys are generating, that badge text takes precedence; the configured state shows only
    // once generation ends.
    f.model.keys().setIsGeneratingKeys(true);
    QCOMPARE(badge->text(), QStringLiteral("Generating Keys..."));
    f.model.keys().setIsGeneratingKeys(false);
    f.model.keys().setEddsaKeysConfigured(true);
    QCOMPARE(badge->text(), QStringLiteral("Keys Configured"));

    // This message-like value leaves the public key box hidden, while the real key set below shows
    // it.
    f.model.keys().setEddsaPublicKey(QStringLiteral("Keys found in keychain"));
    QVERIFY(!keyBox->isVisible());
    const QString key = QStringLiteral("pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ=");
    f.model.keys().setEddsaPublicKey(key);
    QVERIFY(keyBox->isVisible());
    // Joining the wrapped lines gives the key back whole, so wrapping at 120 only splits the text
    // and drops no characters.
    QCOMPARE(f.find<WrappingLabel>(QStringLiteral("publicKeyLabel"))->linesForWidth(120).join(QString()),
             key);
    // The copy button puts the exact key on the fake clipboard.
    f.find<BlueButton>(QStringLiteral("copyPublicKeyButton"))->click();
    QCOMPARE(f.models.desktop.clipboard.value_or(QString()), key);
}

// Reading the rows: generate needs a file, a non-blank URL and no processing. Validate needs a
// file and no processing. Verify upload also needs no verification running. A URL made only of
// whitespace counts as no URL.
void tst_MainWindow::actionRowEnablement_data()
{
    QTest::addColumn<bool>("fileSelected");
    QTest::addColumn<QString>("updateURL");
    QTest::addColumn<bool>("processing");
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<bool>("generateEnabled");
    QTest::addColumn<bool>("validateEnabled");
    QTest::addColumn<bool>("verifyUploadEnabled");

    const QString url = QStringLiteral("https://example.com/MyApp.zip");
    QTest::newRow("no file") << false << url << false << false << false << false << false;
    QTest::newRow("file, no URL") << true << QString() << false << false << false << true << false;
    QTest::newRow("URL of blanks") << true << QStringLiteral("  \n\t") << false << false << false << true
                                   << false;
    QTest::newRow("file and URL") << true << url << false << false << true << true << true;
    QTest::newRow("processing") << true << url << true << false << false << false << false;
    QTest::newRow("verifying") << true << url << false << true << true << true << false;
}

void tst_MainWindow::actionRowEnablement()
{
    QFETCH(bool, fileSelected);
    QFETCH(QString, updateURL);
    QFETCH(bool, processing);
    QFETCH(bool, verifying);
    WindowFixture f;
    f.model.form().setSelectedFile(fileSelected ? std::optional<QString>(QStringLiteral("/tmp/MyApp.zip"))
                                                : std::nullopt);
    f.model.form().setUpdateURL(updateURL);
    f.model.status().setIsProcessing(processing);
    f.model.verification().setIsVerifying(verifying);
    QTEST(f.find<BlueButton>(QStringLiteral("generateAppcastButton"))->isEnabled(), "generateEnabled");
    QTEST(f.find<BlueButton>(QStringLiteral("validateSetupButton"))->isEnabled(), "validateEnabled");
    QTEST(f.find<BlueButton>(QStringLiteral("verifyUploadButton"))->isEnabled(), "verifyUploadEnabled");
    // Select File stays enabled in every row, even while processing.
    QVERIFY(f.find<BlueButton>(QStringLiteral("selectFileButton"))->isEnabled());
    auto *clear = f.find<BlueButton>(QStringLiteral("clearSelectionButton"));
    // The clear button shows only with a selected file, yet is enabled in every row, processing
    // included.
    QCOMPARE(clear->isVisible(), fileSelected);
    QVERIFY(clear->isEnabled());

    // Appcast generation turns the generate button into its loading state.
    f.model.status().setIsGeneratingAppcast(true);
    QVERIFY(f.find<BlueButton>(QStringLiteral("generateAppcastButton"))->isLoading());
}

void tst_MainWindow::createDmgButton()
{
    WindowFixture f;
    auto *button = f.find<BlueButton>(QStringLiteral("createDmgButton"));
    int runs = 0;
    // The action is a counting lambda, so the test can see whether a click reaches it.
    f.window->contentView().actionButtons().setCreateDMGAction([&runs] { ++runs; });

    // Only for a dropped app bundle.
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    // The button needs an original app URL as well as the selected file; a ZIP alone keeps it
    // hidden.
    QVERIFY(!button->isVisible());
    f.model.form().setOriginalAppURL(QStringLiteral("/tmp/MyApp.app"));
    QVERIFY(button->isVisible());

    struct Case
    {
        const char *engine; // nullptr: nothing stored
        bool createDmgFound;
        bool processing;
        bool enabled;
        const char *toolTip;
    };
    // Reading the cases: no stored engine behaves like "builtin". "external" without create-dmg is
    // disabled with a tooltip pointing to Settings. Processing disables the button but keeps the
    // normal tooltip.
    const Case cases[] = {
        {nullptr, false, false, true, "Build a signed DMG from the dropped app"},
        {"builtin", false, false, true, "Build a signed DMG from the dropped app"},
        {"external", false, false, false, "Install create-dmg in Settings first"},
        {"external", true, false, true, "Build a signed DMG from the dropped app"},
        {"external", true, true, false, "Build a signed DMG from the dropped app"},
        {"builtin", false, true, false, "Build a signed DMG from the dropped app"},
    };
    for (const Case &c : cases) {
        if (c.engine)
            f.models.settings.setValue(QStringLiteral("dmgEngine"), QString::fromLatin1(c.engine));
        else
            f.models.settings.remove(QStringLiteral("dmgEngine"));
        f.model.tools().setCreateDmgFound(c.createDmgFound);
        f.model.status().setIsProcessing(c.processing);
        // Each case calls redraw before reading the button, so the checks see the values just set.
        f.window->contentView().actionButtons().redraw();
        QVERIFY2(button->isEnabled() == c.enabled, c.engine ? c.engine : "none");
        QCOMPARE(button->toolTip(), QString::fromLatin1(c.toolTip));
    }
    f.model.status().setIsProcessing(false);
    f.models.settings.remove(QStringLiteral("dmgEngine"));
    f.window->contentView().actionButtons().redraw();
    // With the builtin engine, no processing and an action set, one click runs the action once.
    button->click();
    QCOMPARE(runs, 1);
    f.model.status().setIsCreatingDMG(true);
    QVERIFY(button->isLoading());

    // Without a DMG builder the button says so and cannot be pressed.
    f.window->contentView().actionButtons().setCreateDMGAction({});
    QVERIFY(!button->isEnabled());
    QVERIFY(button->toolTip().contains(QStringLiteral("not available in this build")));
}

// The clear button resets the file, the original app URL and both messages together, then hides
// itself since no file remains.
void tst_MainWindow::clearButtonResetsTheSelection()
{
    WindowFixture f;
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    f.model.form().setOriginalAppURL(QStringLiteral("/tmp/MyApp.app"));
    f.model.status().setErrorMessage(QStringLiteral("old error"));
    f.model.status().setSuccessMessage(QStringLiteral("old report"));
    auto *clear = f.find<BlueButton>(QStringLiteral("clearSelectionButton"));
    QCOMPARE(clear->toolTip(), QStringLiteral("Clear selection"));
    clear->click();
    QVERIFY(!f.model.form().selectedFile());
    QVERIFY(!f.model.form().originalAppURL());
    QVERIFY(!f.model.status().errorMessage());
    QVERIFY(!f.model.status().successMessage());
    QVERIFY(!clear->isVisible());
}

void tst_MainWindow::formFollowsSelectedFile()
{
    WindowFixture f;
    // Built, hidden, once the window has painted: before any file is dropped.
    AppcastFormView *form = nullptr;
    // The form is created only after the window paints, so QTRY polls for it. The double
    // parentheses mark the assignment inside the condition as intended.
    QTRY_VERIFY((form = f.window->findChild<AppcastFormView *>(QStringLiteral("appcastForm"))));
    QVERIFY(!form->isVisible());
    auto *title = f.find<QLabel>(QStringLiteral("dropZoneTitle"));
    QCOMPARE(title->text(), QStringLiteral("Drop .app, .exe, ZIP file, or folder here"));

    f.model.form().setSelectedFile(QStringLiteral("/tmp/updates/MyApp-2.0.zip"));
    QVERIFY(form->isVisible());
    QCOMPARE(title->text(), QStringLiteral("Selected File:"));
    // The subtitle shows only the file name, not the folder part of the path.
    QCOMPARE(f.find<QLabel>(QStringLiteral("dropZoneSubtitle"))->text(), QStringLiteral("MyApp-2.0.zip"));

    // The form sits between the drop zone and the action row.
    QVERIFY(form->y() > f.find<FileDropZone>(QStringLiteral("fileDropZone"))->y());
    QVERIFY(form->y() < f.find<ActionButtonsView>(QStringLiteral("actionButtons"))->y());

    // A popover left open goes with the form; the next showing starts without it.
    f.model.form().setSavedURLPresets({URLPreset{
        QUuid::createUuid(), QStringLiteral("Other"), QStringLiteral("https://example.org/"), {}}});
    f.find<BlueButton>(QStringLiteral("downloadHintButton"))->click();
    QVERIFY(form->findChild<QWidget *>(QStringLiteral("quickSaveURLPopover")));
    // Clearing the selection hides the form and destroys the open popover, so a later showing does
    // not bring it back.
    f.model.form().setSelectedFile(std::nullopt);
    QVERIFY(!form->isVisible());
    QVERIFY(!form->findChild<QWidget *>(QStringLiteral("quickSaveURLPopover")));
    QCOMPARE(title->text(), QStringLiteral("Drop .app, .exe, ZIP file, or folder here"));
}

namespace {

// Sends a drag-enter and then a drop at the widget's centre and reports whether each was accepted.
// The events live on the stack and the caller keeps ownership of the mime data.
void sendDrop(QWidget *target, QMimeData *data, bool &enterAccepted, bool &dropAccepted)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    enterAccepted = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    dropAccepted = drop.isAccepted();
}

} // namespace

// Only the first dropped URL is taken. Here it is a folder without ZIPs, so the drop ends in an
// error even though the second URL is a usable ZIP.
void tst_MainWindow::dropTakesTheFirstFileOnly()
{
    WindowFixture f;
    auto *zone = f.find<FileDropZone>(QStringLiteral("fileDropZone"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The first item is a folder without ZIPs; the second a ZIP that would be selected if taken.
    const QString folder = dir.filePath(QStringLiteral("Empty"));
    QVERIFY(QDir().mkpath(folder));
    const QString zip = dir.filePath(QStringLiteral("Second.zip"));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(zip)});
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QVERIFY(enter.isAccepted());
    // Entering sets the model's dragged-over flag and the drop clears it again.
    QVERIFY(f.model.form().draggedOver());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!f.model.form().draggedOver());

    // The folder's contents are examined after the drop returns, so the error is polled for.
    QTRY_COMPARE(f.model.status().errorMessage().value_or(QString()),
                 QStringLiteral("No ZIP files found in the dropped folder."));
    QVERIFY(!f.model.form().selectedFile());

    // A single ZIP is taken in and becomes the selected file.
    f.model.clearMessages();
    QMimeData single;
    single.setUrls({QUrl::fromLocalFile(zip)});
    bool entered = false;
    bool dropped = false;
    sendDrop(zone, &single, entered, dropped);
    QVERIFY(entered && dropped);
    // The selection is likewise set later, hence the polling comparison.
    QTRY_COMPARE(f.model.form().selectedFile().value_or(QString()), zip);
}

void tst_MainWindow::dropZoneRefusesWhatIsNoFile()
{
    WindowFixture f;
    auto *zone = f.find<FileDropZone>(QStringLiteral("fileDropZone"));

    QMimeData text;
    text.setText(QStringLiteral("/tmp/MyApp.zip"));
    // Both flags start true, so the checks prove that sendDrop wrote false into them.
    bool entered = true;
    bool dropped = true;
    sendDrop(zone, &text, entered, dropped);
    QVERIFY(!entered);
    QVERIFY(!dropped);

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/MyApp.zip"))});
    // A URL that is not a local file is refused at drag-enter and never sets the dragged-over
    // flag.
    QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!f.model.form().draggedOver());

    // Leaving clears the drag look.
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.zip"))});
    QDragEnterEvent enterLocal(zone->rect().center(), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enterLocal);
    QVERIFY(f.model.form().draggedOver());
    QDragLeaveEvent leave;
    QApplication::sendEvent(zone, &leave);
    QVERIFY(!f.model.form().draggedOver());
    // Processing pending events once ensures that any deferred handling has run before checking
    // that leaving set no error and no selection.
    QTest::qWait(0);
    QVERIFY(!f.model.status().errorMessage());
    QVERIFY(!f.model.form().selectedFile());
}

void tst_MainWindow::clickOnDropZoneBrowses()
{
    WindowFixture f;
    QTemporaryDir dir;
    const QString zip = writeFile(dir.filePath(QStringLiteral("Picked.zip")), {});
    // The scripted open panel answers with the ZIP, so the click's browse path can complete
    // without a real dialog.
    f.models.prompts.answerOpenPanel({zip});
    QTest::mouseClick(f.find<FileDropZone>(QStringLiteral("fileDropZone")), Qt::LeftButton);
    QTRY_COMPARE(f.model.form().selectedFile().value_or(QString()), zip);
    const auto &asked = f.models.prompts.asked();
    QVERIFY(std::any_of(asked.begin(), asked.end(),
                        [](const Asked &a) { return a.kind == Asked::Kind::OpenPanel; }));
}

void tst_MainWindow::sparkleToolsAlert()
{
    WindowFixture f;
    // Collects only the recorded alerts with the Sparkle tools title, ignoring other prompts.
    const auto alerts = [&f] {
        QList<Asked> result;
        for (const Asked &a : f.models.prompts.asked())
            if (a.kind == Asked::Kind::Alert && a.title == QStringLiteral("Sparkle Tools Not Found"))
                result << a;
        return result;
    };
    // The model raises it by itself, half a second after launch, when the tools are missing;
    // Cancel does nothing more.
    QCOMPARE(alerts().size(), 0);
    // Advancing the fake clock by the model's delay is what raises the alert; nothing appears
    // before.
    f.models.clock.advance(AppcastGeneratorViewModel::sparkleToolsAlertDelayMs);
    QTRY_COMPARE(alerts().size(), 1);
    const Asked first = alerts().constFirst();
    QCOMPARE(first.buttons, (QStringList{QStringLiteral("Locate Manually"), QStringLiteral("Cancel")}));
    QVERIFY(first.message.contains(QStringLiteral("Homebrew formula for these \u2014 download")));
    // The showing flag is already reset after the alert, so the model can raise it again.
    QVERIFY(!f.model.tools().showingSparkleToolsAlert());
    QCOMPARE(f.models.prompts.asked().size(), 1);

    // "Locate Manually" goes on to the model's folder chooser.
    f.models.prompts.answerAlert(QStringLiteral("Locate Manually"));
    f.model.tools().setShowingSparkleToolsAlert(true);
    QTRY_COMPARE(alerts().size(), 2);
    QTRY_VERIFY(f.models.prompts.asked().size() > 2);
    QCOMPARE(f.models.prompts.asked().at(2).kind, Asked::Kind::OpenPanel);
    QVERIFY(!f.model.tools().showingSparkleToolsAlert());
}

void tst_MainWindow::createDmgAlert()
{
    WindowFixture f;
    // The window installs Homebrew through the model; without an install action it only informs.
    f.window->setInstallCreateDmgAction({});
    f.models.clock.advance(AppcastGeneratorViewModel::sparkleToolsAlertDelayMs);
    // The tools alert is already recorded, so lastAlert() has an entry to return from the start.
    QTRY_VERIFY(!f.models.prompts.asked().isEmpty()); // the tools alert comes first
    const auto lastAlert = [&f] { return f.models.prompts.asked().constLast(); };

    // With no install action, the alert offers only OK and explains that the External engine is
    // selected.
    f.model.tools().setShowingCreateDmgAlert(true);
    QTRY_COMPARE(lastAlert().title, QStringLiteral("create-dmg Not Found"));
    QVERIFY(
        lastAlert().message.startsWith(QStringLiteral("The External DMG engine is selected in Settings")));
    QCOMPARE(lastAlert().buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(!f.model.tools().showingCreateDmgAlert());

    int installs = 0;
    f.window->setInstallCreateDmgAction([&installs] { ++installs; });
    // With an install action present, the alert offers Install via Homebrew and Cancel. Cancel
    // leaves the install count at 0.
    f.models.prompts.answerAlert(QStringLiteral("Cancel"));
    f.model.tools().setShowingCreateDmgAlert(true);
    QTRY_VERIFY(!f.model.tools().showingCreateDmgAlert());
    QCOMPARE(lastAlert().buttons,
             (QStringList{QStringLiteral("Install via Homebrew"), QStringLiteral("Cancel")}));
    QCOMPARE(installs, 0);
    // Answering Install via Homebrew runs the window's install action exactly once and resets the
    // showing flag.
    f.models.prompts.answerAlert(QStringLiteral("Install via Homebrew"));
    f.model.tools().setShowingCreateDmgAlert(true);
    QTRY_COMPARE(installs, 1);
    QVERIFY(!f.model.tools().showingCreateDmgAlert());
}

void tst_MainWindow::sidebarToggleAndMinimumSize()
{
    WindowFixture f;
    ContentView &content = f.window->contentView();
    auto *pane = f.find<QWidget>(QStringLiteral("sidebarPane"));
    auto *action = f.find<QAction>(QStringLiteral("toggleSidebarAction"));
    QVERIFY(pane->isVisible());
    // The sidebar starts visible at a width of 200, and the action's tooltip offers to hide it.
    QCOMPARE(pane->width(), 200);
    QCOMPARE(action->toolTip(), QStringLiteral("Hide Sidebar"));

    action->trigger();
    QVERIFY(!content.isSidebarVisible());
    QCOMPARE(action->toolTip(), QStringLiteral("Show Sidebar"));
    QTRY_VERIFY(!pane->isVisible());
    // The main pane never goes below 500 and the content never below its minimum size.
    f.window->resize(100, 100);
    QTRY_VERIFY(f.window->centralWidget()->width() >= ContentView::minimumWidth);
    QVERIFY(f.window->centralWidget()->height() >= ContentView::minimumHeight);
    // At its smallest, with a title bar (40) and a desktop panel (48), it fits a 1366 x 768 screen.
    QVERIFY2(f.window->height() + 40 + 48 <= 768, qPrintable(QString::number(f.window->height())));
    QVERIFY(f.window->width() <= 1366);
    QVERIFY(f.find<QWidget>(QStringLiteral("mainPane"))->width() >= 500);

    // The direct toggle used by the menu restores the sidebar to a width of 200.
    content.toggleSidebar(); // the menu command's path
    QVERIFY(content.isSidebarVisible());
    QTRY_COMPARE(pane->width(), 200);
    QVERIFY(pane->isVisible());
}

void tst_MainWindow::tabsSwitchContent()
{
    WindowFixture f;
    auto *tabs = f.find<QStackedWidget>(QStringLiteral("tabContent"));
    // The app opens on the Generate Appcast tab, which is index 0 of the stacked content.
    QCOMPARE(f.window->contentView().selectedTab(), MainTab::generateAppcast);
    QCOMPARE(tabs->currentIndex(), 0);
    // Each tab is a clickable widget named tab_ plus its tab key; a click switches both
    // selectedTab() and the visible page.
    QTest::mouseClick(f.find<QWidget>(QStringLiteral("tab_dmgSettings")), Qt::LeftButton);
    QCOMPARE(f.window->contentView().selectedTab(), MainTab::dmgSettings);
    QVERIFY(f.find<QWidget>(QStringLiteral("dmgSettingsTab"))->isVisible());
    QVERIFY(f.find<QWidget>(QStringLiteral("saveDmgSettingsButton"))->isVisible());
    QTest::mouseClick(f.find<QWidget>(QStringLiteral("tab_applicationsURL")), Qt::LeftButton);
    QVERIFY(f.find<QWidget>(QStringLiteral("applicationsURLTab"))->isVisible());
    QTest::mouseClick(f.find<QWidget>(QStringLiteral("tab_generateAppcast")), Qt::LeftButton);
    QVERIFY(f.find<QWidget>(QStringLiteral("generateTab"))->isVisible());
}

void tst_MainWindow::toolbarActions()
{
    WindowFixture f;
    auto *support = f.find<QAction>(QStringLiteral("supportAction"));
    QCOMPARE(support->toolTip(), QStringLiteral("Support Tarnwick"));
    support->trigger();
    // The support action opens MainWindow::supportPage() through the fake desktop, which records
    // the URL.
    QCOMPARE(f.models.desktop.openedUrls, QList<QUrl>{MainWindow::supportPage()});

    auto *settings = f.find<QAction>(QStringLiteral("settingsAction"));
    // Settings stays disabled until the window is given a settings action.
    QVERIFY(!settings->isEnabled());
    int opened = 0;
    f.window->setSettingsAction([&opened] { ++opened; });
    QVERIFY(settings->isEnabled());
    QCOMPARE(settings->toolTip(), QStringLiteral("Settings"));
    settings->trigger();
    QCOMPARE(opened, 1);
}

void tst_MainWindow::followsPaletteChanges()
{
    WindowFixture f;
    auto *missing = f.find<QLabel>(QStringLiteral("sparkleStatusLabel"));
    auto *title = f.find<QLabel>(QStringLiteral("headerTitle"));
    auto *icon = f.find<QWidget>(QStringLiteral("sidebar"))->findChild<SymbolLabel *>();
    // Colours are compared through theme::color with the active palette, since the red tint
    // differs between palettes.
    const QPalette light = QApplication::palette();
    QCOMPARE(missing->palette().color(QPalette::WindowText), theme::color(theme::Tint::Red, light));

    QPalette dark = light;
    // A hand-built dark palette: dark window and base, light text.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x12));
    // Setting the application palette is enough for labels, icons, panels and buttons to repaint
    // with colours from the new palette.
    QApplication::setPalette(dark);
    QCOMPARE(missing->palette().color(QPalette::WindowText), theme::color(theme::Tint::Red, dark));
    QVERIFY(theme::color(theme::Tint::Red, dark) != theme::color(theme::Tint::Red, light));
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0xee, 0xee, 0xee));
    QCOMPARE(icon->renderedColor(), theme::color(theme::Tint::Blue, dark));
    // Panels and buttons paint from their palette.
    QCOMPARE(f.find<QWidget>(QStringLiteral("fileDropZone"))->palette().color(QPalette::Window),
             dark.color(QPalette::Window));
    QCOMPARE(f.find<QWidget>(QStringLiteral("selectFileButton"))->palette().color(QPalette::Window),
             dark.color(QPalette::Window));

    // Going back to the light palette restores both text and icon colours, so the update works in
    // both directions.
    QApplication::setPalette(light);
    QCOMPARE(title->palette().color(QPalette::WindowText), light.color(QPalette::WindowText));
    QCOMPARE(icon->renderedColor(), theme::color(theme::Tint::Blue, light));
}

// Defines main here; the test below still runs, since its slot is declared in the class and
// registered by moc.
TW_TEST_WIDGETS_MAIN(tst_MainWindow)
void tst_MainWindow::failedPreferenceSavesAreShown()
{
    WindowFixture f;
    // A folder where the preferences file must go: no save can succeed, for root as for anyone.
    QVERIFY(QDir().mkpath(f.models.settings.filePath()));
    // The save happens on a later event-loop turn, so the error message is polled for.
    f.models.settings.setValue(Preferences::autoExtractAppInfo, false); // saved on a later turn
    QTRY_VERIFY(f.model.status().errorMessage().has_value());
    QVERIFY2(f.model.status().errorMessage()->startsWith(QStringLiteral("Could not save preferences to ")),
             qPrintable(*f.model.status().errorMessage()));
    // The directory is removed so nothing is left at the preferences path after the test.
    QDir(f.models.settings.filePath()).removeRecursively();
}

#include "tst_MainWindow.moc"
