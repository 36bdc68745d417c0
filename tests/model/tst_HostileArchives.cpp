// Crafted update archives against extraction and the setup check: the archive is read, never
// unpacked, and nothing outside it (or outside the app inside it) finds its way into the form or
// the report.
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {

const QString invalidBundle =
    QStringLiteral("Invalid app bundle or missing Info.plist. Ensure your ZIP contains a valid .app bundle.");
const QString extractFailed = QStringLiteral("[FAIL] Failed to extract app bundle: ");
const QString key = QString::fromLatin1(QByteArray(32, '\x07').toBase64());

QVariantMap named(const QString &name)
{
    return {{QStringLiteral("CFBundleName"), name},
            {QStringLiteral("CFBundleVersion"), QStringLiteral("1")},
            {QStringLiteral("SUPublicEDKey"), key}};
}

void link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    QVERIFY2(QFile::link(target, at), qPrintable(at));
}

void replaceWithLink(const QString &target, const QString &at)
{
    QVERIFY(QFile::remove(at) || QDir(at).removeRecursively());
    link(target, at);
}

} // namespace

class TestHostileArchives : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void archiveIsReadNotUnpacked();
    void refusals_data();
    void refusals();
    void archiveNameIsNeverAPattern();

private:
    // Drops `zip` and waits for the intake and its setup check; then runs the setup check alone
    // (an intake that fails stops before it). Returns the error message and the check's report.
    std::pair<QString, QString> dropAndCheck(const QString &zip);

    std::unique_ptr<ModelFixture> m_fixture;
    QString m_dir;
};

void TestHostileArchives::init()
{
    m_fixture = std::make_unique<ModelFixture>();
    m_fixture->makeWithoutSparkleTools();
    m_fixture->model->keys().setEddsaPublicKey(key);
    m_dir = QDir::tempPath() + QStringLiteral("/hostile-") + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(QDir().mkpath(m_dir));
}

void TestHostileArchives::cleanup()
{
    m_fixture.reset();
    SystemTools::clearOverrides();
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

std::pair<QString, QString> TestHostileArchives::dropAndCheck(const QString &zip)
{
    Model &m = *m_fixture->model;
    if (!finishes(m.handleDroppedURL(zip)))
        return {QStringLiteral("(intake timed out)"), QString()};
    const QString error = m.status().errorMessage().value_or(QString());
    if (!finishes(m.validateSigningSetup(zip)))
        return {error, QStringLiteral("(setup check timed out)")};
    return {error, m.verification().verificationResult().value_or(QString())};
}

void TestHostileArchives::archiveIsReadNotUnpacked()
{
    // An unzip that leaves a mark and fails: neither step may need it.
    const QString mark = m_dir + QStringLiteral("/unzip-ran");
    SystemTools::setOverride(QStringLiteral("/usr/bin/unzip"),
                             writeFakeTool(m_dir + QStringLiteral("/fake"), QStringLiteral("unzip"),
                                           QStringLiteral("touch '") + mark + QStringLiteral("'; exit 9")));
    const QString staging = m_dir + QStringLiteral("/staging");
    const QString app = makeAppBundle(staging, QStringLiteral("Plain.app"), named(QStringLiteral("Plain")));
    addSparkleFramework(app, QStringLiteral("2.6.4"));
    const QString zip = m_dir + QStringLiteral("/Plain.zip");
    zipItem(staging, QStringLiteral("Plain.app"), zip);

    const auto [error, report] = dropAndCheck(zip);
    QCOMPARE(error, QString());
    QCOMPARE(m_fixture->model->form().appName(), QStringLiteral("Plain"));
    // The framework's Info.plist is reached through its Resources and Current links.
    QVERIFY2(
        report.startsWith(QStringLiteral("[OK] Valid app bundle found: Plain\n[OK] SUPublicEDKey matches "
                                         "generated key\n[OK] Sparkle framework v2.6.4 found\n\n[HELP]")),
        qPrintable(report));
    QVERIFY(!QFileInfo::exists(mark));
}

void TestHostileArchives::refusals_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("error");   // the intake's error message, "" for none
    QTest::addColumn<QString>("finding"); // a line the setup check's report must hold

    // Links that would feed another file's values into the form and the report.
    QTest::newRow("Info.plist links to a file outside the archive")
        << "plist-absolute" << invalidBundle << extractFailed + invalidBundle;
    QTest::newRow("Info.plist climbs out of the archive")
        << "plist-climbs" << invalidBundle << extractFailed + invalidBundle;
    QTest::newRow("the app is a link to a bundle outside")
        << "app-absolute" << invalidBundle << extractFailed + invalidBundle;
    QTest::newRow("Info.plist links outside the app, inside the archive")
        << "plist-sibling" << invalidBundle << extractFailed + invalidBundle;
    QTest::newRow("the framework is a link to one outside")
        << "framework-absolute" << QString() << "[FAIL] Sparkle framework not found in app bundle";
    QTest::newRow("the framework's Info.plist links outside")
        << "framework-plist-absolute" << QString() << "[OK] Sparkle framework found\n";

    // A few kilobytes declaring tens of megabytes are refused before anything is inflated.
    const QString bomb =
        "Bomb.app/Contents/Info.plist in the archive declares 20971520 bytes unpacked; a property list may "
        "have 8 MB at most, so it was not read.";
    QTest::newRow("Info.plist is a ZIP bomb") << "bomb" << bomb << extractFailed + bomb;

    const QString encrypted =
        "The archive is encrypted (password-protected). An update must be a ZIP archive "
        "that can be unpacked without a password.";
    QTest::newRow("encrypted archive") << "encrypted" << encrypted << extractFailed + encrypted;

    // Not hostile, but not readable here either: said so rather than called damaged.
    const QString bzip2 =
        "Mine.app/Contents/Info.plist in the archive is packed with compression method 12, which "
        "cannot be read here. Pack the update with deflate, as ditto and zip do.";
    QTest::newRow("bzip2-packed archive") << "bzip2" << bzip2 << extractFailed + bzip2;

    // Every entry is checked, not only the ones read: an archive clients cannot unpack is refused.
    const QString invalidFile = QStringLiteral("Invalid file format. Please select a ZIP or DMG file.");
    QTest::newRow("damaged executable") << "damaged" << invalidFile << extractFailed + invalidFile;
    // The damage fails the bundle check only: the framework in the listing is still reported.
    QTest::newRow("damaged executable, framework line kept")
        << "damaged" << invalidFile << "[OK] Sparkle framework v2.6.4 found";
    const QString bzip2Executable =
        "Mine.app/Contents/MacOS/Mine in the archive is packed with compression method 12, which "
        "cannot be read here. Pack the update with deflate, as ditto and zip do.";
    QTest::newRow("bzip2-packed executable")
        << "bzip2-executable" << bzip2Executable << extractFailed + bzip2Executable;
}

void TestHostileArchives::refusals()
{
    QFETCH(QString, fixture);
    QFETCH(QString, error);
    QFETCH(QString, finding);
    const QString staging = m_dir + QStringLiteral("/staging");
    const QString outside = m_dir + QStringLiteral("/outside");
    // What a followed link would bring in: a bundle and a framework that are not in the archive.
    const QString decoy =
        makeAppBundle(outside, QStringLiteral("Decoy.app"), named(QStringLiteral("Outside")));
    addSparkleFramework(decoy, QStringLiteral("9.9"));
    const QString decoyPlist = decoy + QStringLiteral("/Contents/Info.plist");
    const QString decoyFramework = decoy + QStringLiteral("/Contents/Frameworks/Sparkle.framework");

    QString item = QStringLiteral("Mine.app");
    const QString app = makeAppBundle(staging, item, named(QStringLiteral("Mine")));
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    addSparkleFramework(app, QStringLiteral("2.6.4"));
    QStringList zipOptions;
    if (fixture == QLatin1String("plist-absolute")) {
        replaceWithLink(decoyPlist, plist);
    } else if (fixture == QLatin1String("plist-climbs")) {
        // Climbs out of wherever the archive would be unpacked, into the temporary folder.
        const QString name =
            QStringLiteral("climbed-") + QFileInfo(m_dir).fileName() + QStringLiteral(".plist");
        QVERIFY(QFile::copy(decoyPlist, QDir::tempPath() + QLatin1Char('/') + name));
        replaceWithLink(QStringLiteral("../../../") + name, plist);
    } else if (fixture == QLatin1String("app-absolute")) {
        QVERIFY(QDir(app).removeRecursively());
        link(decoy, app);
    } else if (fixture == QLatin1String("plist-sibling")) {
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/Payload")));
        QVERIFY(QFile::copy(decoyPlist, staging + QStringLiteral("/Payload/Info.plist")));
        replaceWithLink(QStringLiteral("../../Payload/Info.plist"), plist);
        item = QStringLiteral(".");
    } else if (fixture == QLatin1String("framework-absolute")) {
        replaceWithLink(decoyFramework, app + QStringLiteral("/Contents/Frameworks/Sparkle.framework"));
    } else if (fixture == QLatin1String("framework-plist-absolute")) {
        replaceWithLink(decoyFramework + QStringLiteral("/Resources/Info.plist"),
                        app + QStringLiteral("/Contents/Frameworks/Sparkle.framework/Versions/A/Resources/"
                                             "Info.plist"));
    } else if (fixture == QLatin1String("bomb")) {
        item = QStringLiteral("Bomb.app");
        QVERIFY(QDir().rename(app, staging + QLatin1Char('/') + item));
        // A valid list followed by blanks: small once packed, 20 MB unpacked.
        QByteArray bytes = writePropertyList(named(QStringLiteral("Bomb")), PropertyListFormat::Xml).value();
        bytes.append(QByteArray(20 * 1024 * 1024 - bytes.size(), ' '));
        writeFile(staging + QStringLiteral("/Bomb.app/Contents/Info.plist"), bytes);
    } else if (fixture == QLatin1String("encrypted")) {
        zipOptions << QStringLiteral("-P") << QStringLiteral("secret");
    } else if (fixture == QLatin1String("bzip2")) {
        zipOptions << QStringLiteral("-Z") << QStringLiteral("bzip2");
        // Long enough to be worth compressing (zip stores what it cannot shrink).
        writeFile(plist, writePropertyList(named(QStringLiteral("Mine")), PropertyListFormat::Xml).value() +
                             QByteArray(4096, ' '));
    }
    const QString zip = m_dir + QStringLiteral("/Update.zip");
    QProcess zipper;
    zipper.setWorkingDirectory(staging);
    zipper.start(QStringLiteral("/usr/bin/zip"),
                 QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y")} + zipOptions +
                     QStringList{zip, item});
    QVERIFY(zipper.waitForFinished(-1) && zipper.exitCode() == 0);
    const QString executable = QStringLiteral("Mine.app/Contents/MacOS/Mine");
    if (fixture == QLatin1String("damaged"))
        damageZipEntryCrc(zip, executable);
    if (fixture == QLatin1String("bzip2-executable")) {
        // Only the executable is bzip2-packed; everything the checks read is deflated.
        writeFile(app + QStringLiteral("/Contents/MacOS/Mine"),
                  QByteArray("#!/bin/sh\n") + QByteArray(4096, ' '));
        zipper.start(QStringLiteral("/usr/bin/zip"),
                     {QStringLiteral("-q"), QStringLiteral("-Z"), QStringLiteral("bzip2"), zip, executable});
        QVERIFY(zipper.waitForFinished(-1) && zipper.exitCode() == 0);
    }
    QVERIFY2(QFileInfo(zip).size() < 1024 * 1024, "the crafted archive itself stays small");

    m_fixture->model->form().setAppName(QStringLiteral("before"));
    const auto [message, report] = dropAndCheck(zip);
    QCOMPARE(message, error);
    QCOMPARE(m_fixture->model->form().appName(),
             error.isEmpty() ? QStringLiteral("Mine") : QStringLiteral("before"));
    QVERIFY2(report.contains(finding), qPrintable(report));
    QVERIFY2(!report.contains(QStringLiteral("Outside")) && !report.contains(QStringLiteral("9.9")),
             qPrintable(report));
}

void TestHostileArchives::archiveNameIsNeverAPattern()
{
    // "br[1].zip" read as a pattern matches "br1.zip"; each name must mean its own file.
    const QString staging = m_dir + QStringLiteral("/staging");
    makeAppBundle(staging + QStringLiteral("/one"), QStringLiteral("Br.app"),
                  named(QStringLiteral("Plain One")));
    makeAppBundle(staging + QStringLiteral("/bracket"), QStringLiteral("Br.app"),
                  named(QStringLiteral("Bracket One")));
    zipItem(staging + QStringLiteral("/one"), QStringLiteral("Br.app"), m_dir + QStringLiteral("/br1.zip"));
    zipItem(staging + QStringLiteral("/bracket"), QStringLiteral("Br.app"),
            m_dir + QStringLiteral("/br[1].zip"));

    const auto [error, report] = dropAndCheck(m_dir + QStringLiteral("/br[1].zip"));
    QCOMPARE(error, QString());
    QCOMPARE(m_fixture->model->form().appName(), QStringLiteral("Bracket One"));
    QVERIFY2(report.startsWith(QStringLiteral("[OK] Valid app bundle found: Bracket One\n")),
             qPrintable(report));
}

TW_TEST_GUILESS_MAIN(TestHostileArchives)
#include "tst_HostileArchives.moc"
