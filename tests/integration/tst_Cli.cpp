// The command-line front end as a publisher's CI runs it: the real binary, the real tools,
// a private keyring and a real HTTP server on 127.0.0.1.
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

QString cli()
{
    return QFileInfo(builtResourceFolder() + QStringLiteral("/../../bin/tarnwick-cli")).canonicalFilePath();
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generateFromAnAppBundle();
    void generateIntoAnOutputFolder();
    void usageErrorsAndChoices_data();
    void usageErrorsAndChoices();
    void refusedOverwrite();
    void verifyUpload();
    void keysShowOnlyThePublicKey();

private:
    // Runs tarnwick-cli while this thread's event loop keeps serving (the HTTP server lives here).
    ProgramRun run(const QStringList &arguments);
    QString makeApp(const QString &folder);

    QString m_publicKey;
};

void TestCli::initTestCase()
{
    QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
    QCOMPARE(runProgram(builtTool(QStringLiteral("generate_keys")), {}).exitCode, 0);
    m_publicKey = QString::fromLatin1(
        runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")}).out.trimmed());
}

ProgramRun TestCli::run(const QStringList &arguments)
{
    QProcess process;
    process.start(cli(), arguments);
    ProgramRun result;
    if (!process.waitForStarted(-1))
        return result;
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000))
        process.kill();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString TestCli::makeApp(const QString &folder)
{
    const QString app = makeAppBundle(folder, QStringLiteral("My App.app"),
                                      {{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                                       {QStringLiteral("CFBundleVersion"), QStringLiteral("7")},
                                       {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.7")},
                                       {QStringLiteral("SUPublicEDKey"), m_publicKey}});
    addSparkleFramework(app, QStringLiteral("2.6.4"));
    return app;
}

void TestCli::generateFromAnAppBundle()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/cli-release");
    const QString app = makeApp(folder);
    const QString notes = writeFile(folder + QStringLiteral("/notes.html"), "<p>Fixes</p>");
    const ProgramRun r =
        run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
             QStringLiteral("https://dl.example.com/My%20App.zip"), QStringLiteral("--title"),
             QStringLiteral("Release 1.7"), QStringLiteral("--notes"), notes});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.outText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4); // the report and nothing else: no log lines without --verbose
    QCOMPARE(lines.first(),
             QStringLiteral("Appcast generated at: ") + folder + QStringLiteral("/appcast.xml"));

    // Independent checks: the feed parses, the ZIP unpacks with its links, openssl accepts the signature.
    QFile appcast(folder + QStringLiteral("/appcast.xml"));
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&appcast);
    QXmlStreamAttributes enclosure;
    QString title, description;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == QLatin1String("enclosure"))
            enclosure = reader.attributes();
        else if (reader.name() == QLatin1String("title"))
            title = reader.readElementText();
        else if (reader.name() == QLatin1String("description"))
            description = reader.readElementText();
    }
    QVERIFY(!reader.hasError());
    QCOMPARE(title, QStringLiteral("Release 1.7"));
    QCOMPARE(description, QStringLiteral("<p>Fixes</p>"));
    const QString zip = folder + QStringLiteral("/My App.zip");
    QCOMPARE(enclosure.value(QLatin1String("length")).toLongLong(), QFileInfo(zip).size());

    QVERIFY(
        opensslVerifies(zip, enclosure.value(QLatin1String("sparkle:edSignature")).toString(), m_publicKey));
    const QString unpacked = QDir::tempPath() + QStringLiteral("/cli-unpacked");
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"),
                        {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked})
                 .exitCode,
             0);
    QVERIFY(QFileInfo(unpacked +
                      QStringLiteral("/My App.app/Contents/Frameworks/Sparkle.framework/Versions/Current"))
                .isSymLink());

    // validate and verify report as the window does.
    const ProgramRun validated = run({QStringLiteral("validate"), zip});
    QCOMPARE(validated.exitCode, 0);
    QVERIFY(validated.outText().startsWith(
        QStringLiteral("[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches generated key\n")));
    const ProgramRun verified = run({QStringLiteral("verify"), zip});
    QCOMPARE(verified.exitCode, 0);
    QVERIFY(verified.outText().startsWith(QStringLiteral("[OK] File is properly signed\nSignature: ")));
}

void TestCli::generateIntoAnOutputFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/cli-out-src");
    const QString out = QDir::tempPath() + QStringLiteral("/cli-out");
    QDir().mkpath(out);
    const QString app = makeApp(folder);
    const ProgramRun r =
        run({QStringLiteral("--verbose"), QStringLiteral("generate"), app, QStringLiteral("--update-url"),
             QStringLiteral("https://dl.example.com/My%20App.zip"), QStringLiteral("--output-dir"), out});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/appcast.xml")));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/My_App_7_Release.zip")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/appcast.xml")));
    QVERIFY(r.outText().contains(
        QStringLiteral("EdDSA keys already exist, proceeding with file extraction\n"))); // --verbose
    // The user's own preferences were not touched by the one-run choice.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") +
                               QStringLiteral("/tarnwick/preferences.json")));
}

void TestCli::usageErrorsAndChoices_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrStart");
    const QString several = QDir::tempPath() + QStringLiteral("/several");
    QTest::newRow("several ZIPs without --zip")
        << QStringList{"generate", several} << 2
        << "tarnwick-cli: " + several + " holds several ZIPs; choose one with --zip NAME:";
    QTest::newRow("unknown option") << QStringList{"generate", several, "--frob"} << 2
                                    << "tarnwick-cli: unknown option --frob.";
    QTest::newRow("missing ITEM") << QStringList{"generate"} << 2 << "tarnwick-cli: no ITEM given.";
    QTest::newRow("unknown command") << QStringList{"publish"} << 2
                                     << "tarnwick-cli: unknown command publish.";
    QTest::newRow("verify-upload without URL") << QStringList{"verify-upload", several} << 2
                                               << "tarnwick-cli: verify-upload needs --update-url URL.";
    QTest::newRow("chosen ZIP is not an archive") << QStringList{"generate", several, "--zip", "b.zip"} << 1
                                                  << "Invalid file format. Please select a ZIP or DMG file.";
}

void TestCli::usageErrorsAndChoices()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrStart);
    writeFile(QDir::tempPath() + QStringLiteral("/several/a.zip"), "x");
    writeFile(QDir::tempPath() + QStringLiteral("/several/b.zip"), "x");
    const ProgramRun r = run(arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.errText().startsWith(stderrStart), qPrintable(r.errText()));
    QCOMPARE(r.outText(), QString());
    if (QByteArray(QTest::currentDataTag()) == "several ZIPs without --zip") {
        QVERIFY(r.errText().contains(QStringLiteral("\n  a.zip\n")) ||
                r.errText().contains(QStringLiteral("\n  a.zip")));
        QVERIFY(r.errText().contains(QStringLiteral("  b.zip")));
    }
}

void TestCli::refusedOverwrite()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/cli-refuse");
    const QString app = makeApp(folder);
    writeFile(folder + QStringLiteral("/My App.zip"), "an older archive");
    const ProgramRun r =
        run({QStringLiteral("generate"), app, QStringLiteral("--update-url"), QStringLiteral("https://x/")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("Failed to create ZIP from app bundle: Failed to create a ZIP archive from the "
                            "app bundle.\nOperation cancelled by user (file exists).\n"));
    QFile old(folder + QStringLiteral("/My App.zip"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("an older archive"));
}

void TestCli::verifyUpload()
{
    const QByteArray bytes(300000, 'u');
    const QString file = writeFile(QDir::tempPath() + QStringLiteral("/upload/Update.zip"), bytes);
    TestHttpServer server;
    server.setResponse(QStringLiteral("/Update.zip"), TestHttpServer::Response{200, "OK", {}, bytes, -1});
    server.setResponse(QStringLiteral("/stale.zip"),
                       TestHttpServer::Response{200, "OK", {}, bytes.left(1000), -1});

    ProgramRun r = run({QStringLiteral("verify-upload"), file, QStringLiteral("--update-url"),
                        server.url(QStringLiteral("/Update.zip")).toString()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.outText().trimmed().endsWith(
        QStringLiteral("[OK] The server serves a byte-identical copy of the signed file. Its size and EdDSA "
                       "signature match the appcast.")));
    r = run({QStringLiteral("verify-upload"), file, QStringLiteral("--update-url"),
             server.url(QStringLiteral("/stale.zip")).toString()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.outText().contains(QStringLiteral("• Size differs by -299000 bytes.")));
    QCOMPARE(server.requests().size(), 2);
}

void TestCli::keysShowOnlyThePublicKey()
{
    const ProgramRun r = run({QStringLiteral("keys")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), QStringLiteral("Key status: EdDSA keys configured\nPublic key: ") + m_publicKey +
                              QLatin1Char('\n'));
    const QString exported = QDir::tempPath() + QStringLiteral("/cli-secret.key");
    QCOMPARE(
        runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-x"), exported}).exitCode, 0);
    QFile secret(exported);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QVERIFY(!r.out.contains(secret.readAll()));
}

TW_TEST_GUILESS_MAIN(TestCli)
#include "tst_Cli.moc"
