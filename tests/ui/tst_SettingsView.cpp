/*
 * Checks SettingsView against the same models the main window uses, so a change made through
 * either window shows in the other. SettingsFixture adds to WindowFixture a settings window that
 * it shows at once; setting<T> finds widgets in it by object name. The fixture's models record
 * what the view does: models.settings holds stored values, models.prompts queues open-panel
 * answers and keeps the requests asked, and models.desktop keeps the clipboard and opened
 * addresses. Some tests build their own FakeUpdater and UpdaterViewModel to start from an interval
 * or last-check date the fixture does not give. The remaining tests call static helpers directly:
 * window sizing, licence text reflow, popover placement and QR code images read back with the
 * zbarimg tool.
 */
#include "WindowFixture.h"
#include "support/FakeUpdater.h"
#include "ui/BlueButton.h"
#include "ui/WrappingLabel.h"
#include "ui/settings/LicensePopover.h"
#include "ui/settings/QrCodeImage.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/ToggleSwitch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace tw;
using namespace tw::test;

namespace {

// The main window and the settings window over the same models, as the application has them.
struct SettingsFixture : WindowFixture
{
    // Built from the fixture's model and updaterModel; as a member of the derived fixture it is
    // destroyed before the WindowFixture parts it refers to.
    std::unique_ptr<SettingsView> settingsView;

    // The default version has both parts, so the updates section shows its version line;
    // lastCheckDate shows the line is left out when they are absent.
    explicit SettingsFixture(ApplicationVersion version = {QStringLiteral("2.5"), QStringLiteral("250")})
    {
        settingsView = std::make_unique<SettingsView>(model, updaterModel, std::move(version));
        settingsView->show();
    }

    // Searches the settings window only, not the main window; a missing name logs a warning and
    // returns null, so a test that then dereferences it fails with the name in the log.
    template <typename T> T *setting(const QString &name) const
    {
        T *widget = settingsView->findChild<T *>(name);
        if (!widget)
            qWarning("no settings widget named %s", qPrintable(name));
        return widget;
    }

    // Hiding and showing again runs whatever the view reads on being shown, which
    // startupOptionsAreReadOnEveryShowing relies on.
    void reopen()
    {
        settingsView->hide();
        settingsView->show();
    }
};

// What zbarimg reads from a picture: its QR code's text, or nothing.
QString decodeQrCode(const QImage &image)
{
    // The temporary folder and the saved picture are removed when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    // Failures come back as text in parentheses, so a comparison against an expected address fails
    // showing the reason as the actual value.
    if (!image.save(path))
        return QStringLiteral("(could not save)");
    QProcess zbar;
    // --raw prints only the decoded text and --quiet drops the summary, so the trimmed standard
    // output is the code's content alone, and a picture without a code gives an empty string.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // Waits up to 30 seconds for the tool to exit.
    if (!zbar.waitForFinished(30000))
        return QStringLiteral("(zbarimg did not finish)");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_SettingsView : public QObject
{
    Q_OBJECT

private slots:
    void firstOpeningShowsTheDefaults();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void licencePopoverKeepsClearOfTheQrCode_data();
    void licencePopoverKeepsClearOfTheQrCode();
    void automaticChecksOffHidesTheIntervalAndDisablesDownloads();
    void intervalChoiceIsStoredAndShownAgain();
    void unknownIntervalSelectsNothing();
    void startupOptionsAreReadOnEveryShowing();
    void generalSwitchesWriteTheStoreAndFollowIt();
    void lastCheckDate();
    void browsingForToolsShowsInTheMainWindowAtOnce();
    void browsingToAFolderWithoutTools();
    void keyBoxAndKeyButtons_data();
    void keyBoxAndKeyButtons();
    void aboutPageVersion_data();
    void aboutPageVersion();
    void qrCodeScansBackToTheDonationPage();
    void aboutLinksAndLicences();
    void licenceParagraphsAreReflowed_data();
    void licenceParagraphsAreReflowed();
};

void tst_SettingsView::firstOpeningShowsTheDefaults()
{
    SettingsFixture f;
    // The first size comes from windowSizeFor on the screen's available area, the function
    // windowFitsTheScreen checks with fixed numbers.
    QCOMPARE(f.settingsView->size(),
             SettingsView::windowSizeFor(f.settingsView->screen()->availableGeometry()));
    // All four general switches start on and can be used.
    for (const char *name : {"autoExtractAppInfoSwitch", "showDetailedErrorMessagesSwitch",
                             "preserveOriginalFileLocationsSwitch", "compressAppcastAndArchiveSwitch"}) {
        auto *toggle = f.setting<ToggleSwitch>(QString::fromLatin1(name));
        QVERIFY2(toggle->isChecked(), name);
        QVERIFY2(toggle->isEnabled(), name);
    }
    // Defaults: automatic checks on, automatic downloads off, checks at startup and release notes
    // on.
    QVERIFY(f.setting<QCheckBox>("automaticChecksCheckBox")->isChecked());
    QVERIFY(!f.setting<QCheckBox>("automaticDownloadsCheckBox")->isChecked());
    QVERIFY(f.setting<QCheckBox>("checkAtStartupCheckBox")->isChecked());
    QVERIFY(f.setting<QCheckBox>("showReleaseNotesCheckBox")->isChecked());
    QCOMPARE(f.setting<QComboBox>("checkIntervalMenu")->currentText(), QStringLiteral("Daily"));
    QCOMPARE(f.setting<QLabel>("lastCheckedTitle")->text(), QStringLiteral("Never checked for updates"));
    QCOMPARE(f.setting<QLabel>("currentVersionLabel")->text(), QStringLiteral("Version 2.5 (Build 250)"));
    // Nothing was written by merely showing the window.
    QVERIFY(!f.models.settings.contains(QStringLiteral("AutoExtractAppInfo")));
}

void tst_SettingsView::automaticChecksOffHidesTheIntervalAndDisablesDownloads()
{
    SettingsFixture f;
    // The interval menu is on the updates tab, which must be current for the isVisible checks to
    // be true.
    f.settingsView->setCurrentTab(SettingsView::Tab::updates);
    auto *automatic = f.setting<QCheckBox>("automaticChecksCheckBox");
    auto *downloads = f.setting<QCheckBox>("automaticDownloadsCheckBox");
    auto *interval = f.setting<QComboBox>("checkIntervalMenu");
    downloads->click();
    QVERIFY(downloads->isChecked());
    // Polls because the view model is read after the click and may follow it only once the event
    // loop runs.
    QTRY_VERIFY(f.updaterModel.automaticallyDownloadsUpdates());
    QVERIFY(interval->isVisible());

    // Turning automatic checks off hides the interval menu and disables the downloads box, and
    // stores false under the automatic-checks key.
    automatic->click();
    QVERIFY(!interval->isVisible());
    QVERIFY(!downloads->isEnabled());
    QVERIFY(downloads->isChecked()); // disabled, not changed
    QCOMPARE(f.models.settings.storedBool(UpdaterKeys::automaticChecks), std::optional<bool>(false));
    QTRY_VERIFY(!f.updaterModel.automaticallyChecksForUpdates());

    // Turning checks back on shows the menu and enables downloads again.
    automatic->click();
    QVERIFY(interval->isVisible());
    QVERIFY(downloads->isEnabled());
}

void tst_SettingsView::intervalChoiceIsStoredAndShownAgain()
{
    SettingsFixture f;
    f.settingsView->setCurrentTab(SettingsView::Tab::updates);
    auto *interval = f.setting<QComboBox>("checkIntervalMenu");
    // Confirms index 2 reads Weekly, so the index used below picks that entry.
    QCOMPARE(interval->itemText(2), QStringLiteral("Weekly"));
    interval->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt only emits for user choices, so the signal
    // is raised by hand to run the view's handler.
    emit interval->activated(2);
    // Weekly is stored in seconds, 7 × 24 × 3600 = 604800, and the same value reaches the view
    // model, the updater engine and the settings store.
    QCOMPARE(f.updaterModel.updateCheckInterval(), std::optional<double>(604800));
    QCOMPARE(f.updater.updateCheckInterval(), 604800.0);
    QCOMPARE(f.models.settings.value(UpdaterKeys::checkInterval).toDouble(), 604800.0);

    // Another window over the same models shows the same choice.
    SettingsView again(f.model, f.updaterModel, {});
    again.show();
    QCOMPARE(again.findChild<QComboBox *>(QStringLiteral("checkIntervalMenu"))->currentText(),
             QStringLiteral("Weekly"));
}

void tst_SettingsView::unknownIntervalSelectsNothing()
{
    WindowFixture f;
    FakeUpdater engine;
    // 1234 seconds matches no menu entry, so the menu selects nothing (index -1) rather than a
    // nearby choice.
    engine.interval = 1234;
    UpdaterViewModel updates(engine, f.models.settings);
    SettingsView view(f.model, updates, {});
    view.show();
    QCOMPARE(view.findChild<QComboBox *>(QStringLiteral("checkIntervalMenu"))->currentIndex(), -1);
}

void tst_SettingsView::startupOptionsAreReadOnEveryShowing()
{
    SettingsFixture f;
    auto *startup = f.setting<QCheckBox>("checkAtStartupCheckBox");
    auto *notes = f.setting<QCheckBox>("showReleaseNotesCheckBox");
    // Both boxes start checked, so one click each stores false.
    startup->click();
    notes->click();
    QCOMPARE(f.models.settings.storedBool(UpdaterKeys::checkAtStartup), std::optional<bool>(false));
    QCOMPARE(f.models.settings.storedBool(UpdaterKeys::showReleaseNotes), std::optional<bool>(false));

    f.settingsView->hide();
    // A stored value that is not a boolean counts as on.
    f.models.settings.setValue(UpdaterKeys::checkAtStartup, QStringLiteral("no"));
    // Changed on the engine while the window is hidden; the next showing has to pick it up.
    f.updater.setAutomaticallyDownloadsUpdates(true);
    f.settingsView->show();
    QVERIFY(startup->isChecked());
    // The release-notes box stays off: its stored false is read again on showing.
    QVERIFY(!notes->isChecked());
    // Once the view model has followed the engine, reopening the window shows the downloads box
    // checked.
    QTRY_VERIFY(f.updaterModel.automaticallyDownloadsUpdates());
    f.reopen();
    QVERIFY(f.setting<QCheckBox>("automaticDownloadsCheckBox")->isChecked());
}

void tst_SettingsView::generalSwitchesWriteTheStoreAndFollowIt()
{
    SettingsFixture f;
    auto *bundle = f.setting<ToggleSwitch>("compressAppcastAndArchiveSwitch");
    // The switch starts on, so one click stores false and the model follows.
    QTest::mouseClick(bundle, Qt::LeftButton);
    QCOMPARE(f.models.settings.storedBool(QStringLiteral("CompressAppcastAndArchive")),
             std::optional<bool>(false));
    QVERIFY(!f.model.compressAppcastAndArchive());

    // Written elsewhere: the switch follows at once; a non-boolean counts as on.
    f.models.settings.setValue(QStringLiteral("AutoExtractAppInfo"), false);
    // The switch follows a store write made outside the view, with no event loop turn.
    QVERIFY(!f.setting<ToggleSwitch>("autoExtractAppInfoSwitch")->isChecked());
    f.models.settings.setValue(QStringLiteral("AutoExtractAppInfo"), QStringLiteral("off"));
    QVERIFY(f.setting<ToggleSwitch>("autoExtractAppInfoSwitch")->isChecked());
}

void tst_SettingsView::lastCheckDate()
{
    // A bare WindowFixture with its own FakeUpdater, so the last-check date is in place before the
    // view model reads it.
    WindowFixture f;
    FakeUpdater engine;
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6));
    engine.lastCheck = when;
    UpdaterViewModel updates(engine, f.models.settings);
    SettingsView view(f.model, updates, {});
    view.show();
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("lastCheckedTitle"))->text(),
             QStringLiteral("Last checked:"));
    // Expected text uses the default locale's short format, so the check holds under any locale.
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("lastCheckedDate"))->text(),
             QLocale().toString(when, QLocale::ShortFormat));
    // Without both parts of the version the update section leaves the version line out.
    QVERIFY(!view.findChild<QLabel *>(QStringLiteral("currentVersionLabel")));
}

void tst_SettingsView::browsingForToolsShowsInTheMainWindowAtOnce()
{
    SettingsFixture f;
    // An empty file named generate_appcast in the folder is enough for the tools to count as found
    // here.
    QTemporaryDir tools;
    QFile tool(tools.filePath(QStringLiteral("generate_appcast")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.close();
    // Starts with the tools off so that choosing the folder visibly turns them on.
    f.model.tools().setUseSparkleTools(false);
    f.settingsView->setCurrentTab(SettingsView::Tab::sparkle);
    // f.find searches the main window, which reports the tools missing before any browsing.
    QCOMPARE(f.find<QLabel>("sparkleStatusLabel")->text(), QStringLiteral("Sparkle Missing"));
    QVERIFY(f.setting<QWidget>("toolsMissingHelp")->isVisible());
    QVERIFY(!f.setting<ToggleSwitch>("useToolsSwitch")->isEnabled());

    // Queues this folder as the answer to the next open panel instead of showing one.
    f.models.prompts.answerOpenPanel({tools.path()});
    f.setting<BlueButton>("browseToolsButton")->click();

    // The recorded request: exactly one panel, choosing folders only, one at a time.
    const auto &asked = f.models.prompts.asked();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].title, QStringLiteral("Select Sparkle Tools Directory"));
    QCOMPARE(asked[0].message, QStringLiteral("Select the directory containing 'generate_appcast' and "
                                              "'generate_keys' tools"));
    QCOMPARE(asked[0].openRequest.prompt, QStringLiteral("Select"));
    QVERIFY(asked[0].openRequest.canChooseDirectories && !asked[0].openRequest.canChooseFiles);
    QVERIFY(!asked[0].openRequest.allowsMultipleSelection);

    // Choosing a folder that holds the tool both marks the tools found and turns them on.
    QVERIFY(f.model.tools().sparkleToolsFound());
    QVERIFY(f.model.tools().useSparkleTools());
    QCOMPARE(f.setting<QLabel>("toolsStatusLabel")->text(), QStringLiteral("Tools Found"));
    QCOMPARE(f.setting<QLineEdit>("toolsDirectoryField")->text(), tools.path());
    QVERIFY(f.setting<ToggleSwitch>("useToolsSwitch")->isChecked());
    QVERIFY(!f.setting<QWidget>("toolsMissingHelp")->isVisible());
    // The main window shows the same model: no event loop turn needed.
    QCOMPARE(f.find<QLabel>("sparkleStatusLabel")->text(), QStringLiteral("Sparkle Found"));
    QCOMPARE(f.find<WrappingLabel>("toolsPathLabel")->text(), tools.path());

    // Switching the tools off in the settings reaches the model.
    QTest::mouseClick(f.setting<ToggleSwitch>("useToolsSwitch"), Qt::LeftButton);
    QVERIFY(!f.model.tools().useSparkleTools());
}

void tst_SettingsView::browsingToAFolderWithoutTools()
{
    SettingsFixture f;
    QTemporaryDir empty;
    f.model.tools().setUseSparkleTools(false);
    // Only one answer is queued; the second selectSparkleToolsPath below finds none, which the
    // view treats as a cancel.
    f.models.prompts.answerOpenPanel({empty.path()});
    f.settingsView->selectSparkleToolsPath();
    QCOMPARE(f.setting<QLabel>("toolsStatusLabel")->text(), QStringLiteral("Tools Not Found"));
    // A folder without the tool still becomes the stored path, but the tools stay off.
    QVERIFY(!f.model.tools().useSparkleTools());
    QCOMPARE(f.model.tools().sparkleToolsPath(), empty.path());

    // Cancelled: nothing changes.
    f.settingsView->selectSparkleToolsPath();
    QCOMPARE(f.model.tools().sparkleToolsPath(), empty.path());

    // Typed and confirmed with Return, the folder is checked again.
    QFile tool(empty.filePath(QStringLiteral("generate_appcast")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.close();
    // The field is on the sparkle tab; Return in it checks again the path it holds, now a folder
    // with the tool.
    f.settingsView->setCurrentTab(SettingsView::Tab::sparkle);
    auto *field = f.setting<QLineEdit>("toolsDirectoryField");
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(f.model.tools().sparkleToolsFound());
}

void tst_SettingsView::keyBoxAndKeyButtons_data()
{
    QTest::addColumn<bool>("toolsFound");
    QTest::addColumn<bool>("processing");
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<bool>("keyBoxShown");
    QTest::addColumn<bool>("generateEnabled");
    QTest::addColumn<bool>("checkEnabled");
    // A public key text for the rows where a key is set; the last row gives a message instead, and
    // the box stays hidden for it.
    const QString key = QStringLiteral("pfIShU4dEXqPd5ObYNfDBiQWcXozk7estwzTnF9BamQ=");
    // Without tools no key box shows and both buttons are disabled.
    QTest::newRow("tools missing") << false << false << QString() << false << false << false;
    QTest::newRow("tools, key") << true << false << key << true << true << true;
    // While processing, generating is disabled but checking stays enabled, and the busy indicator
    // shows.
    QTest::newRow("processing") << true << true << key << true << false << true;
    QTest::newRow("key only in the keychain")
        << true << false << QStringLiteral("Keys found in keychain") << false << true << true;
}

void tst_SettingsView::keyBoxAndKeyButtons()
{
    QFETCH(bool, toolsFound);
    QFETCH(bool, processing);
    QFETCH(QString, publicKey);
    SettingsFixture f;
    f.settingsView->setCurrentTab(SettingsView::Tab::sparkle);
    // Set after the tab is current, so the checks below also show the view following model
    // changes.
    f.model.tools().setSparkleToolsFound(toolsFound);
    f.model.status().setIsProcessing(processing);
    f.model.keys().setEddsaPublicKey(publicKey);
    f.model.keys().setKeyVerificationStatus(QStringLiteral("Checked just now"));
    // QTEST compares against the named column of the current row.
    QTEST(f.setting<QWidget>("settingsPublicKeyBox")->isVisible(), "keyBoxShown");
    QTEST(f.setting<BlueButton>("settingsGenerateKeysButton")->isEnabled(), "generateEnabled");
    QTEST(f.setting<BlueButton>("settingsCheckKeysButton")->isEnabled(), "checkEnabled");
    QCOMPARE(f.setting<QWidget>("settingsKeysBusy")->isVisible(), processing);
    QCOMPARE(f.setting<QLabel>("keyVerificationStatusLabel")->text(), QStringLiteral("Checked just now"));
    // Copy is only tried where the box shows; the key lands in the fake desktop's clipboard.
    if (f.setting<QWidget>("settingsPublicKeyBox")->isVisible()) {
        QCOMPARE(f.setting<WrappingLabel>("settingsPublicKeyLabel")->text(), publicKey);
        f.setting<BlueButton>("settingsCopyPublicKeyButton")->click();
        QCOMPARE(f.models.desktop.clipboard, std::optional<QString>(publicKey));
    }
}

void tst_SettingsView::aboutPageVersion_data()
{
    // An empty text stands for a version the build does not know.
    QTest::addColumn<QString>("shortVersion");
    QTest::addColumn<QString>("bundleVersion");
    QTest::addColumn<QString>("line");
    QTest::newRow("both") << "2.5"
                          << "250"
                          << "Version 2.5 (250)";
    QTest::newRow("none") << ""
                          << ""
                          << "Version Unknown (Unknown)";
    QTest::newRow("no build") << "2.5"
                              << ""
                              << "Version 2.5 (Unknown)";
}

void tst_SettingsView::aboutPageVersion()
{
    QFETCH(QString, shortVersion);
    QFETCH(QString, bundleVersion);
    // Turns empty text into no value, so the none row builds an ApplicationVersion with both parts
    // absent and each is printed as Unknown.
    const auto known = [](const QString &text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    SettingsFixture f({known(shortVersion), known(bundleVersion)});
    f.settingsView->setCurrentTab(SettingsView::Tab::about);
    QTEST(f.setting<QLabel>("aboutVersionLabel")->text(), "line");
    QCOMPARE(f.setting<QLabel>("aboutNameLabel")->text(), QStringLiteral("Tarnwick"));
    QCOMPARE(
        f.setting<QLabel>("aboutSummaryLabel")->text(),
        QStringLiteral("A comprehensive tool for generating Appcasts, signing updates,\nand creating DMGs "
                       "for macOS applications."));
}

void tst_SettingsView::qrCodeScansBackToTheDonationPage()
{
    // Fails rather than skips when zbarimg is not on the path, so the scan checks cannot pass
    // unnoticed.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
             "zbarimg is missing: scripts/install-deps.sh installs it");
    SettingsFixture f;
    f.settingsView->setCurrentTab(SettingsView::Tab::about);
    auto *card = f.setting<QWidget>("donationQrCard");
    QVERIFY(card->isVisible());
    // The code widget is drawn at 120 × 120 pixels.
    QCOMPARE(f.setting<QWidget>("donationQrCode")->size(), QSize(120, 120));
    // What the window draws, at its own size, scans back to the address.
    QCOMPARE(decodeQrCode(card->grab().toImage()), SettingsView::donationPage().toString());
    // Level M and the scale: a short address is a version 2 code (25 modules) plus the quiet zone.
    const auto image = qrCodeImage(QStringLiteral("https://example.com/x"), 10);
    QVERIFY(image);
    // The quiet zone is 2 modules on each side, so the width is (25 + 4) × scale 10 = 290 pixels.
    QCOMPARE(image->width(), (25 + 4) * 10);
    QCOMPARE(decodeQrCode(*image), QStringLiteral("https://example.com/x"));
}

void tst_SettingsView::aboutLinksAndLicences()
{
    SettingsFixture f;
    f.settingsView->setCurrentTab(SettingsView::Tab::about);
    // Each click is recorded by models.desktop instead of opening a browser, and the list keeps
    // the order of the clicks.
    f.setting<BlueButton>("donateButton")->click();
    f.setting<QAbstractButton>("makerLink")->click();
    f.setting<QAbstractButton>("sparkleLink")->click();
    f.setting<QAbstractButton>("createDmgLink")->click();
    QCOMPARE(f.models.desktop.openedUrls,
             (QList<QUrl>{SettingsView::donationPage(), SettingsView::makerWebsite(),
                          SettingsView::sparkleWebsite(), SettingsView::createDmgProjectPage()}));
    QCOMPARE(f.setting<QAbstractButton>("makerLink")->text(), SettingsView::makerWebsiteLabel());

    // One entry per licence: the button that opens it, the popover's object name, and the title
    // and first line it must show.
    struct Licence
    {
        const char *button;
        const char *popover;
        QString title;
        QString firstLine;
    };
    const QList<Licence> licences = {
        {"sparkleLicenseButton", "sparkleLicensePopover", QStringLiteral("Sparkle License"),
         QStringLiteral("Copyright (c) 2006-2014 Andy Matuschak")},
        {"createDmgLicenseButton", "createDmgLicensePopover", QStringLiteral("create-dmg License"),
         QStringLiteral("The MIT License (MIT)")},
    };
    for (const Licence &licence : licences) {
        auto *button = f.setting<BlueButton>(QString::fromLatin1(licence.button));
        button->click();
        auto *popover = f.setting<QWidget>(QString::fromLatin1(licence.popover));
        QVERIFY(popover);
        // Polls until the popover opened by the click is visible.
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->size(), QSize(480, 260));
        QCOMPARE(popover->findChild<QLabel *>(QStringLiteral("licenseTitle"))->text(), licence.title);
        const QString text =
            popover->findChild<QPlainTextEdit *>(QStringLiteral("licenseText"))->toPlainText();
        // The first line must end in a line break, so reflow kept it apart from what follows; on
        // failure the first 80 characters are shown.
        QVERIFY2(text.startsWith(licence.firstLine + QLatin1Char('\n')), qPrintable(text.left(80)));
        // The warranty paragraph is one line, wrapped by the view alone.
        QVERIFY(
            text.contains(QStringLiteral("THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, "
                                         "EXPRESS OR IMPLIED,")));
        // Hidden before the next licence, so only one popover is open at a time.
        popover->hide();
    }
}

void tst_SettingsView::licenceParagraphsAreReflowed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("flowed");
    // wide is long enough to count as a filled paragraph line, so the line after it is joined on
    // with a space.
    const QString wide =
        QStringLiteral("Permission is hereby granted, free of charge, to any person obtaining");
    QTest::newRow("paragraph") << wide + "\nthis software and its files\n\nNext paragraph."
                               << wide + " this software and its files\n\nNext paragraph.";
    // Short lines are not joined to the next one.
    QTest::newRow("short lines keep their breaks")
        << "Copyright (c) 2006 Someone\nCopyright (c) 2013 Another\n\n" + wide
        << "Copyright (c) 2006 Someone\nCopyright (c) 2013 Another\n\n" + wide;
    // Numbered and dash items and lines starting with spaces keep their breaks even after a wide
    // line.
    QTest::newRow("list items and indented lines") << wide + "\n1. Redistributions of source code\n" + wide +
                                                          "\n   must retain the notice\n- a dash item"
                                                   << wide + "\n1. Redistributions of source code\n" + wide +
                                                          "\n   must retain the notice\n- a dash item";
    // A line of equals signs and a heading keep their breaks.
    QTest::newRow("headings") << "=================\nEXTERNAL LICENSES\n=================\n" + wide
                              << "=================\nEXTERNAL LICENSES\n=================\n" + wide;
    // A line holding only spaces is a paragraph break and comes out empty.
    QTest::newRow("blank lines with spaces") << wide + "\n   \n" + wide << wide + "\n\n" + wide;
}

void tst_SettingsView::licenceParagraphsAreReflowed()
{
    QFETCH(QString, text);
    QFETCH(QString, flowed);
    QCOMPARE(reflowedLicenseText(text), flowed);
}

void tst_SettingsView::windowFitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    // On a large screen the window gets 650 × 780.
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1050) << QSize(650, 780);
    // 1366 x 768 with a 32-pixel panel: the window keeps its width and scrolls its pages.
    QTest::newRow("1366 x 768") << QRect(0, 32, 1366, 736) << QSize(650, 696);
    // Width is 650 where there is room and the available width, 600, where the screen is narrower;
    // height here is 500 − 40 = 460.
    QTest::newRow("narrow") << QRect(0, 0, 600, 500) << QSize(600, 460);
}

void tst_SettingsView::windowFitsTheScreen()
{
    QFETCH(QRect, available);
    QTEST(SettingsView::windowSizeFor(available), "size");
}

void tst_SettingsView::licencePopoverKeepsClearOfTheQrCode_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("qrCode");
    QTest::addColumn<QPoint>("at");
    // Expected points are built from the popover's size, so the rows hold whatever width and
    // height it has.
    const int w = LicensePopover::popoverWidth;
    const int h = LicensePopover::popoverHeight;
    // Room below: centred on the anchor's centre x, which QRect counts as (300 + 317) / 2 = 308,
    // with the top at 121, just below the anchor's bottom edge at 117.
    QTest::newRow("room below") << QRect(300, 100, 18, 18) << QRect(1000, 0, 100, 100)
                                << QPoint(308 - w / 2, 121);
    // The anchor sits near the bottom of the 768-high screen, so the popover goes above it, its
    // top at 696 − h just over the anchor's top at 700.
    QTest::newRow("no room below") << QRect(300, 700, 18, 18) << QRect(1000, 0, 100, 100)
                                   << QPoint(308 - w / 2, 696 - h);
    // Above would cover the QR code: beside the button, as low as the screen allows.
    QTest::newRow("QR code above") << QRect(300, 700, 18, 18) << QRect(200, 450, 100, 100)
                                   << QPoint(321, 768 - h);
}

void tst_SettingsView::licencePopoverKeepsClearOfTheQrCode()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, qrCode);
    // The screen is 1366 × 768 with no panel.
    const QPoint at = LicensePopover::placement(anchor, QRect(0, 0, 1366, 768), qrCode);
    QTEST(at, "at");
    const QRect frame(at, QSize(LicensePopover::popoverWidth, LicensePopover::popoverHeight));
    // Beyond the exact point, the frame must keep off both the QR code and the button.
    QVERIFY(!frame.intersects(qrCode));
    QVERIFY(!frame.intersects(anchor));
}

TW_TEST_WIDGETS_MAIN(tst_SettingsView)
#include "tst_SettingsView.moc"
