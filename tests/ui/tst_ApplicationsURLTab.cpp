/*
 * Drives the main window's Applications URL tab through its widgets and checks what the view model
 * and the settings store end up holding. UrlTabFixture opens the window with that tab selected and
 * finds widgets by object name. type() clears a line edit and then sends real key clicks, so the
 * tab reacts to text changes as it would for a user. Each test either fills the add form or calls
 * addURLPreset on the model directly, then reads back rows, labels, button state and the saved
 * presets. labelsOf turns a row into the texts it shows, in display order, so a whole row can be
 * checked with one QCOMPARE.
 */
#include "WindowFixture.h"
#include "ui/BlueButton.h"
#include "ui/ContentView.h"
#include "ui/WrappingLabel.h"
#include "ui/urls/ApplicationsURLTabView.h"
#include "ui/urls/EditURLPresetPopover.h"
#include "ui/urls/URLPresetRow.h"

#include <QLabel>
#include <QLineEdit>

using namespace tw;
using namespace tw::test;

namespace {

// The main window on its Applications URL tab.
struct UrlTabFixture : WindowFixture
{
    // Selecting the tab in the constructor lets every test check isVisible on the tab's widgets
    // straight away.
    UrlTabFixture() { window->contentView().setSelectedTab(MainTab::applicationsURL); }

    ApplicationsURLTabView *tab() const { return find<ApplicationsURLTabView>("applicationsURLTabView"); }
    // Rows come from the tab's own list rather than a findChildren search, so their order follows
    // the stored presets: rows()[0] is the first preset added.
    QList<URLPresetRow *> rows() const { return tab()->rows(); }
    void type(const char *field, const QString &text) const
    {
        // Clearing first makes each call replace the text rather than append to it.
        auto *edit = find<QLineEdit>(field);
        edit->clear();
        // keyClicks sends one key event per character, so leading and trailing spaces reach the
        // field exactly as given, which the trimming checks below rely on.
        QTest::keyClicks(edit, text);
    }
};

// The name label is dereferenced unchecked, while the URL and release-notes lines are added only
// when the row has them, so a preset with only release notes gives two texts, not three.
QStringList labelsOf(const URLPresetRow *row)
{
    QStringList texts;
    texts << row->findChild<QLabel *>(QStringLiteral("presetNameLabel"))->text();
    for (const char *name : {"presetURLLabel", "presetReleaseNotesLabel"}) {
        if (const auto *line = row->findChild<WrappingLabel *>(QString::fromLatin1(name)))
            texts << line->text();
    }
    return texts;
}

} // namespace

class tst_ApplicationsURLTab : public QObject
{
    Q_OBJECT

private slots:
    void addButtonEnablement_data();
    void addButtonEnablement();
    void addStoresTrimmedAndClearsTheForm();
    void rowsShowWhatEachPresetHolds();
    void editPopoverSavesThroughTheStore();
    void removingTheLastPresetShowsTheEmptyText();
};

// The rows pin down the add button's rule: a name alone never enables it, whitespace-only URLs
// count as empty, and either a download URL or a release-notes URL is enough.
void tst_ApplicationsURLTab::addButtonEnablement_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << ""
                           << ""
                           << "" << false;
    QTest::newRow("blanks, with a name") << "MyApp"
                                         << "   "
                                         << " \t " << false;
    QTest::newRow("url") << ""
                         << "https://example.com/dl/"
                         << "" << true;
    QTest::newRow("release notes only") << ""
                                        << "  "
                                        << "https://example.com/notes" << true;
}

void tst_ApplicationsURLTab::addButtonEnablement()
{
    QFETCH(QString, appName);
    QFETCH(QString, url);
    QFETCH(QString, notes);
    // A fresh fixture for each data row, so text typed for one row never carries into the next.
    UrlTabFixture f;
    f.type("newURLAppNameField", appName);
    f.type("newURLStringField", url);
    f.type("newReleaseNotesURLStringField", notes);
    QTEST(f.find<BlueButton>("addURLPresetButton")->isEnabled(), "enabled");
}

void tst_ApplicationsURLTab::addStoresTrimmedAndClearsTheForm()
{
    UrlTabFixture f;
    QVERIFY(f.find<QLabel>("noSavedURLsLabel")->isVisible());
    // The padded name and URL check that both are stored trimmed; the release-notes field is left
    // empty and must come back as nullopt, not as an empty string.
    f.type("newURLAppNameField", " Notion ");
    f.type("newURLStringField", " https://example.com/notion/ ");
    QTest::mouseClick(f.find<BlueButton>("addURLPresetButton"), Qt::LeftButton);

    QCOMPARE(f.model.form().savedURLPresets().size(), 1);
    const URLPreset saved = f.model.form().savedURLPresets().constFirst();
    QCOMPARE(saved.appName, std::optional<QString>("Notion"));
    QCOMPARE(saved.urlString, QStringLiteral("https://example.com/notion/"));
    QCOMPARE(saved.releaseNotesURLString, std::nullopt);
    // Adding writes the store at once; only the key's presence is checked here, and its contents
    // after the last removal are checked in removingTheLastPresetShowsTheEmptyText.
    QVERIFY(f.models.settings.data(QStringLiteral("SavedAppcastDownloadURLs")).has_value());
    for (const char *field : {"newURLAppNameField", "newURLStringField", "newReleaseNotesURLStringField"})
        QVERIFY2(f.find<QLineEdit>(field)->text().isEmpty(), field);
    // All three fields were cleared by the add, so the button is disabled again by the same rule
    // the data rows test.
    QVERIFY(!f.find<BlueButton>("addURLPresetButton")->isEnabled());
    QVERIFY(!f.find<QLabel>("noSavedURLsLabel")->isVisible());
    QCOMPARE(f.rows().size(), 1);
}

void tst_ApplicationsURLTab::rowsShowWhatEachPresetHolds()
{
    UrlTabFixture f;
    // Added elsewhere (the update form's quick save): the list follows.
    f.model.addURLPreset("MyApp", "https://example.com/myapp/", "https://example.com/myapp/notes.html");
    // No name and no URL: the row falls back to the "Unnamed URL" label and shows no URL line,
    // giving two labels.
    f.model.addURLPreset("", "", "https://example.com/notes-only.html");
    const QList<URLPresetRow *> rows = f.rows();
    QCOMPARE(rows.size(), 2);
    // The URL line shows the bare URL, while the release-notes line carries its label as a prefix.
    QCOMPARE(labelsOf(rows[0]), (QStringList{"MyApp", "https://example.com/myapp/",
                                             "Release notes: https://example.com/myapp/notes.html"}));
    QCOMPARE(labelsOf(rows[1]),
             (QStringList{"Unnamed URL", "Release notes: https://example.com/notes-only.html"}));
    QCOMPARE(rows[0]->findChild<BlueButton *>("editURLPresetButton")->toolTip(),
             QStringLiteral("Edit this saved URL"));
    QCOMPARE(rows[0]->findChild<BlueButton *>("removeURLPresetButton")->toolTip(),
             QStringLiteral("Remove this saved URL"));
}

void tst_ApplicationsURLTab::editPopoverSavesThroughTheStore()
{
    UrlTabFixture f;
    f.model.addURLPreset("MyApp", "https://example.com/old/", "");
    const QUuid id = f.model.form().savedURLPresets().constFirst().id;
    URLPresetRow *row = f.rows().constFirst();
    QTest::mouseClick(row->findChild<BlueButton *>("editURLPresetButton"), Qt::LeftButton);
    // The popover must exist right after the click, but it may only become visible once the event
    // loop runs, hence QTRY_VERIFY below.
    EditURLPresetPopover *popover = row->editPopover();
    QVERIFY(popover);
    QTRY_VERIFY(popover->isVisible());
    auto *name = popover->findChild<QLineEdit *>("editAppNameField");
    auto *url = popover->findChild<QLineEdit *>("editURLField");
    auto *notes = popover->findChild<QLineEdit *>("editReleaseNotesURLField");
    auto *save = popover->findChild<BlueButton *>("saveURLPresetButton");
    QCOMPARE(name->text(), QStringLiteral("MyApp"));
    QCOMPARE(url->text(), QStringLiteral("https://example.com/old/"));
    QCOMPARE(notes->text(), QString());

    // Both URLs emptied: nothing to save.
    url->setText(QStringLiteral("  "));
    // The name is still set, but once trimmed both URLs are blank, so save is disabled; the forced
    // click() after it must leave the stored URL untouched.
    QVERIFY(!save->isEnabled());
    save->click();
    QCOMPARE(f.model.form().savedURLPresets().constFirst().urlString,
             QStringLiteral("https://example.com/old/"));

    name->setText(QStringLiteral("Other"));
    notes->setText(QStringLiteral(" https://example.com/notes "));
    // A release-notes URL alone is enough to enable save again, the same rule the add form keeps.
    QVERIFY(save->isEnabled());
    // QPointer becomes null once the popover is deleted, so QTRY_VERIFY(!watched) checks that
    // saving destroys it rather than only hiding it.
    QPointer<EditURLPresetPopover> watched(popover);
    QTest::mouseClick(save, Qt::LeftButton);
    const URLPreset saved = f.model.form().savedURLPresets().constFirst();
    // Same id: the edit replaces the preset in place instead of adding a second one.
    QCOMPARE(saved.id, id);
    QCOMPARE(saved.appName, std::optional<QString>("Other"));
    // The blank URL is stored as an empty QString, while the release-notes URL is stored trimmed.
    QCOMPARE(saved.urlString, QString());
    QCOMPARE(saved.releaseNotesURLString, std::optional<QString>("https://example.com/notes"));
    QTRY_VERIFY(!watched);
    QCOMPARE(labelsOf(f.rows().constFirst()),
             (QStringList{"Other", "Release notes: https://example.com/notes"}));
}

void tst_ApplicationsURLTab::removingTheLastPresetShowsTheEmptyText()
{
    UrlTabFixture f;
    f.model.addURLPreset("A", "https://example.com/a/", "");
    f.model.addURLPreset("B", "https://example.com/b/", "");
    // After this first removal the remaining row 0 holds B, so the second click removes the last
    // preset.
    QTest::mouseClick(f.rows()[0]->findChild<BlueButton *>("removeURLPresetButton"), Qt::LeftButton);
    QCOMPARE(f.model.form().savedURLPresets().size(), 1);
    QCOMPARE(f.model.form().savedURLPresets().constFirst().appName, std::optional<QString>("B"));
    QTest::mouseClick(f.rows()[0]->findChild<BlueButton *>("removeURLPresetButton"), Qt::LeftButton);
    QVERIFY(f.model.form().savedURLPresets().isEmpty());
    QVERIFY(f.find<QLabel>("noSavedURLsLabel")->isVisible());
    // Row widgets are counted with QTRY_COMPARE, which allows their deletion to happen on a later
    // turn of the event loop.
    QTRY_COMPARE(f.tab()->findChildren<URLPresetRow *>().size(), 0);
    // With nothing saved the store holds an empty JSON array rather than losing the key.
    QCOMPARE(f.models.settings.data(QStringLiteral("SavedAppcastDownloadURLs")),
             std::optional<QByteArray>("[]"));
}

TW_TEST_WIDGETS_MAIN(tst_ApplicationsURLTab)
#include "tst_ApplicationsURLTab.moc"
