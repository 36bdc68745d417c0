/*
 * Tests verifyFileSignature against fake sign_update and generate_appcast scripts written into a
 * temporary tools folder, which the model is pointed at by hand. Each table row chooses which
 * scripts exist and what they do, then compares the report. The check runs in the background: it
 * is under way right after the call, any old report is cleared, and the test waits for it to end.
 * After each test, cleanup restores the built resource folder and requires that no scratch folders
 * outlive the workers.
 */
#include "support/FakeTool.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {
// At 88 characters it is long enough for the report to cut it to its first 20 characters followed
// by "...".
const QString signature = QString::fromLatin1(QByteArray(64, '\x42').toBase64()); // 88 characters
}

class TestFileVerification : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void toolsNotFound();
};

void TestFileVerification::init()
{
    // A folder that does not exist, so discovery finds no tools. This is what toolsNotFound
    // depends on.
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
}

void TestFileVerification::cleanup()
{
    ResourceFolder::setOverride(builtResourceFolder());
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

// sign_update output is trimmed and cut to 20 characters; a silent success and a failure both give
// FAIL with the trimmed output. When sign_update exists but is not executable, the
// generate_appcast route is taken. That script writes appcast.xml into the folder given as its
// first argument. An empty signature gives OK without a signature line, a missing one gives WARN,
// and a generate_appcast failure report keeps its output untrimmed.
void TestFileVerification::outcomes_data()
{
    QTest::addColumn<QString>("signUpdate");      // script; "-" none; "plain" not executable
    QTest::addColumn<QString>("generateAppcast"); // script; "-" none
    QTest::addColumn<QString>("result");          // exact, or a prefix ending in "…"

    // Worked value: "[OK] File is properly signed", a newline, "Signature: ", then the first 20 of
    // the 88 characters and "...".
    const QString ok = QStringLiteral("[OK] File is properly signed\nSignature: ") + signature.left(20) +
                       QStringLiteral("...");
    QTest::newRow("sign_update attribute") << "echo 'sparkle:edSignature=\"" + signature + "\" length=\"3\"'"
                                           << "-" << ok;
    QTest::newRow("sign_update bare text")
        << "echo '  some text without attribute  '"
        << "-"
        << "[OK] File is properly signed\nSignature: some text without at...";
    QTest::newRow("sign_update silent") << "exit 0"
                                        << "-"
                                        << "[FAIL] Unable to verify signature\nOutput: ";
    QTest::newRow("sign_update fails") << "echo ' no key '; exit 1"
                                       << "-"
                                       << "[FAIL] Unable to verify signature\nOutput: no key";
    const QString writes = QStringLiteral("echo '%1' > \"$1/appcast.xml\"; echo wrote");
    QTest::newRow("sign_update not executable: generate_appcast route")
        << "plain" << writes.arg("<e sparkle:edSignature=\"" + signature + "\"/>") << ok;
    QTest::newRow("attribute the pattern cannot capture")
        << "-" << writes.arg("<e sparkle:edSignature=\"\"/>") << "[OK] File signature verified";
    QTest::newRow("appcast without signature")
        << "-" << writes.arg("<rss/>") << "[WARN] File exists but no EdDSA signature found";
    QTest::newRow("generate_appcast fails") << "-"
                                            << "echo 'bad'; exit 1"
                                            << "[FAIL] Unable to verify signature\nOutput: bad\n";
    QTest::newRow("generate_appcast writes nothing")
        << "-"
        << "echo 'nothing to do'"
        << "[FAIL] Unable to verify signature\nOutput: nothing to do\n";
    QTest::newRow("no tools at all") << "-"
                                     << "-"
                                     << "[FAIL] Verification failed: …";
}

void TestFileVerification::outcomes()
{
    QFETCH(QString, signUpdate);
    QFETCH(QString, generateAppcast);
    QFETCH(QString, result);
    const QString tools = QDir::tempPath() + QStringLiteral("/tools");
    // The folder is emptied for each row so no script from an earlier row is left to be found.
    QDir(tools).removeRecursively();
    QDir().mkpath(tools);
    if (signUpdate == QLatin1String("plain"))
        writeFile(tools + QStringLiteral("/sign_update"), "#!/bin/sh\necho never\n");
    else if (signUpdate != QLatin1String("-"))
        writeFakeTool(tools, QStringLiteral("sign_update"), signUpdate);
    if (generateAppcast != QLatin1String("-"))
        writeFakeTool(tools, QStringLiteral("generate_appcast"), generateAppcast);
    const QString file = writeFile(QDir::tempPath() + QStringLiteral("/files/Update 2.zip"), "bytes");

    ModelFixture fixture;
    Model &m = fixture.make();
    m.tools().setSparkleToolsPath(tools);
    // Set by hand because discovery found nothing; this lets the verification reach the fake
    // scripts.
    m.tools().setSparkleToolsFound(true);
    m.verification().setVerificationResult(QStringLiteral("previous report"));
    m.verifyFileSignature(file);
    QVERIFY(m.verification().isVerifying());
    QCOMPARE(m.verification().verificationResult(), std::nullopt); // the old report goes when a check starts
    QTRY_VERIFY(!m.verification().isVerifying());
    QVERIFY(m.verification().verificationResult());
    // A trailing U+2026 marks a prefix. The report must start with everything before it and be
    // longer than the expected text.
    if (result.endsWith(QChar(0x2026))) {
        QVERIFY2(m.verification().verificationResult()->startsWith(result.chopped(1)),
                 qPrintable(*m.verification().verificationResult()));
        QVERIFY(m.verification().verificationResult()->size() > result.size());
    } else {
        QCOMPARE(*m.verification().verificationResult(), result);
    }
}

// With discovery finding nothing, the call fails at once: it never starts a background check and
// reports the missing tools.
void TestFileVerification::toolsNotFound()
{
    ModelFixture fixture;
    Model &m = fixture.make();
    m.verifyFileSignature(QStringLiteral("/anything.zip"));
    QVERIFY(!m.verification().isVerifying());
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[FAIL] Cannot verify: Sparkle tools not found")));
}

TW_TEST_GUILESS_MAIN(TestFileVerification)
#include "tst_FileVerification.moc"
