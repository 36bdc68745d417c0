#include "core/PropertyList.h"
#include "platform/SecretStore.h"
#include "signing/FeedSignature.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace tw;
using namespace tw::test;

namespace {

// Each tool path comes from builtTool; initTestCase checks only that sign_update is executable.
QString signUpdate()
{
    return builtTool(QStringLiteral("sign_update"));
}
QString generateKeys()
{
    return builtTool(QStringLiteral("generate_keys"));
}
QString generateAppcast()
{
    return builtTool(QStringLiteral("generate_appcast"));
}

// Key files are written owner-only, as publishers keep them (others get a warning).
QString writeKey(const QString &path, const QByteArray &bytes)
{
    writeFile(path, bytes);
    // Permissions are set after writing, which drops the group and other bits.
    // keyFileLimitsAndPermissions shows that a readable key file draws a warning on stderr, and
    // that would break the exact stderr comparisons elsewhere.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// Standard padded base64 as text. A 32-byte key becomes 44 characters, and a 64-byte signature
// becomes 88.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The legacy 96-byte form of a seed: clamped SHA-512 of the seed (scalar, prefix), then the public key.
QString legacyKeyFor(const QByteArray &seed, const QByteArray &publicKey)
{
    // The SHA-512 digest has 64 bytes. The first 32 are clamped as the scalar, and the rest stay
    // as the prefix.
    QByteArray expanded = QCryptographicHash::hash(seed, QCryptographicHash::Sha512);
    // Clears the low three bits. For example, 0xFF becomes 0xF8.
    expanded[0] = char(quint8(expanded[0]) & 248);
    // Clears the top bit and sets bit 6. For example, 0xFF becomes 0x7F and 0x00 becomes 0x40.
    expanded[31] = char((quint8(expanded[31]) & 127) | 64);
    // 64 expanded bytes plus the 32-byte public key give the 96-byte legacy form.
    return b64(expanded + publicKey);
}

QString signatureFrom(const QString &output)
{
    // Compiled once for all calls. captured(1) is empty when nothing matches, so a failed signing
    // shows up as an empty signature in the comparisons.
    static const QRegularExpression pattern(QStringLiteral("sparkle:edSignature=\"([^\"]+)\""));
    return pattern.match(output).captured(1);
}

} // namespace

// Slots share m_files and the keyring's default account, so each slot sees what earlier slots left
// there.
class TestSparkleStandIns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rfc8032Vectors_data();
    void rfc8032Vectors();
    void legacyKeySignsLikeItsSeed();
    void keyFileErrors_data();
    void keyFileErrors();
    void signUpdateUsageAndFileErrors_data();
    void signUpdateUsageAndFileErrors();
    void keyFileLimitsAndPermissions();
    void keyringLifecycle();
    void concurrentKeyCreationMakesOneKey();
    void verifyWithThePublicKeyAlone();
    void releaseNotesAreSignedWithTheirWarning();
    void keyringSignatureVerifiesWithOpenssl();
    void verifyMode();
    void aLinkedAppcastIsSignedWhereItLies();
    void generateAppcastWritesAWellFormedSignedFeed();
    void generateAppcastFailuresWriteNothing();
    void unreachableKeyringIsReportedAndKeyFilesStillWork();
    void damagedStoredKeyIsReported();
    void helpAndExitCodes();
    void noSecretLeavesTheKeyStore();

private:
    // Folder under the temporary path that holds every key, update and feed file the slots write.
    // It is created once in initTestCase and reused by all slots.
    QString m_files;
    QStringList m_outputs; // everything the tools printed, for the leak check
    // Records stdout and stderr before returning, so no caller can skip the leak check. Code that
    // starts a QProcess directly must append its output to m_outputs itself.
    ProgramRun run(const QString &tool, const QStringList &args, const QByteArray &input = {},
                   const QMap<QString, QString> &env = {})
    {
        ProgramRun r = runProgram(tool, args, input, env);
        m_outputs << r.outText() << r.errText();
        return r;
    }
};

void TestSparkleStandIns::initTestCase()
{
    // Only sign_update is checked here. A missing tool makes the assertion print its path.
    m_files = QDir::tempPath() + QStringLiteral("/files");
    QDir().mkpath(m_files);
    QVERIFY2(QFileInfo(signUpdate()).isExecutable(), qPrintable(signUpdate()));
}

void TestSparkleStandIns::rfc8032Vectors_data()
{
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("signature");
    // RFC 8032, section 7.1, tests 1 to 3 (hex).
    QTest::newRow("test 1, empty message")
        << QByteArray("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
        << QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a") << QByteArray()
        << QByteArray("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                      "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    QTest::newRow("test 2, one byte")
        << QByteArray("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
        << QByteArray("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c") << QByteArray("72")
        << QByteArray("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    QTest::newRow("test 3, two bytes")
        << QByteArray("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
        << QByteArray("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
        << QByteArray("af82")
        << QByteArray("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                      "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
}

// Each row's seed is written as base64 with a trailing newline, which also shows that the newline
// is accepted in a key file.
void TestSparkleStandIns::rfc8032Vectors()
{
    QFETCH(QByteArray, seed);
    QFETCH(QByteArray, publicKey);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, signature);
    const QString keyFile =
        writeKey(m_files + QStringLiteral("/vector.key"), b64(QByteArray::fromHex(seed)).toLatin1() + "\n");
    const QString file = writeFile(m_files + QStringLiteral("/vector.bin"), QByteArray::fromHex(message));

    // Without -p the output is the full attribute line.
    const ProgramRun signed_ = run(signUpdate(), {QStringLiteral("--ed-key-file"), keyFile, file});
    QCOMPARE(signed_.exitCode, 0);
    const QString expected = b64(QByteArray::fromHex(signature));
    // length counts message bytes, but the column holds hex, hence the division by two. For
    // example, "af82" has 4 characters and gives length 2, and the empty row gives 0.
    QCOMPARE(signed_.outText(), QStringLiteral("sparkle:edSignature=\"") + expected +
                                    QStringLiteral("\" length=\"") + QString::number(message.size() / 2) +
                                    QStringLiteral("\"\n"));
    // A 64-byte signature is 22 base64 groups of 4 characters, which is 88.
    QCOMPARE(expected.size(), 88);
    if (!message.isEmpty()) // openssl 3.0's pkeyutl cannot read an empty message
        QVERIFY(
            opensslVerifies(file, b64(QByteArray::fromHex(signature)), b64(QByteArray::fromHex(publicKey))));

    // The legacy form of the same key gives the same signature.
    const QString legacyFile =
        writeKey(m_files + QStringLiteral("/vector-legacy.key"),
                 legacyKeyFor(QByteArray::fromHex(seed), QByteArray::fromHex(publicKey)).toLatin1());
    // This key file has no trailing newline. With -p only the signature and a newline are printed,
    // and the line must equal the seed's signature.
    const ProgramRun legacy =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), legacyFile, file});
    QCOMPARE(legacy.exitCode, 0);
    QCOMPARE(legacy.outText(), expected + QLatin1Char('\n'));
}

// The seed and public key repeat the second RFC row, so the legacy key built from them is
// consistent.
void TestSparkleStandIns::legacyKeySignsLikeItsSeed()
{
    // A larger message exercises the streaming hash of the legacy path.
    QByteArray message(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // Fills 3 MiB plus 17 bytes, beyond an even block size, with a varying pattern. i*31 + (i>>9)
    // is truncated to a byte. At i=512 that is 15872 + 1 = 15873, which stores 1.
    for (qsizetype i = 0; i < message.size(); ++i)
        message[i] = char(i * 31 + (i >> 9));
    const QString file = writeFile(m_files + QStringLiteral("/big.bin"), message);
    const QByteArray seed =
        QByteArray::fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const QByteArray publicKey =
        QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const QString seedFile = writeKey(m_files + QStringLiteral("/seed.key"), b64(seed).toLatin1());
    const QString legacyFile =
        writeKey(m_files + QStringLiteral("/legacy.key"), legacyKeyFor(seed, publicKey).toLatin1());

    const QString fromSeed =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), seedFile, file}).outText();
    const QString fromLegacy =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), legacyFile, file}).outText();
    // The whole -p output is compared, newline included.
    QCOMPARE(fromLegacy, fromSeed);
    // trimmed drops the newline that -p prints after the signature.
    QVERIFY(opensslVerifies(file, fromSeed.trimmed(), b64(publicKey)));
}

void TestSparkleStandIns::keyFileErrors_data()
{
    QTest::addColumn<QByteArray>("keyText");
    QTest::addColumn<QString>("message");
    const QByteArray seed =
        QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    QTest::newRow("bad base64") << QByteArray("not*base64!") << "The key is not valid base64.";
    // A lone newline is rejected as invalid base64, not as a zero-length key.
    QTest::newRow("empty") << QByteArray("\n") << "The key is not valid base64.";
    // 64 bytes is neither accepted length, so the size message names the count it found.
    QTest::newRow("64 bytes") << QByteArray(64, 'k').toBase64()
                              << "The key has 64 bytes; expected a 32-byte seed or a 96-byte legacy key.";
    QTest::newRow("31 bytes") << seed.left(31).toBase64()
                              << "The key has 31 bytes; expected a 32-byte seed or a 96-byte legacy key.";
    // The legacy layout is built with a public half of 32 bytes of 0x01 that does not belong to
    // the seed. It passes the length check and reaches the consistency check.
    QByteArray mismatched = QByteArray::fromBase64(legacyKeyFor(seed, QByteArray(32, '\x01')).toLatin1());
    QTest::newRow("legacy key with a foreign public half")
        << mismatched.toBase64() << "The legacy key's public half does not match its private half.";
}

void TestSparkleStandIns::keyFileErrors()
{
    QFETCH(QByteArray, keyText);
    QFETCH(QString, message);
    const QString keyFile = writeKey(m_files + QStringLiteral("/bad.key"), keyText);
    const QString file = writeFile(m_files + QStringLiteral("/update.zip"), "payload");
    // Each row fails with exit 1 and prints nothing on stdout. It prints one stderr line naming
    // the key path.
    const ProgramRun r = run(signUpdate(), {QStringLiteral("-f"), keyFile, file});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.outText(), QString());
    QCOMPARE(r.errText(), QStringLiteral("ERROR: Bad key in ") + keyFile + QStringLiteral(": ") + message +
                              QLatin1Char('\n'));
}

void TestSparkleStandIns::signUpdateUsageAndFileErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorStart");
    // The path only is built here. The test function writes the file before each row runs.
    const QString key = m_files + QStringLiteral("/good.key");
    // Usage mistakes exit with 64. Problems with files or keys exit with 1, as in the last three
    // rows.
    QTest::newRow("no file") << QStringList{QStringLiteral("-f"), key} << 64
                             << "ERROR: No update file given.";
    QTest::newRow("two files") << QStringList{QStringLiteral("-f"), key, QStringLiteral("a"),
                                              QStringLiteral("b")}
                               << 64 << "ERROR: Unexpected argument b.";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), QStringLiteral("a")} << 64
                                    << "ERROR: Unknown option --frobnicate.";
    QTest::newRow("key file option without value")
        << QStringList{QStringLiteral("a"), QStringLiteral("--ed-key-file")} << 64
        << "ERROR: --ed-key-file needs a file name.";
    QTest::newRow("verify without signature") << QStringList{QStringLiteral("--verify"), QStringLiteral("a")}
                                              << 64 << "ERROR: --verify needs a file and a signature.";
    // The tail of the message is the system's error text for a missing file.
    QTest::newRow("missing file") << QStringList{QStringLiteral("-f"), key,
                                                 m_files + QStringLiteral("/missing.zip")}
                                  << 1
                                  << QStringLiteral("ERROR: Cannot read ") + m_files +
                                         QStringLiteral("/missing.zip: No such file or directory");
    QTest::newRow("a folder") << QStringList{QStringLiteral("-f"), key, m_files} << 1
                              << QStringLiteral("ERROR: Cannot read ") + m_files +
                                     QStringLiteral(": It is a folder, not a file.");
    QTest::newRow("missing key file")
        << QStringList{QStringLiteral("-f"), m_files + QStringLiteral("/nokey"),
                       m_files + QStringLiteral("/update.zip")}
        << 1 << QStringLiteral("ERROR: Could not read the key file ") + m_files + QStringLiteral("/nokey");
}

void TestSparkleStandIns::signUpdateUsageAndFileErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errorStart);
    // Both files are rewritten for every row. In the "missing key file" row, the update file
    // therefore exists and only the key is absent.
    writeKey(m_files + QStringLiteral("/good.key"), QByteArray(32, 's').toBase64());
    writeFile(m_files + QStringLiteral("/update.zip"), "payload");
    const ProgramRun r = run(signUpdate(), arguments);
    QCOMPARE(r.exitCode, exitCode);
    // Only the beginning is compared, so the text after the error line is not checked.
    QVERIFY2(r.errText().startsWith(errorStart), qPrintable(r.errText()));
    QCOMPARE(r.outText(), QString());
}

void TestSparkleStandIns::keyFileLimitsAndPermissions()
{
    const QString file = writeFile(m_files + QStringLiteral("/limits.zip"), "payload");
    // An endless or huge "key" is refused after a few kilobytes, from a file and from standard input.
    ProgramRun r = run(signUpdate(), {QStringLiteral("-f"), QStringLiteral("/dev/zero"), file});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: Could not read the key file /dev/zero: It is larger than 4096 "
                            "bytes, too large for a key.\n"));
    // 10000 bytes on standard input also exceeds the 4096-byte cap.
    r = run(signUpdate(), {QStringLiteral("-f"), QStringLiteral("-"), file}, QByteArray(10000, 'A'));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: Could not read the key from standard input: It is larger than "
                            "4096 bytes, too large for a key.\n"));

    // A key file others can read still works, with a warning; an owner-only one is silent.
    const QByteArray seed = QByteArray(32, 'w').toBase64();
    const QString open = writeFile(m_files + QStringLiteral("/readable.key"), seed);
    // Adds group and other read bits on top of owner read and write.
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    r = run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), open, file});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QStringLiteral("WARNING: The key file ") + open +
                              QStringLiteral(" can be read by other users; restrict it with: chmod 600 ") +
                              open + QLatin1Char('\n'));
    const ProgramRun quiet =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"),
                           writeKey(m_files + QStringLiteral("/private.key"), seed), file});
    QCOMPARE(quiet.errText(), QString());
    // Same stdout for both files: the warning changes only stderr, not the signature.
    QCOMPARE(quiet.outText(), r.outText());
}

// Relies on no earlier slot having stored a key under the default account "ed25519"; otherwise the
// first checks fail.
void TestSparkleStandIns::keyringLifecycle()
{
    // Nothing yet: -p and -x refuse.
    ProgramRun r = run(generateKeys(), {QStringLiteral("-p")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("ERROR: There is no key in the keyring for account \"ed25519\". "
                                         "Run generate_keys without options to create one.\n"));
    QCOMPARE(r.outText(), QString());
    // The test process reads the same keyring the tools use. An absent item reads as nullopt, not
    // as an error.
    QCOMPARE(SecretStore::read(QStringLiteral("ed25519")).value(), std::nullopt);

    // First run creates the key; the output ends with the two Info.plist lines.
    r = run(generateKeys(), {});
    QCOMPARE(r.exitCode, 0);
    // 43 base64 characters plus "=" encode a 32-byte public key. The $ after the final newline
    // makes these two lines the very end of the output.
    static const QRegularExpression tail(
        QStringLiteral("\n    <key>SUPublicEDKey</key>\n    <string>([A-Za-z0-9+/]{43}=)</string>\n$"));
    const QRegularExpressionMatch created = tail.match(r.outText());
    QVERIFY2(created.hasMatch(), qPrintable(r.outText()));
    const QString publicKey = created.captured(1);
    QVERIFY(r.outText().startsWith(QStringLiteral("Created a new signing key")));

    // Second run finds the same key.
    r = run(generateKeys(), {});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.outText().startsWith(QStringLiteral("A signing key already exists")));
    QCOMPARE(tail.match(r.outText()).captured(1), publicKey);
    // -p prints only the public key and a newline.
    QCOMPARE(run(generateKeys(), {QStringLiteral("-p")}).outText(), publicKey + QLatin1Char('\n'));

    // Export: a new file, owner-only, no line feed; an existing file is refused.
    const QString exported = m_files + QStringLiteral("/exported.key");
    // Removed first because export refuses an existing file, as the second -x below shows.
    QFile::remove(exported);
    r = run(generateKeys(), {QStringLiteral("-x"), exported});
    QCOMPARE(r.exitCode, 0);
    // Masks every group and other bit. An empty result means the file is owner-only.
    QCOMPARE(QFile(exported).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QFile exportedFile(exported);
    QVERIFY(exportedFile.open(QIODevice::ReadOnly));
    const QByteArray secret = exportedFile.readAll();
    // 44 characters is the base64 of a 32-byte seed.
    QCOMPARE(secret.size(), 44);
    QVERIFY(!secret.endsWith('\n'));
    r = run(generateKeys(), {QStringLiteral("-x"), exported});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("ERROR: ") + exported +
                              QStringLiteral(" already exists; choose a new file name.\n"));

    // Import into another account, then both sign alike.
    r = run(generateKeys(),
            {QStringLiteral("-f"), exported, QStringLiteral("--account"), QStringLiteral("ci")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(tail.match(r.outText()).captured(1), publicKey);
    const QString file = writeFile(m_files + QStringLiteral("/signed by two.zip"), "same bytes");
    // Ed25519 signing is deterministic, so equal output here means the same key signed under both
    // accounts and from the exported file.
    QCOMPARE(
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("--account"), QStringLiteral("ci"), file})
            .outText(),
        run(signUpdate(), {QStringLiteral("-p"), file}).outText());
    QCOMPARE(run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), exported, file}).outText(),
             run(signUpdate(), {QStringLiteral("-p"), file}).outText());

    // A different key never replaces the stored one; a malformed one is refused.
    const QString other = writeKey(m_files + QStringLiteral("/other.key"), QByteArray(32, 'o').toBase64());
    // Importing into the default account, which already holds a key, is refused with exit 1. The
    // following -p shows the stored key unchanged.
    r = run(generateKeys(), {QStringLiteral("-f"), other});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.errText().startsWith(
        QStringLiteral("ERROR: The keyring already holds a different key for account \"ed25519\"")));
    QCOMPARE(run(generateKeys(), {QStringLiteral("-p")}).outText(), publicKey + QLatin1Char('\n'));
    const QString malformed = writeKey(m_files + QStringLiteral("/malformed.key"), "%%%");
    // A refused import must leave the account "x" empty, checked directly in the keyring.
    r = run(generateKeys(),
            {QStringLiteral("-f"), malformed, QStringLiteral("--account"), QStringLiteral("x")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.errText().startsWith(QStringLiteral("ERROR: Bad key in ")));
    QCOMPARE(SecretStore::read(QStringLiteral("x")).value(), std::nullopt);
}

void TestSparkleStandIns::concurrentKeyCreationMakesOneKey()
{
    // Eight runs at once on an empty account: one creates the key, the others find it.
    const QStringList args = {QStringLiteral("--account"), QStringLiteral("race")};
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 8; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(generateKeys(), args);
        processes.push_back(std::move(process));
    }
    int created = 0;
    QSet<QString> publicKeys;
    static const QRegularExpression keyLine(QStringLiteral("<string>([A-Za-z0-9+/]{43}=)</string>"));
    for (const auto &process : processes) {
        // Each process gets up to 120000 ms. These processes bypass run(), so their stdout is
        // added to m_outputs by hand.
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitCode(), 0);
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        m_outputs << out;
        if (out.startsWith(QStringLiteral("Created a new signing key")))
            ++created;
        else
            QVERIFY2(out.startsWith(QStringLiteral("A signing key already exists")), qPrintable(out));
        // A run without a key line adds an empty string, and the size check below then fails.
        publicKeys.insert(keyLine.match(out).captured(1));
    }
    // Exactly one creator and one public key mean no run replaced another's key.
    QCOMPARE(created, 1);
    QCOMPARE(publicKeys.size(), 1);
    // The set has exactly one entry at this point, so cbegin points to the key.
    QCOMPARE(run(generateKeys(), {QStringLiteral("-p"), QStringLiteral("--account"), QStringLiteral("race")})
                 .outText()
                 .trimmed(),
             *publicKeys.cbegin());
}

void TestSparkleStandIns::verifyWithThePublicKeyAlone()
{
    const QByteArray seed =
        QByteArray::fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const QString publicKey =
        b64(QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
    const QString key = writeKey(m_files + QStringLiteral("/public-only.key"), b64(seed).toLatin1());
    const QString file = writeFile(m_files + QStringLiteral("/public-only.zip"), "release build");
    // The signature comes from the seed file. The checks below use only the public key.
    const QString signature =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), key, file}).outText().trimmed();
    // No keyring at all: the check must not need one.
    const QMap<QString, QString> noBus = {
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus")}};
    // The broken bus address goes only to these verify runs; signing above used the normal
    // environment.
    const auto verify = [&](const QString &keyText, const QString &signatureText) {
        return run(signUpdate(),
                   {QStringLiteral("--verify"), file, signatureText, QStringLiteral("--public-key"), keyText},
                   {}, noBus);
    };

    ProgramRun r = verify(publicKey, signature);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());

    // 32 bytes of 0x02 decode correctly but belong to a different key, so the error is a mismatch
    // naming the file and key.
    const QString otherKey = b64(QByteArray(32, '\x02'));
    r = verify(otherKey, signature);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(), QStringLiteral("ERROR: The signature does not match ") + file +
                              QStringLiteral(" and the public key ") + otherKey + QStringLiteral(".\n"));
    // Key text that is not a valid 32-byte public key gives the format error instead of a
    // mismatch.
    r = verify(QStringLiteral("c2hvcnQ="), signature);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: The public key is not a base64-encoded 32-byte EdDSA public key.\n"));

    // --public-key without --verify is a usage error, exit 64.
    r = run(signUpdate(), {QStringLiteral("--public-key"), publicKey, file});
    QCOMPARE(r.exitCode, 64);
    QVERIFY(r.errText().startsWith(
        QStringLiteral("ERROR: --public-key only checks signatures; use it with --verify.\n")));
}

void TestSparkleStandIns::releaseNotesAreSignedWithTheirWarning()
{
    // HTML and Markdown notes are signed as they will be served: with the warning comment that
    // clients leave out when they show them. Plain text, and --disable-signing-warning, keep the
    // file as it is.
    const QString key = writeKey(m_files + QStringLiteral("/notes.key"), b64(QByteArray(32, 'n')).toLatin1());
    const QByteArray text = "## Fixed\n\n* Rivets\n";
    const QString markdown = writeFile(m_files + QStringLiteral("/Rivet-2.0.md"), text);
    const QString plain = writeFile(m_files + QStringLiteral("/Rivet-2.0.txt"), text);
    const QString page = writeFile(m_files + QStringLiteral("/Rivet-2.0.html"), text);
    // Extra options go before -p -f key file.
    const auto sign = [&](const QString &file, const QStringList &extra = {}) {
        return run(signUpdate(), extra + QStringList{QStringLiteral("-p"), QStringLiteral("-f"), key, file});
    };

    ProgramRun r = sign(markdown);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QStringLiteral("Updated ") + markdown +
                              QStringLiteral(" to include a warning that changing it needs new signatures.\n"));
    // The warning is written into the file itself. withoutReleaseNotesWarning must return the
    // original bytes exactly.
    const QByteArray warned = readFile(markdown);
    QVERIFY(warned.startsWith("<!-- sparkle-sign-warning:\n"));
    QCOMPARE(eddsa::withoutReleaseNotesWarning(warned), text);
    const QString signature = r.outText().trimmed();
    // Verifying the changed file with the printed signature succeeds, so the signature covers the
    // file with its warning.
    QCOMPARE(run(signUpdate(), {QStringLiteral("--verify"), QStringLiteral("-f"), key, markdown, signature}).exitCode,
             0);
    // Signing again finds the warning in place: the same bytes, the same signature.
    r = sign(markdown);
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.outText().trimmed(), signature);
    QCOMPARE(readFile(markdown), warned);

    // The .txt file and the .html file signed with --disable-signing-warning both stay byte for
    // byte as written.
    QCOMPARE(sign(plain).errText(), QString());
    QCOMPARE(readFile(plain), text);
    QCOMPARE(sign(page, {QStringLiteral("--disable-signing-warning")}).errText(), QString());
    QCOMPARE(readFile(page), text);

    // Notes that link out of their folder, and a FIFO, are refused and left as they are.
    const QString outside = writeFile(QDir::tempPath() + QStringLiteral("/elsewhere/system.md"), text);
    const QString linked = m_files + QStringLiteral("/Rivet-2.1.md");
    // QFile::link and mkfifo below fail when their path already exists, so this slot expects a
    // fresh m_files.
    QVERIFY(QFile::link(outside, linked));
    r = sign(linked);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("which is not a file in its folder")),
             qPrintable(r.errText()));
    QCOMPARE(readFile(outside), text);
    const QString fifo = m_files + QStringLiteral("/Rivet-2.2.md");
    // A FIFO with a .md name is refused with exit 1 for not being a regular file.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    r = sign(fifo);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("it is not a regular file")), qPrintable(r.errText()));
}

void TestSparkleStandIns::keyringSignatureVerifiesWithOpenssl()
{
    // Ignoring the result: the run either creates the default key or finds the one from
    // keyringLifecycle.
    run(generateKeys(), {}); // creates the key unless an earlier test did
    const QByteArray publicKey =
        QByteArray::fromBase64(run(generateKeys(), {QStringLiteral("-p")}).out.trimmed());
    QCOMPARE(publicKey.size(), 32);
    QByteArray content(1024 * 1024, 'z');
    // The name mixes non-ASCII letters, an ampersand and both quote kinds to exercise path and
    // output handling.
    const QString file = writeFile(m_files + QStringLiteral("/Grüße & \"quotes\" 'x'.zip"), content);
    // With no key option, sign_update uses the keyring's default account.
    const ProgramRun r = run(signUpdate(), {file});
    QCOMPARE(r.exitCode, 0);
    // 1024 * 1024 = 1048576 bytes.
    QVERIFY(r.outText().endsWith(QStringLiteral("\" length=\"1048576\"\n")));
    QVERIFY(opensslVerifies(file, signatureFrom(r.outText()), b64(publicKey)));

    // An empty file is a valid update too (openssl 3.0 cannot check an empty message; the
    // empty RFC 8032 vector above pins the signature itself).
    const QString empty = writeFile(m_files + QStringLiteral("/empty.zip"), QByteArray());
    const ProgramRun e = run(signUpdate(), {empty});
    QCOMPARE(e.exitCode, 0);
    QVERIFY(e.outText().endsWith(QStringLiteral("\" length=\"0\"\n")));
    // --verify with no key option also uses the keyring key.
    QCOMPARE(run(signUpdate(), {QStringLiteral("--verify"), empty, signatureFrom(e.outText())}).exitCode, 0);
}

void TestSparkleStandIns::verifyMode()
{
    const QString key = writeKey(m_files + QStringLiteral("/verify.key"), QByteArray(32, 'v').toBase64());
    const QString file = writeFile(m_files + QStringLiteral("/verify.zip"), "content");
    const QString signature =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), key, file}).outText().trimmed();

    ProgramRun r =
        run(signUpdate(), {QStringLiteral("--verify"), QStringLiteral("-f"), key, file, signature});
    QCOMPARE(r.exitCode, 0);
    // Same file, new bytes: the old signature must now fail with exit 1.
    writeFile(file, "content changed");
    r = run(signUpdate(), {QStringLiteral("--verify"), QStringLiteral("-f"), key, file, signature});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.errText().startsWith(QStringLiteral("ERROR: The signature does not match ")));
    // Signature text of the wrong size is rejected by its format message, not as a mismatch.
    r = run(signUpdate(),
            {QStringLiteral("--verify"), QStringLiteral("-f"), key, file, QStringLiteral("AAAA")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: The signature is not a base64-encoded 64-byte EdDSA signature.\n"));
}

// The served file is the one signed: a link inside the folder is followed, a link out of it is
// refused and nothing is written.
void TestSparkleStandIns::aLinkedAppcastIsSignedWhereItLies()
{
    const QString key = writeKey(m_files + QStringLiteral("/linked.key"), QByteArray(32, 'l').toBase64());
    const QByteArray feed = "<?xml version=\"1.0\"?>\n<rss><channel><title>Linked</title></channel></rss>\n";
    const QString folder = m_files + QStringLiteral("/linked");
    const QString real = writeFile(folder + QStringLiteral("/releases/feed-2.xml"), feed);
    const QString link = folder + QStringLiteral("/appcast.xml");
    // The link target is relative and resolves from the link's own folder to releases/feed-2.xml.
    QVERIFY(QFile::link(QStringLiteral("releases/feed-2.xml"), link));

    ProgramRun r = run(signUpdate(), {QStringLiteral("--ed-key-file"), key, link});
    QCOMPARE(r.exitCode, 0);
    // The link stays a link after signing. The signatures are appended as a comment after the
    // original feed in the real file.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(readFile(real).startsWith(QByteArray(feed + "<!-- sparkle-signatures:\n")));

    const QString outside = writeFile(m_files + QStringLiteral("/outside-feed.xml"), feed);
    const QString outLink = folder + QStringLiteral("/outside.xml");
    // This link uses an absolute path outside folder and is refused. Both the link and its target
    // stay unchanged.
    QVERIFY(QFile::link(outside, outLink));
    r = run(signUpdate(), {QStringLiteral("--ed-key-file"), key, outLink});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().contains(QStringLiteral("which is not a file in its folder")),
             qPrintable(r.errText()));
    QVERIFY(QFileInfo(outLink).isSymLink());
    QCOMPARE(readFile(outside), feed);
}

void TestSparkleStandIns::generateAppcastWritesAWellFormedSignedFeed()
{
    // The ampersand and angle brackets in the folder name test escaping wherever the path ends up
    // in the feed.
    const QString folder = m_files + QStringLiteral("/release & <co>");
    // Old folders are removed so that items from earlier runs cannot appear in the feed.
    QDir(folder).removeRecursively();
    const QString staging = m_files + QStringLiteral("/staging");
    QDir(staging).removeRecursively();
    makeAppBundle(staging, QStringLiteral("My App.app"),
                  {{QStringLiteral("CFBundleName"), QStringLiteral("My App")},
                   {QStringLiteral("CFBundleVersion"), QStringLiteral("42")},
                   {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2 \"beta\"")}});
    QDir().mkpath(folder);
    zipItem(staging, QStringLiteral("My App.app"), folder + QStringLiteral("/My App 1.2.zip"));
    // Two .exe installers and one .zip should give three items. notes.txt and the folder named
    // nested.zip must be skipped.
    writeFile(folder + QStringLiteral("/Setup & \"Tool\" ü 2.0.exe"), "MZ installer");
    writeFile(folder + QStringLiteral("/Helper 0.9.exe"), "MZ helper"); // another installer: its own item
    writeFile(folder + QStringLiteral("/notes.txt"), "not an archive");
    QDir().mkpath(folder + QStringLiteral("/nested.zip")); // a folder, not an archive
    const QString key = writeKey(m_files + QStringLiteral("/feed.key"), QByteArray(32, 'f').toBase64());

    const ProgramRun r =
        run(generateAppcast(), {QStringLiteral("--ed-key-file"), key, QStringLiteral("--download-url-prefix"),
                                QStringLiteral("https://dl.example.com/"), folder});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.errText(), QString());
    QFile appcast(folder + QStringLiteral("/appcast.xml"));
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&appcast);
    // Holds what the reader found for one item.
    struct Seen
    {
        QString title, version, shortVersion;
        QXmlStreamAttributes enclosure;
    };
    QList<Seen> items;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // A new item starts a new entry. The channel's own title comes before any item and is
        // skipped by the isEmpty check.
        if (reader.name() == QLatin1String("item"))
            items.append(Seen{});
        else if (!items.isEmpty() && reader.qualifiedName() == QLatin1String("title"))
            items.last().title = reader.readElementText();
        else if (reader.qualifiedName() == QLatin1String("sparkle:version"))
            items.last().version = reader.readElementText();
        else if (reader.qualifiedName() == QLatin1String("sparkle:shortVersionString"))
            items.last().shortVersion = reader.readElementText();
        else if (reader.name() == QLatin1String("enclosure"))
            items.last().enclosure = reader.attributes();
    }
    // A parse error, such as unescaped text in the feed, fails here before the items are checked.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(items.size(), 3);
    // Looks up an item by its sparkle:version text.
    const auto itemOf = [&items](const QString &version) {
        return *std::find_if(items.cbegin(), items.cend(), [&](const Seen &seen) { return seen.version == version; });
    };
    // Helper 0.9.exe has no bundle, so both its version and its title come from the "0.9" in its
    // name.
    QCOMPARE(itemOf(QStringLiteral("0.9")).title, QStringLiteral("0.9"));
    const Seen zip = itemOf(QStringLiteral("42"));
    QCOMPARE(zip.title, QStringLiteral("1.2 \"beta\""));
    QCOMPARE(zip.version, QStringLiteral("42"));
    QCOMPARE(zip.shortVersion, QStringLiteral("1.2 \"beta\""));
    // Spaces in the file name become %20 after the download prefix.
    QCOMPARE(zip.enclosure.value(QLatin1String("url")),
             QLatin1String("https://dl.example.com/My%20App%201.2.zip"));
    // The enclosure length must equal the archive's size on disk.
    QCOMPARE(zip.enclosure.value(QLatin1String("length")).toLongLong(),
             QFileInfo(folder + QStringLiteral("/My App 1.2.zip")).size());
    // The installer's version comes from its name, and is its title as clients show it.
    const Seen exe = itemOf(QStringLiteral("2.0"));
    QCOMPARE(exe.title, QStringLiteral("2.0"));

    // Each signature is the file's own.
    for (const auto &[item, name] : {std::pair{zip, QStringLiteral("My App 1.2.zip")},
                                     std::pair{exe, QStringLiteral("Setup & \"Tool\" ü 2.0.exe")}}) {
        const ProgramRun check =
            run(signUpdate(),
                {QStringLiteral("--verify"), QStringLiteral("-f"), key, folder + QLatin1Char('/') + name,
                 item.enclosure.value(QLatin1String("sparkle:edSignature")).toString()});
        QCOMPARE(check.exitCode, 0);
    }
}

void TestSparkleStandIns::generateAppcastFailuresWriteNothing()
{
    const QString key = writeKey(m_files + QStringLiteral("/feed.key"), QByteArray(32, 'f').toBase64());
    const QString noArchives = m_files + QStringLiteral("/no-archives");
    writeFile(noArchives + QStringLiteral("/readme.txt"), "hello");
    // A folder with no update archive fails with exit 1 and writes no appcast.xml.
    ProgramRun r = run(generateAppcast(), {QStringLiteral("--ed-key-file"), key, noArchives});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: No update archives (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe) in ") +
                 noArchives + QStringLiteral(".\n"));
    QVERIFY(!QFile::exists(noArchives + QStringLiteral("/appcast.xml")));

    // No key for the account: nothing is written.
    const QString withArchive = m_files + QStringLiteral("/no-key");
    writeFile(withArchive + QStringLiteral("/a.zip"), "zip");
    // The account "nobody" has no key, so generation stops before anything is written.
    r = run(generateAppcast(), {QStringLiteral("--account"), QStringLiteral("nobody"), withArchive});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.errText().startsWith(
        QStringLiteral("ERROR: No signing key in the keyring for account \"nobody\".")));
    QVERIFY(!QFile::exists(withArchive + QStringLiteral("/appcast.xml")));

    // A missing folder is exit 1. No arguments at all is a usage error, exit 64.
    r = run(generateAppcast(), {QStringLiteral("--ed-key-file"), key, m_files + QStringLiteral("/missing-folder")});
    QCOMPARE(r.exitCode, 1);
    r = run(generateAppcast(), {});
    QCOMPARE(r.exitCode, 64);

    // A target that cannot be replaced (here a folder in its place, which stops even the
    // superuser) fails cleanly and leaves no temporary file behind.
    const QString blocked = m_files + QStringLiteral("/blocked");
    writeFile(blocked + QStringLiteral("/a.zip"), "zip");
    QDir().mkpath(blocked + QStringLiteral("/appcast.xml"));
    r = run(generateAppcast(), {QStringLiteral("--ed-key-file"), key, blocked});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.errText().startsWith(QStringLiteral("ERROR: Cannot write ") + blocked +
                                    QStringLiteral("/appcast.xml: ")),
             qPrintable(r.errText()));
    // Hidden entries are listed too, so a leftover temporary file would make this list longer.
    QCOMPARE(QDir(blocked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("a.zip"), QStringLiteral("appcast.xml")}));

    // Skipped for root, which can write into a folder without write permission.
    if (::geteuid() != 0) {
        // Read and search only. Write permission is restored before the checks, because a failing
        // QCOMPARE returns at once and would otherwise leave the folder unwritable.
        QFile::setPermissions(withArchive, QFile::ReadOwner | QFile::ExeOwner);
        r = run(generateAppcast(), {QStringLiteral("--ed-key-file"), key, withArchive});
        QFile::setPermissions(withArchive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.errText().startsWith(QStringLiteral("ERROR: Cannot write ")));
        // Only a.zip may remain, with no appcast and no temporary file.
        QCOMPARE(QDir(withArchive).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("a.zip")});
    }
}

void TestSparkleStandIns::unreachableKeyringIsReportedAndKeyFilesStillWork()
{
    const QMap<QString, QString> noBus = {
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus")}};
    const QString file = writeFile(m_files + QStringLiteral("/ci.zip"), "ci build");
    for (const QString &tool : {signUpdate(), generateKeys()}) {
        // sign_update gets an update file and generate_keys gets no arguments. Both need the
        // keyring, which the broken bus address makes unreachable.
        const ProgramRun r = run(tool, tool == signUpdate() ? QStringList{file} : QStringList{}, {}, noBus);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(
            r.errText().startsWith(QStringLiteral("ERROR: The keyring (Secret Service) is not available: ")),
            qPrintable(r.errText()));
        QCOMPARE(r.outText(), QString());
    }
    const QString key = writeKey(m_files + QStringLiteral("/ci.key"), QByteArray(32, 'c').toBase64());
    // A key file needs no keyring, so signing still succeeds without a bus.
    QCOMPARE(run(signUpdate(), {QStringLiteral("--ed-key-file"), key, file}, {}, noBus).exitCode, 0);
    // "-" reads the key from standard input, as CI secrets are usually passed.
    const ProgramRun piped =
        run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), QStringLiteral("-"), file},
            QByteArray(32, 'c').toBase64() + "\n", noBus);
    // The piped key has a trailing newline and must sign exactly like the key file holding the
    // same seed.
    QCOMPARE(piped.exitCode, 0);
    QCOMPARE(piped.outText(),
             run(signUpdate(), {QStringLiteral("-p"), QStringLiteral("-f"), key, file}).outText());
}

void TestSparkleStandIns::damagedStoredKeyIsReported()
{
    // Stores text that is not base64 directly under the account, bypassing generate_keys.
    QVERIFY(SecretStore::write(QStringLiteral("damaged"), QStringLiteral("not base64 at all!")));
    const ProgramRun r =
        run(generateKeys(), {QStringLiteral("-p"), QStringLiteral("--account"), QStringLiteral("damaged")});
    QCOMPARE(r.exitCode, 1);
    // The inner reason is the same text a bad key file gives.
    QCOMPARE(r.errText(),
             QStringLiteral("ERROR: The key stored in the keyring for account \"damaged\" is damaged: "
                            "The key is not valid base64.\n"));
    const QString file = writeFile(m_files + QStringLiteral("/d.zip"), "d");
    // sign_update refuses the damaged stored key as well.
    QCOMPARE(run(signUpdate(), {QStringLiteral("--account"), QStringLiteral("damaged"), file}).exitCode, 1);
}

void TestSparkleStandIns::helpAndExitCodes()
{
    // Every tool must accept --help and --version with exit 0.
    for (const QString &tool : {signUpdate(), generateKeys(), generateAppcast()}) {
        const ProgramRun help = run(tool, {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // generate_appcast's help is laid out as Sparkle's own: an overview first, then its usage.
        QVERIFY(help.outText().startsWith(QStringLiteral("Usage: ") + QFileInfo(tool).fileName()) ||
                help.outText().contains(QStringLiteral("\nUSAGE: ") + QFileInfo(tool).fileName() + QLatin1Char(' ')));
        const ProgramRun version = run(tool, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The version line is the tool name, a three-part number and a newline, with nothing else.
        QVERIFY2(QRegularExpression(QStringLiteral("^") + QFileInfo(tool).fileName() +
                                    QStringLiteral(" [0-9]+\\.[0-9]+\\.[0-9]+\n$"))
                     .match(version.outText())
                     .hasMatch(),
                 qPrintable(version.outText()));
    }
    // An unknown option makes generate_keys exit with 1, where sign_update uses 64 for the same
    // mistake.
    const ProgramRun bad = run(generateKeys(), {QStringLiteral("--bogus")});
    QCOMPARE(bad.exitCode, 1);
    QVERIFY(bad.errText().startsWith(QStringLiteral("ERROR: ")));
}

// Must be the last slot so that m_outputs holds what every earlier run printed.
void TestSparkleStandIns::noSecretLeavesTheKeyStore()
{
    // Makes sure the default key exists before it is exported for comparison.
    run(generateKeys(), {});
    const QString exported = m_files + QStringLiteral("/leak-check.key");
    QFile::remove(exported);
    QCOMPARE(run(generateKeys(), {QStringLiteral("-x"), exported}).exitCode, 0);
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray secret = file.readAll();
    // The seed is searched for in three forms: its base64 text, its raw bytes and its hex, with
    // hex in either case.
    const QByteArray seedHex = QByteArray::fromBase64(secret).toHex();
    QVERIFY(!secret.isEmpty());

    for (const QString &output : std::as_const(m_outputs)) {
        QVERIFY(!output.contains(QString::fromLatin1(secret)));
        QVERIFY(!output.contains(QString::fromLatin1(seedHex), Qt::CaseInsensitive));
    }
    // Every file in this test's folders, except the exports and the key files the test made.
    QDirIterator it(QDir::tempPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // All .key files are skipped. The earlier exports hold this same default key, and the
        // exported file here is one of them.
        if (path.endsWith(QLatin1String(".key")))
            continue;
        QFile candidate(path);
        QVERIFY(candidate.open(QIODevice::ReadOnly));
        const QByteArray bytes = candidate.readAll();
        // A file must hold neither the base64 text nor the raw seed bytes.
        QVERIFY2(!bytes.contains(secret) && !bytes.contains(QByteArray::fromBase64(secret)),
                 qPrintable(path));
    }
}

TW_TEST_GUILESS_MAIN(TestSparkleStandIns)
#include "tst_SparkleStandIns.moc"
