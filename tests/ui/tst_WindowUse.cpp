/*
 * Drives the main window through a fixture the way a user, keyboard user or screen reader would,
 * and checks scrolling, focus, accessibility and drawing. The anonymous-namespace helpers send
 * wheel notches, test what a scroll area shows, find a widget's scroll area, read accessible
 * names, walk the focus chain and list controls. Each slot builds its own WindowFixture, drives
 * its model or widgets, and waits with QTRY_* where the window updates later. The two drawing
 * tests use a FieldFrameStyle over Fusion with no fixture.
 */
#include "DarkPalette.h"
#include "WindowFixture.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "ui/BlueButton.h"
#include "ui/ContentView.h"
#include "ui/FieldFrameStyle.h"
#include "ui/GeneratorStatusView.h"
#include "ui/MainTabBar.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace tw;
using namespace tw::test;
using Kind = ScriptedUserPrompts::Asked::Kind;

namespace {

// One notch of a mouse wheel over the middle of `widget`, marked as coming from the window system
// as a user's does (Qt passes only such wheel events on to the parents): towards the user (down
// the page) or away.
void wheelNotch(QWidget *widget, bool down = true)
{
    // The notch lands at the widget's centre, so the widget must be scrolled into view first or
    // the event may hit nothing visible.
    const QPointF local = QRectF(widget->rect()).center();
    // An angle delta of 120 is one standard notch; a negative y scrolls down the page. Pixel delta
    // is empty and "inverted" is false, so only the angle counts.
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Without this flag the event would count as synthetic, and an unfocused control that ignores
    // it would not pass it on to the scroll area.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(widget, &wheel);
}

// Whether `widget` lies wholly inside what its scroll area shows.
bool inSight(QWidget *widget, const QScrollArea *scroll)
{
    const QRect shown = scroll->viewport()->rect();
    const QRect place(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    // Only the top-left corner must lie in the viewport, so a tall widget whose lower part is cut
    // off still passes. The second check also rejects a top on the viewport's last row: with a
    // viewport 400 high, bottom() is 399 and a widget at y 399 fails.
    return shown.contains(place.topLeft()) && place.top() < shown.bottom();
}

// Whether all of `widget` is in sight.
bool wholeInSight(QWidget *widget, const QScrollArea *scroll)
{
    const QRect shown = scroll->viewport()->rect();
    // Unlike inSight, the whole rectangle must fit, so a panel cut off at the bottom fails.
    return shown.contains(QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size()));
}

// Returns the nearest QScrollArea above `widget`, or nullptr if there is none. The search starts
// at the parent, so a scroll area passed in is never its own answer.
QScrollArea *scrollAround(QWidget *widget)
{
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up))
            return scroll;
    }
    return nullptr;
}

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    // A widget with no accessible interface yields an empty name, which the callers treat as
    // unnamed.
    return face ? face->text(QAccessible::Name) : QString();
}

// Widgets in focus-chain order, starting at the window.
QList<QWidget *> focusChain(QWidget *window)
{
    QList<QWidget *> chain;
    // The chain is circular; the walk stops on its return to the window, which is left out of the
    // list, or at a null link.
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        chain << w;
    return chain;
}

// Every control a screen reader user meets in `root`, named or not.
QList<QWidget *> controls(QWidget *root)
{
    QList<QWidget *> found;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // QScrollBar is a QAbstractSlider, so it matches here and is dropped by the filter below.
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                             qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QAbstractSlider *>(w);
        // Qt's own parts of composite widgets (a combo box's line edit, scroll bars) are named by them.
        // Qt's own helpers (a tool bar's overflow button) carry names starting with "qt_".
        if (control && w->window() == root->window() && !w->objectName().startsWith(QLatin1String("qt_")) &&
            !qobject_cast<QComboBox *>(w->parentWidget()) && !qobject_cast<QScrollBar *>(w))
            found << w;
    }
    return found;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies rows to the slot of
// the same name.
class tst_WindowUse : public QObject
{
    Q_OBJECT

private slots:
    void wheelChangesOnlyFocusedControls();
    void messagesScrollIntoView();
    void verdictScrollsIntoViewInTheSidebar();
    void statusPanelFitsItsText();
    void refusedItemIsNotSelected();
    void everyControlHasAnAccessibleName();
    void tabsArePageTabsAndTheEngineARadioGroup();
    void tabOrderFollowsTheLayout();
    void keyboardPressesCustomButtons();
    void descriptionEditorLetsTabThrough();
    void toolbarOverflowArrowsAreDrawn();
    void generateAsksBeforePublishingARejectedUpdate();
    void darkPaletteKeepsFieldEdgesVisible_data();
    void darkPaletteKeepsFieldEdgesVisible();
};

void tst_WindowUse::wheelChangesOnlyFocusedControls()
{
    WindowFixture f;
    // At 900 by 600 the DMG settings page is taller than its view, so it can scroll, which the
    // wait below confirms.
    f.window->resize(900, 600);
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.window->contentView().setSelectedTab(MainTab::dmgSettings);
    auto *picker = f.find<QComboBox>(QStringLiteral("dmgTextYPicker"));
    QScrollArea *page = scrollAround(picker);
    QVERIFY(page);
    QTRY_VERIFY(page->verticalScrollBar()->maximum() > 0);
    // StrongFocus takes focus on click or Tab but not on the wheel, so an unfocused combo box is
    // expected to pass the notch on.
    QCOMPARE(picker->focusPolicy(), Qt::StrongFocus);
    page->ensureWidgetVisible(picker);
    const int index = picker->currentIndex();
    const int scrolled = page->verticalScrollBar()->value();

    // Unfocused: the value stays, and the control does not take the focus.
    wheelNotch(picker, scrolled < page->verticalScrollBar()->maximum());
    QCOMPARE(picker->currentIndex(), index);
    QVERIFY(!picker->hasFocus());

    // Focused (clicked first): the wheel is the control's.
    picker->setFocus();
    QTRY_VERIFY(picker->hasFocus());
    wheelNotch(picker);
    // Once focused the combo box takes the notch itself and moves to another item.
    QVERIFY(picker->currentIndex() != index);
}

void tst_WindowUse::messagesScrollIntoView()
{
    WindowFixture f;
    f.window->resize(900, 600);
    // With a file chosen, the form fills the page so it needs a scroll bar.
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip")); // the form makes the page long
    auto *status = f.find<GeneratorStatusView>(QStringLiteral("generatorStatus"));
    QScrollArea *page = scrollAround(status);
    QTRY_VERIFY(page->verticalScrollBar()->maximum() > 0);
    QVERIFY(page->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    // Each message starts from the top of the page, so only the view can have scrolled it into
    // sight.
    page->verticalScrollBar()->setValue(0);

    f.model.status().setErrorMessage(QStringLiteral("Invalid file format. Please select a ZIP or DMG file."));
    auto *error = f.find<QWidget>(QStringLiteral("errorPanel"));
    QTRY_VERIFY(inSight(error, page));

    // Clearing the error and scrolling back lets the success panel be checked on its own.
    f.model.status().setErrorMessage(std::nullopt);
    page->verticalScrollBar()->setValue(0);
    f.model.status().setSuccessMessage(
        QStringLiteral("Appcast generated at: /tmp/appcast.xml\nUpload this file"));
    QTRY_VERIFY(inSight(f.find<QWidget>(QStringLiteral("successPanel")), page));

    // A report that fits the page is shown whole, not only its first line.
    f.model.status().setSuccessMessage(std::nullopt);
    page->verticalScrollBar()->setValue(0);
    QStringList report{
        QStringLiteral("Appcast generated at: /tmp/a-rather-long-folder-name/Releases/appcast.xml")};
    // One path line plus six long lines that wrap: seven or more lines that still fit the page,
    // which the height check below confirms.
    for (int i = 0; i < 6; ++i)
        report << QStringLiteral(
                      "Upload this file to your server: /tmp/a-rather-long-folder-name/Releases/MyApp-%1.zip "
                      "and check its signature before you publish the feed")
                      .arg(i);
    f.model.status().setSuccessMessage(report.join(QLatin1Char('\n')));
    auto *success = f.find<QWidget>(QStringLiteral("successPanel"));
    QTRY_VERIFY(inSight(success, page));
    // Unless the panel is shorter than the viewport, wholeInSight could never hold and the next
    // check would mean nothing.
    QVERIFY(success->height() < page->viewport()->height());
    QTRY_VERIFY2(wholeInSight(success, page),
                 qPrintable(QStringLiteral("panel %1+%2, page %3 at %4")
                                .arg(success->mapTo(page->viewport(), QPoint()).y())
                                .arg(success->height())
                                .arg(page->viewport()->height())
                                .arg(page->verticalScrollBar()->value())));
    // The panel grows as its text wraps again, just after it was shown: it stays whole in sight.
    const int before = success->height();
    // Narrowing the window to its minimum width makes the text wrap onto more lines, so the panel
    // grows after it was first scrolled into view.
    f.window->resize(ContentView::minimumWidth, 600);
    QTRY_VERIFY(success->height() > before);
    QTRY_VERIFY(wholeInSight(success, page));
}

void tst_WindowUse::verdictScrollsIntoViewInTheSidebar()
{
    WindowFixture f;
    f.window->resize(900, 600);
    auto *sidebar = f.find<QScrollArea>(QStringLiteral("sidebar"));
    QVERIFY(sidebar->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
    f.model.keys().setEddsaPublicKey(QStringLiteral("pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ="));
    QStringList report;
    // Forty [FAIL] lines make the verification result taller than the sidebar at this window size.
    for (int i = 0; i < 40; ++i)
        report << QStringLiteral("[FAIL] Finding number %1 of a long report").arg(i);
    f.model.verification().setVerificationResult(report.join(QLatin1Char('\n')));
    auto *result = f.find<QWidget>(QStringLiteral("verificationResultView"));
    QVERIFY(result);
    // The sidebar starts at the top, so a value above zero shows it scrolled down to the verdict
    // by itself.
    QTRY_VERIFY(sidebar->verticalScrollBar()->value() > 0);
    QVERIFY(inSight(result, sidebar));
}

void tst_WindowUse::statusPanelFitsItsText()
{
    WindowFixture f;
    auto *panel = f.find<QWidget>(QStringLiteral("successPanel"));
    f.model.status().setSuccessMessage(QStringLiteral("Done"));
    QTRY_VERIFY(panel->isVisible());
    QTRY_VERIFY(panel->height() > 0);
    // The one-line height is the baseline for growing and shrinking.
    const int oneLine = panel->height();

    f.model.status().setSuccessMessage(
        QStringLiteral("Done\nfirst detail\nsecond detail\nthird detail\nfourth"));
    // Five lines must add more than 20 pixels.
    QTRY_VERIFY2(panel->height() > oneLine + 20,
                 qPrintable(QStringLiteral("%1 then %2").arg(oneLine).arg(panel->height())));
    f.model.status().setSuccessMessage(QStringLiteral("Done again"));
    // Going back to one line must shrink the panel to at most its first height, so it does not
    // keep its largest size.
    QTRY_VERIFY2(panel->height() <= oneLine, qPrintable(QString::number(panel->height())));
}

void tst_WindowUse::refusedItemIsNotSelected()
{
    WindowFixture f;
    QTemporaryDir dir;
    const QString notes = writeFile(dir.filePath(QStringLiteral("notes.txt")), "not an update");

    // A text file is not an update, so handling it must end with an error and nothing selected.
    f.model.handleSelectedURL(notes);
    QTRY_VERIFY(f.model.status().errorMessage().has_value());
    QTRY_VERIFY(!f.model.status().isProcessing());
    QCOMPARE(f.model.form().selectedFile(), std::nullopt);
    // The drop zone still shows its empty-state title.
    QCOMPARE(f.find<QLabel>(QStringLiteral("dropZoneTitle"))->text(),
             QStringLiteral("Drop .app, .exe, ZIP file, or folder here"));
    auto *createDmg = f.find<BlueButton>(QStringLiteral("createDmgButton"));
    // With nothing chosen, the DMG button is either hidden or disabled.
    QVERIFY(!createDmg->isVisible() || !createDmg->isEnabled());

    // A folder is something to build a disk image from even before an update in it is read.
    f.model.form().setOriginalAppURL(dir.path());
    // These checks do not wait, so the button is expected to update as soon as the model changes.
    QVERIFY(createDmg->isVisible());
    QVERIFY(createDmg->isEnabled());
    // Pointing the app URL at a plain file turns the button off again.
    f.model.form().setOriginalAppURL(notes);
    QVERIFY(!createDmg->isEnabled());
}

void tst_WindowUse::everyControlHasAnAccessibleName()
{
    // As the window opens, before any item is chosen: hidden controls are still listed to
    // screen readers.
    {
        WindowFixture fresh;
        // Controls hidden in a fresh window are checked too, as screen readers still list them.
        for (QWidget *control : controls(fresh.window.get())) {
            QVERIFY2(
                !accessibleName(control).trimmed().isEmpty(),
                qPrintable(control->objectName() + QLatin1Char(' ') + control->metaObject()->className()));
        }
    }

    WindowFixture f;
    // Filling the model shows controls a fresh window lacks: file form, both message panels, key
    // state and a saved preset.
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    f.model.form().setOriginalAppURL(QStringLiteral("/tmp/MyApp.app"));
    f.model.status().setSuccessMessage(QStringLiteral("Done"));
    f.model.status().setErrorMessage(QStringLiteral("Failed"));
    f.model.keys().setEddsaPublicKey(QStringLiteral("pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ="));
    URLPreset preset;
    preset.urlString = QStringLiteral("https://example.com/app/");
    f.model.form().setSavedURLPresets({preset});
    // The settings view is built standalone, so it is a top-level window of its own and is checked
    // as a second root.
    SettingsView settings(f.model, f.updaterModel, ApplicationVersion{});

    for (QWidget *root : {static_cast<QWidget *>(f.window.get()), static_cast<QWidget *>(&settings)}) {
        const QList<QWidget *> found = controls(root);
        // Over ten controls per root guards against the filter matching almost nothing and so
        // passing with nothing checked.
        QVERIFY(found.size() > 10);
        for (QWidget *control : found) {
            QVERIFY2(
                !accessibleName(control).trimmed().isEmpty(),
                qPrintable(control->objectName() + QLatin1Char(' ') + control->metaObject()->className()));
        }
    }
}

void tst_WindowUse::tabsArePageTabsAndTheEngineARadioGroup()
{
    WindowFixture f;
    auto *bar = f.find<MainTabBar>(QStringLiteral("mainTabBar"));
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->role(), QAccessible::PageTabList);
    const QList<MainTabButton *> tabs = bar->findChildren<MainTabButton *>();
    // Exactly three tabs, so last() below is a fixed one.
    QCOMPARE(tabs.size(), 3);
    for (MainTabButton *tab : tabs) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(tab);
        QCOMPARE(face->role(), QAccessible::PageTab);
        QCOMPARE(face->text(QAccessible::Name), tab->text());
        // The accessible selected state must follow the button's checked state on every tab.
        QCOMPARE(face->state().selected, tab->isChecked());
    }
    // Pressing a tab through the accessibility interface selects its page.
    QAccessibleInterface *last = QAccessible::queryAccessibleInterface(tabs.last());
    // The press goes through the accessibility action, as an assistive tool would, not through a
    // click.
    last->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(f.window->contentView().selectedTab(), tabs.last()->tab());
    QVERIFY(last->state().selected);

    f.window->contentView().setSelectedTab(MainTab::dmgSettings);
    for (const char *name : {"dmgEngineBuiltin", "dmgEngineExternal"}) {
        QAccessibleInterface *face =
            QAccessible::queryAccessibleInterface(f.find<QPushButton>(QString::fromLatin1(name)));
        // The engine choices are push buttons but must report themselves as radio buttons that can
        // be checked.
        QCOMPARE(face->role(), QAccessible::RadioButton);
        QVERIFY(face->state().checkable);
    }
}

void tst_WindowUse::tabOrderFollowsTheLayout()
{
    WindowFixture f;
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    const QList<QWidget *> chain = focusChain(f.window.get());
    // Names in the order they appear on screen; each must come strictly later in the focus chain
    // than the one before.
    const QStringList visualOrder = {"checkKeysButton",       "tab_generateAppcast",  "tab_applicationsURL",
                                     "fileDropZone",          "versionField",         "titleField",
                                     "descriptionEditor",     "downloadPresetMenu",   "selectFileButton",
                                     "generateAppcastButton", "clearSelectionButton", "copyErrorButton"};
    qsizetype previous = -1;
    for (const QString &name : visualOrder) {
        QWidget *widget = f.find<QWidget>(name);
        QVERIFY2(widget, qPrintable(name));
        const qsizetype at = chain.indexOf(widget);
        // indexOf gives -1 for a widget missing from the chain. It starts at -1, so the first
        // name, or any missing name, fails: -1 is not above -1.
        QVERIFY2(at > previous, qPrintable(name));
        previous = at;
    }

    // A page built when first shown takes its place after the tabs, not at the end of the window.
    QVERIFY(!f.window->findChild<QWidget *>(QStringLiteral("dmgVolumeNameField")));
    f.window->contentView().setSelectedTab(MainTab::dmgSettings);
    auto *volumeName = f.find<QWidget>(QStringLiteral("dmgVolumeNameField"));
    QVERIFY(volumeName->isVisibleTo(f.window.get()));
    const QList<QWidget *> withDmgPage = focusChain(f.window.get());
    QWidget *page = f.find<QStackedWidget>(QStringLiteral("tabContent"))->currentWidget();
    QVERIFY(page->isAncestorOf(volumeName));
    QWidget *afterTabs = nullptr;
    // The walk starts just after the last tab and takes the first widget that is visible and
    // reachable by Tab.
    for (qsizetype at = withDmgPage.indexOf(f.find<QWidget>(QStringLiteral("tab_applicationsURL"))) + 1;
         !afterTabs && at < withDmgPage.size(); ++at) {
        QWidget *next = withDmgPage.at(at);
        if (next->isVisible() && (next->focusPolicy() & Qt::TabFocus))
            afterTabs = next;
    }
    QVERIFY(afterTabs);
    // That widget must be the new page or inside it, proving the page was placed after the tabs in
    // the chain.
    QVERIFY2(afterTabs == page || page->isAncestorOf(afterTabs), afterTabs->metaObject()->className());
}

void tst_WindowUse::keyboardPressesCustomButtons()
{
    WindowFixture f;
    // Return and Space press the program's own buttons and tabs.
    auto *clear = f.find<BlueButton>(QStringLiteral("clearSelectionButton"));
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    // Return on the program's BlueButton clears the chosen file; the wait allows for a later
    // update.
    QTest::keyClick(clear, Qt::Key_Return);
    QTRY_COMPARE(f.model.form().selectedFile(), std::nullopt);

    auto *tab = f.find<MainTabButton>(QStringLiteral("tab_dmgSettings"));
    QTest::keyClick(tab, Qt::Key_Space);
    QCOMPARE(f.window->contentView().selectedTab(), MainTab::dmgSettings);
    QTest::keyClick(f.find<MainTabButton>(QStringLiteral("tab_generateAppcast")), Qt::Key_Return);
    QCOMPARE(f.window->contentView().selectedTab(), MainTab::generateAppcast);

    // Return in the URL tab's add field adds the URL.
    f.window->contentView().setSelectedTab(MainTab::applicationsURL);
    auto *url = f.find<QLineEdit>(QStringLiteral("newURLStringField"));
    QTest::keyClicks(url, QStringLiteral("https://example.com/app/"));
    // Return in the add field saves the typed URL as the single preset.
    QTest::keyClick(url, Qt::Key_Return);
    QCOMPARE(f.model.form().savedURLPresets().size(), 1);
    QCOMPARE(f.model.form().savedURLPresets().first().urlString, QStringLiteral("https://example.com/app/"));

    // The drop zone browses on Space, as on a click.
    auto *zone = f.find<QWidget>(QStringLiteral("fileDropZone"));
    QVERIFY(zone->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(zone, Qt::Key_Space);
    // The scripted prompts record each request. Exactly one open panel shows that Space browsed
    // once.
    QCOMPARE(f.models.prompts.asked().size(), 1);
    QCOMPARE(f.models.prompts.asked().first().kind, Kind::OpenPanel);
}

void tst_WindowUse::descriptionEditorLetsTabThrough()
{
    WindowFixture f;
    f.model.form().setSelectedFile(QStringLiteral("/tmp/MyApp.zip"));
    auto *editor = f.find<QPlainTextEdit>(QStringLiteral("descriptionEditor"));
    // Focus can only be checked in an active window, so the test waits for activation first.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    editor->setPlainText(QStringLiteral("a"));
    editor->moveCursor(QTextCursor::End);

    QTest::keyClick(editor, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(editor->toPlainText(), QStringLiteral("a\t\t"));
    // A plain Tab leaves the editor instead, and the text stays unchanged.
    QTest::keyClick(editor, Qt::Key_Tab);
    QVERIFY(!editor->hasFocus());
    QCOMPARE(editor->toPlainText(), QStringLiteral("a\t\t"));
}

void tst_WindowUse::generateAsksBeforePublishingARejectedUpdate()
{
    WindowFixture f;
    QTemporaryDir dir;
    // An app without SUPublicEDKey: every installed copy rejects what is signed for it.
    makeAppBundle(dir.path(), QStringLiteral("My App.app"),
                  {{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                   {QStringLiteral("CFBundleVersion"), QStringLiteral("2")},
                   {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")}});
    const QString zip = dir.filePath(QStringLiteral("My App.zip"));
    zipItem(dir.path(), QStringLiteral("My App.app"), zip);
    f.model.keys().setEddsaPublicKey(QStringLiteral("pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ="));
    // Checking the zip against the key must finish with at least one rejection before Generate is
    // pressed.
    f.model.validateSigningSetup(zip);
    QTRY_VERIFY(!f.model.verification().isVerifying());
    QVERIFY(!f.model.setupRejections().isEmpty());
    f.model.form().setSelectedFile(zip);
    f.model.form().setUpdateURL(QStringLiteral("https://example.com/My%20App.zip"));

    // The reply is queued before the click, so the alert the click raises is answered with Cancel.
    f.models.prompts.answerAlert(QStringLiteral("Cancel"));
    auto *generate = f.find<BlueButton>(QStringLiteral("generateAppcastButton"));
    QVERIFY(generate->isEnabled());
    generate->click();
    const auto &asked = f.models.prompts.asked();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title, QStringLiteral("Installed copies will reject this update"));
    // Cancel comes first and Generate Anyway second, in the order the prompt was given.
    QCOMPARE(asked.first().buttons, (QStringList{"Cancel", "Generate Anyway"}));
    QVERIFY2(asked.first().message.contains(QStringLiteral("[FAIL] No SUPublicEDKey found")),
             qPrintable(asked.first().message));
    QVERIFY(asked.first().message.endsWith(QStringLiteral("Generate anyway?")));
    // Cancelled: nothing ran, nothing was written.
    QVERIFY(!f.model.status().isGeneratingAppcast());
    // No .xml file in the folder shows that no appcast was written after the cancel.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.xml")}, QDir::Files), QStringList());
}

void tst_WindowUse::darkPaletteKeepsFieldEdgesVisible_data()
{
    // Two rows: the frame of a line edit, and the indicator of an unchecked check box.
    QTest::addColumn<bool>("checkBox");
    QTest::newRow("text field") << false;
    QTest::newRow("unchecked check box") << true;
}

void tst_WindowUse::darkPaletteKeepsFieldEdgesVisible()
{
    QFETCH(bool, checkBox);
    const QPalette dark = tw::test::darkPalette();
    // The style is declared before the widget, so the widget is destroyed first and never outlives
    // the style it uses.
    FieldFrameStyle style(QStringLiteral("Fusion"));
    std::unique_ptr<QWidget> widget;
    if (checkBox)
        widget = std::make_unique<QCheckBox>(QStringLiteral("Also create a ZIP"));
    else
        widget = std::make_unique<QLineEdit>();
    widget->setStyle(&style);
    widget->setPalette(dark);
    widget->setAutoFillBackground(true);
    widget->resize(200, 30);
    QRect edge = widget->rect();
    if (checkBox) {
        QStyleOptionButton option;
        option.initFrom(widget.get());
        option.rect = widget->rect();
        // For a check box the edge to measure is the indicator's rectangle, not the whole widget.
        edge = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, widget.get());
    }
    const QImage image = widget->grab().toImage();
    int brightest = 0;
    // Only the left edge's column is scanned, from 3 pixels below the top to 3 above the bottom,
    // which keeps out rounded corners.
    for (int y = edge.top() + 3; y < edge.bottom() - 2; ++y)
        brightest = qMax(brightest, QColor(image.pixel(edge.left(), y)).lightness());
    // The edge stands out from the window it sits on.
    QVERIFY2(brightest - dark.color(QPalette::Window).lightness() >= 50,
             qPrintable(QString::number(brightest)));
}

void tst_WindowUse::toolbarOverflowArrowsAreDrawn()
{
    // The style draws these itself; they must still show, each pointing its own way.
    FieldFrameStyle style(QStringLiteral("Fusion"));
    QList<QImage> arrows;
    for (const auto icon :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        // Each arrow is drawn at 16 by 16. Pixels with alpha over 128 count as inked, and more
        // than 10 of them shows something was drawn.
        const QImage image = style.standardIcon(icon).pixmap(16, 16).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
        QVERIFY2(inked > 10, qPrintable(QString::number(inked)));
        arrows << image;
    }
    // The vertical one is the horizontal one turned a quarter clockwise, give or take smoothing.
    const QImage turned = arrows.at(0).transformed(QTransform().rotate(90));
    int differ = 0;
    int same = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool a = qAlpha(turned.pixel(x, y)) > 128;
            const bool b = qAlpha(arrows.at(1).pixel(x, y)) > 128;
            differ += a != b ? 1 : 0;
            same += a && b ? 1 : 0;
        }
    }
    // Mismatched pixels must number under half the shared inked ones: with 40 shared, fewer than
    // 20 may differ, which allows for antialiasing.
    QVERIFY2(differ < same / 2, qPrintable(QStringLiteral("%1 %2").arg(differ).arg(same)));
    // This excludes the case where both arrows are the same image.
    QVERIFY(arrows.at(0) != arrows.at(1));
}

TW_TEST_WIDGETS_MAIN(tst_WindowUse)
#include "tst_WindowUse.moc"
