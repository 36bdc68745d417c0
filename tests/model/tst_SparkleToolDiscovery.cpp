/*
 * Tests how the generator model finds Sparkle's generate_appcast tool: in release folders under
 * ~/Downloads, in the parent of a candidate folder, in a path the user typed, or through the
 * manual-locate dialogs. Each test builds a fresh model through ModelFixture, which runs the
 * search while it is constructed. The test can re-run the search with detectSparkleTools or
 * findSparkleTools and then checks the chosen path, the found flag and the lines sent to the log
 * sink. init points the resource folder at an empty folder so that no bundled tools exist, wipes
 * ~/Downloads and captures the log. cleanup undoes the permission change that one test makes.
 */
#include "platform/Log.h"
#include "support/FakeTool.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QtTest>
#include <sys/stat.h>
#include <utime.h>

using namespace tw;
using namespace tw::test;

namespace {

// Sets the access and modification time to the same value, so that a test can fix which release
// folder counts as newest.
void setModified(const QString &path, qint64 secondsSinceEpoch)
{
    struct utimbuf times
    {
        secondsSinceEpoch, secondsSinceEpoch
    };
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

// Uses the home folder the test environment gives, so the tests only touch their own Downloads.
QString downloads()
{
    return QDir::homePath() + QStringLiteral("/Downloads");
}

} // namespace

class TestSparkleToolDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newestDownloadedReleaseWins();
    void parentPassRunsAfterTheWholeDirectPass();
    void unreadableDownloadsFolderIsSkippedSilently();
    void findSparkleToolsKeepsTheTypedText();
    void resolveExecutablePath();
    void locateManuallyWithBundledTools_data();
    void locateManuallyWithBundledTools();
    void locateManuallyWithoutBundledTools();
    void releasesPageOpensInTheBrowser();

private:
    // Log lines collected by the sink that init installs; tests clear it before a call whose
    // logging they check.
    QStringList m_log;
};

void TestSparkleToolDiscovery::init()
{
    // An empty resource folder means the model sees no bundled tools unless a test sets its own
    // override.
    const QString empty = QDir::tempPath() + QStringLiteral("/no-shipped-tools");
    QDir().mkpath(empty);
    ResourceFolder::setOverride(empty);
    // Removing Downloads makes each test start with no downloaded releases from an earlier test.
    QDir(downloads()).removeRecursively();
    m_log.clear();
    setLogSink([this](const QString &line) { m_log << line; });
}

void TestSparkleToolDiscovery::cleanup()
{
    setLogSink({});
    // Restores owner read, write and execute access, because one test makes Downloads write-only
    // and the next init could not remove it otherwise.
    QFile::setPermissions(downloads(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSparkleToolDiscovery::newestDownloadedReleaseWins()
{
    // The older release sorts first by name; modification time decides.
    const QString older = downloads() + QStringLiteral("/Sparkle-2.5.0");
    // The lowercase folder below holds a plain, non-executable file, and the expected result shows
    // that it is not taken as a release.
    const QString newer = downloads() + QStringLiteral("/Sparkle-2.6.0");
    writeFakeTool(older + QStringLiteral("/bin"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    writeFakeTool(newer + QStringLiteral("/bin"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    writeFile(downloads() + QStringLiteral("/sparkle-lowercase/bin/generate_appcast"),
              "not a release folder");
    // Sparkle-2.5.0 gets 1,800,000,000 and Sparkle-2.6.0 gets 1,700,000,000, so the greater
    // modification time makes the 2.5.0 folder the expected pick, even though its name sorts
    // first.
    setModified(older, 1'800'000'000);
    setModified(newer, 1'700'000'000);

    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(m.tools().sparkleToolsFound());
    QCOMPARE(m.tools().sparkleToolsPath(), older + QStringLiteral("/bin"));
    QVERIFY(
        m_log.contains(QStringLiteral("Found external Sparkle tools at: ") + older + QStringLiteral("/bin")));
}

void TestSparkleToolDiscovery::parentPassRunsAfterTheWholeDirectPass()
{
    // Only in ~/Downloads/Sparkle itself (the parent of a candidate), and not executable: found.
    writeFile(downloads() + QStringLiteral("/Sparkle/generate_appcast"), "data only");
    // No candidate folder holds the tool directly, so only the parent pass can find it, and it
    // accepts the file even though it is not executable.
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.tools().sparkleToolsPath(), downloads() + QStringLiteral("/Sparkle"));
    QVERIFY(m_log.contains(QStringLiteral("Found external Sparkle tools in parent at: ") + downloads() +
                           QStringLiteral("/Sparkle")));

    // A direct hit later in the list still beats the parent of an earlier candidate.
    writeFakeTool(downloads() + QStringLiteral("/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"),
                  QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    // Runs the search again on the same model. The Carthage folder is a direct hit, so it must win
    // over the parent of an earlier candidate.
    m.detectSparkleTools();
    QCOMPARE(m.tools().sparkleToolsPath(),
             downloads() + QStringLiteral("/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"));
}

void TestSparkleToolDiscovery::unreadableDownloadsFolderIsSkippedSilently()
{
    // A Downloads that is a file cannot be listed, whoever runs the test.
    writeFile(downloads(), "not a folder");
    {
        // The scope ends the first model before the file is removed and the folder case starts.
        ModelFixture fixture;
        AppcastGeneratorViewModel &m = fixture.make();
        QVERIFY(!m.tools().sparkleToolsFound());
        QCOMPARE(m.status().errorMessage(), std::nullopt);
    }
    // The second case needs a real folder without read permission, and permission checks do not
    // apply to root.
    QFile::remove(downloads());
    if (::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    writeFakeTool(downloads() + QStringLiteral("/Sparkle-2.6.0/bin"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    // Write-only leaves the folder neither readable nor searchable, so the release inside it
    // cannot be listed. Both cases must end without a found tool and without an error message.
    QFile::setPermissions(downloads(), QFile::WriteOwner);
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(!m.tools().sparkleToolsFound());
    QCOMPARE(m.status().errorMessage(), std::nullopt);
}

void TestSparkleToolDiscovery::findSparkleToolsKeepsTheTypedText()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(!m.tools().sparkleToolsFound());

    writeFakeTool(QDir::homePath() + QStringLiteral("/my tools"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    // The typed "~/my tools" is resolved against the home folder to find the tool, but the path
    // shown afterwards stays as typed.
    m.tools().setSparkleToolsPath(QStringLiteral("~/my tools"));
    m.findSparkleTools();
    QVERIFY(m.tools().sparkleToolsFound());
    QCOMPARE(m.tools().sparkleToolsPath(), QStringLiteral("~/my tools"));

    m.tools().setSparkleToolsPath(QStringLiteral("~/elsewhere"));
    // A typed path without the tool clears the found flag.
    m.findSparkleTools();
    QVERIFY(!m.tools().sparkleToolsFound());

    // An empty path means: search again from scratch.
    m.tools().setSparkleToolsPath(QString());
    // Clearing first makes sure the "No Sparkle tools found" line comes from this fresh search.
    m_log.clear();
    m.findSparkleTools();
    QVERIFY(m_log.contains(QStringLiteral("No Sparkle tools found in bundled or external locations")));
}

void TestSparkleToolDiscovery::resolveExecutablePath()
{
    // A known program such as sh resolves to a path ending in /sh.
    QCOMPARE(AppcastGeneratorViewModel::resolveExecutablePath(QStringLiteral("sh"))
                 .value_or(QString())
                 .endsWith(QLatin1String("/sh")),
             true);
    m_log.clear();
    // An unknown program gives nullopt and logs nothing.
    QCOMPARE(AppcastGeneratorViewModel::resolveExecutablePath(QStringLiteral("no-such-program-tw")),
             std::nullopt);
    QVERIFY(m_log.isEmpty());
}

void TestSparkleToolDiscovery::locateManuallyWithBundledTools_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("panelAnswer"); // asked only after "Select External Tools"
    QTest::addColumn<QString>("adopted");         // "bundled", "external" or "" (nothing changes)
    // "Use Bundled Tools" adopts the resource folder's Tools without asking for a file.
    QTest::newRow("use bundled") << "Use Bundled Tools" << QStringList() << "bundled";
    QTest::newRow("cancel") << "Cancel" << QStringList() << "";
    QTest::newRow("external, right name")
        << "Select External Tools" << QStringList{"EXTERNAL/generate_appcast"} << "external";
    // Both spellings exist on disk, so the empty result shows that the chosen file's name must
    // match generate_appcast exactly, case included.
    QTest::newRow("external, wrong case")
        << "Select External Tools" << QStringList{"EXTERNAL/Generate_Appcast"} << "";
    QTest::newRow("external, cancelled") << "Select External Tools" << QStringList() << "";
}

void TestSparkleToolDiscovery::locateManuallyWithBundledTools()
{
    QFETCH(QString, button);
    QFETCH(QStringList, panelAnswer);
    QFETCH(QString, adopted);
    const QString resources = QDir::tempPath() + QStringLiteral("/shipped");
    writeFakeTool(resources + QStringLiteral("/Tools"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    const QString external = QDir::tempPath() + QStringLiteral("/external");
    writeFakeTool(external, QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    writeFakeTool(external, QStringLiteral("Generate_Appcast"), QStringLiteral("exit 0"));
    // The rows name the external folder as a placeholder, replaced here by the folder this test
    // creates.
    panelAnswer.replaceInStrings(QStringLiteral("EXTERNAL"), external);

    ModelFixture fixture;
    // The model is built while init's empty resource folder is in force. The override that follows
    // makes the bundled tools appear only for locateSparkleManually.
    AppcastGeneratorViewModel &m = fixture.make(); // no shipped tools at construction
    ResourceFolder::setOverride(resources);
    // Starting with the flag off lets the adopted cases show that locating turns it back on.
    m.tools().setUseSparkleTools(false);
    fixture.prompts.answerAlert(button);
    fixture.prompts.answerOpenPanel(panelAnswer);
    m.locateSparkleManually();

    const auto &asked = fixture.prompts.asked();
    QCOMPARE(asked.first().title, QStringLiteral("Bundled Tools Found"));
    QCOMPARE(asked.first().message,
             QStringLiteral("Sparkle tools are already bundled with this app. Would you like to "
                            "use them or select external tools?"));
    QCOMPARE(asked.first().buttons,
             (QStringList{QStringLiteral("Use Bundled Tools"), QStringLiteral("Select External Tools"),
                          QStringLiteral("Cancel")}));
    // The open panel is asked only after "Select External Tools", so every other button gives
    // exactly one prompt.
    QCOMPARE(asked.size(), button == QLatin1String("Select External Tools") ? 2 : 1);
    if (asked.size() == 2) {
        QCOMPARE(asked.at(1).title, QStringLiteral("Locate generate_appcast Tool"));
        QCOMPARE(asked.at(1).message,
                 QStringLiteral("Select the generate_appcast executable from your Sparkle distribution"));
        QVERIFY(asked.at(1).openRequest.canChooseFiles && !asked.at(1).openRequest.canChooseDirectories);
        QVERIFY(!asked.at(1).openRequest.allowsMultipleSelection);
    }
    if (adopted.isEmpty()) {
        QVERIFY(!m.tools().sparkleToolsFound());
        QVERIFY(!m.tools().useSparkleTools());
    } else {
        QVERIFY(m.tools().sparkleToolsFound());
        QVERIFY(m.tools().useSparkleTools());
        QCOMPARE(m.tools().sparkleToolsPath(),
                 adopted == QLatin1String("bundled") ? resources + QStringLiteral("/Tools") : external);
    }
}

void TestSparkleToolDiscovery::locateManuallyWithoutBundledTools()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    // A file given as the tools folder shows that a non-folder path ends in "not found" rather
    // than in an error.
    const QString notATool = writeFile(QDir::tempPath() + QStringLiteral("/tools-as-file"), "x");
    m.tools().setSparkleToolsPath(notATool); // a tools "folder" that is a file is simply not found
    m.findSparkleTools();
    QVERIFY(!m.tools().sparkleToolsFound());

    // No bundled tools exist here, so the alert is skipped and the only prompt is the open panel.
    // Cancelling it leaves the typed path unchanged.
    fixture.prompts.answerOpenPanel({});
    m.locateSparkleManually();
    QCOMPARE(fixture.prompts.asked().size(), 1);
    QCOMPARE(fixture.prompts.asked().first().kind, ScriptedUserPrompts::Asked::Kind::OpenPanel);
    QCOMPARE(m.tools().sparkleToolsPath(), notATool);
}

void TestSparkleToolDiscovery::releasesPageOpensInTheBrowser()
{
    ModelFixture fixture;
    // The desktop only records the URL, so no browser opens during the test.
    fixture.make().openSparkleReleasesPage();
    QCOMPARE(fixture.desktop.openedUrls,
             QList<QUrl>{QUrl(QStringLiteral("https://github.com/sparkle-project/Sparkle/releases"))});
}

TW_TEST_GUILESS_MAIN(TestSparkleToolDiscovery)
#include "tst_SparkleToolDiscovery.moc"
