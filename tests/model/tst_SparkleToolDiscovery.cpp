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

void setModified(const QString &path, qint64 secondsSinceEpoch)
{
    struct utimbuf times{secondsSinceEpoch, secondsSinceEpoch};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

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

private:
    QStringList m_log;
};

void TestSparkleToolDiscovery::init()
{
    const QString empty = QDir::tempPath() + QStringLiteral("/no-shipped-tools");
    QDir().mkpath(empty);
    ResourceFolder::setOverride(empty);
    QDir(downloads()).removeRecursively();
    m_log.clear();
    setLogSink([this](const QString &line) { m_log << line; });
}

void TestSparkleToolDiscovery::cleanup()
{
    setLogSink({});
    QFile::setPermissions(downloads(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSparkleToolDiscovery::newestDownloadedReleaseWins()
{
    // The older release sorts first by name; modification time decides.
    const QString older = downloads() + QStringLiteral("/Sparkle-2.5.0");
    const QString newer = downloads() + QStringLiteral("/Sparkle-2.6.0");
    writeFakeTool(older + QStringLiteral("/bin"), QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    writeFakeTool(newer + QStringLiteral("/bin"), QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    writeFile(downloads() + QStringLiteral("/sparkle-lowercase/bin/generate_appcast"), "not a release folder");
    setModified(older, 1'800'000'000);
    setModified(newer, 1'700'000'000);

    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(m.sparkleToolsFound());
    QCOMPARE(m.sparkleToolsPath(), older + QStringLiteral("/bin"));
    QVERIFY(m_log.contains(QStringLiteral("Found external Sparkle tools at: ") + older + QStringLiteral("/bin")));
}

void TestSparkleToolDiscovery::parentPassRunsAfterTheWholeDirectPass()
{
    // Only in ~/Downloads/Sparkle itself (the parent of a candidate), and not executable: found.
    writeFile(downloads() + QStringLiteral("/Sparkle/generate_appcast"), "data only");
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.sparkleToolsPath(), downloads() + QStringLiteral("/Sparkle"));
    QVERIFY(m_log.contains(QStringLiteral("Found external Sparkle tools in parent at: ") + downloads() +
                           QStringLiteral("/Sparkle")));

    // A direct hit later in the list still beats the parent of an earlier candidate.
    writeFakeTool(downloads() + QStringLiteral("/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"),
                  QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    m.detectSparkleTools();
    QCOMPARE(m.sparkleToolsPath(),
             downloads() + QStringLiteral("/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"));
}

void TestSparkleToolDiscovery::unreadableDownloadsFolderIsSkippedSilently()
{
    if (::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    writeFakeTool(downloads() + QStringLiteral("/Sparkle-2.6.0/bin"), QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    QFile::setPermissions(downloads(), QFile::WriteOwner);
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(!m.sparkleToolsFound());
    QCOMPARE(m.errorMessage(), std::nullopt);
}

void TestSparkleToolDiscovery::findSparkleToolsKeepsTheTypedText()
{
    ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QVERIFY(!m.sparkleToolsFound());

    writeFakeTool(QDir::homePath() + QStringLiteral("/my tools"), QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    m.setSparkleToolsPath(QStringLiteral("~/my tools"));
    m.findSparkleTools();
    QVERIFY(m.sparkleToolsFound());
    QCOMPARE(m.sparkleToolsPath(), QStringLiteral("~/my tools"));

    m.setSparkleToolsPath(QStringLiteral("~/elsewhere"));
    m.findSparkleTools();
    QVERIFY(!m.sparkleToolsFound());

    // An empty path means: search again from scratch.
    m.setSparkleToolsPath(QString());
    m_log.clear();
    m.findSparkleTools();
    QVERIFY(m_log.contains(QStringLiteral("No Sparkle tools found in bundled or external locations")));
}

void TestSparkleToolDiscovery::resolveExecutablePath()
{
    QCOMPARE(AppcastGeneratorViewModel::resolveExecutablePath(QStringLiteral("sh")).value_or(QString()).endsWith(
                 QLatin1String("/sh")),
             true);
    m_log.clear();
    QCOMPARE(AppcastGeneratorViewModel::resolveExecutablePath(QStringLiteral("no-such-program-tw")), std::nullopt);
    QVERIFY(m_log.isEmpty());
}

TW_TEST_GUILESS_MAIN(TestSparkleToolDiscovery)
#include "tst_SparkleToolDiscovery.moc"
