#include "platform/Log.h"
#include "platform/SecretStore.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {
// Base64 text of 32 identical bytes. Fake scripts print it, and tests expect it back as the public
// key that was read.
const QString publicKey = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
}

// Data-driven Qt test slots. init and cleanup run around every row of every slot, so each row
// starts with a fresh tools folder and an empty log.
class TestKeyManagement : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void statusRows_data();
    void statusRows();
    void publicKeyIsReadInAScratchFolder();
    void generateEdDSAKeys_data();
    void generateEdDSAKeys();
    void autoGenerateKeys_data();
    void autoGenerateKeys();
    void realToolsEndToEnd();
    void intakeRightAfterLaunchWaitsForTheKeyCheck();

private:
    // A model whose tools folder is `m_tools` (or none), with the status settled.
    Model &model(ModelFixture &fixture, bool toolsFound = true);
    // A generate_keys script; "-" for none, "plain" for one that cannot be started.
    void installGenerateKeys(const QString &script);

    // Fixed path under the temp directory. It is wiped and refilled by init, so scripts written by
    // one row never reach the next.
    QString m_tools;
    // Every log line emitted while a test runs, appended by the sink set in init.
    QStringList m_log;
};

void TestKeyManagement::init()
{
    m_tools = QDir::tempPath() + QStringLiteral("/tools");
    // Removes any generate_keys left by an earlier row, so a "-" script really means no tool.
    QDir(m_tools).removeRecursively();
    writeFakeTool(m_tools, QStringLiteral("generate_appcast"), QStringLiteral("exit 0"));
    // Points at a folder that does not exist, so the model only sees tools when model() hands it
    // m_tools.
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
    m_log.clear();
    // The lambda captures this, so cleanup must reset the sink before the test object goes away.
    setLogSink([this](const QString &line) { m_log << line; });
}

void TestKeyManagement::cleanup()
{
    setLogSink({});
    ResourceFolder::setOverride(builtResourceFolder());
    // Fails the test if any worker left its scratch folder behind once it finished.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

Model &TestKeyManagement::model(ModelFixture &fixture, bool toolsFound)
{
    Model &m = fixture.make();
    // With toolsFound false, the model keeps the state from fixture.make. Under the empty resource
    // override, that means no tools.
    if (toolsFound) {
        m.tools().setSparkleToolsPath(m_tools);
        m.tools().setSparkleToolsFound(true);
    }
    return m;
}

void TestKeyManagement::installGenerateKeys(const QString &script)
{
    // "-" writes nothing. Any other value becomes the body of an executable fake tool.
    if (script == QLatin1String("plain"))
        writeFile(m_tools + QStringLiteral("/generate_keys"), "#!/bin/sh\n");
    else if (script != QLatin1String("-"))
        writeFakeTool(m_tools, QStringLiteral("generate_keys"), script);
}

void TestKeyManagement::statusRows_data()
{
    QTest::addColumn<bool>("toolsFound");
    // An empty string leaves generate_keys absent. It is not a script that prints nothing.
    QTest::addColumn<QString>("generateKeys"); // script; empty: no tool
    QTest::addColumn<bool>("keyringItem");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shownKey");
    QTest::addColumn<bool>("configured");

    QTest::newRow("1 tools not found") << false << QString() << false << "No Sparkle tools found"
                                       << "" << false;
    // Without generate_keys the preset key "previous" stays shown, but configured drops to false.
    QTest::newRow("2 no generate_keys") << true << QString() << false << "generate_keys tool not found"
                                        << "previous" << false;
    // The script prints a plist-style line, and the key is taken from between the string tags.
    QTest::newRow("3 key read") << true << "echo '    <string>" + publicKey + "</string>'" << false
                                << "EdDSA keys configured" << publicKey << true;
    QTest::newRow("5 neither") << true << "echo no; exit 1" << false
                               << "No EdDSA keys found. Run generate_keys first."
                               << "" << false;
    // Output holding the SUPublicEDKey marker counts as configured even though no key is shown.
    QTest::newRow("3 even an empty key counts")
        << true << "echo 'SUPublicEDKey==rest'" << false << "EdDSA keys configured"
        << "" << true;
    // Last: the keyring item stays for the rest of the process.
    QTest::newRow("4 keyring item only") << true << "exit 1" << true << "EdDSA keys configured"
                                         << "Keys found in keychain" << true;
}

void TestKeyManagement::statusRows()
{
    QFETCH(bool, toolsFound);
    QFETCH(QString, generateKeys);
    QFETCH(bool, keyringItem);
    QFETCH(QString, status);
    QFETCH(QString, shownKey);
    QFETCH(bool, configured);
    if (!generateKeys.isEmpty())
        writeFakeTool(m_tools, QStringLiteral("generate_keys"), generateKeys);
    if (keyringItem)
        QVERIFY(SecretStore::write(QStringLiteral("someone"), QStringLiteral("c2VjcmV0")));

    ModelFixture fixture;
    Model &m = model(fixture, toolsFound);
    // Presetting a key and the configured flag shows, for each row, whether verification keeps,
    // replaces or clears them. For example, row 1 ends with "" and false.
    m.keys().setEddsaPublicKey(QStringLiteral("previous"));
    m.keys().setEddsaKeysConfigured(true);
    QVERIFY(finishes(m.verifyEdDSAKeys()));
    QCOMPARE(m.keys().keyVerificationStatus(), status);
    QCOMPARE(m.keys().eddsaPublicKey(), shownKey);
    QCOMPARE(m.keys().eddsaKeysConfigured(), configured);
}

void TestKeyManagement::publicKeyIsReadInAScratchFolder()
{
    const QString marker = QDir::tempPath() + QStringLiteral("/cwd");
    // The script writes its argument count and working directory to the marker file, then prints
    // the key.
    writeFakeTool(m_tools, QStringLiteral("generate_keys"),
                  QStringLiteral("printf '%s|%s' \"$#\" \"$PWD\" > '") + marker + QStringLiteral("'; echo ") +
                      publicKey);
    QCOMPARE(Model::getPublicKeyFromGenerateKeys(m_tools), std::optional<QString>(publicKey));
    QFile file(marker);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList seen = QString::fromUtf8(file.readAll()).split(QLatin1Char('|'));
    // generate_keys was started with no arguments.
    QCOMPARE(seen.at(0), QStringLiteral("0"));
    // The working directory was a direct child of the temp directory and was deleted before the
    // call returned.
    QCOMPARE(QFileInfo(seen.at(1)).path(), QDir::tempPath());
    QVERIFY(!QFileInfo::exists(seen.at(1)));

    // A tool that cannot start is logged and counts as no key.
    writeFile(m_tools + QStringLiteral("/generate_keys"), "not executable");
    QCOMPARE(Model::getPublicKeyFromGenerateKeys(m_tools), std::nullopt);
    // Exactly one such line is logged for the failed start.
    QCOMPARE(m_log.filter(QStringLiteral("Error extracting public key: ")).size(), 1);
}

void TestKeyManagement::generateEdDSAKeys_data()
{
    QTest::addColumn<bool>("toolsFound");
    QTest::addColumn<QString>("generateKeys"); // "-" no tool, "plain" not executable
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<QVariant>("success");

    // No tools means nothing is started, so both expected messages stay invalid.
    QTest::newRow("tools not found") << false << "echo x" << QVariant() << QVariant();
    QTest::newRow("no generate_keys")
        << true << "-" << QVariant(QStringLiteral("generate_keys tool not found in Sparkle tools directory"))
        << QVariant();
    // The output "  Created.  \n<key>\n" is trimmed at both ends to "Created.  \n<key>" and
    // appended after a newline.
    QTest::newRow("success with output")
        << true << "echo '  Created.  '; echo " + publicKey << QVariant()
        << QVariant(QStringLiteral("EdDSA keys generated successfully!\nCreated.  \n") + publicKey);
    QTest::newRow("success, silent") << true << "exit 0" << QVariant()
                                     << QVariant(QStringLiteral("EdDSA keys generated successfully!"));
    // On failure the output is kept untrimmed, trailing space and newline included.
    QTest::newRow("failure keeps the output as read")
        << true << "echo 'ERROR: locked '; exit 1"
        << QVariant(QStringLiteral("Failed to generate keys: ERROR: locked \n")) << QVariant();
    QTest::newRow("cannot start") << true << "plain"
                                  << QVariant(QStringLiteral("Error running generate_keys: ")) << QVariant();
}

void TestKeyManagement::generateEdDSAKeys()
{
    QFETCH(bool, toolsFound);
    QFETCH(QString, generateKeys);
    QFETCH(QVariant, error);
    QFETCH(QVariant, success);
    installGenerateKeys(generateKeys);

    ModelFixture fixture;
    Model &m = model(fixture, toolsFound);
    const QFuture<void> generation = m.generateEdDSAKeys();
    // Both expectations invalid marks the tools-not-found row, where generation must return an
    // already finished future.
    if (!error.isValid() && !success.isValid()) {
        QVERIFY(!m.keys().isGeneratingKeys());
        QVERIFY(generation.isFinished()); // nothing was started
        QCOMPARE(m.status().errorMessage(), std::nullopt);
        QCOMPARE(m.status().successMessage(), std::nullopt);
        return;
    }
    QVERIFY(finishes(generation));
    // Both busy flags must be reset by the time the future ends, on success and failure alike.
    QVERIFY(!m.keys().isGeneratingKeys() && !m.status().isProcessing());
    if (error.isValid()) {
        QVERIFY(m.status().errorMessage());
        QVERIFY2(m.status().errorMessage()->startsWith(error.toString()),
                 qPrintable(*m.status().errorMessage()));
        if (generateKeys != QLatin1String("plain"))
            QCOMPARE(*m.status().errorMessage(), error.toString());
    } else {
        QCOMPARE(m.status().successMessage(), std::optional<QString>(success.toString()));
        // The future covers the refreshed key status too.
        QCOMPARE(m.keys().keyVerificationStatus(), QStringLiteral("EdDSA keys configured"));
    }
}

void TestKeyManagement::autoGenerateKeys_data()
{
    QTest::addColumn<bool>("toolsFound");
    QTest::addColumn<QString>("generateKeys");
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<QVariant>("success");
    QTest::addColumn<bool>("logged");

    QTest::newRow("tools not found: messages untouched")
        << false << "exit 0" << QVariant() << QVariant() << false;
    QTest::newRow("no generate_keys")
        << true << "-" << QVariant(QStringLiteral("generate_keys tool not found in Sparkle tools directory"))
        << QVariant() << false;
    QTest::newRow("success") << true << "echo " + publicKey << QVariant()
                             << QVariant(QStringLiteral("EdDSA keys generated automatically!")) << true;
    // After a failure the progress message "Automatically generating EdDSA keys..." remains as the
    // success message, alongside the error.
    QTest::newRow("failure still continues")
        << true << "echo nope; exit 3" << QVariant(QStringLiteral("Failed to generate keys: nope\n"))
        << QVariant(QStringLiteral("Automatically generating EdDSA keys...")) << false;
    QTest::newRow("cannot start") << true << "plain"
                                  << QVariant(QStringLiteral("Error running generate_keys: "))
                                  << QVariant(QStringLiteral("Automatically generating EdDSA keys..."))
                                  << false;
}

void TestKeyManagement::autoGenerateKeys()
{
    QFETCH(bool, toolsFound);
    QFETCH(QString, generateKeys);
    QFETCH(QVariant, error);
    QFETCH(QVariant, success);
    QFETCH(bool, logged);
    installGenerateKeys(generateKeys);

    ModelFixture fixture;
    Model &m = model(fixture, toolsFound);
    QVERIFY(finishes(m.keyCheck())); // the construction's own key check settles first
    // Drops messages from construction, so only those from auto-generation are compared.
    m.clearMessages();
    const QFuture<void> generation = m.autoGenerateKeys();
    QVERIFY(finishes(generation));
    QVERIFY(!generation.isCanceled()); // the intake goes on after a failure too
    // Read right after the future ends, to show the follow-up check finished inside the same
    // future.
    const bool statusKnownAtCompletion = m.keys().eddsaKeysConfigured();
    QVERIFY(!m.keys().isGeneratingKeys() && !m.status().isProcessing());
    QCOMPARE(m.status().errorMessage().has_value(), error.isValid());
    if (error.isValid())
        QVERIFY2(m.status().errorMessage()->startsWith(error.toString()),
                 qPrintable(*m.status().errorMessage()));
    QCOMPARE(m.status().successMessage(),
             success.isValid() ? std::optional<QString>(success.toString()) : std::nullopt);
    // This log line is expected only when generation succeeded.
    QCOMPARE(m_log.contains(QStringLiteral("Keys generated successfully, proceeding with file processing")),
             logged);
    if (logged)
        QVERIFY(statusKnownAtCompletion); // the setup check after intake sees the new key
}

void TestKeyManagement::realToolsEndToEnd()
{
    // The shipped stand-ins and this test's private keyring: create, read back, sign, verify.
    ResourceFolder::setOverride(builtResourceFolder());
    ModelFixture fixture;
    Model &m = fixture.make();
    QVERIFY(m.tools().sparkleToolsFound());
    // The launch key check runs in the background, so the test polls for up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m.keys().keyVerificationStatus(), QStringLiteral("EdDSA keys configured"),
                              10000);
    const QString key = m.keys().eddsaPublicKey();
    const ProgramRun printed = runProgram(builtTool(QStringLiteral("generate_keys")), {QStringLiteral("-p")});
    // Printing with -p must give exactly the key the model read, plus one newline.
    QCOMPARE(printed.outText(), key + QLatin1Char('\n'));

    const QString update =
        writeFile(QDir::tempPath() + QStringLiteral("/e2e/App 1.0.zip"), QByteArray(100000, 'e'));
    QFuture<Result<SignedUpdate>> signing = m.signUpdate(update);
    signing.waitForFinished();
    QVERIFY2(signing.result(), qPrintable(signing.result().errorDescription()));
    const QString signature = signing.result()->signature;
    QCOMPARE(signing.result()->fileSize, 100000);

    // Checks the signature with openssl, outside the model.
    QVERIFY(opensslVerifies(update, signature, key));

    QVERIFY(finishes(m.verifyFileSignature(update)));
    // The result shows only the first 20 characters of the signature, followed by "...".
    QCOMPARE(m.verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[OK] File is properly signed\nSignature: ") +
                                    signature.left(20) + QStringLiteral("...")));
}

void TestKeyManagement::intakeRightAfterLaunchWaitsForTheKeyCheck()
{
    // Shipped tools whose key read takes a moment and counts its runs.
    const QString resources = QDir::tempPath() + QStringLiteral("/slow-key-resources");
    const QString runs = QDir::tempPath() + QStringLiteral("/generate-keys-runs");
    // Starts the run count at zero, since the file is appended to on each run.
    QFile::remove(runs);
    writeFakeTool(resources + QStringLiteral("/Tools"), QStringLiteral("generate_appcast"),
                  QStringLiteral("exit 0"));
    writeFakeTool(resources + QStringLiteral("/Tools"), QStringLiteral("generate_keys"),
                  QStringLiteral("echo run >> '") + runs + QStringLiteral("'; sleep 0.5; echo ") + publicKey);
    ResourceFolder::setOverride(resources);
    // The content is not a real zip, because the test only looks at how keys are handled during
    // intake.
    const QString zip = writeFile(QDir::tempPath() + QStringLiteral("/race/Update.zip"), "not a zip");

    ModelFixture fixture;
    Model &m = fixture.make(); // starts the key check
    // The check must still be running here, or the race below would not be tested.
    QVERIFY(m.keyCheck().isRunning());
    QVERIFY(finishes(m.handleDroppedURL(zip))); // dropped while the check still runs

    QFile counted(runs);
    QVERIFY(counted.open(QIODevice::ReadOnly));
    QCOMPARE(counted.readAll().count('\n'), 1); // the launch check only: no second key was made
    // Intake must wait for the launch check and see its key, rather than decide the key is missing
    // and generate one.
    QVERIFY(!m_log.contains(QStringLiteral("No EdDSA keys found, starting auto-generation")));
    QVERIFY(m_log.contains(QStringLiteral("EdDSA keys already exist, proceeding with file extraction")));
    QCOMPARE(m.keys().eddsaPublicKey(), publicKey);
}

// Runs the test class without a GUI application.
TW_TEST_GUILESS_MAIN(TestKeyManagement)
#include "tst_KeyManagement.moc"
