/*
 * Tests how an update file is signed with Sparkle's command-line tools, using fake shell tools
 * written into a fresh tools folder. The output of sign_update is parsed for a 64-byte signature.
 * When sign_update cannot run, generate_appcast is run on a scratch copy of the update, and the
 * signature is read from the appcast it writes. Rows check the error texts for bad output, failed
 * exits and unusable tools, that no tool runs when the setup or the file is missing, and that the
 * model signs on a worker using the settings read at the start. A marker file written by the fake
 * tools shows whether they ran, and how.
 */
#include "support/FakeTool.h"
#include "support/ModelFixture.h"
#include "support/SigningTexts.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {

// Shared texts: every failure starts with failed, and unusable signature output gives format
// followed by that output.
const QString &failed = signingFailedText;
const QString &format = signatureFormatText;
// Base64 of the given number of bytes; only 64 bytes are accepted as a signature.
QString sig(int bytes)
{
    return base64OfBytes(bytes);
}

} // namespace

class TestSigning : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signUpdateTool_data();
    void signUpdateTool();
    void signUpdateGetsTheAbsolutePathAndNoWorkingFolder();
    void generateAppcastFallback_data();
    void generateAppcastFallback();
    void fallbackWorksInAScratchCopy();
    void nothingRunsWithoutUsableTools_data();
    void nothingRunsWithoutUsableTools();
    void missingUpdateFileFailsBeforeAnyTool();
    void signsOnAWorkerWithTheFieldsOfTheMoment();

private:
    // Signs the test's update and compares: the signature, or (when that is empty) the error.
    void expectSigning(const QString &signature, const QString &error);

    QString m_tools;
    QString m_update;
    QString m_marker; // written by fake tools when they run
};

void TestSigning::init()
{
    // Every test starts with an empty tools folder, a 1234-byte update whose name has a space in
    // it, and no marker, so the marker's presence means a tool ran in this test.
    m_tools = QDir::tempPath() + QStringLiteral("/tools");
    QDir(m_tools).removeRecursively();
    QDir().mkpath(m_tools);
    m_update = writeFile(QDir::tempPath() + QStringLiteral("/out/My Update.zip"), QByteArray(1234, 'u'));
    m_marker = QDir::tempPath() + QStringLiteral("/ran");
    QFile::remove(m_marker);
}

void TestSigning::cleanup()
{
    // Fails the test if a scratch folder made during signing is left behind.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

void TestSigning::expectSigning(const QString &signature, const QString &error)
{
    // Signs directly with the tools folder. On success, the reported size must be the update's
    // 1234 bytes from init.
    const auto result = signWithSparkleTools(m_tools, m_update);
    if (signature.isEmpty()) {
        QVERIFY(!result);
        QCOMPARE(result.errorDescription(), error);
    } else {
        QVERIFY2(result, qPrintable(result.errorDescription()));
        QCOMPARE(result->signature, signature);
        QCOMPARE(result->fileSize, 1234);
    }
}

void TestSigning::signUpdateTool_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("signature"); // empty: failure expected
    QTest::addColumn<QString>("error");

    // Blanks around the signature are trimmed before it is checked.
    QTest::newRow("bare signature") << "echo '  " + sig(64) + "  '" << sig(64) << QString();
    // The signature is also taken from sparkle:edSignature when the tool prints it in attribute
    // form.
    QTest::newRow("attribute with length")
        << "echo 'sparkle:edSignature=\"" + sig(64) + "\" length=\"1234\"'" << sig(64) << QString();
    // Decoded sizes of 63 and 65 bytes are rejected, and the output is quoted after the format
    // text.
    QTest::newRow("63 bytes") << "echo " + sig(63) << QString() << failed + "\n" + format + sig(63);
    QTest::newRow("65 bytes") << "echo " + sig(65) << QString() << failed + "\n" + format + sig(65);
    // Output of 200 zeros: the error quotes only its first 120 characters.
    QTest::newRow("200 characters of noise")
        << "printf '%0200d' 0" << QString() << failed + "\n" + format + QString(120, QLatin1Char('0'));
    // With nothing to quote, the format text is shown trimmed. Output that is not UTF-8 is treated
    // the same as empty output.
    QTest::newRow("empty output") << "exit 0" << QString() << failed + "\n" + format.trimmed();
    QTest::newRow("output not UTF-8")
        << "printf 'sig\\377\\n'" << QString() << failed + "\n" + format.trimmed();
    // On a failing exit, the tool's output follows failed. Blank output adds nothing, and output
    // printed before a kill by signal is still shown.
    QTest::newRow("exit 1 with a message")
        << "echo 'Error: no key'; exit 1" << QString() << failed + "\nError: no key";
    QTest::newRow("exit 1 with blanks only") << "echo '   '; exit 1" << QString() << failed;
    QTest::newRow("killed by a signal") << "echo dying; kill -9 $$" << QString() << failed + "\ndying";
}

void TestSigning::signUpdateTool()
{
    QFETCH(QString, script);
    QFETCH(QString, signature);
    QFETCH(QString, error);
    writeFakeTool(m_tools, QStringLiteral("sign_update"), script);
    expectSigning(signature, error);
}

void TestSigning::signUpdateGetsTheAbsolutePathAndNoWorkingFolder()
{
    // The fake tool records its argument count, first argument and working folder. sign_update
    // must get exactly one argument, the update's absolute path, and run in the test's own current
    // folder.
    writeFakeTool(m_tools, QStringLiteral("sign_update"),
                  QStringLiteral("printf '%s|%s|%s' \"$#\" \"$1\" \"$PWD\" > '") + m_marker +
                      QStringLiteral("'; echo ") + sig(64));
    QVERIFY(signWithSparkleTools(m_tools, m_update));
    QFile marker(m_marker);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(marker.readAll()),
             QStringLiteral("1|") + m_update + QLatin1Char('|') + QDir::currentPath());
}

void TestSigning::generateAppcastFallback_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("error");

    // In every row below sign_update cannot run, so the generate_appcast script decides the
    // outcome. The writes script puts an appcast holding the given signature into the folder it is
    // passed.
    const QString writes = QStringLiteral("cat > \"$1/appcast.xml\" <<EOF\n<item><enclosure "
                                          "sparkle:edSignature=\"%1\" length=\"1\"/></item>\nEOF");
    QTest::newRow("signature in the appcast") << writes.arg(sig(64)) << sig(64) << QString();
    // A silent success without appcast.xml gets a fixed message; when the tool printed something,
    // that output is shown instead.
    QTest::newRow("exit 0 without appcast, silent")
        << "exit 0" << QString() << failed + "\ngenerate_appcast did not produce an appcast.xml.";
    QTest::newRow("exit 0 without appcast, talking")
        << "echo 'no archives found'" << QString() << failed + "\nno archives found";
    // An appcast without the signature attribute gets its own message, followed by the tool's
    // output.
    QTest::newRow("appcast without signature")
        << "echo '<rss/>' > \"$1/appcast.xml\"; echo done" << QString()
        << failed + "\nResulting appcast.xml has no sparkle:edSignature.\nOutput: done";
    // An appcast that is not UTF-8 is reported as if none had been produced.
    QTest::newRow("appcast not UTF-8") << "printf '\\377' > \"$1/appcast.xml\"" << QString()
                                       << failed + "\ngenerate_appcast did not produce an appcast.xml.";
    QTest::newRow("exit 2") << "echo 'ERROR: no key'; exit 2" << QString() << failed + "\nERROR: no key";
    QTest::newRow("signature of 63 bytes")
        << writes.arg(sig(63)) << QString() << failed + "\n" + format + sig(63);
}

void TestSigning::generateAppcastFallback()
{
    QFETCH(QString, script);
    QFETCH(QString, signature);
    QFETCH(QString, error);
    writeFakeTool(m_tools, QStringLiteral("generate_appcast"), script);
    // A sign_update that cannot run sends signing to the fallback.
    writeFile(m_tools + QStringLiteral("/sign_update"), "#!/bin/sh\necho never\n");
    expectSigning(signature, error);
}

void TestSigning::fallbackWorksInAScratchCopy()
{
    // generate_appcast must get one argument and run inside a scratch folder directly under the
    // temporary folder. The folder it is passed must hold only a copy named like the update, and
    // the working folder must be gone once signing returns.
    writeFakeTool(m_tools, QStringLiteral("generate_appcast"),
                  QStringLiteral("printf '%s|%s|%s' \"$#\" \"$PWD\" \"$(ls \"$1\")\" > '") + m_marker +
                      QStringLiteral("'; echo '<e sparkle:edSignature=\"") + sig(64) +
                      QStringLiteral("\"/>' > \"$1/appcast.xml\""));
    QVERIFY(signWithSparkleTools(m_tools, m_update));
    QFile marker(m_marker);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    const QStringList seen = QString::fromUtf8(marker.readAll()).split(QLatin1Char('|'));
    QCOMPARE(seen.at(0), QStringLiteral("1"));
    QCOMPARE(QFileInfo(seen.at(1)).path(), QDir::tempPath()); // the scratch folder itself
    QCOMPARE(seen.at(2), QStringLiteral("My Update.zip"));
    QVERIFY(!QFileInfo::exists(seen.at(1)));
}

void TestSigning::nothingRunsWithoutUsableTools_data()
{
    QTest::addColumn<bool>("useSparkleTools");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("toolsSetup");
    QTest::addColumn<QString>("error");
    // The first three setups all give the same not-found message. A generate_appcast written
    // without the execute bit gives the permission message instead.
    const QString missing =
        QStringLiteral("Sparkle generate_appcast tool not found. Please locate it in Settings.");
    QTest::newRow("tools switched off") << false << true << "both" << missing;
    QTest::newRow("tools not found") << true << false << "both" << missing;
    QTest::newRow("neither tool in the folder") << true << true << "none" << missing;
    QTest::newRow("generate_appcast not executable")
        << true << true << "plain generate_appcast"
        << "generate_appcast tool found but not executable. Check file permissions.";
}

void TestSigning::nothingRunsWithoutUsableTools()
{
    QFETCH(bool, useSparkleTools);
    QFETCH(bool, found);
    QFETCH(QString, toolsSetup);
    QFETCH(QString, error);
    // Both fake tools would touch the marker, so its absence after the call proves that neither
    // tool ran.
    const QString touch = QStringLiteral("touch '") + m_marker + QStringLiteral("'; echo ") + sig(64);
    if (toolsSetup == QLatin1String("both")) {
        writeFakeTool(m_tools, QStringLiteral("sign_update"), touch);
        writeFakeTool(m_tools, QStringLiteral("generate_appcast"), touch);
    } else if (toolsSetup == QLatin1String("plain generate_appcast")) {
        writeFile(m_tools + QStringLiteral("/generate_appcast"), touch.toUtf8());
    }
    // SigningTools is built directly from the row's values, without the model.
    const auto result = signUpdate(SigningTools{useSparkleTools, found, m_tools, {}, {}}, m_update);
    QVERIFY(!result);
    QCOMPARE(result.errorDescription(), error);
    QVERIFY(!QFile::exists(m_marker));
}

void TestSigning::missingUpdateFileFailsBeforeAnyTool()
{
    writeFakeTool(m_tools, QStringLiteral("sign_update"),
                  QStringLiteral("touch '") + m_marker + QLatin1Char('\''));
    // The missing file is reported with the system's error text, and sign_update, which would
    // touch the marker, never runs.
    const auto result = signWithSparkleTools(m_tools, QDir::tempPath() + QStringLiteral("/gone.zip"));
    QVERIFY(!result);
    QCOMPARE(result.errorDescription(), QStringLiteral("No such file or directory"));
    QVERIFY(!QFile::exists(m_marker));
}

void TestSigning::signsOnAWorkerWithTheFieldsOfTheMoment()
{
    writeFakeTool(m_tools, QStringLiteral("sign_update"), QStringLiteral("echo ") + sig(64));
    // generate_appcast fails, so a result holding the signature shows that sign_update did the
    // signing.
    writeFakeTool(m_tools, QStringLiteral("generate_appcast"), QStringLiteral("exit 1"));
    // Hides the bundled tools, so that only the tools folder set on the model below can be used.
    ResourceFolder::setOverride(m_tools + QStringLiteral("/none"));
    ModelFixture fixture;
    Model &m = fixture.make();
    m.tools().setSparkleToolsPath(m_tools);
    m.tools().setSparkleToolsFound(true);
    QFuture<Result<SignedUpdate>> signing = m.signUpdate(m_update);
    m.tools().setUseSparkleTools(false); // too late: the values were taken when signing started
    // Spins the event loop until the worker's future finishes or the macro's default timeout
    // passes.
    QTRY_VERIFY(signing.isFinished());
    QVERIFY(signing.result());
    QCOMPARE(signing.result()->signature, sig(64));
    // Puts back the built resource folder for the tests that follow.
    ResourceFolder::setOverride(builtResourceFolder());
}

TW_TEST_GUILESS_MAIN(TestSigning)
#include "tst_Signing.moc"
