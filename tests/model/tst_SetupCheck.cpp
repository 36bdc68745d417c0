/*
 * Drives the view model's signing-setup check end to end on inputs built by each test: a ZIP or
 * disk image holding an app bundle with a chosen Info.plist and an optional Sparkle framework, a
 * Windows installer, or a file that is neither. Each test builds its input under a fresh random
 * folder, then check() sets the model's public key, starts validation and collects the report,
 * joining the text shown while verifying to the final text. init() hides the bundled tools behind
 * a resource folder that does not exist, and cleanup() puts the built one back and requires that
 * no scratch folder outlives the workers. Expected reports are compared whole.
 */
#include "diskimage/Udif.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {

// Footer that the archive reports end with, pass or fail; the Windows installer report has none.
const QString help = QStringLiteral("\n\n[HELP] For 'Improperly Signed' Errors:\n"
                                    "1. Ensure SUPublicEDKey in Info.plist matches generated key\n"
                                    "2. Check Sparkle framework version compatibility\n"
                                    "3. Test with a fresh build");
// Base64 of 32 identical bytes, 44 characters long. It is used as both the app's SUPublicEDKey and
// the model's key so that they match, and its first 20 characters are what a mismatch report shows
// of it.
const QString key = QString::fromLatin1(QByteArray(32, '\x21').toBase64());

} // namespace

// Qt runs init and cleanup around every data row, so each row gets its own model fixture and its
// own folder.
class TestSetupCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reports_data();
    void reports();
    void windowsInstallerNeedsNoUnpacking();
    void firstAppInListingOrderIsChecked();
    void listingOrderIsNotTheArchiveOrder();
    void diskImagesAreCheckedLikeZips_data();
    void diskImagesAreCheckedLikeZips();

private:
    QString check(const QString &file, const QString &modelKey);
    std::unique_ptr<ModelFixture> m_fixture;
    QString m_dir;
};

void TestSetupCheck::init()
{
    // A folder that does not exist, so no bundled Sparkle tools are found; the signed-feed row's
    // expected text relies on that.
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
    m_fixture = std::make_unique<ModelFixture>();
    m_fixture->make();
    // The random number keeps each row's archives and staging folders apart from those of other
    // rows and runs.
    m_dir = QDir::tempPath() + QStringLiteral("/setup-") +
            QString::number(QRandomGenerator::global()->generate());
}

void TestSetupCheck::cleanup()
{
    // The model is destroyed while the test override is still in place, and only then is the built
    // resource folder restored.
    m_fixture.reset();
    ResourceFolder::setOverride(builtResourceFolder());
    // Fails the row if a scratch folder made during the check is still there once its workers are
    // done.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

// Returns the report for file with modelKey as the generated key. When validateSigningSetup
// finishes at once, as for a Windows installer, that one result is returned. Otherwise the
// progress text shown during verification is kept and joined by a --- line to the final text,
// which is why the archive rows' expected reports begin with the progress line and ---.
QString TestSetupCheck::check(const QString &file, const QString &modelKey)
{
    Model &m = *m_fixture->model;
    m.keys().setEddsaPublicKey(modelKey);
    m.validateSigningSetup(file);
    if (!m.verification().isVerifying())
        return m.verification().verificationResult().value_or(QString());
    const QString first = m.verification().verificationResult().value_or(QString());
    // Waits up to 15 seconds. On timeout the text returned equals no expected report, so the row
    // fails and QCOMPARE prints both texts.
    if (!QTest::qWaitFor([&m] { return !m.verification().isVerifying(); }, 15000))
        return QStringLiteral("(timed out)");
    return first + QStringLiteral("\n---\n") + m.verification().verificationResult().value_or(QString());
}

void TestSetupCheck::reports_data()
{
    // Each fixture names an input built by reports(): good has a key and a framework, bare has
    // neither, short has the key abc and a framework with an unreadable Info.plist, and text is
    // not an archive at all.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("modelKey");
    QTest::addColumn<QString>("report");

    // What the model shows while verifying, followed by the separator that check() inserts.
    const QString progress = QStringLiteral("[INFO] Validating signing setup...\n---\n");
    QTest::newRow("all good")
        << "good" << key
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches generated key\n"
               "[OK] Sparkle framework v2.6.4 found" +
               help;
    // Without SUPublicEDKey in the app, the report offers the model's key as the value to add to
    // the plist.
    QTest::newRow("no key in the app, no framework")
        << "bare" << key
        << progress +
               "[OK] Valid app bundle found: My App\n[FAIL] Sparkle framework not found in app bundle"
               "\n\n[ISSUES] Issues Found:\n[FAIL] No SUPublicEDKey found in app's Info.plist"
               "\n\n[TIP] Recommendations:\n• Add SUPublicEDKey to your app's Info.plist\n• Key value: " +
               key + help;
    // SURequireSignedFeed as a boolean, and as the string "NO" older plists carry. These checks
    // run without the bundled tools, so nothing could sign the appcast.
    QTest::newRow("signed appcast required, no tools to sign it")
        << "good, signed feed" << key
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches generated key\n"
               "[OK] Sparkle framework v2.6.4 found\n[WARN] The app sets SURequireSignedFeed without "
               "SUVerifyUpdateBeforeExtraction: Sparkle refuses to start its updater then, so this version "
               "could "
               "not update itself again\n\n[ISSUES] Issues Found:\n[FAIL] The app requires a signed "
               "appcast (SURequireSignedFeed), and the Sparkle tools in use have no sign_update to sign one: "
               "installed copies reject the feed\n\n[TIP] Recommendations:\n• Use the bundled Sparkle tools "
               "(Settings > Sparkle), whose sign_update signs appcasts\n• Set SUVerifyUpdateBeforeExtraction "
               "to "
               "YES in the app's Info.plist" +
               help;
    // The string NO counts as off, so this report is the same as the all-good one.
    QTest::newRow("signed appcast turned off")
        << "good, no signed feed" << key
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches generated key\n"
               "[OK] Sparkle framework v2.6.4 found" +
               help;
    // The model's text is not a key here. The mismatch shows the app's key cut to 20 characters
    // plus ..., and the model's text cut the same way ("Keys found in keycha" is its first 20
    // characters). No line about the key matching appears.
    QTest::newRow("only the keychain's presence known")
        << "good"
        << "Keys found in keychain"
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] Sparkle framework v2.6.4 found"
               "\n\n[ISSUES] Issues Found:\n[FAIL] Key mismatch: App's SUPublicEDKey doesn't match generated "
               "key"
               "\n\n[TIP] Recommendations:\n• Update your app's Info.plist with the correct SUPublicEDKey\n"
               "• Current app key: " +
               key.left(20) + "...\n• Expected key: Keys found in keycha..." + help;
    // Keys shorter than 20 characters are shown whole, though still followed by .... A framework
    // whose Info.plist cannot be read is reported as found, with no version.
    QTest::newRow("short keys shown whole")
        << "short"
        << "xyz"
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] Sparkle framework found"
               "\n\n[ISSUES] Issues Found:\n[FAIL] Key mismatch: App's SUPublicEDKey doesn't match generated "
               "key"
               "\n\n[TIP] Recommendations:\n• Update your app's Info.plist with the correct SUPublicEDKey\n"
               "• Current app key: abc...\n• Expected key: xyz..." +
               help;
    QTest::newRow("no key in the model")
        << "good"
        << ""
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] Sparkle framework v2.6.4 found"
               "\n\n[ISSUES] Issues Found:\n[FAIL] No EdDSA public key found"
               "\n\n[TIP] Recommendations:\n• Run 'Generate Keys' to create EdDSA signing keys" +
               help;
    // A failed extraction repeats the progress line in the final text and has no app or framework
    // lines.
    QTest::newRow("not a ZIP")
        << "text" << key
        << progress +
               "[INFO] Validating signing setup..."
               "\n\n[ISSUES] Issues Found:\n[FAIL] Failed to extract app bundle: Invalid file format. Please "
               "select a ZIP or DMG file.\n\n[TIP] Recommendations:\n• Ensure Sparkle framework is properly "
               "embedded in your app" +
               help;
}

void TestSetupCheck::reports()
{
    QFETCH(QString, fixture);
    QFETCH(QString, modelKey);
    QFETCH(QString, report);
    const QString staging = m_dir + QStringLiteral("/staging");
    const QString zip = m_dir + QStringLiteral("/Update.zip");
    // A plain text file given a .zip name, so the type is judged by content rather than by
    // extension.
    if (fixture == QLatin1String("text")) {
        writeFile(zip, "plain text");
    } else {
        QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                         {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}};
        // Every fixture but bare carries a key. short gets abc, so the mismatch report shows a key
        // below 20 characters.
        if (fixture != QLatin1String("bare"))
            info.insert(QStringLiteral("SUPublicEDKey"),
                        fixture == QLatin1String("short") ? QStringLiteral("abc") : key);
        if (fixture == QLatin1String("good, signed feed"))
            info.insert(QStringLiteral("SURequireSignedFeed"), true);
        if (fixture == QLatin1String("good, no signed feed"))
            info.insert(QStringLiteral("SURequireSignedFeed"), QStringLiteral("NO"));
        const QString app = makeAppBundle(staging, QStringLiteral("My App.app"), info);
        // Only the good rows get a real framework; short gets just the framework's unreadable
        // Info.plist written below.
        if (fixture.startsWith(QLatin1String("good")))
            addSparkleFramework(app, QStringLiteral("2.6.4"));
        if (fixture == QLatin1String("short")) // a framework whose Info.plist is unreadable
            writeFile(app + QStringLiteral("/Contents/Frameworks/Sparkle.framework/Resources/Info.plist"),
                      "garbage");
        zipItem(staging, QStringLiteral("My App.app"), zip);
    }
    QCOMPARE(check(zip, modelKey), report);
}

void TestSetupCheck::windowsInstallerNeedsNoUnpacking()
{
    // An .exe is not unpacked: this file is plain text yet passes, and check() returns at once
    // with no progress part. The upper-case name shows the extension is matched without regard to
    // case, and 2.4.1 in the name satisfies the version check.
    const QString ok =
        QStringLiteral("[OK] Windows installer selected. It is signed exactly as it is (no ZIP) — "
                       "upload this same .exe file.");
    const QString exe = writeFile(m_dir + QStringLiteral("/SETUP-2.4.1.EXE"), "not even a zip");
    QCOMPARE(check(exe, key), ok);
    // A name without a version: the publisher is told to enter one.
    const QString bare = writeFile(m_dir + QStringLiteral("/SETUP.EXE"), "not even a zip");
    QCOMPARE(check(bare, key),
             ok + QStringLiteral("\n[WARN] The installer's name carries no version: enter the "
                                 "Bundle Version before generating (clients compare updates by "
                                 "it)."));
}

void TestSetupCheck::firstAppInListingOrderIsChecked()
{
    // Two apps sit at the top of one ZIP. The one reported must be the first that unpacking gives
    // in unsorted folder order, so the test asks unzip and QDir for that order instead of assuming
    // it.
    const QString staging = m_dir + QStringLiteral("/staging");
    makeAppBundle(staging + QStringLiteral("/top"), QStringLiteral("Zed.app"),
                  {{QStringLiteral("CFBundleName"), QStringLiteral("Zed")}});
    makeAppBundle(staging + QStringLiteral("/top"), QStringLiteral("Alpha.app"),
                  {{QStringLiteral("CFBundleName"), QStringLiteral("Alpha")}});
    const QString zip = m_dir + QStringLiteral("/two.zip");
    zipItem(staging + QStringLiteral("/top"), QStringLiteral("."), zip);
    // The order unzip creates them in is the order the folder lists them in.
    const QString out = m_dir + QStringLiteral("/probe");
    runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), out});
    const QString first = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted).first();
    const QString report = check(zip, key);
    // chopped(4) drops .app, leaving the folder's stem, which equals its CFBundleName here.
    QVERIFY2(report.contains(QStringLiteral("[OK] Valid app bundle found: ") + first.chopped(4)),
             qPrintable(report));
}

void TestSetupCheck::listingOrderIsNotTheArchiveOrder()
{
    // The archive holds the apps in the reverse of the order their folder lists them in; which
    // one comes first is still the order of the folder unpacked from it.
    const QString staging = m_dir + QStringLiteral("/staging");
    for (const char *name : {"Ada", "Bix", "Cor", "Dun", "Eve", "Fox"})
        makeAppBundle(staging, QLatin1String(name) + QStringLiteral(".app"),
                      {{QStringLiteral("CFBundleName"), QLatin1String(name)}});
    // The staging folder's unsorted listing is reversed and handed to zip in that order, so the
    // archive's first entry is the folder's last.
    QStringList reversed = QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::reverse(reversed.begin(), reversed.end());
    const QString zip = m_dir + QStringLiteral("/six.zip");
    QProcess zipper;
    zipper.setWorkingDirectory(staging);
    zipper.start(QStringLiteral("/usr/bin/zip"),
                 QStringList{QStringLiteral("-q"), QStringLiteral("-r"), zip} + reversed);
    QVERIFY(zipper.waitForFinished(-1) && zipper.exitCode() == 0);
    // unzip -Z1 prints one stored path per line; the part before the first slash of the first line
    // is the top folder stored first in the archive.
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), zip})
                 .outText()
                 .section(QLatin1Char('/'), 0, 0),
             reversed.first());
    const QString out = m_dir + QStringLiteral("/probe");
    runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), out});
    const QString first = QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted).first();
    // Guards the test itself: if the unpacked folder listed the archive's first app first, the two
    // orders would agree and the check could not be told apart from one that follows archive
    // order.
    QVERIFY(first != reversed.first());
    const QString report = check(zip, key);
    // The trailing newline makes the match end right after the name.
    QVERIFY2(report.contains(QStringLiteral("[OK] Valid app bundle found: ") + first.chopped(4) +
                             QLatin1Char('\n')),
             qPrintable(report));
}

void TestSetupCheck::diskImagesAreCheckedLikeZips_data()
{
    // The same expectations as the matching ZIP rows. In the empty row the image holds no app,
    // only the Applications link.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("report");
    const QString progress = QStringLiteral("[INFO] Validating signing setup...\n---\n");
    QTest::newRow("app with its framework")
        << "good"
        << progress +
               "[OK] Valid app bundle found: My App\n[OK] SUPublicEDKey matches generated key\n"
               "[OK] Sparkle framework v2.6.4 found" +
               help;
    QTest::newRow("app without a framework")
        << "bare"
        << progress +
               "[OK] Valid app bundle found: My App\n[FAIL] Sparkle framework not found in app bundle"
               "\n\n[ISSUES] Issues Found:\n[FAIL] No SUPublicEDKey found in app's Info.plist"
               "\n\n[TIP] Recommendations:\n• Add SUPublicEDKey to your app's Info.plist\n• Key value: " +
               key + help;
    // When nothing on the image is an app, the extraction error names the image file.
    QTest::newRow("no app on the image")
        << "empty"
        << progress +
               "[INFO] Validating signing setup..."
               "\n\n[ISSUES] Issues Found:\n[FAIL] Failed to extract app bundle: Update.dmg: no app bundle "
               "at "
               "the top of the disk image\n\n[TIP] Recommendations:\n• Ensure Sparkle framework is properly "
               "embedded in your app" +
               help;
}

// Builds a compressed image: the staging folder is read into items, written as a raw read-write
// image with the volume name My App, then converted to UDZO as Update.dmg for the check.
void TestSetupCheck::diskImagesAreCheckedLikeZips()
{
    QFETCH(QString, fixture);
    QFETCH(QString, report);
    const QString staging = m_dir + QStringLiteral("/staging");
    // Made here so that the empty row, which creates no app, still has a folder to link into and
    // to read.
    QDir().mkpath(staging);
    if (fixture != QLatin1String("empty")) {
        QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                         {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}};
        if (fixture == QLatin1String("good"))
            info.insert(QStringLiteral("SUPublicEDKey"), key);
        const QString app = makeAppBundle(staging, QStringLiteral("My App.app"), info);
        if (fixture == QLatin1String("good"))
            addSparkleFramework(app, QStringLiteral("2.6.4")); // reached through its links
    }
    // Every image gets this link beside any app, so the check must pass over it; in the empty row
    // it is the only item at the top.
    QVERIFY(QFile::link(QStringLiteral("/Applications"), staging + QStringLiteral("/Applications")));
    auto items = diskimage::readFolderItems(staging);
    QVERIFY2(items.ok(), qPrintable(items.errorDescription()));
    const QString raw = m_dir + QStringLiteral("/raw.dmg");
    const QString dmg = m_dir + QStringLiteral("/Update.dmg");
    QVERIFY(diskimage::writeUdrwImage(
        raw, {QStringLiteral("My App"), QDateTime::currentDateTimeUtc(), {}, items.value()}, {}));
    QVERIFY(diskimage::convertImage(raw, dmg, diskimage::UdifFormat::UDZO));
    QCOMPARE(check(dmg, key), report);
}

TW_TEST_GUILESS_MAIN(TestSetupCheck)
#include "tst_SetupCheck.moc"
