// The DMG tab: its bindings to the model, what it shows and enables, its file panels, and one
// build started from it.
#include "WindowFixture.h"
#include "core/Preferences.h"
#include "dmg/DMGCreator.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "ui/BlueButton.h"
#include "ui/ContentView.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WrappingLabel.h"
#include "ui/dmg/DMGSettingsTabView.h"
#include "ui/dmg/DefaultDMGIconThumbnail.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// The tab alone over a fresh model, with the shipped artworks.
struct TabFixture
{
    // Members are initialised in declaration order, which this order needs: models exists before
    // model is made from it, and tab binds to model.
    ModelFixture models;
    AppcastGeneratorViewModel &model = models.make();
    DMGSettingsTabView tab{model};

    // The tab is shown at once, so isVisible checks work and the artworks, which are read only
    // once the tab shows, get loaded.
    TabFixture() { tab.show(); }

    template <typename T> T *find(const QString &name) const
    {
        // A missing name logs a warning and returns null, so a renamed object name shows up in the
        // log before any dereference.
        T *widget = tab.findChild<T *>(name);
        if (!widget)
            qWarning("no widget named %s", qPrintable(name));
        return widget;
    }
};

} // namespace

class TestDMGSettingsTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void engineAndToolSection();
    void fieldsAndPickersFollowTheModel();
    void badgeThumbnails();
    void genericIconGreysOutTheBadgeSettings();
    void signingIdentity();
    void licence();
    void filePanels();
    void saveWritesTheStore();
    void everySymbolIsShipped();
    void createDmgFromTheWindow();
};

void TestDMGSettingsTab::init()
{
    // Runs before each test function, so overrides left by an earlier test never leak into the
    // next.
    SystemTools::clearOverrides();
    // No signing identities and no create-dmg unless a test says otherwise.
    SystemTools::setOverride(QStringLiteral("/usr/bin/security"), QStringLiteral("/nonexistent/security"));
    // env is replaced by a fake that exits 1 on every call.
    SystemTools::setOverride(QStringLiteral("/usr/bin/env"),
                             writeFakeTool(temporaryFolder() + QStringLiteral("/fakes"),
                                           QStringLiteral("env"), QStringLiteral("exit 1")));
}

void TestDMGSettingsTab::engineAndToolSection()
{
    TabFixture f;
    // Lets the create-dmg detection finish first, so its result is in place before any state below
    // is checked.
    QVERIFY(finishes(f.model.createDmgDetection()));
    auto *section = f.find<QWidget>(QStringLiteral("createDmgToolSection"));
    auto *external = f.find<QAbstractButton>(QStringLiteral("dmgEngineExternal"));
    auto *builtin = f.find<QAbstractButton>(QStringLiteral("dmgEngineBuiltin"));
    QVERIFY(builtin->isChecked());
    QVERIFY(!section->isVisible());
    QVERIFY(!f.models.settings.contains(Preferences::dmgEngine)); // showing the default writes nothing

    // Choosing External writes the engine to the store at once, unlike field edits, which wait for
    // the Save button in saveWritesTheStore.
    external->click();
    QCOMPARE(f.models.settings.text(Preferences::dmgEngine),
             std::optional<QString>(QStringLiteral("external")));
    QVERIFY(section->isVisible());
    QCOMPARE(f.find<QLabel>(QStringLiteral("createDmgStatusTitle"))->text(),
             QStringLiteral("create-dmg Not Found"));
    QCOMPARE(f.find<QLabel>(QStringLiteral("createDmgStatusDetail"))->text(),
             QStringLiteral("Required to build a DMG from a dropped .app"));
    auto *install = f.find<BlueButton>(QStringLiteral("installCreateDmgButton"));
    QVERIFY(install->isVisible() && install->isEnabled());
    QVERIFY(f.find<QWidget>(QStringLiteral("createDmgGitHubButton"))->isVisible());
    // The install button is disabled while the model is processing and enabled again afterwards.
    f.model.status().setIsProcessing(true);
    QVERIFY(!install->isEnabled());
    f.model.status().setIsProcessing(false);

    f.find<QPushButton>(QStringLiteral("createDmgGitHubButton"))->click();
    // The desktop fake records opened URLs instead of launching a browser.
    QCOMPARE(f.models.desktop.openedUrls, QList<QUrl>{AppcastGeneratorViewModel::createDmgProjectPage()});

    // Typing a path and pressing Return checks it.
    const QString tool = writeFakeTool(temporaryFolder() + QStringLiteral("/fakes"),
                                       QStringLiteral("create-dmg"), QStringLiteral("exit 0"));
    auto *path = f.find<QLineEdit>(QStringLiteral("createDmgPathField"));
    path->clear();
    QTest::keyClicks(path, tool);
    QTest::keyClick(path, Qt::Key_Return);
    // Return both stores the path and checks it, so the found state and labels update without
    // pressing Verify.
    QCOMPARE(f.model.dmg().createDmgPath(), tool);
    QVERIFY(f.model.tools().createDmgFound());
    QCOMPARE(f.find<QLabel>(QStringLiteral("createDmgStatusTitle"))->text(),
             QStringLiteral("create-dmg Found"));
    QCOMPARE(f.find<WrappingLabel>(QStringLiteral("createDmgStatusPath"))->text(), tool);
    QVERIFY(f.find<WrappingLabel>(QStringLiteral("createDmgStatusPath"))->isVisible());
    // Once the tool is found, the path line takes the place of the detail text and the install
    // button hides.
    QVERIFY(!f.find<QLabel>(QStringLiteral("createDmgStatusDetail"))->isVisible());
    QVERIFY(!install->isVisible());
    // The path is changed through the model, not the field, and Verify checks it again: a path
    // that does not exist turns found off.
    f.model.dmg().setCreateDmgPath(tool + QStringLiteral("-gone"));
    f.find<QPushButton>(QStringLiteral("createDmgVerifyButton"))->click();
    QVERIFY(!f.model.tools().createDmgFound());

    // The store may change elsewhere; the tab follows at once.
    f.models.settings.setValue(Preferences::dmgEngine, QStringLiteral("builtin"));
    QVERIFY(!section->isVisible());
    QVERIFY(builtin->isChecked());
}

void TestDMGSettingsTab::fieldsAndPickersFollowTheModel()
{
    TabFixture f;
    // Each entry ties a field's object name to the DMGSettings getter and setter it binds to, as
    // member-function pointers, so one loop checks both directions of every binding.
    struct Field
    {
        const char *name;
        const QString &(DMGSettings::*get)() const;
        void (DMGSettings::*set)(const QString &);
    };
    using M = DMGSettings;
    const Field fields[] = {
        {"dmgVolumeNameField", &M::dmgVolumeName, &M::setDmgVolumeName},
        {"dmgIconSizeField", &M::dmgIconSize, &M::setDmgIconSize},
        {"dmgWindowWidthField", &M::dmgWindowWidth, &M::setDmgWindowWidth},
        {"dmgWindowHeightField", &M::dmgWindowHeight, &M::setDmgWindowHeight},
        {"dmgBackgroundImageField", &M::dmgBackgroundImagePath, &M::setDmgBackgroundImagePath},
        {"dmgBackgroundTextField", &M::dmgBackgroundText, &M::setDmgBackgroundText},
        {"dmgFontSizeField", &M::dmgBackgroundTextFontSize, &M::setDmgBackgroundTextFontSize},
        {"dmgCustomIconField", &M::dmgCustomVolumeIconPath, &M::setDmgCustomVolumeIconPath},
        {"dmgAppIconPercentField", &M::dmgVolumeIconAppSizePercent, &M::setDmgVolumeIconAppSizePercent},
        {"dmgIdentityField", &M::dmgCodeSignIdentity, &M::setDmgCodeSignIdentity},
        {"createDmgPathField", &M::createDmgPath, &M::setCreateDmgPath},
        {"dmgEulaPathField", &M::dmgEULAPath, &M::setDmgEULAPath},
    };
    // Checked before the loop overwrites it: a fresh model shows a width of 660, the value
    // createDmgFromTheWindow later finds among create-dmg's arguments.
    QCOMPARE(f.find<QLineEdit>(QStringLiteral("dmgWindowWidthField"))->text(), QStringLiteral("660"));
    for (const Field &field : fields) {
        auto *edit = f.find<QLineEdit>(QString::fromLatin1(field.name));
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("typed"));
        // Typing goes from field to model; the setter on the next line goes the other way, and the
        // field must show the model's text even though it was just edited.
        QCOMPARE((f.model.dmg().*field.get)(), QStringLiteral("typed"));
        (f.model.dmg().*field.set)(QStringLiteral("from the model"));
        QCOMPARE(edit->text(), QStringLiteral("from the model"));
    }

    auto *x = f.find<QComboBox>(QStringLiteral("dmgTextXPicker"));
    auto *y = f.find<QComboBox>(QStringLiteral("dmgTextYPicker"));
    auto *weight = f.find<QComboBox>(QStringLiteral("dmgFontWeightPicker"));
    QCOMPARE(x->currentText(), QStringLiteral("Center (Default)"));
    QCOMPARE(y->currentText(), QStringLiteral("Lower Third (Default)"));
    QCOMPARE(weight->currentText(), QStringLiteral("Medium"));
    // A stored number matches no option: nothing is shown chosen, and nothing is written back.
    f.model.dmg().setDmgBackgroundTextX(QStringLiteral("120"));
    // An index of -1 means the combo box has no current item.
    QCOMPARE(x->currentIndex(), -1);
    QCOMPARE(f.model.dmg().dmgBackgroundTextX(), QStringLiteral("120"));
    // activated is emitted by hand because it is the signal a user's choice sends; setCurrentIndex
    // would not emit it.
    x->activated(1);
    QCOMPARE(f.model.dmg().dmgBackgroundTextX(), QStringLiteral("left"));
    y->activated(3);
    // Stored values differ from the shown labels: index 1 of the horizontal picker stores left,
    // and index 3 of the vertical picker stores top.
    QCOMPARE(f.model.dmg().dmgBackgroundTextY(), QStringLiteral("top"));
    weight->activated(3);
    QCOMPARE(f.model.dmg().dmgBackgroundTextFontWeight(), QStringLiteral("bold"));
    auto *format = f.find<QComboBox>(QStringLiteral("dmgFormatPicker"));
    QCOMPARE(format->currentText(), QStringLiteral("zlib (UDZO, default)"));
    format->activated(2);
    // The format picker stores the image format code, here ULMO for index 2, not the label text.
    QCOMPARE(f.model.dmg().dmgFormat(), QStringLiteral("ULMO"));
    // An empty stored value brings the default option back into view.
    f.model.dmg().setDmgBackgroundTextY(QString());
    QCOMPARE(y->currentText(), QStringLiteral("Lower Third (Default)"));

    auto *alsoZip = f.find<QCheckBox>(QStringLiteral("dmgAlsoZipToggle"));
    auto *withVersion = f.find<QCheckBox>(QStringLiteral("dmgIncludeVersionToggle"));
    // Defaults: also-zip on, version in the filename off.
    QVERIFY(alsoZip->isChecked() && !withVersion->isChecked());
    alsoZip->click();
    withVersion->click();
    QVERIFY(!f.model.dmg().dmgAlsoZip());
    QVERIFY(f.model.dmg().dmgIncludeVersionInFilename());
    f.model.dmg().setDmgAlsoZip(true);
    // The toggle is looked up again by name and must follow the model's change.
    QVERIFY(f.find<QCheckBox>(QStringLiteral("dmgAlsoZipToggle"))->isChecked());
}

void TestDMGSettingsTab::badgeThumbnails()
{
    {
        // This inner block ends its fixture before the ResourceFolderScope below is created, so
        // the second fixture is built without the shipped artworks.
        TabFixture f;
        const auto thumbnails = f.tab.findChildren<DefaultDMGIconThumbnail *>();
        QCOMPARE(thumbnails.size(), 3);
        QStringList names;
        for (DefaultDMGIconThumbnail *thumbnail : thumbnails)
            names << thumbnail->text();
        QCOMPARE(names, (QStringList{QStringLiteral("Space Gray"), QStringLiteral("Dark Metal"),
                                     QStringLiteral("White Ceramic")}));
        // The artworks are read once the tab shows, not while the window is built.
        for (DefaultDMGIconThumbnail *thumbnail : thumbnails)
            QTRY_VERIFY(thumbnail->hasArtwork());
        // Built over the same model but never shown, so its thumbnails stay without artwork.
        DMGSettingsTabView hidden{f.model};
        for (DefaultDMGIconThumbnail *thumbnail : hidden.findChildren<DefaultDMGIconThumbnail *>())
            QVERIFY(!thumbnail->hasArtwork());
        auto *darkMetal = thumbnails.at(1);
        QCOMPARE(darkMetal->toolTip(), QStringLiteral("Use \"Dark Metal\" as the volume icon"));
        QVERIFY(darkMetal->isEnabled());
        QVERIFY(!darkMetal->filePath().isEmpty());

        // A click stores the thumbnail's file as the custom icon path, fills the path field and
        // selects only that thumbnail.
        QTest::mouseClick(darkMetal, Qt::LeftButton);
        QCOMPARE(f.model.dmg().dmgCustomVolumeIconPath(), darkMetal->filePath());
        QCOMPARE(f.find<QLineEdit>(QStringLiteral("dmgCustomIconField"))->text(), darkMetal->filePath());
        QVERIFY(darkMetal->isSelected());
        QVERIFY(!thumbnails.at(0)->isSelected() && !thumbnails.at(2)->isSelected());
        // Typing appends to the path, so it no longer equals the thumbnail's file and the
        // selection clears.
        QTest::keyClicks(f.find<QLineEdit>(QStringLiteral("dmgCustomIconField")), QStringLiteral("x"));
        QVERIFY(!darkMetal->isSelected());
        f.find<QPushButton>(QStringLiteral("dmgCustomIconClearButton"))->click();
        QCOMPARE(f.model.dmg().dmgCustomVolumeIconPath(), QString());
    }
    // Without the shipped artworks the thumbnails cannot be picked.
    const ResourceFolderScope noResources{QString()};
    TabFixture f;
    for (DefaultDMGIconThumbnail *thumbnail : f.tab.findChildren<DefaultDMGIconThumbnail *>()) {
        QVERIFY(!thumbnail->isEnabled());
        // Qt does not deliver mouse events to disabled widgets, so these clicks leave the icon
        // path empty.
        QTest::mouseClick(thumbnail, Qt::LeftButton);
    }
    QCOMPARE(f.model.dmg().dmgCustomVolumeIconPath(), QString());
    // Setting the empty path again checks that an empty path selects no thumbnail, even when none
    // has artwork.
    f.model.dmg().setDmgCustomVolumeIconPath(QString());
    QVERIFY(!f.tab.findChildren<DefaultDMGIconThumbnail *>().constFirst()->isSelected());
}

void TestDMGSettingsTab::genericIconGreysOutTheBadgeSettings()
{
    TabFixture f;
    // Values are set before the toggle so the later checks can show that disabled controls leave
    // them unchanged.
    f.model.dmg().setDmgCustomVolumeIconPath(QStringLiteral("/icons/badge.icns"));
    f.model.dmg().setDmgVolumeIconAppSizePercent(QStringLiteral("70"));
    const QStringList blocks{QStringLiteral("customVolumeIconBlock"), QStringLiteral("appIconSizeBlock")};
    const auto opacity = [&f](const QString &block) {
        // Each block carries a QGraphicsOpacityEffect; 1.0 is fully drawn and 0.4 greyed out.
        return static_cast<QGraphicsOpacityEffect *>(f.find<QWidget>(block)->graphicsEffect())->opacity();
    };
    for (const QString &block : blocks) {
        QVERIFY(f.find<QWidget>(block)->isEnabled());
        QCOMPARE(opacity(block), 1.0);
    }
    // Using the generic icon disables both badge blocks and dims them to 0.4.
    f.find<QCheckBox>(QStringLiteral("dmgGenericIconToggle"))->click();
    QVERIFY(f.model.dmg().dmgUseGenericVolumeIcon());
    for (const QString &block : blocks) {
        QVERIFY(!f.find<QWidget>(block)->isEnabled());
        QCOMPARE(opacity(block), 0.4);
    }
    // Key clicks and the clear button on disabled widgets change nothing: the percent stays 70 and
    // the icon path stays set.
    QTest::keyClicks(f.find<QLineEdit>(QStringLiteral("dmgAppIconPercentField")), QStringLiteral("5"));
    QCOMPARE(f.model.dmg().dmgVolumeIconAppSizePercent(), QStringLiteral("70"));
    f.find<QPushButton>(QStringLiteral("dmgCustomIconClearButton"))->click();
    QCOMPARE(f.model.dmg().dmgCustomVolumeIconPath(), QStringLiteral("/icons/badge.icns"));
}

void TestDMGSettingsTab::signingIdentity()
{
    TabFixture f;
    // init points security at a path that does not exist, so detection finishes with no
    // identities.
    QVERIFY(finishes(f.model.signingIdentityDetection()));
    auto *picker = f.find<QComboBox>(QStringLiteral("dmgIdentityPicker"));
    auto *field = f.find<QLineEdit>(QStringLiteral("dmgIdentityField"));
    // With no identities, the typed field shows and the picker hides.
    QVERIFY(field->isVisible() && !picker->isVisible());

    const QString devId = QStringLiteral("Developer ID Application: Jane Doe (TEAM123456)");
    // Identities set on the model swap the picker in, with a None entry ahead of them: two
    // identities give three items.
    f.model.tools().setAvailableSigningIdentities(
        {devId, QStringLiteral("Developer ID Application: Other (T2)")});
    QVERIFY(picker->isVisible() && !field->isVisible());
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(0), QStringLiteral("None (unsigned)"));
    picker->activated(1);
    QCOMPARE(f.model.dmg().dmgCodeSignIdentity(), devId);
    // Index 0, the None entry, stores an empty identity.
    picker->activated(0);
    QCOMPARE(f.model.dmg().dmgCodeSignIdentity(), QString());
    f.model.dmg().setDmgCodeSignIdentity(QStringLiteral("Developer ID Application: Other (T2)"));
    // Setting the identity on the model moves the picker to its item, index 2.
    QCOMPARE(picker->currentIndex(), 2);

    // Refreshing asks security again; it lists nothing here, and the typed field comes back.
    const QString security =
        writeFakeTool(temporaryFolder() + QStringLiteral("/fakes"), QStringLiteral("security"),
                      QStringLiteral("echo '     0 valid identities found'"));
    // The override is in place before the click, so the refresh uses the fake.
    SystemTools::setOverride(QStringLiteral("/usr/bin/security"), security);
    f.find<QPushButton>(QStringLiteral("refreshIdentitiesButton"))->click();
    // The refresh finishes later, so the check polls.
    QTRY_VERIFY(field->isVisible());
    QVERIFY(!picker->isVisible());
    // The field shows the identity chosen before, since the stored value is kept when the list
    // empties.
    QCOMPARE(field->text(), QStringLiteral("Developer ID Application: Other (T2)"));
}

void TestDMGSettingsTab::licence()
{
    TabFixture f;
    auto *toggle = f.find<QCheckBox>(QStringLiteral("dmgEulaToggle"));
    auto *editor = f.find<QWidget>(QStringLiteral("eulaEditor"));
    auto *text = f.find<QPlainTextEdit>(QStringLiteral("dmgEulaTextEditor"));
    // The editor stays hidden while the licence is off.
    QVERIFY(!editor->isVisible());

    // On with nothing given: the template to start from.
    toggle->click();
    QVERIFY(f.model.dmg().dmgEULAEnabled());
    QVERIFY(editor->isVisible());
    QCOMPARE(f.model.dmg().dmgEULAText(), DMGCreator::eulaTemplate());
    QCOMPARE(text->toPlainText(), DMGCreator::eulaTemplate());
    // Editing the text writes to the model at once.
    text->setPlainText(QStringLiteral("My terms"));
    QCOMPARE(f.model.dmg().dmgEULAText(), QStringLiteral("My terms"));
    toggle->click();
    QVERIFY(!editor->isVisible());

    // On with a file already chosen: the text stays empty.
    f.model.dmg().setDmgEULAText(QString());
    f.model.dmg().setDmgEULAPath(QStringLiteral("/licences/terms.rtf"));
    toggle->click();
    QCOMPARE(f.model.dmg().dmgEULAText(), QString());
    // With a file chosen, the editor stays empty and shows this placeholder instead.
    QCOMPARE(text->placeholderText(),
             QStringLiteral("Enter agreement text or click 'Insert Template' or 'Browse'..."));

    // The template button fills the text even with a file chosen.
    f.find<QPushButton>(QStringLiteral("dmgEulaTemplateButton"))->click();
    QCOMPARE(f.model.dmg().dmgEULAText(), DMGCreator::eulaTemplate());
    // Clear empties only the file path; the text stays as the template.
    f.find<QPushButton>(QStringLiteral("dmgEulaClearButton"))->click();
    QCOMPARE(f.model.dmg().dmgEULAPath(), QString());
    QCOMPARE(f.model.dmg().dmgEULAText(), DMGCreator::eulaTemplate());
}

void TestDMGSettingsTab::filePanels()
{
    TabFixture f;
    const QString folder = temporaryFolder() + QStringLiteral("/panels");
    const QString txt = writeFile(folder + QStringLiteral("/terms.txt"), "Plain terms \xc3\xa9\n");
    // A rich-text file is taken as the path, but its content is not read into the editor text.
    const QString rtf = writeFile(folder + QStringLiteral("/terms.RTF"), "{\\rtf1 Rich terms}");
    // This file holds bytes that are not valid UTF-8, so choosing it must set the UTF-8 error and
    // leave the text as it was.
    const QString latin1 = writeFile(folder + QStringLiteral("/old.txt"), "caf\xe9");
    // A folder under a licence's name: chosen, and not readable as a file.
    const QString unreadable = folder + QStringLiteral("/folder.txt");
    // mkpath makes a folder under this name, so the path exists but cannot be read as a file.
    QVERIFY(QDir().mkpath(unreadable));
    f.model.dmg().setDmgEULAEnabled(true);

    // Each case gives the button, what the fake panel answers, the expected panel title, and the
    // path, text and error the model must end with.
    struct Case
    {
        const char *button;
        QString chosen;
        const char *title;
        QString path;
        QString text;
        QString error; // the start of the message the user is shown; empty: none
    };
    // Written to both path and text before each case, so a case that must change nothing can be
    // told apart from one that clears.
    const QString before = QStringLiteral("before");
    // The last case answers with no file, as a cancelled panel would, and expects path and text
    // untouched.
    const Case cases[] = {
        {"dmgEulaBrowseButton", txt, "Select License Agreement File", txt,
         QStringLiteral("Plain terms \u00e9\n"), QString()},
        {"dmgEulaBrowseButton", rtf, "Select License Agreement File", rtf, before, QString()},
        {"dmgEulaBrowseButton", latin1, "Select License Agreement File", latin1, before,
         QStringLiteral("The licence file is not UTF-8 text: ") + latin1},
        {"dmgEulaBrowseButton", unreadable, "Select License Agreement File", unreadable, before,
         QStringLiteral("The licence file could not be read: ") + unreadable + QStringLiteral(": ")},
        {"dmgEulaBrowseButton", QString(), "Select License Agreement File", before, before, QString()},
    };
    for (const Case &c : cases) {
        f.model.dmg().setDmgEULAPath(before);
        f.model.dmg().setDmgEULAText(before);
        f.model.status().setErrorMessage(std::nullopt);
        // An empty answer list stands for a cancelled panel.
        f.models.prompts.answerOpenPanel(c.chosen.isEmpty() ? QStringList() : QStringList{c.chosen});
        f.find<QPushButton>(QString::fromLatin1(c.button))->click();
        // asked() records every request in order; constLast is the one this click made.
        QCOMPARE(f.models.prompts.asked().constLast().title, QString::fromLatin1(c.title));
        QCOMPARE(f.model.dmg().dmgEULAPath(), c.path);
        QCOMPARE(f.model.dmg().dmgEULAText(), c.text);
        // Only the start of the message is compared, because the unreadable case ends with the
        // system's reason after ": ".
        if (c.error.isEmpty())
            QCOMPARE(f.model.status().errorMessage(), std::nullopt);
        else
            QVERIFY2(f.model.status().errorMessage().value_or(QString()).startsWith(c.error),
                     qPrintable(f.model.status().errorMessage().value_or(QStringLiteral("no message"))));
    }
    // The last request came from the final licence case, so its options describe the licence
    // panel: files only, one at a time.
    const OpenPanelRequest licenceRequest = f.models.prompts.asked().constLast().openRequest;
    QCOMPARE(licenceRequest.message,
             QStringLiteral("Choose a text (.txt) or rich text (.rtf) file containing your EULA"));
    QVERIFY(!licenceRequest.canChooseDirectories && !licenceRequest.allowsMultipleSelection);

    f.models.prompts.answerOpenPanel({QStringLiteral("/pictures/back.png")});
    f.find<QPushButton>(QStringLiteral("dmgBackgroundBrowseButton"))->click();
    QCOMPARE(f.model.dmg().dmgBackgroundImagePath(), QStringLiteral("/pictures/back.png"));
    QCOMPARE(f.models.prompts.asked().constLast().message,
             QStringLiteral("Choose an image to use as the DMG window background"));

    f.models.prompts.answerOpenPanel({QStringLiteral("/icons/mine.icns")});
    f.find<QPushButton>(QStringLiteral("dmgCustomIconBrowseButton"))->click();
    QCOMPARE(f.model.dmg().dmgCustomVolumeIconPath(), QStringLiteral("/icons/mine.icns"));
    QCOMPARE(f.models.prompts.asked().constLast().title, QStringLiteral("Select Custom Volume Icon"));
    // The icon panel's first allowed type includes icns among its suffixes.
    QVERIFY(f.models.prompts.asked().constLast().openRequest.allowedTypes.constFirst().suffixes.contains(
        QStringLiteral("icns")));

    const QString tool = writeFakeTool(folder, QStringLiteral("create-dmg"), QStringLiteral("exit 0"));
    // The engine is set to external before the create-dmg browse button is used.
    f.model.setDmgEngine(QStringLiteral("external"));
    f.models.prompts.answerOpenPanel({tool});
    f.find<QPushButton>(QStringLiteral("createDmgBrowseButton"))->click();
    QCOMPARE(f.models.prompts.asked().constLast().title, QStringLiteral("Locate create-dmg Executable"));
    QCOMPARE(f.model.dmg().createDmgPath(), tool);
    // A path chosen in the panel is checked at once, as one typed and confirmed with Return is.
    QVERIFY(f.model.tools().createDmgFound());
}

void TestDMGSettingsTab::saveWritesTheStore()
{
    TabFixture f;
    QTest::keyClicks(f.find<QLineEdit>(QStringLiteral("dmgVolumeNameField")), QStringLiteral("Vol"));
    QVERIFY(!f.models.settings.contains(Preferences::dmgVolumeName)); // edits alone are not saved
    f.find<BlueButton>(QStringLiteral("saveDmgSettingsButton"))->click();
    QCOMPARE(f.model.status().successMessage(), std::optional<QString>(QStringLiteral("DMG settings saved")));
    // A second SettingsStore reads the file back, which checks what reached disk and not only what
    // the store holds in memory.
    SettingsStore reread(f.models.settings.filePath());
    QCOMPARE(reread.value(Preferences::dmgVolumeName), QVariant(QStringLiteral("Vol")));
    // Save writes every DMG setting, not only the edited one: also-zip's default true and an empty
    // tool path are stored too.
    QCOMPARE(reread.value(Preferences::dmgAlsoZip), QVariant(true));
    QCOMPARE(reread.value(Preferences::dmgToolPath), QVariant(QString()));
}

void TestDMGSettingsTab::everySymbolIsShipped()
{
    TabFixture f;
    // External engine and licence are turned on so the expected set covers the tab with every
    // optional section in use.
    f.model.setDmgEngine(QStringLiteral("external"));
    f.model.dmg().setDmgEULAEnabled(true);
    QSet<QString> shown;
    for (const SymbolLabel *symbol : f.tab.findChildren<SymbolLabel *>()) {
        // Each symbol shown must resolve to a file that exists, and the failure message names it.
        QVERIFY2(QFile::exists(theme::symbolFile(symbol->symbol())), qPrintable(symbol->symbol()));
        shown.insert(symbol->symbol());
    }
    const QStringList expected{QStringLiteral("opticaldiscdrive.fill"),
                               QStringLiteral("xmark.circle.fill"),
                               QStringLiteral("folder.fill"),
                               QStringLiteral("paintbrush.fill"),
                               QStringLiteral("tag.fill"),
                               QStringLiteral("arrow.up.left.and.arrow.down.right"),
                               QStringLiteral("arrow.left.and.right"),
                               QStringLiteral("arrow.up.and.down"),
                               QStringLiteral("photo.fill"),
                               QStringLiteral("textformat"),
                               QStringLiteral("textformat.size"),
                               QStringLiteral("bold"),
                               QStringLiteral("app.fill"),
                               QStringLiteral("signature"),
                               QStringLiteral("doc.text.fill"),
                               QStringLiteral("doc.badge.plus"),
                               QStringLiteral("text.quote"),
                               QStringLiteral("archivebox")};
    // Set equality fails on any symbol added to or dropped from the tab, whatever the order or
    // repetition.
    QCOMPARE(shown, QSet<QString>(expected.cbegin(), expected.cend()));
    // This symbol is not among the tab's own symbols, but its file must still exist.
    QVERIFY(QFile::exists(theme::symbolFile(QStringLiteral("questionmark.app.dashed"))));
}

void TestDMGSettingsTab::createDmgFromTheWindow()
{
    const QString folder = temporaryFolder() + QStringLiteral("/window-build");
    // The bundle's short version string, 3.1, is what the filename toggle below puts into the
    // output name.
    const QString app =
        makeAppBundle(folder, QStringLiteral("MyApp.app"),
                      {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.1")}});
    // The fake answers --help with success; for a build it takes the second-to-last argument as
    // the output path, writes every argument, one per line, to that path plus .args, and writes a
    // placeholder image to the path.
    const QString tool = writeFakeTool(folder + QStringLiteral("/bin"), QStringLiteral("create-dmg"),
                                       QStringLiteral("[ \"$1\" = --help ] && exit 0\n"
                                                      "for a in \"$@\"; do before=$last; last=$a; done\n"
                                                      "printf '%s\\n' \"$@\" > \"$before.args\"\n"
                                                      "echo image > \"$before\""));
    // The whole window is used because the create button sits on the generate-appcast tab.
    WindowFixture w;
    w.model.form().setOriginalAppURL(app);
    w.model.form().setSelectedFile(folder + QStringLiteral("/MyApp.zip"));
    w.window->contentView().setSelectedTab(MainTab::dmgSettings);

    w.find<QAbstractButton>(QStringLiteral("dmgEngineExternal"))->click();
    w.models.prompts.answerOpenPanel({tool});
    w.find<QPushButton>(QStringLiteral("createDmgBrowseButton"))->click();
    auto *volume = w.find<QLineEdit>(QStringLiteral("dmgVolumeNameField"));
    volume->clear();
    QTest::keyClicks(volume, QStringLiteral("My Volume"));
    w.find<QCheckBox>(QStringLiteral("dmgIncludeVersionToggle"))->click();
    // also-zip starts on, so this click turns it off; the check at the end finds no zip.
    w.find<QCheckBox>(QStringLiteral("dmgAlsoZipToggle"))->click();
    w.find<QCheckBox>(QStringLiteral("dmgGenericIconToggle"))->click();

    w.window->contentView().setSelectedTab(MainTab::generateAppcast);
    auto *create = w.find<BlueButton>(QStringLiteral("createDmgButton"));
    // Polls until the button is both shown and enabled.
    QTRY_VERIFY(create->isVisible() && create->isEnabled());
    create->click();
    // The build runs in the background, so the test waits until either message appears.
    QTRY_VERIFY(w.model.status().successMessage() || w.model.status().errorMessage());
    QVERIFY2(!w.model.status().errorMessage(),
             qPrintable(w.model.status().errorMessage().value_or(QString())));
    // The version toggle puts the bundle's 3.1 into the name: MyApp 3.1.dmg.
    QCOMPARE(w.model.status().successMessage(),
             std::optional<QString>(QStringLiteral("DMG created at: ") + folder +
                                    QStringLiteral("/MyApp 3.1.dmg")));
    // The tool was handed MyApp.dmg as its output path, while the reported file carries the
    // version.
    QFile arguments(folder + QStringLiteral("/MyApp.dmg.args"));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    // The arguments begin with the volume name typed above, then the window size 660 by 400.
    QVERIFY(arguments.readAll().startsWith("--volname\nMy Volume\n--window-size\n660\n400\n"));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/MyApp 3.1.dmg.zip")));
}

TW_TEST_WIDGETS_MAIN(TestDMGSettingsTab)
#include "tst_DMGSettingsTab.moc"
