/*
 * Tests for AppcastGeneratorViewModel, each built through ModelFixture, which supplies the
 * settings store, scripted prompts, a recording desktop and a manual clock. The tests check the
 * default field values, that setters signal only on a real change, how stored preferences and DMG
 * settings are read and written, and the XML produced from the form. The delayed tool alerts are
 * driven by advancing the manual clock by hand, so their timing is exact. Before each test, init
 * points ResourceFolder at an empty folder, so tool discovery finds nothing unless a test writes
 * tools and sets its own override.
 */
#include "platform/Log.h"
#include "support/FakeTool.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace tw;
using namespace tw::test;

class TestAppcastGeneratorViewModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void initialValues();
    void settersNotifyOnlyOnChange();
    void messagesAndClipboard();
    void generalPreferences_data();
    void generalPreferences();
    void toolsAlertIsRaisedHalfASecondAfterConstruction();
    void toolsAlertStaysDownWhenToolsAreFound();
    void dmgSettingsLoading_data();
    void dmgSettingsLoading();
    void dmgSettingsSaveWritesEveryKey();
    void dmgSettingsSaveThatFailsSaysSo();
    void createDmgAlertOnlyForTheExternalEngine_data();
    void createDmgAlertOnlyForTheExternalEngine();
    void appcastTextUsesTheFormValues();

private:
    QString m_emptyResources;
};

// Runs before every test. The override it sets stays in force until the next init, so a test that
// points it elsewhere affects only itself.
void TestAppcastGeneratorViewModel::init()
{
    // Without shipped tools (and nothing in this test's home), discovery finds nothing.
    m_emptyResources = QDir::tempPath() + QStringLiteral("/empty-resources");
    QDir().mkpath(m_emptyResources);
    ResourceFolder::setOverride(m_emptyResources);
}

// With no stored settings, this pins the default of every field the view model exposes across its
// form, status, tools, keys, verification and DMG parts.
void TestAppcastGeneratorViewModel::initialValues()
{
    ModelFixture fixture;
    const AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.form().selectedFile(), std::nullopt);
    QCOMPARE(m.status().isProcessing(), false);
    QCOMPARE(m.status().isGeneratingAppcast(), false);
    QCOMPARE(m.status().errorMessage(), std::nullopt);
    QCOMPARE(m.status().successMessage(), std::nullopt);
    QCOMPARE(m.form().draggedOver(), false);
    // The alert is only scheduled during construction and is raised later by the clock, so it is
    // still down here.
    QCOMPARE(m.tools().showingSparkleToolsAlert(), false); // not during construction
    QCOMPARE(m.tools().sparkleToolsFound(), false);
    QCOMPARE(m.tools().showingCreateDmgAlert(), false);
    QCOMPARE(m.form().isWindowsApp(), false);
    QCOMPARE(m.form().appName(), QString());
    QCOMPARE(m.form().title(), QString());
    // appcastTextUsesTheFormValues relies on this default text, expecting one of its list items to
    // appear in the generated XML.
    QCOMPARE(m.form().description(),
             QStringLiteral("<h3>What's New</h3>\n<ul>\n    <li>Added a new feature</li>\n"
                            "    <li>Fixed several bugs</li>\n    <li>Performance improvements</li>\n</ul>"));
    QCOMPARE(m.form().releaseNotesURL(), QString());
    QCOMPARE(m.form().updateURL(), QString());
    QCOMPARE(m.form().version(), QString());
    QCOMPARE(m.form().shortVersion(), QString());
    QCOMPARE(m.tools().sparkleToolsPath(), QString());
    QCOMPARE(m.tools().useSparkleTools(), true);
    QCOMPARE(m.keys().eddsaPublicKey(), QString());
    QCOMPARE(m.keys().eddsaKeysConfigured(), false);
    QCOMPARE(m.verification().isVerifying(), false);
    QCOMPARE(m.verification().verificationResult(), std::nullopt);
    QCOMPARE(m.keys().isGeneratingKeys(), false);
    QCOMPARE(m.form().savedURLPresets().size(), 0);
    QCOMPARE(m.urlPresetsDefaultsKey, QStringLiteral("SavedAppcastDownloadURLs"));
    QCOMPARE(m.form().originalAppURL(), std::nullopt);
    QCOMPARE(m.dmg().createDmgPath(), QString());
    QCOMPARE(m.tools().createDmgFound(), false);
    QCOMPARE(m.status().isCreatingDMG(), false);
    QCOMPARE(m.dmg().dmgVolumeName(), QString());
    // The DMG size and number fields are held as text, not as integers, so the defaults are
    // compared as strings.
    QCOMPARE(m.dmg().dmgWindowWidth(), QStringLiteral("660"));
    QCOMPARE(m.dmg().dmgWindowHeight(), QStringLiteral("400"));
    QCOMPARE(m.dmg().dmgIconSize(), QStringLiteral("128"));
    QCOMPARE(m.dmg().dmgBackgroundImagePath(), QString());
    QCOMPARE(m.dmg().dmgCustomVolumeIconPath(), QString());
    QCOMPARE(m.dmg().dmgUseGenericVolumeIcon(), false);
    QCOMPARE(m.dmg().dmgVolumeIconAppSizePercent(), QStringLiteral("50"));
    QCOMPARE(m.dmg().dmgBackgroundText(), QString());
    QCOMPARE(m.dmg().dmgBackgroundTextX(), QString());
    QCOMPARE(m.dmg().dmgBackgroundTextY(), QString());
    QCOMPARE(m.dmg().dmgBackgroundTextFontSize(), QStringLiteral("14"));
    QCOMPARE(m.dmg().dmgBackgroundTextFontWeight(), QStringLiteral("medium"));
    QCOMPARE(m.dmg().dmgCodeSignIdentity(), QString());
    QCOMPARE(m.dmg().dmgAlsoZip(), true);
    QCOMPARE(m.dmg().dmgIncludeVersionInFilename(), false);
    QCOMPARE(m.dmg().dmgEULAEnabled(), false);
    QCOMPARE(m.dmg().dmgEULAPath(), QString());
    QCOMPARE(m.dmg().dmgEULAText(), QString());
    QCOMPARE(m.tools().availableSigningIdentities(), QStringList());
}

// Worked trace: setting the same title twice emits one change. The error message then goes from
// absent to an empty string (change 2). Repeating that, and setting two values equal to their
// defaults, adds nothing. Clearing the error to absent gives change 3, which is the second error
// and status signal.
void TestAppcastGeneratorViewModel::settersNotifyOnlyOnChange()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    // The model's own changed signal fires for a change in any of its parts; here it is raised by
    // a form setter.
    QSignalSpy changed(&m, &AppcastGeneratorViewModel::changed);
    QSignalSpy title(&m.form(), &UpdateForm::titleChanged);
    QSignalSpy form(&m.form(), &UpdateForm::changed);
    QSignalSpy appName(&m.form(), &UpdateForm::appNameChanged);
    QSignalSpy error(&m.status(), &WorkStatus::errorMessageChanged);
    QSignalSpy status(&m.status(), &WorkStatus::changed);

    m.form().setTitle(QStringLiteral("New"));
    m.form().setTitle(QStringLiteral("New"));
    QCOMPARE(changed.count(), 1);
    // Only the field that changed, and its part, say so: a view of another field is left alone.
    QCOMPARE(title.count(), 1);
    QCOMPARE(form.count(), 1);
    QCOMPARE(appName.count(), 0);
    QCOMPARE(status.count(), 0);
    m.status().setErrorMessage(QString()); // empty text differs from absent
    QCOMPARE(changed.count(), 2);
    m.status().setErrorMessage(QString());
    // useSparkleTools already defaults to true and the width to "660", so these two calls are
    // no-ops and emit nothing.
    m.tools().setUseSparkleTools(true);
    m.dmg().setDmgWindowWidth(QStringLiteral("660"));
    QCOMPARE(changed.count(), 2);
    m.status().setErrorMessage(std::nullopt);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(error.count(), 2);
    QCOMPARE(status.count(), 2);
    QCOMPARE(title.count(), 1);
}

// copyErrorToClipboard copies only the error text, never the success message. The fixture's
// desktop records what reached the clipboard, so an untouched clipboard stays nullopt.
void TestAppcastGeneratorViewModel::messagesAndClipboard()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();

    m.copyErrorToClipboard(); // no error: the clipboard is left alone
    QCOMPARE(fixture.desktop.clipboard, std::nullopt);

    m.status().setErrorMessage(QStringLiteral("Failed to sign the update file.\nError: no key"));
    m.status().setSuccessMessage(QStringLiteral("done"));
    m.copyErrorToClipboard();
    QCOMPARE(fixture.desktop.clipboard,
             std::optional<QString>(QStringLiteral("Failed to sign the update file.\nError: no key")));

    // clearMessages resets both messages to absent, not to empty text.
    m.clearMessages();
    QCOMPARE(m.status().errorMessage(), std::nullopt);
    QCOMPARE(m.status().successMessage(), std::nullopt);
}

// Only a stored boolean false turns a preference off. A missing key, true, the text "false" and
// the number 0 all read as on, so the value's type is checked rather than converted.
void TestAppcastGeneratorViewModel::generalPreferences_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("effective");
    QTest::newRow("missing") << QVariant() << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << true;
    QTest::newRow("number 0") << QVariant(0) << true;
}

// The same stored value goes under all three keys. An invalid QVariant stands for a missing key,
// so nothing is written in that row.
void TestAppcastGeneratorViewModel::generalPreferences()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, effective);
    ModelFixture fixture;
    for (const char *key :
         {"AutoExtractAppInfo", "PreserveOriginalFileLocations", "CompressAppcastAndArchive"}) {
        if (stored.isValid())
            fixture.settings.setValue(QString::fromLatin1(key), stored);
    }
    const AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.autoExtractAppInfo(), effective);
    QCOMPARE(m.preserveOriginalFileLocations(), effective);
    QCOMPARE(m.compressAppcastAndArchive(), effective);
}

// The alert timer starts at construction and fires after exactly 500 ms of manual-clock time.
void TestAppcastGeneratorViewModel::toolsAlertIsRaisedHalfASecondAfterConstruction()
{
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    // The sink is cleared right after construction, so only construction-time lines are captured
    // and no later log call writes into the local list.
    setLogSink({});
    QVERIFY(!m.tools().sparkleToolsFound());
    QVERIFY(!m.tools().showingSparkleToolsAlert());
    QVERIFY(logged.contains(QStringLiteral("No Sparkle tools found in bundled or external locations")));

    // After 499 ms the alert is still down; one more millisecond reaches 500 and raises it.
    fixture.clock.advance(499);
    QVERIFY2(!m.tools().showingSparkleToolsAlert(), "raised after the delay, not before");
    fixture.clock.advance(1);
    QVERIFY(m.tools().showingSparkleToolsAlert());
}

// A fake generate_appcast under Tools in the overridden resource folder is enough for discovery to
// report the bundled tools at that path.
void TestAppcastGeneratorViewModel::toolsAlertStaysDownWhenToolsAreFound()
{
    const QString resources = QDir::tempPath() + QStringLiteral("/resources-with-tools");
    writeFakeTool(resources + QStringLiteral("/Tools"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    ResourceFolder::setOverride(resources);
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    setLogSink({});

    QVERIFY(m.tools().sparkleToolsFound());
    QCOMPARE(m.tools().sparkleToolsPath(), resources + QStringLiteral("/Tools"));
    QVERIFY(logged.contains(QStringLiteral("Found bundled Sparkle tools at: ") + resources +
                            QStringLiteral("/Tools")));
    // No timer is scheduled when tools are found, so even ten seconds later the alert stays down.
    QCOMPARE(fixture.clock.pendingCount(), 0);
    fixture.clock.advance(10000);
    QVERIFY(!m.tools().showingSparkleToolsAlert());
}

// Each row stores one key and expects what the DMG part loads from it. Text fields accept numbers
// as text ("800") and keep an empty string, but fall back to the default for a boolean. AlsoZip
// and UseGenericVolumeIcon ignore values that are not real booleans, while the EULA flag takes the
// store's own conversion, so the text "YES" reads as true.
void TestAppcastGeneratorViewModel::dmgSettingsLoading_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("loaded");

    QTest::newRow("empty width stays empty")
        << "DMGWindowWidth" << QVariant(QString()) << QVariant(QString());
    QTest::newRow("number width as text")
        << "DMGWindowWidth" << QVariant(800) << QVariant(QStringLiteral("800"));
    QTest::newRow("boolean width falls back")
        << "DMGWindowWidth" << QVariant(true) << QVariant(QStringLiteral("660"));
    QTest::newRow("text for AlsoZip is the default")
        << "DMGAlsoZip" << QVariant(QStringLiteral("no")) << QVariant(true);
    QTest::newRow("false AlsoZip") << "DMGAlsoZip" << QVariant(false) << QVariant(false);
    QTest::newRow("number for generic icon is the default")
        << "DMGUseGenericVolumeIcon" << QVariant(1) << QVariant(false);
    QTest::newRow("EULA flag uses the store's reading")
        << "DMGEULAEnabled" << QVariant(QStringLiteral("YES")) << QVariant(true);
    QTest::newRow("font weight text") << "DMGBackgroundTextFontWeight" << QVariant(QStringLiteral("bold"))
                                      << QVariant(QStringLiteral("bold"));
}

void TestAppcastGeneratorViewModel::dmgSettingsLoading()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, loaded);
    ModelFixture fixture;
    fixture.settings.setValue(key, stored);
    const AppcastGeneratorViewModel &m = fixture.make();
    // Loaded fields are gathered as QVariants under their settings keys, so one comparison covers
    // both text and boolean fields. A key missing from this map would yield an invalid QVariant
    // and fail the row.
    const QHash<QString, QVariant> fields = {
        {QStringLiteral("DMGWindowWidth"), m.dmg().dmgWindowWidth()},
        {QStringLiteral("DMGAlsoZip"), m.dmg().dmgAlsoZip()},
        {QStringLiteral("DMGUseGenericVolumeIcon"), m.dmg().dmgUseGenericVolumeIcon()},
        {QStringLiteral("DMGEULAEnabled"), m.dmg().dmgEULAEnabled()},
        {QStringLiteral("DMGBackgroundTextFontWeight"), m.dmg().dmgBackgroundTextFontWeight()},
    };
    QCOMPARE(fields.value(key), loaded);
}

// Saving writes all 21 DMG keys, including unchanged and empty ones. It sets the success message
// but leaves any existing error message alone.
void TestAppcastGeneratorViewModel::dmgSettingsSaveWritesEveryKey()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    m.dmg().setDmgWindowWidth(QStringLiteral("1024"));
    m.dmg().setDmgAlsoZip(false);
    m.status().setErrorMessage(QStringLiteral("untouched"));
    m.saveDMGSettingsToDefaults();
    QCOMPARE(m.status().successMessage(), std::optional<QString>(QStringLiteral("DMG settings saved")));
    QCOMPARE(m.status().errorMessage(), std::optional<QString>(QStringLiteral("untouched")));

    // A second store is opened on the same file, so the checks see what reached disk rather than
    // the model's in-memory store.
    const SettingsStore reread(fixture.settings.filePath());
    const QStringList keys = {"DMGToolPath",
                              "DMGVolumeName",
                              "DMGWindowWidth",
                              "DMGWindowHeight",
                              "DMGIconSize",
                              "DMGBackgroundImagePath",
                              "DMGCustomVolumeIconPath",
                              "DMGUseGenericVolumeIcon",
                              "DMGVolumeIconAppSizePercent",
                              "DMGBackgroundText",
                              "DMGBackgroundTextX",
                              "DMGBackgroundTextY",
                              "DMGBackgroundTextFontSize",
                              "DMGBackgroundTextFontWeight",
                              "DMGCodeSignIdentity",
                              "DMGAlsoZip",
                              "DMGIncludeVersionInFilename",
                              "DMGEULAEnabled",
                              "DMGEULAPath",
                              "DMGEULAText",
                              "DMGFormat"};
    for (const QString &key : keys)
        QVERIFY2(reread.contains(key), qPrintable(key));
    QCOMPARE(reread.value(QStringLiteral("DMGToolPath")), QVariant(QString())); // empty texts are written
    QCOMPARE(reread.value(QStringLiteral("DMGWindowWidth")), QVariant(QStringLiteral("1024")));
    QCOMPARE(reread.value(QStringLiteral("DMGAlsoZip")), QVariant(false));
}

// A folder sits where the preferences file must go, so the write fails. The model is built
// directly from a ModelEnvironment to use this store. A failed save sets no success message, and
// its error wraps the store's own message after a fixed prefix.
void TestAppcastGeneratorViewModel::dmgSettingsSaveThatFailsSaysSo()
{
    const QString blocked = QDir::tempPath() + QStringLiteral("/blocked-prefs/preferences.json");
    QDir().mkpath(blocked); // a folder where the file must go
    SettingsStore settings(blocked);
    ScriptedUserPrompts prompts;
    RecordingDesktop desktop;
    ManualClock clock;
    AppcastGeneratorViewModel m(ModelEnvironment{settings, prompts, desktop, &clock});
    m.dmg().setDmgWindowWidth(QStringLiteral("1024"));
    m.saveDMGSettingsToDefaults();
    QCOMPARE(m.status().successMessage(), std::nullopt);
    QVERIFY(m.status().errorMessage());
    QVERIFY2(m.status().errorMessage()->startsWith(
                 QStringLiteral("Could not save the DMG settings: Could not save "
                                "preferences to ")),
             qPrintable(*m.status().errorMessage()));
}

// The engine value must be exactly the lowercase text "external"; the comparison is
// case-sensitive, and a missing key raises nothing.
void TestAppcastGeneratorViewModel::createDmgAlertOnlyForTheExternalEngine_data()
{
    QTest::addColumn<QVariant>("engine");
    QTest::addColumn<bool>("alert");
    QTest::newRow("external") << QVariant(QStringLiteral("external")) << true;
    QTest::newRow("External with a capital") << QVariant(QStringLiteral("External")) << false;
    QTest::newRow("absent") << QVariant() << false;
}

// maybeShowCreateDmgAlert shows nothing at once; the decision lands after 900 ms, and before that
// the alert is down in every row.
void TestAppcastGeneratorViewModel::createDmgAlertOnlyForTheExternalEngine()
{
    QFETCH(QVariant, engine);
    QFETCH(bool, alert);
    ModelFixture fixture;
    if (engine.isValid())
        fixture.settings.setValue(QStringLiteral("dmgEngine"), engine);
    AppcastGeneratorViewModel &m = fixture.make();
    m.maybeShowCreateDmgAlert();
    QVERIFY(!m.tools().showingCreateDmgAlert());
    fixture.clock.advance(899);
    QVERIFY(!m.tools().showingCreateDmgAlert());
    fixture.clock.advance(1);
    QCOMPARE(m.tools().showingCreateDmgAlert(), alert);
}

// The arguments are the update path, the signature and the length in bytes. The title's ampersand
// is escaped as &amp;. With the update URL left at its empty default, the enclosure url is the
// file's name without its folder. The Windows flag adds sparkle:os on its own indented line.
void TestAppcastGeneratorViewModel::appcastTextUsesTheFormValues()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    m.form().setTitle(QStringLiteral("Fish & Chips"));
    m.form().setVersion(QStringLiteral("7"));
    m.form().setIsWindowsApp(true);
    const auto xml = m.generateAppcastXML(QStringLiteral("/x/Setup.exe"), QStringLiteral("SIG"), 99);
    QVERIFY(xml);
    QVERIFY(xml->contains(QStringLiteral("<title>Fish &amp; Chips</title>")));
    QVERIFY(xml->contains(QStringLiteral("url=\"Setup.exe\"")));
    QVERIFY(xml->contains(QStringLiteral("sparkle:version=\"7\"")));
    QVERIFY(xml->contains(QStringLiteral("<li>Added a new feature</li>")));
    QVERIFY(xml->contains(QStringLiteral("\n                        sparkle:os=\"windows\"\n")));
}

TW_TEST_GUILESS_MAIN(TestAppcastGeneratorViewModel)
#include "tst_AppcastGeneratorViewModel.moc"
