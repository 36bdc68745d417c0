// The model's DMG operations over fake programs: finding create-dmg, installing it through
// Homebrew, listing signing identities, and a build from the first check to the message.
#include "RecordingTools.h"
#include "core/Preferences.h"
#include "dmg/DMGCreator.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace tw;
using namespace tw::test;

// Drives AppcastGeneratorViewModel through ModelFixture with fake programs. RecordingTools records
// each call's arguments, SystemTools overrides send fixed tool paths to fakes, and an env fake
// answers which from files under m_root/which. init rebuilds the output folder, the app bundle and
// the overrides before every test, so no test depends on another's state.
class TestDMGModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void detectionAtStart_data();
    void detectionAtStart();
    void findCreateDmgTool_data();
    void findCreateDmgTool();
    void homebrew_data();
    void homebrew();
    void signingIdentities_data();
    void signingIdentities();
    void refusedBeforeStarting();
    void externalBuildNames_data();
    void externalBuildNames();
    void overwriteQuestions_data();
    void overwriteQuestions();
    void toolThatMakesNoImage();
    void buildReadsEverySetting();
    void nativeBuildThroughTheStandIns();

private:
    // Where "which NAME" finds a program: nowhere until told.
    void onSearchPath(const QString &name, const QString &path) const;
    // A classic create-dmg that writes the image it is asked for.
    QString writeCreateDmg(const QString &body = QStringLiteral("echo image > \"$before\""));
    std::unique_ptr<ModelFixture> externalModel();

    // Root of all scratch files: tools, which entries, output and fake tool output.
    QString m_root;
    // Output folder holding Foo.app; built images are expected next to it.
    QString m_out;
    // Path of Foo.app as makeAppBundle returned it.
    QString m_app;
    // Fake tools kept for the whole case; init resets only their recorded calls.
    std::unique_ptr<RecordingTools> m_tools;
};

void TestDMGModel::initTestCase()
{
    // A create-dmg at a fixed place would be found whatever the which fake says, so the rows that
    // expect it missing could not hold. The whole case is skipped instead.
    for (const QString &place : createDmgFixedPlaces()) {
        if (QFileInfo::exists(place))
            QSKIP("create-dmg is installed at a fixed place on this machine");
    }
    m_root = QDir::tempPath() + QStringLiteral("/dmgmodel");
    m_tools = std::make_unique<RecordingTools>(m_root + QStringLiteral("/tools"));
}

void TestDMGModel::init()
{
    m_out = m_root + QStringLiteral("/out");
    // Removing the output folder also removes the previous Foo.app. The which folder is emptied so
    // nothing is on the search path until a test calls onSearchPath.
    QDir(m_out).removeRecursively();
    QDir(m_root + QStringLiteral("/which")).removeRecursively();
    QDir().mkpath(m_root + QStringLiteral("/which"));
    m_app = makeAppBundle(m_out, QStringLiteral("Foo.app"),
                          {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                           {QStringLiteral("CFBundleVersion"), QStringLiteral("200")}});
    m_tools->clearCalls();
    // Clearing first stops a tool swapped by the previous test, or the overrides cleared by
    // nativeBuildThroughTheStandIns, from carrying over.
    SystemTools::clearOverrides();
    // The env fake answers only "env which NAME". Any other first argument exits 64, an unknown
    // name exits 1, and a known name prints the path stored in which/NAME.
    SystemTools::setOverride(
        QStringLiteral("/usr/bin/env"),
        writeFakeTool(m_root + QStringLiteral("/tools"), QStringLiteral("env"),
                      QStringLiteral("[ \"$1\" = which ] || exit 64\n"
                                     "[ -f '%1/which/'\"$2\" ] || exit 1\ncat '%1/which/'\"$2\"")
                          .arg(m_root)));
    // security points at a file that does not exist, so signing identity detection cannot start
    // unless a test installs a fake.
    SystemTools::setOverride(QStringLiteral("/usr/bin/security"),
                             m_root + QStringLiteral("/no-such-security"));
    SystemTools::setOverride(QStringLiteral("/usr/bin/codesign"), m_tools->add(QStringLiteral("codesign")));
    // ditto writes a file at its sixth argument, so a ZIP file exists after the call.
    SystemTools::setOverride(QStringLiteral("/usr/bin/ditto"),
                             m_tools->add(QStringLiteral("ditto"), QStringLiteral("echo zip > \"$6\"")));
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), m_tools->add(QStringLiteral("hdiutil")));
}

void TestDMGModel::cleanupTestCase()
{
    SystemTools::clearOverrides();
}

void TestDMGModel::onSearchPath(const QString &name, const QString &path) const
{
    // Lookups therefore see the path followed by a line end, as which prints it.
    writeFile(m_root + QStringLiteral("/which/") + name, path.toUtf8() + '\n');
}

QString TestDMGModel::writeCreateDmg(const QString &body)
{
    // --help answers with a version line and exit 0. Any other call walks the arguments, leaving
    // $before as the second-to-last one. For a build ending in .../Foo.dmg .../Foo.app, the
    // default body writes "image" to the DMG path.
    return m_tools->add(QStringLiteral("create-dmg"),
                        QStringLiteral("if [ \"$1\" = --help ]; then echo 'create-dmg 1.2'; exit 0; fi\n"
                                       "for a in \"$@\"; do before=$last; last=$a; done\n") +
                            body);
}

// A model with the external engine chosen and a found create-dmg, its start-up checks settled.
std::unique_ptr<ModelFixture> TestDMGModel::externalModel()
{
    auto f = std::make_unique<ModelFixture>();
    f->settings.setValue(Preferences::dmgEngine, QStringLiteral("external"));
    f->settings.setValue(Preferences::dmgToolPath, writeCreateDmg());
    AppcastGeneratorViewModel &m = f->make();
    // QVERIFY returns from the function it is in, which cannot compile in a function returning a
    // unique_ptr, so the check runs inside a lambda returning void. Both start-up detections
    // finish here, so their results cannot land in the middle of a test.
    [&] { QVERIFY(finishes(m.signingIdentityDetection()) && finishes(m.createDmgDetection())); }();
    // Zip off keeps ditto out of the default build; tests that need it turn it back on.
    m.dmg().setDmgAlsoZip(false);
    m.dmg().setDmgUseGenericVolumeIcon(true);
    m.form().setOriginalAppURL(m_app);
    return f;
}

void TestDMGModel::detectionAtStart_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("onPath");
    QTest::addColumn<bool>("alert");

    // Only the exact lowercase engine name "external" leads to the alert when create-dmg is
    // missing; "External" does not.
    QTest::newRow("external, found") << "external" << true << false;
    QTest::newRow("external, missing") << "external" << false << true;
    QTest::newRow("External with a capital E") << "External" << false << false;
    QTest::newRow("builtin, missing") << "builtin" << false << false;
}

void TestDMGModel::detectionAtStart()
{
    QFETCH(QString, engine);
    QFETCH(bool, onPath);
    QFETCH(bool, alert);
    const QString tool = writeCreateDmg();
    if (onPath)
        onSearchPath(QStringLiteral("create-dmg"), tool);
    ModelFixture f;
    f.settings.setValue(Preferences::dmgEngine, engine);
    // A saved path that is gone: the search runs, and keeps the path when it finds nothing.
    f.settings.setValue(Preferences::dmgToolPath, QStringLiteral("/gone/create-dmg"));
    AppcastGeneratorViewModel &m = f.make();
    QVERIFY(finishes(m.createDmgDetection()));

    // When the search finds nothing, the saved path stays even though it no longer exists.
    QCOMPARE(m.tools().createDmgFound(), onPath);
    QCOMPARE(m.dmg().createDmgPath(), onPath ? tool : QStringLiteral("/gone/create-dmg"));
    // The alert waits createDmgAlertDelayMs on the fake clock. It is absent one millisecond short
    // of that, and present at the full delay only in the row that expects it.
    f.clock.advance(AppcastGeneratorViewModel::createDmgAlertDelayMs - 1);
    QVERIFY(!m.tools().showingCreateDmgAlert());
    f.clock.advance(1);
    QCOMPARE(m.tools().showingCreateDmgAlert(), alert);
}

void TestDMGModel::findCreateDmgTool_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("found");

    // A leading ~ stands for homeFolder(). Only an existing executable regular file counts as
    // found.
    QTest::newRow("tilde, executable") << "~/bin/create-dmg" << true;
    QTest::newRow("not executable") << "~/bin/plain-file" << false;
    QTest::newRow("a folder") << "~/bin" << false;
    QTest::newRow("missing") << "~/bin/nothing" << false;
}

void TestDMGModel::findCreateDmgTool()
{
    QFETCH(QString, typed);
    QFETCH(bool, found);
    writeFakeTool(homeFolder() + QStringLiteral("/bin"), QStringLiteral("create-dmg"),
                  QStringLiteral("exit 0"));
    writeFile(homeFolder() + QStringLiteral("/bin/plain-file"), "#!/bin/sh\n");
    ModelFixture f;
    AppcastGeneratorViewModel &m = f.make();
    QVERIFY(finishes(m.createDmgDetection()));
    // The flag is first set to the opposite of the expected result, so a findCreateDmgTool that
    // changed nothing would fail.
    m.tools().setCreateDmgFound(!found);
    m.dmg().setCreateDmgPath(typed);
    m.findCreateDmgTool();
    QCOMPARE(m.tools().createDmgFound(), found);
    QCOMPARE(m.dmg().createDmgPath(), typed); // the field keeps what was typed

    // An empty path searches instead.
    onSearchPath(QStringLiteral("create-dmg"), homeFolder() + QStringLiteral("/bin/create-dmg"));
    m.dmg().setCreateDmgPath(QString());
    // With an empty path the lookup goes through which and runs in the background. The test waits
    // on createDmgDetection before checking that the found path fills the field.
    m.findCreateDmgTool();
    QVERIFY(finishes(m.createDmgDetection()));
    QVERIFY(m.tools().createDmgFound());
    QCOMPARE(m.dmg().createDmgPath(), homeFolder() + QStringLiteral("/bin/create-dmg"));
}

void TestDMGModel::homebrew_data()
{
    QTest::addColumn<QString>("brew"); // "" none, "text" not executable, else the fake's body
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("success");

    QTest::newRow("no brew")
        << ""
        << "Homebrew not found. Install create-dmg manually with 'brew install create-dmg', "
           "or download it from https://github.com/create-dmg/create-dmg"
        << "";
    // For a brew that cannot be started, the error is this prefix followed by a reason. The test
    // checks the prefix and that some reason follows it.
    QTest::newRow("cannot start") << "text"
                                  << "Error running Homebrew: "
                                  << "Installing create-dmg via Homebrew...";
    QTest::newRow("fails") << "echo 'Error: no bottle'; exit 1"
                           << "Failed to install create-dmg via Homebrew:\nError: no bottle\n"
                           << "Installing create-dmg via Homebrew...";
    // This brew writes create-dmg's path into which/create-dmg, so the lookup after the install
    // finds it.
    QTest::newRow("installs") << "echo \"$CREATE_DMG\" > \"$WHICH/create-dmg\""
                              << ""
                              << "create-dmg installed successfully!";
    // A brew that exits 0 without making create-dmg findable gives a success message that asks for
    // the path instead.
    QTest::newRow("installs, not found")
        << "exit 0"
        << ""
        << "Homebrew finished, but create-dmg wasn't found automatically. Set "
           "its path manually below.";
}

void TestDMGModel::homebrew()
{
    QFETCH(QString, brew);
    QFETCH(QString, error);
    QFETCH(QString, success);
    const QString createDmg = writeCreateDmg();
    // brew.txt is a plain file holding text. Registered on the search path, it lets brew be found
    // but not started.
    if (brew == QLatin1String("text")) {
        onSearchPath(QStringLiteral("brew"),
                     writeFile(m_root + QStringLiteral("/brew.txt"), "not a program"));
    } else if (!brew.isEmpty()) {
        onSearchPath(
            QStringLiteral("brew"),
            m_tools->add(
                QStringLiteral("brew"),
                QStringLiteral("CREATE_DMG='%1'; WHICH='%2/which'\n%3").arg(createDmg, m_root, brew)));
    }
    ModelFixture f;
    AppcastGeneratorViewModel &m = f.make();
    QVERIFY(finishes(m.createDmgDetection()));
    // A stale error that must stay until the background lookup answers, and then be replaced or
    // cleared.
    m.status().setErrorMessage(QStringLiteral("an older error"));

    const QFuture<void> install = m.installCreateDmgViaHomebrew();
    // Looking for brew runs a program: nothing is known (or cleared) before the tool pool answers.
    QCOMPARE(m.status().errorMessage(), std::optional<QString>(QStringLiteral("an older error")));
    QVERIFY(finishes(install));
    QVERIFY(!m.status().isProcessing());
    // A trailing ": " marks the row whose error ends in a system reason, so only the prefix is
    // checked there.
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY2(m.status().errorMessage()->startsWith(error) &&
                     m.status().errorMessage()->size() > error.size(),
                 qPrintable(*m.status().errorMessage()));
    else if (error.isEmpty())
        QVERIFY(!m.status().errorMessage());
    else
        QCOMPARE(m.status().errorMessage(), std::optional<QString>(error));
    QCOMPARE(m.status().successMessage().value_or(QString()), success);
    // Only the full success leaves a findable tool, so createDmgFound is true in that row alone.
    QCOMPARE(m.tools().createDmgFound(), success == QLatin1String("create-dmg installed successfully!"));
    // Rows with a real brew script have a body longer than the four characters of "text". In those
    // rows the first recorded call is "brew install create-dmg".
    if (brew.size() > 4)
        QCOMPARE(m_tools->calls().constFirst().arguments,
                 (QStringList{QStringLiteral("install"), QStringLiteral("create-dmg")}));
}

void TestDMGModel::signingIdentities_data()
{
    QTest::addColumn<QString>("output"); // empty: security cannot be started
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("identity");

    const QString devId = QStringLiteral("Developer ID Application: Jane Doe (TEAM123456)");
    const QString development = QStringLiteral("Apple Development: jane@example.com (ABCDE12345)");
    // Sample find-identity output, with mixed line ends and a summary line that must not be
    // listed.
    const QString both =
        QStringLiteral("  1) 1111 \"%1\"\r\n  2) 2222 \"%2\"\n     2 valid identities found\n")
            .arg(development, devId);
    // When a Developer ID identity is present, only it is listed and chosen. A development
    // identity is used only when there is no Developer ID.
    QTest::newRow("Developer ID preferred") << both << "" << QStringList{devId} << devId;
    QTest::newRow("development only")
        << QStringLiteral("  1) 1111 \"%1\"\n  1 valid identities found\n").arg(development) << ""
        << QStringList{development} << development;
    // A typed identity is kept as it is, though the list is still filled.
    QTest::newRow("typed identity kept") << both << "My Own (X)" << QStringList{devId} << "My Own (X)";
    QTest::newRow("none") << "     0 valid identities found\n"
                          << "" << QStringList() << "";
    QTest::newRow("security missing") << ""
                                      << "Kept (Y)" << QStringList() << "Kept (Y)";
}

void TestDMGModel::signingIdentities()
{
    QFETCH(QString, output);
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    QFETCH(QString, identity);
    ModelFixture f;
    f.settings.setValue(Preferences::dmgCodeSignIdentity, typed);
    AppcastGeneratorViewModel &m = f.make();
    // The detection at start runs while security cannot be started, so it leaves the saved
    // identity as it was.
    QVERIFY(finishes(m.signingIdentityDetection()));
    QCOMPARE(m.dmg().dmgCodeSignIdentity(), typed);

    if (!output.isEmpty()) {
        writeFile(m_root + QStringLiteral("/security-output"), output.toUtf8());
        // The fake also writes to stderr; that noise must not appear among the identities.
        SystemTools::setOverride(
            QStringLiteral("/usr/bin/security"),
            m_tools->add(QStringLiteral("security"),
                         QStringLiteral("cat '%1/security-output'; echo 'noise' >&2").arg(m_root)));
    }
    QVERIFY(finishes(m.detectSigningIdentities()));
    QCOMPARE(m.tools().availableSigningIdentities(), listed);
    QCOMPARE(m.dmg().dmgCodeSignIdentity(), identity);
    if (!output.isEmpty())
        QCOMPARE(m_tools->calls().constLast().arguments,
                 (QStringList{QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"),
                              QStringLiteral("codesigning")}));
}

void TestDMGModel::refusedBeforeStarting()
{
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    m.status().setSuccessMessage(QStringLiteral("older report"));

    // Without an app bundle the build is refused at once: the returned future is already finished
    // and only the error is set.
    m.form().setOriginalAppURL(std::nullopt);
    QVERIFY(m.createDMG().isFinished());
    QCOMPARE(m.status().errorMessage(),
             std::optional<QString>(
                 QStringLiteral("No app bundle available. Drop or select a .app to create a DMG.")));

    m.form().setOriginalAppURL(m_app);
    // A build needs both the found flag and a path. Found false with a working path, and found
    // true with an empty path, each give the same refusal.
    for (const bool found : {false, true}) {
        m.tools().setCreateDmgFound(found);
        m.dmg().setCreateDmgPath(found ? QString() : writeCreateDmg());
        m.status().setErrorMessage(std::nullopt);
        QVERIFY(m.createDMG().isFinished());
        QCOMPARE(m.status().errorMessage(),
                 std::optional<QString>(
                     QStringLiteral("create-dmg tool not found. Install it or set its path in Settings.")));
    }
    // A refused build never marks itself busy, asks a question or runs a tool.
    QVERIFY(!m.status().isCreatingDMG());
    QVERIFY(!m.status().isProcessing());
    QVERIFY(f->prompts.asked().isEmpty());
    QVERIFY(m_tools->calls().isEmpty());
}

void TestDMGModel::externalBuildNames_data()
{
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("withVersion");
    QTest::addColumn<QString>("name");

    const auto versions = [](const char *shortVersion, const char *version) {
        QVariantMap info;
        if (shortVersion)
            info.insert(QStringLiteral("CFBundleShortVersionString"), QString::fromLatin1(shortVersion));
        if (version)
            info.insert(QStringLiteral("CFBundleVersion"), QString::fromLatin1(version));
        return info;
    };
    QTest::newRow("version off") << versions("1.4", "99") << false << "Foo.dmg";
    QTest::newRow("short version") << versions("1.4", "99") << true << "Foo 1.4.dmg";
    QTest::newRow("build version") << versions(nullptr, "99") << true << "Foo 99.dmg";
    // A blank short version gives no version at all rather than falling back to CFBundleVersion. A
    // trailing blank on a real version is kept in the name.
    QTest::newRow("blank short version") << versions("   ", "99") << true << "Foo.dmg";
    QTest::newRow("trailing blank kept") << versions("1.4 ", "99") << true << "Foo 1.4 .dmg";
    QTest::newRow("no versions") << versions(nullptr, nullptr) << true << "Foo.dmg";
}

void TestDMGModel::externalBuildNames()
{
    QFETCH(QVariantMap, info);
    QFETCH(bool, withVersion);
    QFETCH(QString, name);
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    // The bundle from init is replaced by one that carries only this row's version keys.
    QDir(m_app).removeRecursively();
    makeAppBundle(m_out, QStringLiteral("Foo.app"), info);
    m.dmg().setDmgIncludeVersionInFilename(withVersion);
    m.status().setErrorMessage(QStringLiteral("older error"));

    QList<bool> busy;
    // Records each change of isCreatingDMG; there must be exactly one rise and one fall.
    connect(&m.status(), &WorkStatus::isCreatingDMGChanged, this,
            [&] { busy << m.status().isCreatingDMG(); });
    const QFuture<void> build = m.createDMG();
    // Processing starts, and the older error is cleared, before the future is waited on.
    QVERIFY(m.status().isProcessing());
    QVERIFY(!m.status().errorMessage());
    QVERIFY(finishes(build));

    const QString dmg = m_out + QLatin1Char('/') + name;
    QCOMPARE(m.status().successMessage(), std::optional<QString>(QStringLiteral("DMG created at: ") + dmg));
    QVERIFY(!m.status().errorMessage());
    // The default create-dmg fake writes the file at the DMG path, so its existence shows the name
    // was passed through.
    QVERIFY(QFileInfo::exists(dmg));
    QCOMPARE(busy, (QList<bool>{true, false}));
    QVERIFY(!m.status().isProcessing());
}

void TestDMGModel::overwriteQuestions_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("existing"); // file names in the output folder
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("message");

    const QString replace = QStringLiteral("Replace");
    const QString cancel = QStringLiteral("Cancel");
    // With create-dmg, declining the DMG stops everything: the ZIP question is never asked, and
    // the failure carries create-dmg's prefix.
    QTest::newRow("external, DMG declined")
        << "external" << QStringList{QStringLiteral("Foo.dmg"), QStringLiteral("Foo.dmg.zip")}
        << QStringList{cancel} << QStringList{QStringLiteral("Foo.dmg")}
        << "DMG creation failed: create-dmg failed to build the disk image.\nOperation cancelled by user "
           "(file "
           "exists).";
    // Replacing the DMG and declining the ZIP fails at compression, after the image is built.
    QTest::newRow("external, zip declined")
        << "external" << QStringList{QStringLiteral("Foo.dmg"), QStringLiteral("Foo.dmg.zip")}
        << QStringList{replace, cancel}
        << QStringList{QStringLiteral("Foo.dmg"), QStringLiteral("Foo.dmg.zip")}
        << "DMG creation failed: Failed to compress the generated DMG.\nOperation cancelled by user (file "
           "exists).";
    // %1 is filled with m_out when the message is compared.
    QTest::newRow("external, both replaced")
        << "external" << QStringList{QStringLiteral("Foo.dmg"), QStringLiteral("Foo.dmg.zip")}
        << QStringList{replace, replace}
        << QStringList{QStringLiteral("Foo.dmg"), QStringLiteral("Foo.dmg.zip")}
        << "DMG created at: %1/Foo.dmg";
    // The built-in engine asks the same question but reports the cancel in its own words.
    QTest::newRow("native, DMG declined")
        << "builtin" << QStringList{QStringLiteral("Foo.dmg")} << QStringList{cancel}
        << QStringList{QStringLiteral("Foo.dmg")}
        << "DMG creation failed: User cancelled operation to prevent overwrite.";
}

void TestDMGModel::overwriteQuestions()
{
    QFETCH(QString, engine);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(QString, message);
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    // The row's engine replaces the one externalModel chose. Zipping is turned on so the ZIP
    // question can arise.
    m.setDmgEngine(engine);
    m.dmg().setDmgAlsoZip(true);
    for (const QString &name : existing)
        writeFile(m_out + QLatin1Char('/') + name, "older");
    // Answers are queued in order, one per expected question.
    for (const QString &answer : answers)
        f->prompts.answerAlert(answer);

    QVERIFY(finishes(m.createDMG()));
    // Compares the error when there is one, and otherwise the success message.
    QCOMPARE(m.status().errorMessage().value_or(m.status().successMessage().value_or(QString())),
             message.arg(m_out));
    QStringList askedNames;
    for (const auto &question : f->prompts.asked()) {
        QCOMPARE(question.title, QStringLiteral("File already exists"));
        askedNames << question.message.section(QLatin1Char(' '), 3, 3); // "A file named Foo.dmg already ..."
    }
    QCOMPARE(askedNames, asked);
    // No queued answer may be left over, so there were no fewer questions than answers.
    QCOMPARE(f->prompts.unusedAnswers(), 0);
    // Declining the image means no image is built: create-dmg is at most asked for its help.
    if (answers.constFirst() == QLatin1String("Cancel")) {
        for (const ToolCall &call : m_tools->calls())
            QCOMPARE(call.arguments, QStringList{QStringLiteral("--help")});
    }
}

void TestDMGModel::toolThatMakesNoImage()
{
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    // A create-dmg that exits 0 but writes no image. The missing file alone makes the build fail,
    // with the tool's output appended to the error.
    m.dmg().setCreateDmgPath(writeCreateDmg(QStringLiteral("echo 'hdiutil: create failed'; exit 0")));
    QVERIFY(finishes(m.createDMG()));
    QCOMPARE(m.status().errorMessage(),
             std::optional<QString>(QStringLiteral("DMG creation failed: create-dmg failed to "
                                                   "build the disk image.\nhdiutil: create "
                                                   "failed\n")));
    QVERIFY(!m.status().successMessage());
    QVERIFY(!m.status().isCreatingDMG());
}

void TestDMGModel::nativeBuildThroughTheStandIns()
{
    // The window's button with the built-in engine and no fakes at all: the stand-ins of the
    // build's resource folder make a real, compressed image, and a real ZIP of it.
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    // With no overrides, no fake tool is involved; the 120000 ms wait allows for a full build and
    // its ZIP.
    SystemTools::clearOverrides();
    m.setDmgEngine(QStringLiteral("builtin"));
    m.dmg().setDmgAlsoZip(true);
    m.dmg().setDmgUseGenericVolumeIcon(false);
    QVERIFY(finishes(m.createDMG(), 120000));
    QCOMPARE(m.status().errorMessage(), std::nullopt);
    QCOMPARE(m.status().successMessage(),
             std::optional<QString>(QStringLiteral("DMG created at: ") + m_out + QStringLiteral("/Foo.dmg")));
    QVERIFY(!m.status().isCreatingDMG());

    QProcess sevenZip;
    // 7zz must be on the search path. It lists the image's contents, and each expected entry must
    // appear in the listing, which is printed on failure.
    sevenZip.start(QStringLiteral("7zz"), {QStringLiteral("l"), m_out + QStringLiteral("/Foo.dmg")});
    QVERIFY(sevenZip.waitForFinished(60000));
    QCOMPARE(sevenZip.exitCode(), 0);
    const QString listing = QString::fromUtf8(sevenZip.readAllStandardOutput());
    for (const QString &entry : {QStringLiteral("Foo.app/Contents/Info.plist"),
                                 QStringLiteral("Applications"), QStringLiteral(".background/background.png"),
                                 QStringLiteral(".VolumeIcon.icns"), QStringLiteral(".DS_Store")})
        QVERIFY2(listing.contains(entry), qPrintable(entry + QStringLiteral(" is missing from\n") + listing));

    QProcess unzip;
    // unzip -l lists the ZIP, which must contain the image.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), m_out + QStringLiteral("/Foo.dmg.zip")});
    QVERIFY(unzip.waitForFinished(60000));
    QCOMPARE(unzip.exitCode(), 0);
    QVERIFY(unzip.readAllStandardOutput().contains("Foo.dmg"));
}

void TestDMGModel::buildReadsEverySetting()
{
    auto f = externalModel();
    AppcastGeneratorViewModel &m = *f->model;
    // Values are given with surrounding blanks, and one with a sign and a leading zero, to show
    // how each engine reads them.
    m.dmg().setDmgVolumeName(QStringLiteral("  My Volume \n"));
    m.dmg().setDmgWindowWidth(QStringLiteral("+0700"));
    m.dmg().setDmgWindowHeight(QStringLiteral("500"));
    m.dmg().setDmgIconSize(QStringLiteral("96"));
    m.dmg().setDmgCodeSignIdentity(QStringLiteral(" Developer ID Application: Jane (T) "));
    m.dmg().setDmgAlsoZip(true);
    QVERIFY(finishes(m.createDMG()));
    QVERIFY2(m.status().successMessage(), qPrintable(m.status().errorMessage().value_or(QString())));

    const QList<ToolCall> calls = m_tools->calls();
    // The first create-dmg call is the --help check from externalModel, followed by the build, the
    // signing and the ZIP. The external engine does not call hdiutil.
    QCOMPARE(m_tools->toolsCalled(), (QStringList{QStringLiteral("create-dmg"), QStringLiteral("create-dmg"),
                                                  QStringLiteral("codesign"), QStringLiteral("ditto")}));
    // The volume name is trimmed and "+0700" is passed as 700. The image path and the app path
    // come last, where the fake looks for them.
    QCOMPARE(calls.at(1).arguments,
             (QStringList{QStringLiteral("--volname"), QStringLiteral("My Volume"),
                          QStringLiteral("--window-size"), QStringLiteral("700"), QStringLiteral("500"),
                          QStringLiteral("--icon-size"), QStringLiteral("96"), QStringLiteral("--icon"),
                          QStringLiteral("Foo.app"), QStringLiteral("180"), QStringLiteral("170"),
                          QStringLiteral("--app-drop-link"), QStringLiteral("480"), QStringLiteral("170"),
                          m_out + QStringLiteral("/Foo.dmg"), m_app}));
    // The identity is trimmed, and the image itself is signed with --force and --timestamp.
    QCOMPARE(calls.at(2).arguments,
             (QStringList{QStringLiteral("--force"), QStringLiteral("--sign"),
                          QStringLiteral("Developer ID Application: Jane (T)"), QStringLiteral("--timestamp"),
                          m_out + QStringLiteral("/Foo.dmg")}));

    // Our own engine gets the background text too.
    m.dmg().setDmgBackgroundText(QStringLiteral("Drag to install"));
    m.dmg().setDmgBackgroundTextY(QStringLiteral("top"));
    m.dmg().setDmgEULAEnabled(true);
    m.dmg().setDmgEULAText(QStringLiteral("Terms"));
    // The built-in engine's inputs keep the raw text: the width stays "+0700" and the volume name
    // equals the field's value. The font weight, never set here, is "medium".
    const NativeDMGInputs native = m.nativeDMGInputs();
    QCOMPARE(native.appPath, m_app);
    QCOMPARE(native.volumeName, m.dmg().dmgVolumeName());
    QCOMPARE(native.windowWidth, QStringLiteral("+0700"));
    QCOMPARE(native.backgroundText, QStringLiteral("Drag to install"));
    QCOMPARE(native.backgroundTextY, QStringLiteral("top"));
    QCOMPARE(native.backgroundTextFontWeight, QStringLiteral("medium"));
    QVERIFY(native.eulaEnabled && native.alsoZip && native.useGenericVolumeIcon);
    QCOMPARE(native.eulaText, QStringLiteral("Terms"));
    // The external inputs take the tool path straight from the field.
    QCOMPARE(m.externalDMGInputs().createDmgPath, m.dmg().createDmgPath());
}

TW_TEST_GUI_MAIN(TestDMGModel)
#include "tst_DMGModel.moc"
