/*
 * Tests whole generateAppcast runs against fake tools in a folder of their own for each test and
 * data row. init writes sign_update, a generate_appcast that always fails, and a generate_keys
 * that appends a line to a key-checks file on every run, so keyChecks counts key refreshes. It
 * also writes a 5000-byte update and fills the form with matching values. run() waits for the run
 * to end and reports whether it ended with a success message. cleanup waits until processing
 * stops, destroys the fixture, clears tool overrides and checks that no scratch folder remains.
 */
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QtTest>
#include <unistd.h>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {
// A different byte from the verification tests, so a match proves this fake's output was used.
const QString signature = QString::fromLatin1(QByteArray(64, '\x5c').toBase64());
}

class TestGenerationRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void successWritesAppcastAndBundleAndReports();
    void silentReturnsAndTheMandatoryURL();
    void savePanelChoosesTheFolderNotTheName();
    void existingAppcastIsOnlyReplacedWhenTheUserAgrees();
    void failuresKeepWhatWasWritten_data();
    void failuresKeepWhatWasWritten();
    void readOnlyFolderKeepsTheOlderAppcast();
    void withoutReleaseBundleAndWithANameNote();
    void windowsInstallerGetsItsOwnAppcast();

private:
    // Valid only between init and cleanup, which create and reset the fixture.
    Model &model() { return *m_fixture->model; }
    int keyChecks() const;
    bool run(); // true on success

    std::unique_ptr<ModelFixture> m_fixture;
    QString m_dir;
    QString m_tools;
    QString m_update;
};

void TestGenerationRun::init()
{
    // The folder name joins the test function and its data tag, with spaces turned into
    // underscores. Removing it first clears what an earlier run left there.
    m_dir = QDir::tempPath() + QStringLiteral("/gen-") + QString::fromLatin1(QTest::currentTestFunction()) +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QDir(m_dir).removeRecursively();
    m_tools = m_dir + QStringLiteral("/tools");
    // Signs an appcast in place, as the current sign_update does; prints attributes for any other file.
    writeFakeTool(m_tools, QStringLiteral("sign_update"),
                  QStringLiteral("for last; do :; done\ncase \"$last\" in *.xml) printf "
                                 "'\\n<!-- sparkle-signatures:\\nedSignature: feed\\nlength: 1\\n-->\\n' "
                                 ">> \"$last\" ;; *) echo 'sparkle:edSignature=\"") +
                      signature + QStringLiteral("\" length=\"1\"' ;; esac"));
    // Since this always exits with 1, a successful run here cannot depend on generate_appcast
    // succeeding.
    writeFakeTool(m_tools, QStringLiteral("generate_appcast"), QStringLiteral("exit 1"));
    // Counts key refreshes: each one runs generate_keys.
    writeFakeTool(m_tools, QStringLiteral("generate_keys"),
                  QStringLiteral("echo run >> '") + m_dir + QStringLiteral("/key-checks'; echo ") +
                      QString::fromLatin1(QByteArray(32, '\x01').toBase64()));
    // 5000 bytes of 'z': the SHA-256 and length="5000" checks below are computed from the same
    // bytes.
    m_update = writeFile(m_dir + QStringLiteral("/release/My App 2.1.zip"), QByteArray(5000, 'z'));

    // A missing resource folder, so discovery finds nothing. The tools path and found flag are
    // then set by hand on the model.
    ResourceFolder::setOverride(m_dir + QStringLiteral("/no-resources"));
    m_fixture = std::make_unique<ModelFixture>();
    Model &m = m_fixture->make();
    m.tools().setSparkleToolsPath(m_tools);
    m.tools().setSparkleToolsFound(true);
    m.form().setSelectedFile(m_update);
    m.form().setAppName(QStringLiteral("My App"));
    m.form().setVersion(QStringLiteral("2.1"));
    m.form().setShortVersion(QStringLiteral("2.1"));
    m.form().setTitle(QStringLiteral("Version 2.1"));
    // The URL's last segment decodes to the update's own file name, so a normal run adds no name
    // note.
    m.form().setUpdateURL(QStringLiteral("https://dl.example.com/My%20App%202.1.zip"));
}

void TestGenerationRun::cleanup()
{
    // Waits for any unfinished run before the model is destroyed; it is skipped when init failed
    // before creating the fixture.
    if (m_fixture)
        QTRY_VERIFY(!model().status().isProcessing());
    m_fixture.reset();
    SystemTools::clearOverrides();
    ResourceFolder::setOverride(builtResourceFolder());
    // The key refresh after a run may still be finishing its tool run on a worker.
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

// One line per generate_keys run; a missing file means no refresh has happened, so it returns 0.
int TestGenerationRun::keyChecks() const
{
    QFile file(m_dir + QStringLiteral("/key-checks"));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

// False either when finishes rejects what generateAppcast returned or when the run ended without a
// success message.
bool TestGenerationRun::run()
{
    if (!finishes(model().generateAppcast()))
        return false;
    return model().status().successMessage().has_value();
}

// The success message has four lines: the appcast path in the update's folder, the file to upload,
// its SHA-256 with the byte count, and the bundle path. "My App" and "2.1" become
// My_App_2.1_Release.zip, with the space replaced by an underscore.
void TestGenerationRun::successWritesAppcastAndBundleAndReports()
{
    QVERIFY2(run(), qPrintable(model().status().errorMessage().value_or(QString())));
    const QString folder = m_dir + QStringLiteral("/release");
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(5000, 'z'), QCryptographicHash::Sha256).toHex());
    QCOMPARE(
        model().status().successMessage()->split(QLatin1Char('\n')),
        (QStringList{
            QStringLiteral("Appcast generated at: ") + folder + QStringLiteral("/appcast.xml"),
            QStringLiteral("Upload this file to your server: ") + m_update,
            QStringLiteral("Signed file SHA-256: ") + sha + QStringLiteral(" (5000 bytes)"),
            QStringLiteral("Convenience bundle (appcast + archive; NOT the signed file, don't upload it as "
                           "the update): ") +
                folder + QStringLiteral("/My_App_2.1_Release.zip")}));
    QCOMPARE(model().status().errorMessage(), std::nullopt);
    // The refresh starts after the run ends, so the count is polled until it reaches 1.
    QTRY_COMPARE(keyChecks(), 1); // refreshed once after the run

    QFile appcast(folder + QStringLiteral("/appcast.xml"));
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    const QByteArray xml = appcast.readAll();
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")); // no byte-order mark
    QVERIFY(xml.contains(QByteArray("sparkle:edSignature=\"" + signature.toLatin1() + "\"")));
    // 5000 comes from the real file size, not from the length="1" the fake sign_update prints.
    QVERIFY(xml.contains("length=\"5000\""));
    // The fake appends this comment when given an .xml file, so its position after </rss> shows
    // the appcast was signed in place after being written.
    QVERIFY(xml.contains("</rss>\n<!-- sparkle-signatures:\nedSignature: feed\n"));

    // The bundle holds exactly two entries: appcast.xml and the update under its original name,
    // spaces included.
    const ProgramRun listing =
        runProgram(QStringLiteral("/usr/bin/unzip"),
                   {QStringLiteral("-Z1"), folder + QStringLiteral("/My_App_2.1_Release.zip")});
    QCOMPARE(listing.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("appcast.xml"), QStringLiteral("My App 2.1.zip")}));
    // Without extra file attributes: no entry carries an extra field.
    const ProgramRun details =
        runProgram(QStringLiteral("/usr/bin/unzip"),
                   {QStringLiteral("-Zv"), folder + QStringLiteral("/My_App_2.1_Release.zip")});
    // unzip -Zv prints an extra-field length for each entry; both of the two entries must show 0
    // bytes.
    const QStringList extras =
        details.outText().split(QLatin1Char('\n')).filter(QStringLiteral("extra field"));
    QCOMPARE(extras,
             QStringList(2, QStringLiteral("  length of extra field:                          0 bytes")));
}

// With no file selected, the call returns without error or processing. A URL of only blanks is
// rejected. Blanks around a real URL pass, and the name comparison still sees the same file name,
// so no note is added.
void TestGenerationRun::silentReturnsAndTheMandatoryURL()
{
    model().form().setSelectedFile(std::nullopt);
    model().generateAppcast();
    QVERIFY(!model().status().isProcessing());
    QCOMPARE(model().status().errorMessage(), std::nullopt);

    model().form().setSelectedFile(m_update);
    model().form().setUpdateURL(QStringLiteral("  \n "));
    model().generateAppcast();
    QCOMPARE(model().status().errorMessage(),
             std::optional<QString>(QStringLiteral(
                 "Update File URL is mandatory. Please provide the URL where the update will be hosted.")));
    QVERIFY(!model().status().isProcessing());

    // Surrounding blanks pass; the enclosure keeps the field as stored.
    model().form().setUpdateURL(QStringLiteral(" https://dl.example.com/My%20App%202.1.zip "));
    QVERIFY(run());
    QFile appcast(m_dir + QStringLiteral("/release/appcast.xml"));
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    QVERIFY(appcast.readAll().contains("url=\" https://dl.example.com/My%20App%202.1.zip \""));
    QVERIFY(!model().status().successMessage()->contains(QStringLiteral("Note:")));
}

// With PreserveOriginalFileLocations off, a save panel asks where to write. It suggests
// appcast.xml and opens in the update's folder. Only the chosen folder is used: the typed name is
// ignored, and the bundle lands beside the appcast.
void TestGenerationRun::savePanelChoosesTheFolderNotTheName()
{
    m_fixture->settings.setValue(QStringLiteral("PreserveOriginalFileLocations"), false);
    m_fixture->prompts.answerSavePanel(std::nullopt);
    model().generateAppcast();
    QCOMPARE(m_fixture->prompts.asked().size(), 1);
    QCOMPARE(m_fixture->prompts.asked().first().title, QStringLiteral("Choose where to save appcast.xml"));
    QCOMPARE(m_fixture->prompts.asked().first().saveRequest.nameFieldValue, QStringLiteral("appcast.xml"));
    QCOMPARE(m_fixture->prompts.asked().first().saveRequest.directory, m_dir + QStringLiteral("/release"));
    QVERIFY(!model().status().isProcessing()); // cancelled: nothing happens
    QCOMPARE(model().status().successMessage(), std::nullopt);

    const QString elsewhere = m_dir + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    m_fixture->prompts.answerSavePanel(elsewhere + QStringLiteral("/my-feed.xml"));
    QVERIFY(run());
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/appcast.xml")));
    QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/my-feed.xml")));
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/My_App_2.1_Release.zip")));
}

// An existing appcast brings up an alert. Cancel fails the run with an error, leaves the old file
// and writes no bundle. Replace overwrites the old file.
void TestGenerationRun::existingAppcastIsOnlyReplacedWhenTheUserAgrees()
{
    const QString appcast = writeFile(m_dir + QStringLiteral("/release/appcast.xml"), "older appcast");
    m_fixture->prompts.answerAlert(QStringLiteral("Cancel"));
    QVERIFY(!run());
    QCOMPARE(model().status().errorMessage(),
             std::optional<QString>(QStringLiteral("Operation cancelled by user (appcast.xml exists).")));
    QFile old(appcast);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("older appcast"));
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/release/My_App_2.1_Release.zip")));
    QVERIFY(finishes(model().keyCheck())); // a refresh, had one started, would be counted by now
    // Failed runs start no key refresh; only a successful run triggers one.
    QCOMPARE(keyChecks(), 0);              // no refresh after a failed run

    m_fixture->prompts.answerAlert(QStringLiteral("Replace"));
    QVERIFY(run());
    old.close();
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(old.readAll().startsWith("<?xml"));
}

// An empty error means only that some error is present. Every row expects no appcast file: each
// fault stops the run before the file appears, and in the "unwritable" row a folder holds the
// path.
void TestGenerationRun::failuresKeepWhatWasWritten_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("appcastWritten");
    QTest::newRow("signing fails") << "sign"
                                   << "Failed to sign the update file. Check that your EdDSA keys are "
                                      "configured correctly.\nError: no key"
                                   << false;
    QTest::newRow("update file deleted") << "deleted"
                                         << "No such file or directory" << false;
    // The error names the bundle, not the app bundle; the system's reason follows.
    // The bundle is made before the appcast is replaced: its failure leaves the older appcast.
    QTest::newRow("release bundle cannot be written") << "bundle"
                                                      << "Could not create the release bundle " << false;
    QTest::newRow("appcast cannot be written") << "unwritable"
                                               << "" << false;
}

void TestGenerationRun::failuresKeepWhatWasWritten()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);
    QFETCH(bool, appcastWritten);
    if (fault == QLatin1String("sign"))
        writeFakeTool(m_tools, QStringLiteral("sign_update"), QStringLiteral("echo 'Error: no key'; exit 1"));
    else if (fault == QLatin1String("deleted"))
        QFile::remove(m_update);
    else if (fault == QLatin1String("bundle"))
        QDir().mkpath(m_dir +
                      QStringLiteral("/release/My_App_2.1_Release.zip/inside")); // a folder in its way
    else if (fault == QLatin1String("unwritable")) {
        QDir().mkpath(m_dir + QStringLiteral("/release/appcast.xml")); // a folder where the file must go
        // Replace is answered in case the folder at that path brings up the existing-file alert,
        // so the run goes on to the write itself.
        m_fixture->prompts.answerAlert(QStringLiteral("Replace"));
    }

    QVERIFY(!run());
    QVERIFY(model().status().errorMessage());
    // The bundle error is followed by the bundle path, ": " and the system's reason, which can
    // vary, so only that prefix is compared.
    if (fault == QLatin1String("bundle"))
        QVERIFY2(model().status().errorMessage()->startsWith(
                     error + m_dir + QStringLiteral("/release/My_App_2.1_Release.zip: ")),
                 qPrintable(*model().status().errorMessage()));
    else if (!error.isEmpty())
        QCOMPARE(*model().status().errorMessage(), error);
    QCOMPARE(model().status().successMessage(), std::nullopt);
    QCOMPARE(QFileInfo(m_dir + QStringLiteral("/release/appcast.xml")).isFile(), appcastWritten);
    QVERIFY(finishes(model().keyCheck())); // a refresh, had one started, would be counted by now
    QCOMPARE(keyChecks(), 0);
}

void TestGenerationRun::readOnlyFolderKeepsTheOlderAppcast()
{
    // As superuser the read-only folder would still accept writes, so the test cannot fail the way
    // it needs to.
    if (::geteuid() == 0)
        QSKIP("permissions do not bind the superuser");
    const QString folder = m_dir + QStringLiteral("/release");
    writeFile(folder + QStringLiteral("/appcast.xml"), "older appcast");
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    m_fixture->prompts.answerAlert(QStringLiteral("Replace"));
    const bool succeeded = run();
    // Write access is restored before any check, because a failing QVERIFY returns at once and
    // would leave a folder that the next init cannot remove.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!succeeded);
    QVERIFY(!model().status().errorMessage().value_or(QString()).isEmpty());
    QFile old(folder + QStringLiteral("/appcast.xml"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("older appcast"));
}

void TestGenerationRun::withoutReleaseBundleAndWithANameNote()
{
    // With compression off, no bundle is made and the bundle line is dropped. The URL's last
    // segment differs from the signed file's name, so a note takes its place as the fourth line.
    m_fixture->settings.setValue(QStringLiteral("CompressAppcastAndArchive"), false);
    model().form().setUpdateURL(QStringLiteral("https://dl.example.com/MyApp-latest.zip"));
    QVERIFY(run());
    const QStringList lines = model().status().successMessage()->split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(2).startsWith(QStringLiteral("Signed file SHA-256: ")));
    QCOMPARE(
        lines.at(3),
        QStringLiteral(
            "Note: Update File URL ends in \"MyApp-latest.zip\" but the signed file is \"My App 2.1.zip\". "
            "Upload the signed file (any name is fine, but its bytes must not change)."));
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/release/My_App_2.1_Release.zip")));
}

// A blank app name falls back to "Update" in the bundle name (Update_2.0_Release.zip). A Windows
// installer gets appcast-windows.xml with an octet-stream enclosure type and a Windows os
// attribute.
void TestGenerationRun::windowsInstallerGetsItsOwnAppcast()
{
    const QString exe = writeFile(m_dir + QStringLiteral("/release/Tool-2.0-Win.exe"), "MZ");
    model().form().setSelectedFile(exe);
    model().form().setIsWindowsApp(true);
    model().form().setAppName(QStringLiteral("  "));
    model().form().setVersion(QStringLiteral("2.0"));
    QVERIFY(run());
    QFile appcast(m_dir + QStringLiteral("/release/appcast-windows.xml"));
    QVERIFY(appcast.open(QIODevice::ReadOnly));
    const QByteArray xml = appcast.readAll();
    QVERIFY(xml.contains("\n                        sparkle:os=\"windows\"\n"));
    QVERIFY(xml.contains("type=\"application/octet-stream\" />"));
    QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/release/Update_2.0_Release.zip")));
}

TW_TEST_GUILESS_MAIN(TestGenerationRun)
#include "tst_GenerationRun.moc"
