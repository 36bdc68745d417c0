/*
 * Checks that the appcast form view binds its fields and preset menus to the shared form model in
 * both directions, and that its hint rows, quick-save popovers, template button and HTML help
 * sheet act on that model. Each test builds a Form fixture that loads saved URL presets and a
 * selected file into the model, then finds the view in the window. Tests either change the model
 * and read widgets, or drive widgets and read the model back. Presets are made with fresh random
 * ids, so matching ids identify one preset across edits.
 */
#include "WindowFixture.h"
#include "ui/AppcastFormView.h"
#include "ui/BlueButton.h"
#include "ui/HTMLHelpView.h"
#include "ui/QuickSavePopover.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace tw;
using namespace tw::test;

class tst_AppcastFormView : public QObject
{
    Q_OBJECT

private slots:
    void fieldsBindBothWays();
    void downloadMenuReadsAndWritesUpdateURL();
    void releaseNotesMenuReadsAndWritesItsURL();
    void hintsAndValueRows();
    void quickSaveDownloadURL();
    void quickSaveReleaseNotesURL();
    void insertsTheHTMLTemplate();
    void htmlHelpSheet();

private:
    // Seeds presets and the selected file on the model once the window fixture exists; the default
    // file path gives the app name used by the hint and popover texts below.
    struct Form : WindowFixture
    {
        AppcastFormView *form = nullptr;
        explicit Form(const QList<URLPreset> &presets = {},
                      const QString &file = QStringLiteral("/tmp/updates/MyApp-2.0.zip"))
        {
            model.form().setSavedURLPresets(presets);
            model.form().setSelectedFile(file);
            form = window->findChild<AppcastFormView *>();
        }
        QComboBox *downloadMenu() const { return find<QComboBox>(QStringLiteral("downloadPresetMenu")); }
        QComboBox *notesMenu() const { return find<QComboBox>(QStringLiteral("releaseNotesPresetMenu")); }
        // setCurrentIndex alone does not emit activated, the user-choice signal, so emitting it by
        // hand mirrors a pick from the menu and lets the view write the model.
        static void choose(QComboBox *menu, int index)
        {
            menu->setCurrentIndex(index);
            emit menu->activated(index);
        }
    };

    // Builds a preset with a new random id; a null name or notes pointer gives nullopt, while an
    // empty string gives a present but empty value.
    static URLPreset preset(const char *name, const char *url, const char *notes = nullptr)
    {
        return URLPreset{
            QUuid::createUuid(), name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt,
            QString::fromUtf8(url), notes ? std::optional<QString>(QString::fromUtf8(notes)) : std::nullopt};
    }
};

void tst_AppcastFormView::fieldsBindBothWays()
{
    Form f;
    QVERIFY(f.form);
    auto *version = f.find<QLineEdit>(QStringLiteral("versionField"));
    auto *title = f.find<QLineEdit>(QStringLiteral("titleField"));
    QCOMPARE(version->placeholderText(), QStringLiteral("125"));

    // A model change shows in the field; typing writes the model without moving the cursor.
    f.model.form().setVersion(QStringLiteral("41"));
    QCOMPARE(version->text(), QStringLiteral("41"));
    // The cursor sits after the first character, so typing 9 into 41 gives 491, and the cursor
    // must end at position 2, showing the model write did not reset the field's text or cursor.
    version->setFocus();
    version->setCursorPosition(1);
    QTest::keyClick(version, Qt::Key_9);
    QCOMPARE(f.model.form().version(), QStringLiteral("491"));
    QCOMPARE(version->cursorPosition(), 2);

    f.model.form().setTitle(QStringLiteral("Version 2.0"));
    QCOMPARE(title->text(), QStringLiteral("Version 2.0"));
    f.find<QLineEdit>(QStringLiteral("shortVersionField"))->setFocus();
    // Each typed character writes the model, so the whole string arrives in shortVersion.
    QTest::keyClicks(f.find<QLineEdit>(QStringLiteral("shortVersionField")), QStringLiteral("2.0"));
    QCOMPARE(f.model.form().shortVersion(), QStringLiteral("2.0"));

    auto *description = f.find<QPlainTextEdit>(QStringLiteral("descriptionEditor"));
    // The editor starts with the form's default description, so the placeholder is hidden;
    // clearing empties the model and shows it, typing hides it again.
    QCOMPARE(description->toPlainText(), UpdateForm::defaultDescription);
    auto *placeholder = f.find<QWidget>(QStringLiteral("descriptionPlaceholder"));
    QVERIFY(!placeholder->isVisible());
    description->clear();
    QCOMPARE(f.model.form().description(), QString());
    QVERIFY(placeholder->isVisible());
    QTest::keyClicks(description, QStringLiteral("<p>Hi</p>"));
    QCOMPARE(f.model.form().description(), QStringLiteral("<p>Hi</p>"));
    QVERIFY(!placeholder->isVisible());
}

void tst_AppcastFormView::downloadMenuReadsAndWritesUpdateURL()
{
    const URLPreset folder = preset("MyApp", "https://example.com/downloads/");
    const URLPreset other = preset("Other", "https://example.org/Other.zip");
    Form f({folder, other});
    QComboBox *menu = f.downloadMenu();
    // A leading prompt entry at index 0, then one entry per preset in order, so two presets give
    // three entries.
    QCOMPARE(menu->count(), 3);
    QCOMPARE(menu->itemText(0), QStringLiteral("Select the application's URL"));
    QCOMPARE(menu->itemText(1), QStringLiteral("MyApp"));

    // Read: the preset whose resolved URL equals updateURL exactly.
    f.model.form().setUpdateURL(QStringLiteral("https://example.com/downloads/MyApp-2.0.zip"));
    QCOMPARE(menu->currentIndex(), 1);
    f.model.form().setUpdateURL(QStringLiteral("https://example.com/downloads/MyApp-2.0.zip "));
    QCOMPARE(menu->currentIndex(), 0);
    f.model.form().setUpdateURL(QStringLiteral("https://example.org/Other.zip"));
    QCOMPARE(menu->currentIndex(), 2);

    // Write: choosing a preset sets its resolved URL; the first entry empties it.
    Form::choose(menu, 1);
    QCOMPARE(f.model.form().updateURL(), QStringLiteral("https://example.com/downloads/MyApp-2.0.zip"));
    Form::choose(menu, 0);
    QCOMPARE(f.model.form().updateURL(), QString());
    QCOMPARE(f.form->selectedPreset(), std::nullopt);
    // Selecting an id that no preset carries leaves the update URL empty.
    f.form->selectPreset(QUuid::createUuid()); // an id no preset carries
    QCOMPARE(f.model.form().updateURL(), QString());
}

void tst_AppcastFormView::releaseNotesMenuReadsAndWritesItsURL()
{
    const URLPreset withNotes =
        preset(nullptr, "https://example.com/a.zip", "https://example.com/notes.html");
    const URLPreset withoutNotes = preset("B", "https://example.com/b.zip");
    const URLPreset emptyNotes = preset("C", "https://example.com/c.zip", "");
    // Only presets with a non-empty release notes URL are listed, so of these three the menu holds
    // the prompt entry plus one; a preset with no name shows under a generic label.
    Form f({withoutNotes, withNotes, emptyNotes});
    QComboBox *menu = f.notesMenu();
    QCOMPARE(menu->count(), 2);
    QCOMPARE(menu->itemText(0), QStringLiteral("Select the release notes URL"));
    QCOMPARE(menu->itemText(1), QStringLiteral("Unnamed URL"));

    f.model.form().setReleaseNotesURL(QStringLiteral("https://example.com/notes.html"));
    QCOMPARE(menu->currentIndex(), 1);
    // The notes URL read back from the model resolves to the id of the preset holding it.
    QCOMPARE(f.form->selectedReleaseNotesPreset(), std::optional<QUuid>(withNotes.id));
    Form::choose(menu, 0);
    QCOMPARE(f.model.form().releaseNotesURL(), QString());
    Form::choose(menu, 1);
    QCOMPARE(f.model.form().releaseNotesURL(), QStringLiteral("https://example.com/notes.html"));
}

void tst_AppcastFormView::hintsAndValueRows()
{
    {
        // With no presets the no-saved-URLs row shows instead of the download hint, while the
        // release notes hint still shows, naming the app from the selected file.
        Form f; // no saved presets
        QVERIFY(f.find<QWidget>(QStringLiteral("noSavedURLsRow"))->isVisible());
        QVERIFY(!f.find<QWidget>(QStringLiteral("downloadHint"))->isVisible());
        QVERIFY(f.find<QWidget>(QStringLiteral("releaseNotesHint"))->isVisible());
        QCOMPARE(f.find<BlueButton>(QStringLiteral("releaseNotesHintButton"))->text(),
                 QStringLiteral("Save a release notes URL for \"MyApp-2.0\""));
        QVERIFY(f.find<QWidget>(QStringLiteral("noSavedURLsRow"))
                    ->findChildren<QLabel *>()
                    .constLast()
                    ->text()
                    .contains(QStringLiteral("No saved URLs yet \u2014 add one")));
    }
    Form f({preset("Other", "https://example.org/Other.zip")});
    // With a preset saved but an empty update URL, the download hint shows and the value row
    // hides; setting a URL swaps them.
    QVERIFY(!f.find<QWidget>(QStringLiteral("noSavedURLsRow"))->isVisible());
    QVERIFY(f.find<QWidget>(QStringLiteral("downloadHint"))->isVisible());
    QCOMPARE(f.find<BlueButton>(QStringLiteral("downloadHintButton"))->text(),
             QStringLiteral("Save a URL for \"MyApp-2.0\""));
    QVERIFY(!f.find<QWidget>(QStringLiteral("downloadValueRow"))->isVisible());

    f.model.form().setUpdateURL(QStringLiteral("https://example.org/Other.zip"));
    QVERIFY(f.find<QWidget>(QStringLiteral("downloadValueRow"))->isVisible());
    QVERIFY(!f.find<QWidget>(QStringLiteral("downloadHint"))->isVisible());
    f.model.form().setReleaseNotesURL(QStringLiteral("https://example.org/notes"));
    QVERIFY(f.find<QWidget>(QStringLiteral("releaseNotesValueRow"))->isVisible());
    QVERIFY(!f.find<QWidget>(QStringLiteral("releaseNotesHint"))->isVisible());

    // The app name is the file name without its extension, so a file with no extension keeps its
    // whole name, and no path gives nullopt.
    QCOMPARE(AppcastFormView::derivedAppName(QStringLiteral("/x/README")),
             std::optional<QString>(QStringLiteral("README")));
    QCOMPARE(AppcastFormView::derivedAppName(std::nullopt), std::nullopt);
}

void tst_AppcastFormView::quickSaveDownloadURL()
{
    Form f({preset("Other", "https://example.org/Other.zip")});
    f.find<BlueButton>(QStringLiteral("downloadHintButton"))->click();
    auto *popover = f.form->findChild<QuickSavePopover *>(QStringLiteral("quickSaveURLPopover"));
    QVERIFY(popover);
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(popover->findChild<QLabel *>(QStringLiteral("quickSaveTitle"))->text(),
             QStringLiteral("Save URL for \"MyApp-2.0\""));
    auto *field = popover->findChild<QLineEdit *>(QStringLiteral("quickSaveField"));
    auto *save = popover->findChild<BlueButton *>(QStringLiteral("saveAndUseButton"));
    // Save stays disabled until the field holds more than whitespace.
    QVERIFY(!save->isEnabled());
    field->setText(QStringLiteral("  \n "));
    QVERIFY(!save->isEnabled());
    field->setText(QStringLiteral("https://example.com/downloads/"));
    QVERIFY(save->isEnabled());
    // Saving hides the popover and appends a preset named after the file, holding the entered
    // folder URL.
    save->click();

    QVERIFY(!popover->isVisible());
    QCOMPARE(f.model.form().savedURLPresets().size(), 2);
    const URLPreset saved = f.model.form().savedURLPresets().constLast();
    QCOMPARE(saved.appName, std::optional<QString>(QStringLiteral("MyApp-2.0")));
    QCOMPARE(saved.urlString, QStringLiteral("https://example.com/downloads/"));
    // The new preset fills the field at once, resolved for the selected file.
    QCOMPARE(f.model.form().updateURL(), QStringLiteral("https://example.com/downloads/MyApp-2.0.zip"));
    // The menu shows the new preset under its app name.
    QCOMPARE(f.downloadMenu()->currentText(), QStringLiteral("MyApp-2.0"));
}

void tst_AppcastFormView::quickSaveReleaseNotesURL()
{
    // A preset already named after the selected file, to be updated in place by the release notes
    // quick-save.
    const URLPreset existing = preset("MyApp-2.0", "https://example.com/downloads/");
    Form f({existing, preset("Other", "https://example.org/Other.zip")});
    // Emptying the release notes URL makes its hint button visible.
    f.model.form().setReleaseNotesURL(QString());
    auto *hintButton = f.find<BlueButton>(QStringLiteral("releaseNotesHintButton"));
    QVERIFY(hintButton->isVisible());
    hintButton->click();
    auto *popover = f.form->findChild<QuickSavePopover *>(QStringLiteral("quickSaveReleaseNotesPopover"));
    QVERIFY(popover);
    QCOMPARE(popover->findChild<QLabel *>(QStringLiteral("quickSaveTitle"))->text(),
             QStringLiteral("Save Release Notes URL for \"MyApp-2.0\""));
    popover->findChild<QLineEdit *>(QStringLiteral("quickSaveField"))
        ->setText(QStringLiteral("https://example.com/notes"));
    popover->findChild<BlueButton *>(QStringLiteral("saveAndUseButton"))->click();

    // The existing preset gains the release-notes URL; no second preset for the name.
    QCOMPARE(f.model.form().savedURLPresets().size(), 2);
    // constFirst is the existing preset, whose id and download URL stay unchanged.
    const URLPreset updated = f.model.form().savedURLPresets().constFirst();
    QCOMPARE(updated.id, existing.id);
    QCOMPARE(updated.urlString, existing.urlString);
    QCOMPARE(updated.releaseNotesURLString,
             std::optional<QString>(QStringLiteral("https://example.com/notes")));
    QCOMPARE(f.model.form().releaseNotesURL(), QStringLiteral("https://example.com/notes"));

    // Without a matching preset a new one holds only the release-notes URL.
    Form g({preset("Other", "https://example.org/Other.zip")}, QStringLiteral("/tmp/Fresh.zip"));
    // Calls the save directly rather than through the popover; the new preset's download URL is an
    // empty string.
    g.form->saveReleaseNotesURL(QStringLiteral("https://example.com/fresh-notes"));
    QCOMPARE(g.model.form().savedURLPresets().size(), 2);
    QCOMPARE(g.model.form().savedURLPresets().constLast().appName,
             std::optional<QString>(QStringLiteral("Fresh")));
    QCOMPARE(g.model.form().savedURLPresets().constLast().urlString, QString());
    QCOMPARE(g.model.form().releaseNotesURL(), QStringLiteral("https://example.com/fresh-notes"));
}

void tst_AppcastFormView::insertsTheHTMLTemplate()
{
    Form f;
    // The exact template, with four-space indented list items and no trailing newline.
    const QString expected = QStringLiteral("<h3>What's New in This Version</h3>\n<ul>\n"
                                            "    <li>Feature or improvement 1</li>\n"
                                            "    <li>Feature or improvement 2</li>\n"
                                            "    <li>Bug fix 1</li>\n    <li>Bug fix 2</li>\n</ul>");
    // On an empty description the template replaces it; on existing text it is appended after a
    // blank line.
    f.model.form().setDescription(QString());
    f.find<BlueButton>(QStringLiteral("insertTemplateButton"))->click();
    QCOMPARE(f.model.form().description(), expected);
    f.model.form().setDescription(QStringLiteral("<p>Old</p>"));
    f.find<BlueButton>(QStringLiteral("insertTemplateButton"))->click();
    QCOMPARE(f.model.form().description(), QStringLiteral("<p>Old</p>\n\n") + expected);
    // The editor mirrors the model after the insert.
    QCOMPARE(f.find<QPlainTextEdit>(QStringLiteral("descriptionEditor"))->toPlainText(),
             f.model.form().description());
}

void tst_AppcastFormView::htmlHelpSheet()
{
    Form f;
    f.model.form().setDescription(QStringLiteral("<p>Draft</p>"));
    f.find<BlueButton>(QStringLiteral("htmlHelpButton"))->click();
    auto *sheet = f.form->findChild<HTMLHelpView *>(QStringLiteral("htmlHelpView"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    // The sheet opens at 600 by 500.
    QCOMPARE(sheet->size(), QSize(600, 500));

    QStringList tags;
    // Tag labels are read in child order, which must match the listed order.
    for (QLabel *tag : sheet->findChildren<QLabel *>(QStringLiteral("htmlTag")))
        tags << tag->text();
    QCOMPARE(tags, (QStringList{"<h3>", "<ul>", "<li>", "<p>", "<strong>", "<em>", "<a href=\"url\">"}));
    // The tag column is one width, so the descriptions line up.
    QList<int> descriptionX;
    for (QLabel *text : sheet->findChildren<QLabel *>(QStringLiteral("htmlTagDescription")))
        descriptionX << text->mapTo(sheet, QPoint()).x();
    QCOMPARE(descriptionX.size(), 7);
    QVERIFY(std::all_of(descriptionX.begin(), descriptionX.end(),
                        [&](int x) { return x == descriptionX.first(); }));

    const QString example = sheet->findChild<QLabel *>(QStringLiteral("htmlExample"))->text();
    const QStringList expectedLines = {
        "<h3>Version 3.1 - New Features</h3>",
        "<ul>",
        "    <li><strong>Dark Mode Support</strong> - Full system integration</li>",
        "    <li><strong>Performance Improvements</strong> - 50% faster startup</li>",
        "    <li>Fixed crash when opening large files</li>",
        "    <li>Updated translations for 5 languages</li>",
        "</ul>",
        "",
        "<h3>Known Issues</h3>",
        "<ul>",
        "    <li>Minor UI glitch in preferences (will be fixed in 3.1.1)</li>"};
    // Split on newlines and compared line by line, including the blank line between the two
    // sections.
    QCOMPARE(example.split(QLatin1Char('\n')), expectedLines);
    // Plain text format keeps the tags shown literally instead of being rendered as rich text.
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("htmlExample"))->textFormat(), Qt::PlainText);

    // Return closes the sheet, and the draft description is left as it was.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTRY_VERIFY(!sheet->isVisible());
    QCOMPARE(f.model.form().description(), QStringLiteral("<p>Draft</p>"));
}

TW_TEST_WIDGETS_MAIN(tst_AppcastFormView)
#include "tst_AppcastFormView.moc"
