// The program's central job with the real stand-ins, Debian's zip and unzip and a private
// keyring: from a dropped app bundle (or installer) to a signed appcast and release bundle,
// checked independently of our own code.
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>
#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {

// Result of scanning one appcast file: wellFormed starts false, so a file that cannot be opened
// reads as malformed and has no attributes.
struct Enclosure
{
    bool wellFormed = false;
    QXmlStreamAttributes attributes;
};

// Streams the whole file and keeps the attributes of the last enclosure element seen. The
// attributes are empty when there is none.
Enclosure readEnclosure(const QString &appcastPath)
{
    QFile file(appcastPath);
    Enclosure enclosure;
    if (!file.open(QIODevice::ReadOnly))
        return enclosure;
    QXmlStreamReader reader(&file);
    // Reading continues past the enclosure to the end so that hasError() reflects a parse error
    // anywhere in the document, not just before the enclosure.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("enclosure"))
            enclosure.attributes = reader.attributes();
    }
    enclosure.wellFormed = !reader.hasError();
    return enclosure;
}

} // namespace

// Qt runs initTestCase first, then the test slots in declaration order, then cleanupTestCase. Both
// tests share the one model built in initTestCase, so the second test starts from whatever state
// the first left behind.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void appBundleToSignedAppcast();
    void windowsInstallerToSignedAppcast();
    void cleanupTestCase();

private:
    void waitUntilSettled(Model &m);
    // Public key printed by generate_keys -p; the bundle's SUPublicEDKey, the model's key and
    // every signature check are compared against it.
    QString m_publicKey;
    // Owns the model for the whole run; cleanupTestCase resets it only after background work
    // stops.
    std::unique_ptr<ModelFixture> m_fixture;
};

void TestEndToEnd::initTestCase()
{
    // The first run creates the key pair in the keyring; the second, with -p, only prints the
    // public key of that pair.
    const ProgramRun created = runProgram(builtTool(QStringLiteral("generate_keys")), {});
    QCOMPARE(created.exitCode, 0);
    m_publicKey = QString::fromLatin1(
        runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")}).out.trimmed());
    QCOMPARE(m_publicKey.size(), 44);

    // Must be set before the model is made, so that the model finds the freshly built tools rather
    // than any others.
    ResourceFolder::setOverride(builtResourceFolder());
    m_fixture = std::make_unique<ModelFixture>();
    Model &m = m_fixture->make();
    QVERIFY(m.tools().sparkleToolsFound());
    // The model reads the key in the background, so this polls for up to 10 seconds until it
    // reports the same key.
    QTRY_COMPARE_WITH_TIMEOUT(m.keys().eddsaPublicKey(), m_publicKey, 10000);
    QVERIFY(m.keys().eddsaKeysConfigured());
}

void TestEndToEnd::waitUntilSettled(Model &m)
{
    // QVERIFY and QCOMPARE return only from this helper on failure; the calling test keeps
    // running, but the failure is still recorded.
    QVERIFY(waitUntilIntakeSettled(m));
    QCOMPARE(m.status().errorMessage(), std::nullopt);
}

void TestEndToEnd::appBundleToSignedAppcast()
{
    Model &m = *m_fixture->model;
    const QString releases = QDir::tempPath() + QStringLiteral("/Releases");
    // Written as a binary property list. SUPublicEDKey matches the generated key so that the
    // second verification line below reads OK.
    const QString app = makeAppBundle(releases, QStringLiteral("My App.app"),
                                      {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("My App")},
                                       {QStringLiteral("CFBundleName"), QStringLiteral("MyApp")},
                                       {QStringLiteral("CFBundleVersion"), QStringLiteral("42")},
                                       {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                                       {QStringLiteral("SUPublicEDKey"), m_publicKey}},
                                      PropertyListFormat::Binary);
    addSparkleFramework(app, QStringLiteral("2.6.4"));
    m.addURLPreset(QStringLiteral("My App"), QStringLiteral("https://dl.example.com/apps/"), QString());

    m.handleDroppedURL(app);
    waitUntilSettled(m);
    const QString zip = releases + QStringLiteral("/My App.zip");
    // The dropped bundle is replaced by a ZIP made beside it, and that ZIP becomes the file that
    // is signed.
    QCOMPARE(m.form().selectedFile(), std::optional<QString>(zip));
    QCOMPARE(m.form().updateURL(), QStringLiteral("https://dl.example.com/apps/My App.zip"));
    QCOMPARE(m.form().version(), QStringLiteral("42"));
    // The version comes from CFBundleVersion "42"; the title comes from CFBundleShortVersionString
    // "2.0".
    QCOMPARE(m.form().title(), QStringLiteral("Version 2.0"));
    const QStringList setup = m.verification().verificationResult()->split(QLatin1Char('\n'));
    // The fourth element is empty because a blank line follows the three check lines.
    QCOMPARE(setup.mid(0, 4),
             (QStringList{QStringLiteral("[OK] Valid app bundle found: My App"),
                          QStringLiteral("[OK] SUPublicEDKey matches generated key"),
                          QStringLiteral("[OK] Sparkle framework v2.6.4 found"), QString()}));

    m.generateAppcast();
    // Generation runs in the background; the test waits up to 20 seconds for it to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!m.status().isGeneratingAppcast(), 20000);
    // On failure, the error message becomes the test's failure text.
    QVERIFY2(m.status().successMessage(), qPrintable(m.status().errorMessage().value_or(QString())));

    // The archive unpacks to the bundle with its links.
    const QString unpacked = QDir::tempPath() + QStringLiteral("/unpacked");
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"),
                        {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked})
                 .exitCode,
             0);
    const QString framework = unpacked + QStringLiteral("/My App.app/Contents/Frameworks/Sparkle.framework");
    // Checks that the framework's symbolic links survive archiving as links rather than copies.
    QVERIFY(QFileInfo(framework + QStringLiteral("/Versions/Current")).isSymLink());
    QVERIFY(QFileInfo(framework + QStringLiteral("/Sparkle")).isSymLink());
    QVERIFY(QFileInfo(framework + QStringLiteral("/Resources/Info.plist")).isFile());

    // The appcast parses, and its enclosure describes and signs the ZIP.
    const QString appcastPath = releases + QStringLiteral("/appcast.xml");
    const Enclosure enclosure = readEnclosure(appcastPath);
    QVERIFY(enclosure.wellFormed);
    // The enclosure length must equal the archive's size in bytes.
    QCOMPARE(enclosure.attributes.value(QLatin1String("length")).toLongLong(), QFileInfo(zip).size());
    QCOMPARE(enclosure.attributes.value(QLatin1String("sparkle:version")).toString(), QStringLiteral("42"));
    // The signature is checked outside the program, over the exact ZIP bytes, with the public key.
    QVERIFY(opensslVerifies(zip, enclosure.attributes.value(QLatin1String("sparkle:edSignature")).toString(),
                            m_publicKey));

    // The feed itself is signed, as apps that require signed feeds read it; one changed byte of
    // its content breaks the signature.
    const QStringList verifyFeed{QStringLiteral("--verify"), QStringLiteral("--public-key"), m_publicKey};
    const ProgramRun feedCheck =
        runProgram(builtTool(QStringLiteral("sign_update")), verifyFeed + QStringList{appcastPath});
    QVERIFY2(feedCheck.exitCode == 0, qPrintable(feedCheck.outText() + feedCheck.errText()));
    QFile appcastFile(appcastPath);
    QVERIFY(appcastFile.open(QIODevice::ReadOnly));
    const QByteArray signedFeed = appcastFile.readAll();
    QByteArray changedFeed = signedFeed;
    // Changes only the title text inside the signed content.
    changedFeed.replace("Version 2.0", "Version 2.1");
    // Confirms the replacement really happened; otherwise the failing check below would prove
    // nothing.
    QVERIFY(changedFeed != signedFeed);
    const QString changedPath = QDir::tempPath() + QStringLiteral("/changed-appcast.xml");
    {
        QFile changed(changedPath);
        QVERIFY(changed.open(QIODevice::WriteOnly));
        changed.write(changedFeed);
    }
    QVERIFY(runProgram(builtTool(QStringLiteral("sign_update")), verifyFeed + QStringList{changedPath})
                .exitCode != 0);

    // The release bundle holds exactly the two files.
    const QString bundle = releases + QStringLiteral("/My_App_42_Release.zip");
    // unzip -p writes the member's content to stdout, which must match the signed feed byte for
    // byte. The bundle name turns the space into an underscore and adds the version:
    // My_App_42_Release.zip.
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"),
                        {QStringLiteral("-p"), bundle, QStringLiteral("appcast.xml")})
                 .out,
             signedFeed);
    // -Z1 lists one member name per line, so this checks both the exact count and the order.
    QCOMPARE(runProgram(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), bundle})
                 .outText()
                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("appcast.xml"), QStringLiteral("My App.zip")}));

    // The report, line by line.
    QFile zipFile(zip);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    // Hex SHA-256 of the archive, as the report shows it.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(zipFile.readAll(), QCryptographicHash::Sha256).toHex());
    QCOMPARE(
        m.status().successMessage()->split(QLatin1Char('\n')),
        (QStringList{
            QStringLiteral("Appcast generated at: ") + appcastPath,
            QStringLiteral("Upload this file to your server: ") + zip,
            QStringLiteral("Signed file SHA-256: ") + sha + QStringLiteral(" (") +
                QString::number(QFileInfo(zip).size()) + QStringLiteral(" bytes)"),
            QStringLiteral("Convenience bundle (appcast + archive; NOT the signed file, don't upload it as "
                           "the update): ") +
                bundle}));
}

void TestEndToEnd::windowsInstallerToSignedAppcast()
{
    Model &m = *m_fixture->model;
    // A 4096-byte file of 'M' bytes is enough, since an installer is signed as it is without being
    // inspected.
    const QString exe =
        writeFile(QDir::tempPath() + QStringLiteral("/Windows/Tool-2.0-Win.exe"), QByteArray(4096, 'M'));
    // Clears the verification text left by the first test, so the comparison below reflects only
    // this drop.
    m.verification().setVerificationResult(std::nullopt);
    m.handleDroppedURL(exe);
    waitUntilSettled(m);
    QVERIFY(m.form().isWindowsApp());
    QCOMPARE(m.form().selectedFile(), std::optional<QString>(exe)); // signed as it is, no ZIP
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[OK] Windows installer selected. It is signed exactly as "
                                                   "it is (no ZIP) — upload this same .exe file.")));
    // No preset applies to this file, so the URL is set by hand.
    m.form().setUpdateURL(QStringLiteral("https://dl.example.com/win/Tool-2.0-Win.exe"));

    m.generateAppcast();
    QTRY_VERIFY_WITH_TIMEOUT(!m.status().isGeneratingAppcast(), 20000);
    QVERIFY2(m.status().successMessage(), qPrintable(m.status().errorMessage().value_or(QString())));
    // The appcast is written beside the installer under its own name.
    const QString appcastPath = QDir::tempPath() + QStringLiteral("/Windows/appcast-windows.xml");
    QFile appcast(appcastPath);
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    // The line checks depend on exact indentation and attribute order.
    const QStringList lines = QString::fromUtf8(appcast.readAll()).split(QLatin1Char('\n'));
    // indexOf returns -1 when the line is missing, and the check > 0 also rules out a first line
    // with nothing before it.
    const qsizetype url =
        lines.indexOf(QStringLiteral("                url=\"https://dl.example.com/win/Tool-2.0-Win.exe\""));
    QVERIFY(url > 0);
    // The attribute lines after url are indented by 24 spaces; the line six below closes the
    // enclosure element.
    QCOMPARE(lines.at(url + 1), QString(24, QLatin1Char(' ')) + QStringLiteral("sparkle:os=\"windows\""));
    QCOMPARE(lines.at(url + 6), QStringLiteral("                type=\"application/octet-stream\" />"));
    const Enclosure enclosure = readEnclosure(appcastPath);
    QVERIFY(enclosure.wellFormed);
    QVERIFY(opensslVerifies(exe, enclosure.attributes.value(QLatin1String("sparkle:edSignature")).toString(),
                            m_publicKey));
}

void TestEndToEnd::cleanupTestCase()
{
    // Waits until no processing or verification is running, so the model is never destroyed under
    // an active worker.
    QTRY_VERIFY(!m_fixture->model->status().isProcessing() &&
                !m_fixture->model->verification().isVerifying());
    m_fixture.reset();
    // Once the workers are done, no scratch folders may remain.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

TW_TEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
