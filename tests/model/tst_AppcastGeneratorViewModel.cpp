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

void TestAppcastGeneratorViewModel::init()
{
    // Without shipped tools (and nothing in this test's home), discovery finds nothing.
    m_emptyResources = QDir::tempPath() + QStringLiteral("/empty-resources");
    QDir().mkpath(m_emptyResources);
    ResourceFolder::setOverride(m_emptyResources);
}

void TestAppcastGeneratorViewModel::initialValues()
{
    ModelFixture fixture;
    const AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.selectedFile(), std::nullopt);
    QCOMPARE(m.isProcessing(), false);
    QCOMPARE(m.isGeneratingAppcast(), false);
    QCOMPARE(m.errorMessage(), std::nullopt);
    QCOMPARE(m.successMessage(), std::nullopt);
    QCOMPARE(m.draggedOver(), false);
    QCOMPARE(m.showingSparkleToolsAlert(), false); // not during construction
    QCOMPARE(m.sparkleToolsFound(), false);
    QCOMPARE(m.showingCreateDmgAlert(), false);
    QCOMPARE(m.isWindowsApp(), false);
    QCOMPARE(m.appName(), QString());
    QCOMPARE(m.title(), QString());
    QCOMPARE(m.description(),
             QStringLiteral("<h3>What's New</h3>\n<ul>\n    <li>Added a new feature</li>\n"
                            "    <li>Fixed several bugs</li>\n    <li>Performance improvements</li>\n</ul>"));
    QCOMPARE(m.releaseNotesURL(), QString());
    QCOMPARE(m.updateURL(), QString());
    QCOMPARE(m.version(), QString());
    QCOMPARE(m.shortVersion(), QString());
    QCOMPARE(m.sparkleToolsPath(), QString());
    QCOMPARE(m.useSparkleTools(), true);
    QCOMPARE(m.eddsaPublicKey(), QString());
    QCOMPARE(m.eddsaKeysConfigured(), false);
    QCOMPARE(m.isVerifying(), false);
    QCOMPARE(m.verificationResult(), std::nullopt);
    QCOMPARE(m.isGeneratingKeys(), false);
    QCOMPARE(m.savedURLPresets().size(), 0);
    QCOMPARE(m.urlPresetsDefaultsKey, QStringLiteral("SavedAppcastDownloadURLs"));
    QCOMPARE(m.originalAppURL(), std::nullopt);
    QCOMPARE(m.createDmgPath(), QString());
    QCOMPARE(m.createDmgFound(), false);
    QCOMPARE(m.isCreatingDMG(), false);
    QCOMPARE(m.dmgVolumeName(), QString());
    QCOMPARE(m.dmgWindowWidth(), QStringLiteral("660"));
    QCOMPARE(m.dmgWindowHeight(), QStringLiteral("400"));
    QCOMPARE(m.dmgIconSize(), QStringLiteral("128"));
    QCOMPARE(m.dmgBackgroundImagePath(), QString());
    QCOMPARE(m.dmgCustomVolumeIconPath(), QString());
    QCOMPARE(m.dmgUseGenericVolumeIcon(), false);
    QCOMPARE(m.dmgVolumeIconAppSizePercent(), QStringLiteral("50"));
    QCOMPARE(m.dmgBackgroundText(), QString());
    QCOMPARE(m.dmgBackgroundTextX(), QString());
    QCOMPARE(m.dmgBackgroundTextY(), QString());
    QCOMPARE(m.dmgBackgroundTextFontSize(), QStringLiteral("14"));
    QCOMPARE(m.dmgBackgroundTextFontWeight(), QStringLiteral("medium"));
    QCOMPARE(m.dmgCodeSignIdentity(), QString());
    QCOMPARE(m.dmgAlsoZip(), true);
    QCOMPARE(m.dmgIncludeVersionInFilename(), false);
    QCOMPARE(m.dmgEULAEnabled(), false);
    QCOMPARE(m.dmgEULAPath(), QString());
    QCOMPARE(m.dmgEULAText(), QString());
    QCOMPARE(m.availableSigningIdentities(), QStringList());
}

void TestAppcastGeneratorViewModel::settersNotifyOnlyOnChange()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QSignalSpy changed(&m, &AppcastGeneratorViewModel::changed);
    QSignalSpy fields(&m, &AppcastGeneratorViewModel::fieldChanged);

    m.setTitle(QStringLiteral("New"));
    m.setTitle(QStringLiteral("New"));
    QCOMPARE(changed.count(), 1);
    // Only the field that changed is named, so a view of another field is left alone.
    QCOMPARE(fields.count(), 1);
    QCOMPARE(fields.first().first().value<AppcastGeneratorViewModel::Field>(),
             AppcastGeneratorViewModel::Field::title);
    m.setErrorMessage(QString()); // empty text differs from absent
    QCOMPARE(changed.count(), 2);
    m.setErrorMessage(QString());
    m.setUseSparkleTools(true);
    m.setDmgWindowWidth(QStringLiteral("660"));
    QCOMPARE(changed.count(), 2);
    m.setErrorMessage(std::nullopt);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(fields.count(), 3);
    QCOMPARE(fields.last().first().value<AppcastGeneratorViewModel::Field>(),
             AppcastGeneratorViewModel::Field::errorMessage);
}

void TestAppcastGeneratorViewModel::messagesAndClipboard()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();

    m.copyErrorToClipboard(); // no error: the clipboard is left alone
    QCOMPARE(fixture.desktop.clipboard, std::nullopt);

    m.setErrorMessage(QStringLiteral("Failed to sign the update file.\nError: no key"));
    m.setSuccessMessage(QStringLiteral("done"));
    m.copyErrorToClipboard();
    QCOMPARE(fixture.desktop.clipboard,
             std::optional<QString>(QStringLiteral("Failed to sign the update file.\nError: no key")));

    m.clearMessages();
    QCOMPARE(m.errorMessage(), std::nullopt);
    QCOMPARE(m.successMessage(), std::nullopt);
}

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

void TestAppcastGeneratorViewModel::toolsAlertIsRaisedHalfASecondAfterConstruction()
{
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged << line; });
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    setLogSink({});
    QVERIFY(!m.sparkleToolsFound());
    QVERIFY(!m.showingSparkleToolsAlert());
    QVERIFY(logged.contains(QStringLiteral("No Sparkle tools found in bundled or external locations")));

    fixture.clock.advance(499);
    QVERIFY2(!m.showingSparkleToolsAlert(), "raised after the delay, not before");
    fixture.clock.advance(1);
    QVERIFY(m.showingSparkleToolsAlert());
}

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

    QVERIFY(m.sparkleToolsFound());
    QCOMPARE(m.sparkleToolsPath(), resources + QStringLiteral("/Tools"));
    QVERIFY(logged.contains(QStringLiteral("Found bundled Sparkle tools at: ") + resources +
                            QStringLiteral("/Tools")));
    QCOMPARE(fixture.clock.pendingCount(), 0);
    fixture.clock.advance(10000);
    QVERIFY(!m.showingSparkleToolsAlert());
}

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
    const QHash<QString, QVariant> fields = {
        {QStringLiteral("DMGWindowWidth"), m.dmgWindowWidth()},
        {QStringLiteral("DMGAlsoZip"), m.dmgAlsoZip()},
        {QStringLiteral("DMGUseGenericVolumeIcon"), m.dmgUseGenericVolumeIcon()},
        {QStringLiteral("DMGEULAEnabled"), m.dmgEULAEnabled()},
        {QStringLiteral("DMGBackgroundTextFontWeight"), m.dmgBackgroundTextFontWeight()},
    };
    QCOMPARE(fields.value(key), loaded);
}

void TestAppcastGeneratorViewModel::dmgSettingsSaveWritesEveryKey()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    m.setDmgWindowWidth(QStringLiteral("1024"));
    m.setDmgAlsoZip(false);
    m.setErrorMessage(QStringLiteral("untouched"));
    m.saveDMGSettingsToDefaults();
    QCOMPARE(m.successMessage(), std::optional<QString>(QStringLiteral("DMG settings saved")));
    QCOMPARE(m.errorMessage(), std::optional<QString>(QStringLiteral("untouched")));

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

void TestAppcastGeneratorViewModel::dmgSettingsSaveThatFailsSaysSo()
{
    const QString blocked = QDir::tempPath() + QStringLiteral("/blocked-prefs/preferences.json");
    QDir().mkpath(blocked); // a folder where the file must go
    SettingsStore settings(blocked);
    ScriptedUserPrompts prompts;
    RecordingDesktop desktop;
    ManualClock clock;
    AppcastGeneratorViewModel m(ModelEnvironment{settings, prompts, desktop, &clock});
    m.setDmgWindowWidth(QStringLiteral("1024"));
    m.saveDMGSettingsToDefaults();
    QCOMPARE(m.successMessage(), std::nullopt);
    QVERIFY(m.errorMessage());
    QVERIFY2(m.errorMessage()->startsWith(QStringLiteral("Could not save the DMG settings: Could not save "
                                                         "preferences to ")),
             qPrintable(*m.errorMessage()));
}

void TestAppcastGeneratorViewModel::createDmgAlertOnlyForTheExternalEngine_data()
{
    QTest::addColumn<QVariant>("engine");
    QTest::addColumn<bool>("alert");
    QTest::newRow("external") << QVariant(QStringLiteral("external")) << true;
    QTest::newRow("External with a capital") << QVariant(QStringLiteral("External")) << false;
    QTest::newRow("absent") << QVariant() << false;
}

void TestAppcastGeneratorViewModel::createDmgAlertOnlyForTheExternalEngine()
{
    QFETCH(QVariant, engine);
    QFETCH(bool, alert);
    ModelFixture fixture;
    if (engine.isValid())
        fixture.settings.setValue(QStringLiteral("dmgEngine"), engine);
    AppcastGeneratorViewModel &m = fixture.make();
    m.maybeShowCreateDmgAlert();
    QVERIFY(!m.showingCreateDmgAlert());
    fixture.clock.advance(899);
    QVERIFY(!m.showingCreateDmgAlert());
    fixture.clock.advance(1);
    QCOMPARE(m.showingCreateDmgAlert(), alert);
}

void TestAppcastGeneratorViewModel::appcastTextUsesTheFormValues()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    m.setTitle(QStringLiteral("Fish & Chips"));
    m.setVersion(QStringLiteral("7"));
    m.setIsWindowsApp(true);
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
