// The command-line front end as a publisher's CI runs it: the real binary, the real tools,
// a private keyring (empty until a test needs the key) and a real HTTP server on 127.0.0.1.
#include "support/AppcastReading.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tw;
using namespace tw::test;

namespace {

// Path to the built tarnwick-cli program, as returned by builtProgram. Every run() and the
// background QProcess in aSecondRunOnTheSameFolderFails start this path, and initTestCase checks
// that it is executable before any test runs.
QString cli()
{
    return builtProgram(QStringLiteral("tarnwick-cli"));
}

// Joins the name onto QDir::tempPath() with a slash and creates nothing: "cli-release" becomes the
// temp path plus "/cli-release". Only inputsRefusedBeforeAnyWork clears its folder before use.
QString tmp(const QString &name)
{
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// What a client reads of the appcast's one item; parsed only when well-formed with an item.
struct AppcastItem : ParsedItem
{
    // Starts false and is set only by readFeed. Tests that read title, description or enclosure
    // directly do not depend on it.
    bool parsed = false;
};

// The aggregate initialiser copies every ParsedItem field from readAppcastItem. The next line then
// folds the two conditions into parsed, so a caller can test a single flag.
AppcastItem readFeed(const QString &path)
{
    AppcastItem item{readAppcastItem(path), false};
    item.parsed = item.wellFormed && item.hasItem;
    return item;
}

// An unreadable or missing file gives an empty array. A missing file therefore compares equal to
// an empty one, but never to the non-empty values these tests expect, such as "kept" or the
// earlier feed.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compared as the whole of stderr, trailing newline included. It is expected from generate and
// keys while the keyring holds no key.
const QString noKeyInKeyring = QStringLiteral(
    "tarnwick-cli: there is no signing key in the keyring. Create one with \"tarnwick-cli keys --generate\", "
    "or pass --ed-key-file FILE.\n");

} // namespace

// QtTest runs the private slots in the order they are declared. The order matters here:
// anEmptyKeyringIsNeverFilled needs the keyring to be empty, and it ends by creating the key.
// Every later test that calls publicKey() or makeApp() then works against that same key, which
// m_publicKey caches.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Fails the whole run early if the program is missing, if the keyring already holds a key, or
    // if --version is malformed.
    void initTestCase();
    // Runs first, while the private keyring is still empty.
    void anEmptyKeyringIsNeverFilled();
    void generateFromAnAppBundle();
    void releaseNotes_data();
    void releaseNotes();
    void generateIntoANewOutputFolder();
    void generateAWindowsInstaller();
    void setupFailuresStopTheRun_data();
    void setupFailuresStopTheRun();
    void keyFileWithoutAKeyring();
    void inputsRefusedBeforeAnyWork_data();
    void inputsRefusedBeforeAnyWork();
    void usageErrorsAndChoices_data();
    void usageErrorsAndChoices();
    void validateTakesArchivesAndBundles();
    void aDamagedArchiveIsRefused();
    void verifyChecksASignatureAgainstAPublicKey();
    void releaseBundleNameIsSafe_data();
    void releaseBundleNameIsSafe();
    void releaseBundleNeverReplacesTheUpdate();
    void aFailedReleaseBundleSaysSo();
    void aSecondRunOnTheSameFolderFails();
    void verifyUpload();
    void keysShowOnlyThePublicKey();

private:
    // Extra settings for a single run, passed to runProgram through ProgramOptions.
    struct Options
    {
        // Variables added to the run's environment. keyFileWithoutAKeyring uses this to point the
        // session bus at a socket that does not exist, so the keyring cannot be reached.
        QMap<QString, QString> environment;
        // Bytes written to the program's standard input. keyFileWithoutAKeyring passes the secret
        // key here when --ed-key-file is "-".
        QByteArray input;
    };
    // Runs tarnwick-cli while this thread's event loop keeps serving (the HTTP server lives here).
    ProgramRun run(const QStringList &arguments, const Options &options = {});
    // The keyring's public key, created on first use.
    QString publicKey();
    // Builds "My App.app" in the folder with default Info.plist values, applies the changes and
    // optionally adds the framework. Because the defaults call publicKey(), calling this creates
    // the keyring key.
    QString makeApp(const QString &folder, const QVariantMap &changes = {}, bool withFramework = true);

    // Empty until publicKey() first succeeds, and then reused by every test after that.
    QString m_publicKey;
};

void TestCli::initTestCase()
{
    // The failure message is the path itself, so a missing build is easy to spot.
    QVERIFY2(QFileInfo(cli()).isExecutable(), qPrintable(cli()));
    // generate_keys -p exits 1 while the keyring is empty. anEmptyKeyringIsNeverFilled relies on
    // that being true when it starts.
    QCOMPARE(runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")}).exitCode, 1);
    // Stdout must be exactly one line. For example, "tarnwick-cli 1.2.3\n" matches, while
    // "tarnwick-cli 1.2\n" or a version with a suffix does not.
    const ProgramRun version = runProgram(cli(), {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(QRegularExpression(QStringLiteral("^tarnwick-cli \\d+\\.\\d+\\.\\d+\n$"))
                .match(version.outText())
                .hasMatch());
}

// Forwards only input and environment. Every test that runs tarnwick-cli to completion goes
// through here; raw tool calls use runProgram directly.
ProgramRun TestCli::run(const QStringList &arguments, const Options &options)
{
    ProgramOptions program;
    program.input = options.input;
    program.environment = options.environment;
    return runProgram(cli(), arguments, program);
}

// The test relies on generate_keys with no arguments to create a key when none exists, and on -p
// to print the public half. Only the trimmed output of -p is kept.
QString TestCli::publicKey()
{
    // An empty cache means nothing has been asked yet. If -p ever printed nothing, both tools
    // would run again on the next call.
    if (m_publicKey.isEmpty()) {
        // The exit code is ignored on purpose. Once anEmptyKeyringIsNeverFilled has created a key,
        // this run finds the existing one and the following -p prints that key.
        runProgram(builtTool(QStringLiteral("generate_keys")), {});
        m_publicKey = QString::fromLatin1(
            runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")}).out.trimmed());
    }
    return m_publicKey;
}

QString TestCli::makeApp(const QString &folder, const QVariantMap &changes, bool withFramework)
{
    // CFBundleVersion 7 and CFBundleName "My App" drive the release bundle name
    // My_App_7_Release.zip. CFBundleShortVersionString 1.7 gives the default title "Version 1.7".
    QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("7")},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.7")},
                     {QStringLiteral("SUPublicEDKey"), publicKey()}};
    // A null QVariant removes the key, and any other value replaces or adds it. For example,
    // {{"SUPublicEDKey", QVariant()}} produces an Info.plist without a public key, which is the
    // "no public key in the app" setup failure.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isNull())
            info.remove(it.key());
        else
            info.insert(it.key(), it.value());
    }
    // The bundle folder is always named "My App.app", whatever CFBundleName says. The release
    // bundle name therefore comes from Info.plist, not from the folder name.
    const QString app = makeAppBundle(folder, QStringLiteral("My App.app"), info);
    // Version 2.6.4 is the one that validate reports as "[OK] ... framework v2.6.4 found".
    if (withFramework)
        addSparkleFramework(app, QStringLiteral("2.6.4"));
    return app;
}

// Calls makeAppBundle directly rather than makeApp, because makeApp would call publicKey() and
// fill the keyring before the checks below run.
void TestCli::anEmptyKeyringIsNeverFilled()
{
    const QString folder = tmp(QStringLiteral("cli-nokey"));
    const QString app = makeAppBundle(folder, QStringLiteral("My App.app"),
                                      {{QStringLiteral("CFBundleVersion"), QStringLiteral("7")}});
    // generate must refuse before doing any work. The next lines check that neither the update ZIP
    // nor the appcast was written next to the app.
    const ProgramRun generated = run(
        {QStringLiteral("generate"), app, QStringLiteral("--update-url"), QStringLiteral("https://x/a.zip")});
    QCOMPARE(generated.exitCode, 1);
    QCOMPARE(generated.errText(), noKeyInKeyring);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/My App.zip")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/appcast.xml")));

    // keys without --generate reports its status on stdout, prints the no-key hint on stderr and
    // exits 1. It creates nothing.
    const ProgramRun keys = run({QStringLiteral("keys")});
    QCOMPARE(keys.exitCode, 1);
    QCOMPARE(keys.outText(), QStringLiteral("Key status: No EdDSA keys found. Run generate_keys first.\n"));
    QCOMPARE(keys.errText(), noKeyInKeyring);
    // validate also stops with exit 1, because there is no key to compare the app's SUPublicEDKey
    // against.
    QCOMPARE(run({QStringLiteral("validate"), app}).exitCode, 1);

    // Still no key: only "keys --generate" creates one.
    QCOMPARE(runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")}).exitCode, 1);
    // Only this command creates the key. The public key it prints must equal what generate_keys -p
    // prints afterwards, which shows that both read the same keyring. A later publicKey() call
    // caches this key.
    const ProgramRun created = run({QStringLiteral("keys"), QStringLiteral("--generate")});
    QCOMPARE(created.exitCode, 0);
    const ProgramRun shown = runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")});
    QCOMPARE(shown.exitCode, 0);
    QCOMPARE(created.outText(),
             QStringLiteral("Key status: EdDSA keys configured\nPublic key: ") + shown.outText());
}

void TestCli::generateFromAnAppBundle()
{
    const QString folder = tmp(QStringLiteral("cli-release"));
    const QString app = makeApp(folder);
    // The %20 in the URL corresponds to the space in "My App.zip", the archive that generate
    // creates from the bundle.
    const ProgramRun r = run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                              QStringLiteral("https://dl.example.com/My%20App.zip"),
                              QStringLiteral("--title"), QStringLiteral("Release 1.7")});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    // Trimming first removes the final newline, so exactly four lines are left. The first line is
    // the appcast path and the third is the SHA-256 line; no log output may appear without
    // --verbose.
    const QStringList lines = r.outText().trimmed().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4); // the report and nothing else: no log lines without --verbose
    QCOMPARE(lines.first(),
             QStringLiteral("Appcast generated at: ") + folder + QStringLiteral("/appcast.xml"));

    // Independent checks: the feed parses, openssl accepts the signature, the SHA-256 is the file's,
    // the bundle holds exactly the two files.
    const AppcastItem item = readFeed(folder + QStringLiteral("/appcast.xml"));
    // Both conditions must hold: the feed is well formed XML and it contains an item.
    QVERIFY(item.parsed);
    QCOMPARE(item.title, QStringLiteral("Release 1.7"));
    QCOMPARE(item.description, QString()); // never the form's sample text
    const QString zip = folder + QStringLiteral("/My App.zip");
    // The enclosure length attribute must equal the archive's size on disk.
    QCOMPARE(item.enclosure.value(QLatin1String("length")).toLongLong(), QFileInfo(zip).size());
    // openssl checks the signature independently of tarnwick-cli, using the keyring's public key.
    QVERIFY(opensslVerifies(zip, item.enclosure.value(QLatin1String("sparkle:edSignature")).toString(),
                            publicKey()));
    // toHex() gives lowercase hex, which must match the report. For a 1234-byte archive the
    // expected line is "Signed file SHA-256: <hex> (1234 bytes)".
    const QByteArray digest = QCryptographicHash::hash(contents(zip), QCryptographicHash::Sha256).toHex();
    QCOMPARE(lines.at(2), QStringLiteral("Signed file SHA-256: %1 (%2 bytes)")
                              .arg(QString::fromLatin1(digest))
                              .arg(QFileInfo(zip).size()));
    // The space in CFBundleName becomes an underscore, and the name is joined to CFBundleVersion
    // 7: My_App_7_Release.zip.
    const QString bundle = folder + QStringLiteral("/My_App_7_Release.zip");
    // unzip -Z1 lists only entry names, one per line, in archive order. The bundle must hold
    // exactly appcast.xml followed by the update archive.
    const ProgramRun listing = runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), bundle});
    QCOMPARE(listing.exitCode, 0);
    QCOMPARE(listing.outText(), QStringLiteral("appcast.xml\nMy App.zip\n"));
    const QString unpacked = tmp(QStringLiteral("cli-bundle-unpacked"));
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"),
                        {QStringLiteral("-q"), bundle, QStringLiteral("-d"), unpacked})
                 .exitCode,
             0);
    // The archive unpacked from the bundle must be byte-identical to the one that was signed.
    QCOMPARE(contents(unpacked + QStringLiteral("/My App.zip")), contents(zip));

    // With no --signature, verify checks whether the keyring key can sign the file, and prints the
    // signature after the OK line.
    const ProgramRun verified = run({QStringLiteral("verify"), zip}); // can the key sign it?
    QCOMPARE(verified.exitCode, 0);
    QVERIFY(verified.outText().startsWith(QStringLiteral("[OK] File is properly signed\nSignature: ")));
    // validate accepts the update ZIP and checks the app inside it, so the report matches the one
    // for the bundle itself.
    const ProgramRun validated = run({QStringLiteral("validate"), zip});
    QCOMPARE(validated.exitCode, 0);
    QCOMPARE(validated.outText(),
             QStringLiteral("[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches "
                            "generated key\n[OK] Sparkle framework v2.6.4 found\n"));
}

void TestCli::releaseNotes_data()
{
    // Each row gives a notes file name, whose extension selects how it is treated, the file's
    // bytes, and the description expected in the feed.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("description");
    // HTML is copied byte for byte, including the leading newline, the indentation and the two
    // trailing newlines.
    QTest::newRow("HTML as it is") << "notes.html" << QByteArray("\n  <p>Fixes</p>\n\n")
                                   << "\n  <p>Fixes</p>\n\n";
    // Markdown becomes HTML. "# New" becomes h1, "- *faster* sync" becomes a list item with em,
    // and no newline follows the closing ul.
    QTest::newRow("Markdown converted") << "notes.md" << QByteArray("# New\n\n- *faster* sync\n")
                                        << "<h1>New</h1>\n<ul>\n<li><em>faster</em> sync</li>\n</ul>";
}

void TestCli::releaseNotes()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, text);
    QFETCH(QString, description);
    // The file name is part of the folder name, so the two rows never share an app or an appcast.
    const QString folder = tmp(QStringLiteral("cli-notes-") + fileName);
    const QString app = makeApp(folder);
    const QString notes = writeFile(folder + QLatin1Char('/') + fileName, text);
    const ProgramRun r = run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                              QStringLiteral("https://x/My%20App.zip"), QStringLiteral("--notes"), notes});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    const AppcastItem item = readFeed(folder + QStringLiteral("/appcast.xml"));
    QCOMPARE(item.description, description);
    // With no --title, the title is "Version " followed by the short version string 1.7.
    QCOMPARE(item.title, QStringLiteral("Version 1.7"));
}

void TestCli::generateIntoANewOutputFolder()
{
    const QString folder = tmp(QStringLiteral("cli-out-src"));
    const QString out = tmp(QStringLiteral("cli-out/not/yet/there"));
    const QString app = makeApp(folder);
    // --verbose comes before the command, so it is a global option. The output folder and its
    // missing parents do not exist before the run.
    const ProgramRun r =
        run({QStringLiteral("--verbose"), QStringLiteral("generate"), app, QStringLiteral("--update-url"),
             QStringLiteral("https://dl.example.com/My%20App.zip"), QStringLiteral("--output-dir"), out});
    // Both files go to the new folder, and the checks below make sure nothing lands next to the
    // source app.
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/appcast.xml")));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/My_App_7_Release.zip")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/appcast.xml")));
    // This log line appears only because of --verbose; generateFromAnAppBundle shows that without
    // it stdout holds only the report.
    QVERIFY(
        r.outText().contains(QStringLiteral("EdDSA keys already exist, proceeding with file extraction\n")));
    // The user's own preferences were not touched by the one-run choice.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") +
                               QStringLiteral("/tarnwick/preferences.json")));
}

void TestCli::generateAWindowsInstaller()
{
    // No makeApp call happens in this test, so the key is created here for its side effect before
    // generate needs to sign.
    publicKey();
    const QString folder = tmp(QStringLiteral("cli-windows"));
    // The version 2.3.1 is taken from the installer's name. Windows feeds are written to
    // appcast-windows.xml rather than appcast.xml.
    const QString installer =
        writeFile(folder + QStringLiteral("/MyApp-2.3.1-setup.exe"), QByteArray(4000, 'w'));
    const ProgramRun r = run({QStringLiteral("generate"), installer, QStringLiteral("--update-url"),
                              QStringLiteral("https://x/MyApp-2.3.1-setup.exe")});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    const AppcastItem item = readFeed(folder + QStringLiteral("/appcast-windows.xml"));
    // The enclosure's os attribute marks the item as a Windows update.
    QCOMPARE(item.enclosure.value(QLatin1String("sparkle:os")).toString(), QStringLiteral("windows"));
    QVERIFY(opensslVerifies(installer, item.enclosure.value(QLatin1String("sparkle:edSignature")).toString(),
                            publicKey()));

    // A name without a version: refused with a warning, until the version is given.
    const QString bare = tmp(QStringLiteral("cli-windows-bare"));
    // "Setup.exe" holds no version, so generate warns, states that the bundle version is required,
    // writes no feed and exits 1.
    const QString setup = writeFile(bare + QStringLiteral("/Setup.exe"), QByteArray(4000, 'w'));
    const QStringList args{QStringLiteral("generate"), setup, QStringLiteral("--update-url"),
                           QStringLiteral("https://x/Setup.exe")};
    const ProgramRun refused = run(args);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.errText().contains(QStringLiteral("[WARN] The installer's name carries no version")),
             qPrintable(refused.errText()));
    QVERIFY2(refused.errText().contains(QStringLiteral("Bundle Version is mandatory")), qPrintable(refused.errText()));
    QVERIFY(!QFileInfo::exists(bare + QStringLiteral("/appcast-windows.xml")));
    // The same arguments plus --bundle-version 5.0 succeed, and 5.0 appears as the enclosure's
    // version attribute.
    const ProgramRun given = run(args + QStringList{QStringLiteral("--bundle-version"), QStringLiteral("5.0")});
    QCOMPARE(given.exitCode, 0);
    const AppcastItem versioned = readFeed(bare + QStringLiteral("/appcast-windows.xml"));
    QCOMPARE(versioned.enclosure.value(QLatin1String("sparkle:version")).toString(), QStringLiteral("5.0"));
}

void TestCli::setupFailuresStopTheRun_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<bool>("withFramework");
    QTest::addColumn<QStringList>("failLines");
    // The exact [FAIL] line that validate prints for a key mismatch. It is reused by the first row
    // below.
    const QString mismatch =
        QStringLiteral("[FAIL] Key mismatch: App's SUPublicEDKey doesn't match generated key");
    // The app carries a public key string that differs from the keyring's key, so the check
    // reports a mismatch.
    QTest::newRow("key mismatch") << QVariantMap{{"SUPublicEDKey",
                                                  "bWlzbWF0Y2hlZCBrZXkgb2YgMzIgYnl0ZXMgLi4uLi4="}}
                                  << true << QStringList{mismatch};
    // A null QVariant makes makeApp drop SUPublicEDKey from Info.plist.
    QTest::newRow("no public key in the app")
        << QVariantMap{{"SUPublicEDKey", QVariant()}} << true
        << QStringList{"[FAIL] No SUPublicEDKey found in app's Info.plist"};
    // No Info.plist changes, but withFramework is false, so the app has no framework.
    QTest::newRow("no framework") << QVariantMap{} << false
                                  << QStringList{"[FAIL] Sparkle framework not found in app bundle"};
}

void TestCli::setupFailuresStopTheRun()
{
    QFETCH(QVariantMap, changes);
    QFETCH(bool, withFramework);
    QFETCH(QStringList, failLines);
    // The data tag names the folder, so each row starts from its own app and output folder.
    const QString folder = tmp(QStringLiteral("cli-setup-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString out = folder + QStringLiteral("/out");
    const QString app = makeApp(folder, changes, withFramework);
    // A feed that already exists in the output folder. --replace is passed, so only the setup
    // check can keep this file from being overwritten.
    const QByteArray earlier = "<rss>the feed already published</rss>";
    writeFile(out + QStringLiteral("/appcast.xml"), earlier);
    const QStringList arguments{QStringLiteral("generate"),     app,
                                QStringLiteral("--update-url"), QStringLiteral("https://x/My%20App.zip"),
                                QStringLiteral("--output-dir"), out,
                                QStringLiteral("--replace")};

    // Stderr must be exactly the [FAIL] lines, then the explanation, and stdout must stay empty.
    // The earlier feed must survive untouched, and neither the update ZIP nor the release bundle
    // may exist.
    const ProgramRun refused = run(arguments);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.errText(),
             failLines.join(QLatin1Char('\n')) +
                 QStringLiteral(
                     "\ntarnwick-cli: installed copies could not check this update's signature (see the "
                     "[FAIL] lines above), so they would reject it. Nothing was published; fix the app, "
                     "or pass --allow-setup-failures to publish anyway.\n"));
    QCOMPARE(refused.outText(), QString());
    QCOMPARE(contents(out + QStringLiteral("/appcast.xml")), earlier);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/My App.zip")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/My_App_7_Release.zip")));

    // For those who know why: the same lines as warnings, and the feed is written.
    const ProgramRun allowed = run(arguments + QStringList{QStringLiteral("--allow-setup-failures")});
    // With --allow-setup-failures the same [FAIL] lines still reach stderr without the
    // explanation, the run exits 0, and the old feed is replaced by one that parses.
    QCOMPARE(allowed.exitCode, 0);
    QCOMPARE(allowed.errText(), failLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(readFeed(out + QStringLiteral("/appcast.xml")).parsed);
}

void TestCli::keyFileWithoutAKeyring()
{
    const QString folder = tmp(QStringLiteral("cli-keyfile"));
    const QString app = makeApp(folder);
    const QString keyFile = tmp(QStringLiteral("cli-keyfile.key"));
    // generate_keys -x exports the keyring's secret key to the file. Everything signed with that
    // file must therefore verify against publicKey().
    QCOMPARE(runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-x"), keyFile}).exitCode,
             0);
    const QByteArray secret = contents(keyFile);
    // Points the session bus at a socket that does not exist, so the keyring cannot be reached
    // during these runs.
    const Options noKeyring{
        {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus")}}, {}};

    // Without --ed-key-file, generate stops with exit 1 before creating the ZIP.
    const ProgramRun refused = run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                                    QStringLiteral("https://x/My%20App.zip")},
                                   noKeyring);
    QCOMPARE(refused.exitCode, 1);
    // Only the start and end of the message are compared. The text between the parentheses is the
    // reason for the failure and is not fixed.
    QVERIFY2(refused.errText().startsWith(
                 QStringLiteral("tarnwick-cli: the keyring (Secret Service) is not available (")),
             qPrintable(refused.errText()));
    QVERIFY(refused.errText().endsWith(
        QStringLiteral("); pass --ed-key-file FILE (or - for standard input) to sign without it.\n")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/My App.zip")));

    // The key is read from the file on the first pass and from standard input ("-") on the second.
    // The second pass needs --replace because the first pass leaves its ZIP and appcast in the
    // same folder.
    for (const bool fromStandardInput : {false, true}) {
        Options options = noKeyring;
        if (fromStandardInput)
            options.input = secret;
        const ProgramRun r =
            run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                 QStringLiteral("https://x/My%20App.zip"), QStringLiteral("--ed-key-file"),
                 fromStandardInput ? QStringLiteral("-") : keyFile, QStringLiteral("--replace")},
                options);
        QCOMPARE(r.errText(), QString());
        QCOMPARE(r.exitCode, 0);
        const AppcastItem item = readFeed(folder + QStringLiteral("/appcast.xml"));
        QVERIFY(opensslVerifies(folder + QStringLiteral("/My App.zip"),
                                item.enclosure.value(QLatin1String("sparkle:edSignature")).toString(),
                                publicKey()));
        // The secret must never be echoed on stdout, whichever way it was supplied.
        QVERIFY(!r.out.contains(secret.trimmed()));
    }
    // keys derives the public key from the key file and prints it in the same format as it uses
    // for the keyring.
    const ProgramRun keys =
        run({QStringLiteral("keys"), QStringLiteral("--ed-key-file"), keyFile}, noKeyring);
    QCOMPARE(keys.exitCode, 0);
    QCOMPARE(keys.outText(), QStringLiteral("Key status: EdDSA keys configured\nPublic key: ") + publicKey() +
                                 QLatin1Char('\n'));
    const ProgramRun validated =
        run({QStringLiteral("validate"), app, QStringLiteral("--ed-key-file"), keyFile}, noKeyring);
    // validate compares the app's SUPublicEDKey against the key file, not against the unreachable
    // keyring.
    QCOMPARE(validated.exitCode, 0);
}

void TestCli::inputsRefusedBeforeAnyWork_data()
{
    // Arguments placed after "generate <app>".
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("existing"); // a file made before the run
    // 2 marks a usage error and 1 a refused input. Stderr is compared as a whole.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString folder = tmp(QStringLiteral("cli-inputs"));
    // No --update-url at all is a usage error, exit 2.
    QTest::newRow("no update URL")
        << QStringList{} << QString() << 2
        << "tarnwick-cli: generate needs --update-url URL: the address the update will be "
           "downloaded from.\n";
    // Both relative and non-http schemes are rejected, and the rejected value is quoted back to
    // the user.
    QTest::newRow("relative update URL")
        << QStringList{"--update-url", "downloads/My App.zip"} << QString() << 2
        << "tarnwick-cli: --update-url must be an absolute http:// or https:// address, not \"downloads/My "
           "App.zip\".\n";
    QTest::newRow("ftp update URL")
        << QStringList{"--update-url", "ftp://x/a.zip"} << QString() << 2
        << "tarnwick-cli: --update-url must be an absolute http:// or https:// address, "
           "not \"ftp://x/a.zip\".\n";
    // An archive that already exists stops the run with exit 1 unless --replace is given.
    QTest::newRow("existing ZIP") << QStringList{"--update-url", "https://x/a.zip"} << folder + "/My App.zip"
                                  << 1
                                  << "tarnwick-cli: " + folder +
                                         "/My App.zip already exists; pass --replace to "
                                         "replace it.\n";
    QTest::newRow("existing appcast")
        << QStringList{"--update-url", "https://x/a.zip"} << folder + "/appcast.xml" << 1
        << "tarnwick-cli: " + folder +
               "/appcast.xml already exists; pass --replace "
               "to replace it.\n";
    // /dev/zero never ends, so the notes can only be rejected by stopping at the 1 MB limit.
    QTest::newRow("notes too large")
        << QStringList{"--update-url", "https://x/a.zip", "--notes", "/dev/zero"} << QString() << 1
        << "tarnwick-cli: Cannot read the release notes /dev/zero: it is larger than 1 MB.\n";
}

void TestCli::inputsRefusedBeforeAnyWork()
{
    QFETCH(QStringList, options);
    QFETCH(QString, existing);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString folder = tmp(QStringLiteral("cli-inputs"));
    // Every row starts from an empty folder, so one row's files cannot affect the next.
    QDir(folder).removeRecursively();
    const QString app = makeApp(folder);
    // An empty existing column means no file is made before the run.
    if (!existing.isEmpty())
        writeFile(existing, "kept");
    const ProgramRun r = run(QStringList{QStringLiteral("generate"), app} + options);
    QCOMPARE(r.errText(), message);
    QCOMPARE(r.exitCode, exitCode);
    // After a refusal the folder may hold only the app and the file made before the run. That file
    // must still read "kept".
    QStringList expected{QStringLiteral("My App.app")};
    if (!existing.isEmpty()) {
        expected << QFileInfo(existing).fileName();
        QCOMPARE(contents(existing), QByteArray("kept"));
    }
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
}

void TestCli::usageErrorsAndChoices_data()
{
    // The "several" folder holds a.zip and b.zip; the test body writes both for every row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Only the start of stderr is compared, because some messages continue after it.
    QTest::addColumn<QString>("stderrStart");
    const QString several = tmp(QStringLiteral("several"));
    // A folder given as ITEM with two ZIPs in it, and no --zip to choose one, is a usage error.
    QTest::newRow("several ZIPs without --zip")
        << QStringList{"generate", several, "--update-url", "https://x/a.zip"} << 2
        << "tarnwick-cli: " + several + " holds several ZIPs; choose one with --zip NAME:\n";
    QTest::newRow("unknown option") << QStringList{"generate", several, "--frob"} << 2
                                    << "tarnwick-cli: unknown option --frob.";
    QTest::newRow("missing ITEM") << QStringList{"generate"} << 2 << "tarnwick-cli: no ITEM given.";
    QTest::newRow("missing ITEM file")
        << QStringList{"generate", "/nonexistent/My.app", "--update-url", "https://x/a.zip"} << 1
        << "tarnwick-cli: /nonexistent/My.app does not exist.\n";
    QTest::newRow("unknown command") << QStringList{"publish"} << 2
                                     << "tarnwick-cli: unknown command publish.";
    QTest::newRow("verify-upload without URL") << QStringList{"verify-upload", several} << 2
                                               << "tarnwick-cli: verify-upload needs --update-url URL.";
    // Each key option only makes sense with a signature to check. Without --signature or
    // --appcast, verify refuses.
    QTest::newRow("public key without signature")
        << QStringList{"verify", several, "--public-key", "x"} << 2
        << "tarnwick-cli: --public-key, --app and --ed-key-file "
           "check a given signature: pass --signature SIG or --appcast FILE.";
    // Two key sources at once are refused, even though a signature is given.
    QTest::newRow("two public keys")
        << QStringList{"verify", several, "--signature", "s", "--public-key", "x", "--app", "y"} << 2
        << "tarnwick-cli: give only one of --public-key, --app and --ed-key-file.";
    // b.zip holds the single byte "x", so choosing it fails the archive check with exit 1 rather
    // than a usage error.
    QTest::newRow("chosen ZIP is not an archive")
        << QStringList{"generate", several, "--zip", "b.zip", "--update-url", "https://x/a.zip"} << 1
        << "Invalid file format. Please select a ZIP or DMG file.";
}

void TestCli::usageErrorsAndChoices()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrStart);
    // Makes sure the key exists, so that no row can fail on a missing key instead of on the error
    // it tests.
    publicKey();
    writeFile(tmp(QStringLiteral("several/a.zip")), "x");
    writeFile(tmp(QStringLiteral("several/b.zip")), "x");
    const ProgramRun r = run(arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.errText().startsWith(stderrStart), qPrintable(r.errText()));
    // Every row must leave stdout empty; all messages go to stderr.
    QCOMPARE(r.outText(), QString());
    // The ZIP names are listed one per line, each indented by two spaces. They may come in either
    // order, and the last one ends stderr.
    if (QTest::currentDataTag() == QByteArray("several ZIPs without --zip")) {
        QVERIFY(r.errText().contains(QStringLiteral(":\n  a.zip\n")) ||
                r.errText().endsWith(QStringLiteral("\n  a.zip\n")));
        QVERIFY(r.errText().contains(QStringLiteral(":\n  b.zip\n")) ||
                r.errText().endsWith(QStringLiteral("\n  b.zip\n")));
    }
}

void TestCli::validateTakesArchivesAndBundles()
{
    const QString folder = tmp(QStringLiteral("cli-validate"));
    // An app name with an escape sequence: shown escaped, never sent to the terminal as it is.
    const QString app = makeApp(folder, {{QStringLiteral("CFBundleName"), QStringLiteral("My\x1b[2JApp")}});
    // The escape byte 0x1b is printed as the four characters \x1b, so the terminal never receives
    // it.
    ProgramRun r = run({QStringLiteral("validate"), app});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(),
             QStringLiteral("[OK] Valid app bundle found: My\\x1b[2JApp\n[OK] SUPublicEDKey matches "
                            "generated key\n[OK] Sparkle framework v2.6.4 found\n"));

    // This app has neither a public key nor the framework. validate exits 1, and stdout ends with
    // the [HELP] steps.
    const QString other = makeApp(tmp(QStringLiteral("cli-validate-other")),
                                  {{QStringLiteral("SUPublicEDKey"), QVariant()}}, false);
    r = run({QStringLiteral("validate"), other});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.outText().contains(QStringLiteral("\n[FAIL] Sparkle framework not found in app bundle\n")));
    QVERIFY(r.outText().endsWith(
        QStringLiteral("[HELP] For 'Improperly Signed' Errors:\n1. Ensure SUPublicEDKey in "
                       "Info.plist matches generated key\n2. Check Sparkle framework version "
                       "compatibility\n3. Test with a fresh build\n")));

    // Disk images: the app on the volume is checked as a ZIP's would be, HFS+ and APFS alike.
    for (const char *image : {"apple-hfs-licence.dmg", "apple-apfs.dmg"}) {
        // TARNWICK_DMG_FIXTURES is the folder holding the disk image fixtures. Only the start of
        // the report and the framework line are checked, not the app name.
        r = run(
            {QStringLiteral("validate"), QStringLiteral(TARNWICK_DMG_FIXTURES "/") + QLatin1String(image)});
        QVERIFY2(r.outText().startsWith(QStringLiteral("[OK] Valid app bundle found: ")),
                 qPrintable(r.outText()));
        QVERIFY2(r.outText().contains(QStringLiteral("\n[OK] Sparkle framework")), qPrintable(r.outText()));
    }

    // A .txt file is none of the item kinds that validate accepts. It is refused on stderr with
    // exit 1, naming the file.
    const QString text = writeFile(folder + QStringLiteral("/notes.txt"), "x");
    r = run({QStringLiteral("validate"), text});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("tarnwick-cli: ") + text +
                 QStringLiteral(" is not something validate can check: give the update's ZIP archive or "
                                "disk image, the .app bundle itself, or a Windows .exe installer.\n"));
}

void TestCli::aDamagedArchiveIsRefused()
{
    // unzip -t fails on it (the executable's CRC is wrong): no client could unpack it.
    const QString staging = tmp(QStringLiteral("cli-damaged-staging"));
    // The app is built in a separate staging folder, so only the damaged ZIP sits in the folder
    // under test.
    makeApp(staging);
    const QString folder = tmp(QStringLiteral("cli-damaged"));
    QVERIFY(QDir().mkpath(folder));
    const QString zip = folder + QStringLiteral("/My App.zip");
    zipItem(staging, QStringLiteral("My App.app"), zip);
    // Only the stored CRC of the executable entry is damaged. The listing stays readable, but
    // extraction fails.
    damageZipEntryCrc(zip, QStringLiteral("My App.app/Contents/MacOS/My App"));
    const QString invalidFile = QStringLiteral("Invalid file format. Please select a ZIP or DMG file.");

    ProgramRun r = run({QStringLiteral("validate"), zip});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.outText().contains(QStringLiteral("[FAIL] Failed to extract app bundle: ") + invalidFile),
             qPrintable(r.outText()));
    // The damage fails the bundle check only: the framework the listing shows is still reported,
    // and nothing recommends embedding a framework the app embeds.
    QVERIFY2(!r.outText().contains(QStringLiteral("[OK] Valid app bundle")), qPrintable(r.outText()));
    // The framework is still found through the archive listing, so it is reported as OK even
    // though extraction failed.
    QVERIFY2(r.outText().contains(QStringLiteral("\n[OK] Sparkle framework v2.6.4 found\n")),
             qPrintable(r.outText()));
    QVERIFY2(!r.outText().contains(QStringLiteral("Ensure Sparkle framework is properly embedded")),
             qPrintable(r.outText()));

    // generate stops with only the format message on stderr. The folder, hidden entries included,
    // must still hold nothing but the damaged ZIP.
    r = run({QStringLiteral("generate"), zip, QStringLiteral("--update-url"),
             QStringLiteral("https://x/My%20App.zip")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), invalidFile + QLatin1Char('\n'));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("My App.zip")});
}

void TestCli::verifyChecksASignatureAgainstAPublicKey()
{
    const QString folder = tmp(QStringLiteral("cli-verify"));
    const QString app = makeApp(folder);
    // 5000 bytes of 'v', signed by sign_update -p. The trimmed output is the signature reused by
    // every case below.
    const QString file = writeFile(folder + QStringLiteral("/Update.zip"), QByteArray(5000, 'v'));
    const ProgramRun signedRun =
        runProgram(builtTool(QStringLiteral("sign_update")), {QStringLiteral("-p"), file});
    QCOMPARE(signedRun.exitCode, 0);
    const QString signature = QString::fromLatin1(signedRun.out.trimmed());
    // Also 5000 bytes long, but its last byte is 'w'. The size is the same, so only the content
    // differs from the signed file.
    const QString tampered = writeFile(folder + QStringLiteral("/Tampered.zip"), QByteArray(4999, 'v') + 'w');
    // A public key string that differs from the keyring's key. It is used for the case that must
    // fail.
    const QString otherKey = QStringLiteral("bWlzbWF0Y2hlZCBrZXkgb2YgMzIgYnl0ZXMgLi4uLi4=");

    // One verify run. The key options choose where the public key comes from, and output is the
    // expected stdout without its final ".\n".
    struct Case
    {
        QString file;
        QStringList keyOptions;
        int exitCode;
        QString output;
    };
    // The key is given directly, taken from the app's Info.plist, or taken from the keyring when
    // no key option is given. A tampered file or a different key must fail with exit 1.
    const QList<Case> cases{
        {file,
         {QStringLiteral("--public-key"), publicKey()},
         0,
         QStringLiteral("[OK] The signature of ") + file + QStringLiteral(" is valid for the public key ") +
             publicKey()},
        {file,
         {QStringLiteral("--app"), app},
         0,
         QStringLiteral("[OK] The signature of ") + file + QStringLiteral(" is valid for the public key ") +
             publicKey()},
        {file,
         {},
         0, // the keyring's public key
         QStringLiteral("[OK] The signature of ") + file + QStringLiteral(" is valid for the public key ") +
             publicKey()},
        {tampered,
         {QStringLiteral("--app"), app},
         1,
         QStringLiteral("[FAIL] The signature does not match ") + tampered +
             QStringLiteral(" and the public key ") + publicKey()},
        {file,
         {QStringLiteral("--public-key"), otherKey},
         1,
         QStringLiteral("[FAIL] The signature does not match ") + file +
             QStringLiteral(" and the public key ") + otherKey},
    };
    for (const Case &c : cases) {
        const ProgramRun r =
            run(QStringList{QStringLiteral("verify"), c.file, QStringLiteral("--signature"), signature} +
                c.keyOptions);
        QCOMPARE(r.outText(), c.output + QStringLiteral(".\n"));
        QCOMPARE(r.exitCode, c.exitCode);
    }

    // The signature an appcast gives for the file: its item is found by the enclosure's file name.
    const QString appcast =
        writeFile(folder + QStringLiteral("/appcast.xml"),
                  "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                  "<item><enclosure url=\"https://x/Older.zip\" sparkle:edSignature=\"" +
                      QByteArray(88, 'A') +
                      "\"/></item>"
                      "<item><enclosure url=\"https://x/update.ZIP\" sparkle:edSignature=\"" +
                      signature.toLatin1() + "\"/></item></channel></rss>");
    // With --appcast, the signature is read from the item whose enclosure names the file.
    // "update.ZIP" in the feed matches Update.zip, so the comparison of names ignores case. The
    // Older.zip item and its filler signature are never used.
    ProgramRun r = run(
        {QStringLiteral("verify"), file, QStringLiteral("--appcast"), appcast, QStringLiteral("--app"), app});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.outText().startsWith(QStringLiteral("[OK] The signature of ") + file));
    // No item names Tampered.zip, so verify gives up on stderr with exit 1 before checking any
    // signature.
    r = run({QStringLiteral("verify"), tampered, QStringLiteral("--appcast"), appcast,
             QStringLiteral("--app"), app});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("tarnwick-cli: Cannot take the signature from ") + appcast +
                              QStringLiteral(": no item's enclosure names Tampered.zip.\n"));
}

void TestCli::releaseBundleNameIsSafe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("bundle");
    // Slashes become underscores, and so does a leading dot. "../7" turns into "_._7", and the
    // name and version are joined by "_" and followed by "_Release.zip".
    QTest::newRow("path traversal") << "../../../VICTIM"
                                    << "../7"
                                    << "_._.._.._VICTIM__._7_Release.zip";
    // The escape, the newline and the tab each become "_": "Evil\x1b[2J\nApp" gives "Evil_[2J_App"
    // and "1\t0" gives "1_0".
    QTest::newRow("control characters") << "Evil\x1b[2J\nApp"
                                        << "1\t0"
                                        << "Evil_[2J_App_1_0_Release.zip";
    // 240 two-byte characters would make a name no file system takes.
    QTest::newRow("very long name") << QString(240, QChar(0xe9)) << "7"
                                    << QString(50, QChar(0xe9)) + "_7_Release.zip";
}

// The app lives in src and the output folder in a/b/out. The victim file sits in a, which a
// "../../" written under out would reach. The victim's contents must be unchanged, and out must
// hold only the release bundle and appcast.xml.
void TestCli::releaseBundleNameIsSafe()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, bundle);
    // The data tag names the root folder, so the rows do not share files or victims.
    const QString root = tmp(QStringLiteral("cli-hostile-") + QString::fromLatin1(QTest::currentDataTag()));
    const QString out = root + QStringLiteral("/a/b/out");
    const QString app =
        makeApp(root + QStringLiteral("/src"),
                {{QStringLiteral("CFBundleName"), name}, {QStringLiteral("CFBundleVersion"), version}});
    const QString victim = root + QStringLiteral("/a/VICTIM_7_Release.zip");
    writeFile(victim, "someone else's file");
    const ProgramRun r = run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                              QStringLiteral("https://x/My%20App.zip"), QStringLiteral("--output-dir"), out});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(contents(victim), QByteArray("someone else's file"));
    QStringList written = QDir(out).entryList(QDir::Files);
    written.sort();
    QStringList expected{bundle, QStringLiteral("appcast.xml")};
    expected.sort();
    QCOMPARE(written, expected);
}

void TestCli::releaseBundleNeverReplacesTheUpdate()
{
    // The update archive already carries the bundle's name: Foo 42 gives Foo_42_Release.zip.
    const QString folder = tmp(QStringLiteral("cli-samename"));
    // The update archive zips the "My App.app" folder from src, but it is named after the bundle
    // that Foo version 42 would produce.
    const QString app =
        makeApp(folder + QStringLiteral("/src"), {{QStringLiteral("CFBundleName"), QStringLiteral("Foo")},
                                                  {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}});
    const QString update = folder + QStringLiteral("/Foo_42_Release.zip");
    zipItem(folder + QStringLiteral("/src"), QStringLiteral("My App.app"), update);
    // The bytes are kept so the test can prove the update was not overwritten. The bundle takes
    // the _bundle.zip suffix instead, and the feed's signature still verifies against the
    // untouched update.
    const QByteArray original = contents(update);
    const ProgramRun r = run({QStringLiteral("generate"), update, QStringLiteral("--update-url"),
                              QStringLiteral("https://x/Foo_42_Release.zip")});
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(contents(update), original);
    QVERIFY(r.outText().contains(folder + QStringLiteral("/Foo_42_Release_bundle.zip")));
    const AppcastItem item = readFeed(folder + QStringLiteral("/appcast.xml"));
    QVERIFY(opensslVerifies(update, item.enclosure.value(QLatin1String("sparkle:edSignature")).toString(),
                            publicKey()));
}

void TestCli::aFailedReleaseBundleSaysSo()
{
    const QString folder = tmp(QStringLiteral("cli-bundlefail"));
    const QString app = makeApp(folder);
    // A folder where the bundle would go: the bundle cannot be moved into place.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/My_App_7_Release.zip/inside")));
    // Exit 1, and stderr starts with the bundle path followed by the reason. The message must not
    // use the words "app bundle", so it cannot be confused with the .app.
    const ProgramRun r = run({QStringLiteral("generate"), app, QStringLiteral("--update-url"),
                              QStringLiteral("https://x/My%20App.zip")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().startsWith(QStringLiteral("Could not create the release bundle ") + folder +
                                    QStringLiteral("/My_App_7_Release.zip: ")),
             qPrintable(r.errText()));
    QVERIFY(!r.errText().contains(QStringLiteral("app bundle")));
}

void TestCli::aSecondRunOnTheSameFolderFails()
{
    const QString folder = tmp(QStringLiteral("cli-locked"));
    const QString app = makeApp(folder);
    const QString installer =
        writeFile(folder + QStringLiteral("/MyApp-2.3.1-setup.exe"), QByteArray(4000, 'w'));
    // Every run uses the same dummy URL, and only the item changes. The call blocks until the
    // program exits.
    const auto generate = [this](const QString &item) {
        return run({QStringLiteral("generate"), item, QStringLiteral("--update-url"),
                    QStringLiteral("https://x/u")});
    };
    // generate_appcast holds the folder while it writes appcast.xml.
    const int held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    // An exclusive, non-blocking flock on the folder itself, held by this process. The first
    // generate run must see it and refuse with exit 1.
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The lock is released only after this run has returned. The run therefore sees the folder
    // held for its whole life, and it must leave no ZIP behind.
    ProgramRun r = generate(app);
    ::close(held);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("tarnwick-cli: another run is writing ") + folder +
                              QStringLiteral("/appcast.xml; run this one again when it has finished.\n"));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/My App.zip")));

    // A Windows run that waits for its notes on standard input holds appcast-windows.xml only.
    publicKey();
    // Started directly so that it keeps running. --notes /dev/stdin waits until the write channel
    // is closed, and while it waits this run holds its lock.
    QProcess windows;
    windows.start(cli(),
                  {QStringLiteral("generate"), installer, QStringLiteral("--update-url"),
                   QStringLiteral("https://x/u"), QStringLiteral("--notes"), QStringLiteral("/dev/stdin")});
    QVERIFY(windows.waitForStarted(-1));
    // Lock files go to XDG_RUNTIME_DIR, or to the temp folder when that variable is unset or
    // empty.
    const QDir runtime(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                           ? QDir::tempPath()
                           : qEnvironmentVariable("XDG_RUNTIME_DIR"));
    const QStringList lockFiles{QStringLiteral(".tarnwick-output-*")};
    // Waits up to 20 s until exactly one lock file exists, which shows the background run has
    // taken its lock.
    QTRY_COMPARE_WITH_TIMEOUT(runtime.entryList(lockFiles, QDir::Files | QDir::Hidden).size(), 1, 20000);

    // A second Windows run on the same folder is refused, naming appcast-windows.xml. The app run
    // right after it succeeds, so each lock covers one feed file, not the folder.
    r = generate(installer);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("tarnwick-cli: another run is writing ") + folder +
                 QStringLiteral("/appcast-windows.xml; run this one again when it has finished.\n"));
    r = generate(app);
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.exitCode, 0);

    // Closing the write channel gives the background run end-of-file, so it can read its notes and
    // finish within 60 s. The notes end up, unchanged, as the feed's description.
    windows.write("<p>Notes</p>");
    windows.closeWriteChannel();
    QVERIFY(windows.waitForFinished(60000));
    QCOMPARE(windows.exitCode(), 0);
    QCOMPARE(readFeed(folder + QStringLiteral("/appcast-windows.xml")).description,
             QStringLiteral("<p>Notes</p>"));
    // Each run takes its lock file along when it ends.
    QCOMPARE(runtime.entryList(lockFiles, QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::verifyUpload()
{
    // 300000 bytes of 'u'. /Update.zip serves them all, while /stale.zip serves only the first
    // 1000.
    const QByteArray bytes(300000, 'u');
    const QString file = writeFile(tmp(QStringLiteral("upload/Update.zip")), bytes);
    TestHttpServer server;
    server.setResponse(QStringLiteral("/Update.zip"), TestHttpServer::Response{200, "OK", {}, bytes, -1});
    server.setResponse(QStringLiteral("/stale.zip"),
                       TestHttpServer::Response{200, "OK", {}, bytes.left(1000), -1});

    // Matching bytes at the URL give exit 0 and the final OK line.
    ProgramRun r = run({QStringLiteral("verify-upload"), file, QStringLiteral("--update-url"),
                        server.url(QStringLiteral("/Update.zip")).toString()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.outText().trimmed().endsWith(
        QStringLiteral("[OK] The server serves a byte-identical copy of the signed file. Its size and EdDSA "
                       "signature match the appcast.")));
    r = run({QStringLiteral("verify-upload"), file, QStringLiteral("--update-url"),
             server.url(QStringLiteral("/stale.zip")).toString()});
    QCOMPARE(r.exitCode, 1);
    // The size difference is the served size minus the local size: 1000 − 300000 = −299000.
    QVERIFY(r.outText().contains(QStringLiteral("• Size differs by -299000 bytes.")));
    // Exactly one request per verify-upload run.
    QCOMPARE(server.requests().size(), 2);
}

void TestCli::keysShowOnlyThePublicKey()
{
    // By this point the keyring holds the key, so keys exits 0 and prints the same public key as
    // publicKey().
    const ProgramRun r = run({QStringLiteral("keys")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.outText(), QStringLiteral("Key status: EdDSA keys configured\nPublic key: ") + publicKey() +
                              QLatin1Char('\n'));
    const QString exported = tmp(QStringLiteral("cli-secret.key"));
    // Exports the secret so the test can check that it appears nowhere in the stdout of keys.
    QCOMPARE(
        runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-x"), exported}).exitCode, 0);
    QVERIFY(!r.out.contains(contents(exported).trimmed()));
}

TW_TEST_GUILESS_MAIN(TestCli)
#include "tst_Cli.moc"
