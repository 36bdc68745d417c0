// From a picked or dropped item to a filled form: intake, packaging and metadata extraction.
#include "platform/Log.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/ModelFixture.h"
#include "support/TestEnvironment.h"

#include <QDirIterator>
#include <QtTest>

using namespace tw;
using namespace tw::test;
using Model = AppcastGeneratorViewModel;

namespace {

// Expected for anything intake cannot open as a ZIP: the "not really a zip" file in capitals, the
// folder whose only ZIP is plain text, the plain text file and the truncated archive.
const QString invalidFile = QStringLiteral("Invalid file format. Please select a ZIP or DMG file.");
// Expected when the archive opens but yields no usable app: the app only in a sub-folder,
// malformed XML, an array at the root, or no Info.plist at all.
const QString invalidBundle =
    QStringLiteral("Invalid app bundle or missing Info.plist. Ensure your ZIP contains a valid .app bundle.");

// CFBundleVersion is always set, but an empty name or short version leaves its key out entirely.
// For example, appInfo("", "3", "3.0") has no CFBundleName, which the "no names" row expects to
// show as "Unknown App".
QVariantMap appInfo(const QString &name, const QString &version, const QString &shortVersion)
{
    QVariantMap info{{QStringLiteral("CFBundleVersion"), version}};
    if (!name.isEmpty())
        info.insert(QStringLiteral("CFBundleName"), name);
    if (!shortVersion.isEmpty())
        info.insert(QStringLiteral("CFBundleShortVersionString"), shortVersion);
    return info;
}

// Entries of a folder in the file system's own order, as intake lists them.
QStringList listingOrder(const QString &folder)
{
    // Unsorted, with hidden and system entries, so a test names whichever entry the file system
    // lists first rather than assuming "a-first.zip" sorts ahead of "b-second.zip".
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

} // namespace

// Each slot runs between init and cleanup, and every row of a _data slot gets its own fresh
// fixture and folder.
class TestIntake : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aPresetThatCannotBeSavedSaysSo();
    void droppedItems_data();
    void droppedItems();
    void droppedFolderWithSeveralZipsUsesTheFirstAndSaysSo();
    void pickedFolderWithSeveralZipsAsks_data();
    void pickedFolderWithSeveralZipsAsks();
    void openPanelTexts();
    void extraction_data();
    void extraction();
    void extractionKeepsANonEmptyDescriptionAndHonoursThePreference();
    void archiveEntriesCannotEscape();
    void appBundleIsZippedNextToItself();
    void namesWithQuotesAndNonAsciiLetters();
    void existingZipIsOnlyReplacedWhenTheUserAgrees_data();
    void existingZipIsOnlyReplacedWhenTheUserAgrees();
    void dittoFailures_data();
    void dittoFailures();
    void windowsInstallerIsNeverUnpacked();
    void secondDropWhileTheFirstRuns();
    void overwriteQuestionComesBeforeTheWork();
    void trailingSlashIsIgnored_data();
    void trailingSlashIsIgnored();
    void modelGoneWhileZipping();
    void presetsFillTheForm();
    void changelogImport();

private:
    // Valid only while the fixture still owns a model. After modelGoneWhileZipping resets it, this
    // must not be called.
    Model &model();
    // Waits until intake, extraction and the setup check are all done.
    void waitUntilSettled();

    // Owns the model along with the scripted prompts, the settings and the fake clock the tests
    // drive. Resetting it destroys the model.
    std::unique_ptr<ModelFixture> m_fixture;
    // A per-test scratch folder whose name comes from the test function and data tag. See init.
    QString m_dir;
};

void TestIntake::init()
{
    // No signing tools (so no key check runs and intake goes straight to extraction), but the
    // resource folder's stand-ins (our ditto) afterwards.
    m_fixture = std::make_unique<ModelFixture>();
    m_fixture->makeWithoutSparkleTools();
    // Function and tag are joined without a separator, so the row "folder without ZIPs" of
    // droppedItems gives ".../intake-droppedItemsfolder_without_ZIPs".
    m_dir = QDir::tempPath() + QStringLiteral("/intake-") +
            QString::fromLatin1(QTest::currentTestFunction()) +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // The name is the same on every run, so anything left by an earlier run is removed first.
    // Otherwise stray files would show up in listingOrder and the found-file counts.
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
}

void TestIntake::cleanup()
{
    // The model is already gone after modelGoneWhileZipping, hence the null check. Otherwise this
    // polls the event loop until intake and the setup check stop, so workers never outlive the
    // model they report to.
    if (m_fixture && m_fixture->model)
        QTRY_VERIFY(!m_fixture->model->status().isProcessing() &&
                    !m_fixture->model->verification().isVerifying());
    m_fixture.reset();
    // Drops the fake ditto and unzip installed by single tests, so the next test runs the real
    // tools.
    SystemTools::clearOverrides();
    QCOMPARE(scratchFoldersLeftAfterWorkersFinish(), QStringList());
}

Model &TestIntake::model()
{
    return *m_fixture->model;
}

void TestIntake::waitUntilSettled()
{
    // QVERIFY inside a helper only returns from the helper. A timeout is recorded as a failure,
    // but the calling test carries on.
    QVERIFY(waitUntilIntakeSettled(model()));
}

void TestIntake::droppedItems_data()
{
    QTest::addColumn<QString>("item"); // relative to the test folder
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<QString>("selected"); // expected selectedFile: "" unchanged, "-" none
    QTest::addColumn<QString>("original"); // expected originalAppURL, "" for none
    // With selected "" the test does not wait. Instead it checks the error right after the call,
    // so these refusals must be reported before handleDroppedURL returns. "/previous.zip" must
    // also survive untouched.
    QTest::newRow("missing") << "gone.zip" << QVariant(QStringLiteral("File or folder not found.")) << ""
                             << "";
    // A DMG dropped directly is refused outright, unlike a DMG sitting in a dropped folder.
    QTest::newRow("a DMG")
        << "Disk.dmg"
        << QVariant(QStringLiteral(
               "Invalid file type. Please select a ZIP file, or drag a folder containing ZIP files."))
        << ""
        << "";
    // "sub.zip.d" is a folder and "notes.txt" is not a ZIP, so neither counts. The folder still
    // becomes originalAppURL even though nothing in it is usable.
    QTest::newRow("folder without ZIPs")
        << "empty" << QVariant(QStringLiteral("No ZIP files found in the dropped folder.")) << ""
        << "empty";
    // A refused archive is not the selection, and nothing is built from it.
    QTest::newRow("ZIP in capitals") << "Update.ZIP" << QVariant(invalidFile) << "-"
                                     << "";
    // The DMGs are ignored, so "only.zip" is taken and then fails to open. The selection is
    // cleared to none ("-"), while originalAppURL keeps the dropped folder.
    QTest::newRow("folder with one ZIP and two DMGs") << "mixed" << QVariant(invalidFile) << "-"
                                                      << "mixed";
}

void TestIntake::droppedItems()
{
    QFETCH(QString, item);
    QFETCH(QVariant, error);
    QFETCH(QString, selected);
    QFETCH(QString, original);
    // Every row builds all the fixtures, so each refusal is tested with the other candidates lying
    // next to it.
    writeFile(m_dir + QStringLiteral("/Disk.dmg"), "dmg");
    writeFile(m_dir + QStringLiteral("/Update.ZIP"), "not really a zip");
    QDir().mkpath(m_dir + QStringLiteral("/empty/sub.zip.d"));
    writeFile(m_dir + QStringLiteral("/empty/notes.txt"), "x");
    writeFile(m_dir + QStringLiteral("/mixed/only.zip"), "not a zip");
    writeFile(m_dir + QStringLiteral("/mixed/a.dmg"), "dmg");
    writeFile(m_dir + QStringLiteral("/mixed/b.dmg"), "dmg");

    // Seeded so that "unchanged" (still /previous.zip) can be told apart from "cleared" (nullopt).
    model().form().setSelectedFile(QStringLiteral("/previous.zip"));
    model().handleDroppedURL(m_dir + QLatin1Char('/') + item);
    // Only rows that start work on an archive need to wait. The refusals have already settled
    // synchronously.
    if (!selected.isEmpty())
        waitUntilSettled();
    QCOMPARE(model().status().errorMessage(), std::optional<QString>(error.toString()));
    if (selected == QLatin1String("-"))
        QCOMPARE(model().form().selectedFile(), std::nullopt);
    else
        QCOMPARE(model().form().selectedFile(),
                 std::optional<QString>(selected.isEmpty() ? QStringLiteral("/previous.zip")
                                                           : m_dir + QLatin1Char('/') + selected));
    // A missing path leaves originalAppURL undefined, so it is compared only when the item exists.
    if (item != QLatin1String("gone.zip"))
        QCOMPARE(model().form().originalAppURL(),
                 original.isEmpty() ? std::nullopt
                                    : std::optional<QString>(m_dir + QLatin1Char('/') + original));
}

void TestIntake::droppedFolderWithSeveralZipsUsesTheFirstAndSaysSo()
{
    // Written out of alphabetical order, so the expected name comes from listingOrder and not from
    // sorting.
    for (const char *name : {"b-second.zip", "a-first.zip", "c.zip"})
        writeFile(m_dir + QStringLiteral("/drop/") + QLatin1String(name), "not a zip");
    const QString first = listingOrder(m_dir + QStringLiteral("/drop")).first();
    model().handleDroppedURL(m_dir + QStringLiteral("/drop"));
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/drop/") + first));
    // The first listed ZIP is selected synchronously, without a choice being offered.
    QVERIFY(m_fixture->prompts.asked().isEmpty()); // a drop never asks
    // The fake clock controls when the note appears. At 499 ms it is still absent, and one more
    // millisecond (500 in total) brings it up.
    m_fixture->clock.advance(499);
    QVERIFY(model().status().successMessage() !=
            std::optional<QString>(QStringLiteral("Found 3 files. Using '") + first +
                                   QStringLiteral("'. Check the folder for other files if needed.")));
    m_fixture->clock.advance(1);
    QCOMPARE(model().status().successMessage(),
             std::optional<QString>(QStringLiteral("Found 3 files. Using '") + first +
                                    QStringLiteral("'. Check the folder for other files if needed.")));
    // Lets the started intake finish before cleanup checks for leftover scratch folders.
    waitUntilSettled();
}

void TestIntake::pickedFolderWithSeveralZipsAsks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("popUp");
    QTest::addColumn<int>("processed"); // index in listing order, -1 none
    // Two ZIPs are listed, so pop-up index 1 is the second one in listing order, and that is the
    // file processing starts with.
    QTest::newRow("select the second") << "Select" << 1 << 1;
    QTest::newRow("cancel") << "Cancel" << 1 << -1;
    // Index 5 names no ZIP when only two are offered, so "Select" must process nothing and report
    // no error.
    QTest::newRow("index out of range") << "Select" << 5 << -1;
}

void TestIntake::pickedFolderWithSeveralZipsAsks()
{
    QFETCH(QString, button);
    QFETCH(int, popUp);
    QFETCH(int, processed);
    writeFile(m_dir + QStringLiteral("/pick/one.zip"), "x");
    writeFile(m_dir + QStringLiteral("/pick/two.zip"), "x");
    writeFile(m_dir + QStringLiteral("/pick/three.dmg"), "x");
    // filter() matches by substring, which keeps "one.zip" and "two.zip" in their listing order
    // and drops "three.dmg". This is exactly the list the pop-up must offer.
    const QStringList order = listingOrder(m_dir + QStringLiteral("/pick")).filter(QStringLiteral(".zip"));
    // Select is 0 and Cancel is 1, matching the button order asserted below.
    m_fixture->prompts.answerAlert(
        int(QStringList{QStringLiteral("Select"), QStringLiteral("Cancel")}.indexOf(button)), popUp);
    QList<std::optional<QString>> selections; // what the chosen file's processing started with
    // Records every selection change, so the test can check which file processing began with, not
    // just where the selection ended up.
    const auto watch = connect(&model().form(), &UpdateForm::selectedFileChanged, this,
                               [this, &selections] { selections << model().form().selectedFile(); });
    waitUntilFinished(model().handleSelectedURL(m_dir + QStringLiteral("/pick")));
    // Disconnected before the "none" folder is picked, so that call cannot add to the recorded
    // selections.
    disconnect(watch);

    const auto &asked = m_fixture->prompts.asked();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(!asked.first().blocking, "the choice is asked without a modal loop");
    QCOMPARE(asked.first().title, QStringLiteral("Multiple Update Files Found"));
    QCOMPARE(asked.first().message, QStringLiteral("Select which file to use for generating the appcast:"));
    QCOMPARE(asked.first().buttons, (QStringList{QStringLiteral("Select"), QStringLiteral("Cancel")}));
    QCOMPARE(asked.first().popUpItems, order);
    QCOMPARE(asked.first().alertRequest.accessorySize, QSize(300, 25));
    // On cancel or an out-of-range index, the selection never changes and no error is raised.
    if (processed < 0) {
        QCOMPARE(selections, QList<std::optional<QString>>{});
        QCOMPARE(model().status().errorMessage(), std::nullopt);
    } else {
        QVERIFY(!selections.isEmpty());
        QCOMPARE(selections.first(),
                 std::optional<QString>(m_dir + QStringLiteral("/pick/") + order.at(processed)));
        waitUntilSettled();
    }

    // A picked folder without ZIPs says "selected", not "dropped".
    QDir().mkpath(m_dir + QStringLiteral("/none"));
    model().handleSelectedURL(m_dir + QStringLiteral("/none"));
    QCOMPARE(model().status().errorMessage(),
             std::optional<QString>(QStringLiteral("No ZIP files found in the selected folder.")));
}

void TestIntake::openPanelTexts()
{
    // An empty answer is how the scripted panel cancels.
    m_fixture->prompts.answerOpenPanel({});
    model().selectFile();
    const auto &asked = m_fixture->prompts.asked();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().title,
             QStringLiteral("Select a .app bundle, .exe, ZIP file, or folder containing updates"));
    QCOMPARE(asked.first().message,
             QStringLiteral("Choose the app bundle, an update archive, or a folder containing update files"));
    // Folders and files can both be chosen, but only one item at a time.
    QVERIFY(asked.first().openRequest.canChooseDirectories && asked.first().openRequest.canChooseFiles);
    QVERIFY(!asked.first().openRequest.allowsMultipleSelection);
    QCOMPARE(model().form().selectedFile(), std::nullopt); // cancelled: nothing happens
}

void TestIntake::extraction_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QVariant>("error");
    QTest::addColumn<QStringList>("fields"); // version, short version, name, isWindows
    // The columns run version, short version, name and isWindows. This row gets 42, 2.0 and "My
    // App" straight from the binary plist.
    QTest::newRow("binary Info.plist")
        << "binary" << QVariant() << QStringList{"42", "2.0", "My App", "false"};
    // With no short version, the build version "7" fills both fields, and the title becomes
    // "Version 7".
    QTest::newRow("XML Info.plist without short version: the build version is shown")
        << "xml" << QVariant() << QStringList{"7", "7", "Xml App", "false"};
    QTest::newRow("no names") << "nameless" << QVariant() << QStringList{"3", "3.0", "Unknown App", "false"};
    // "AAA-Setup-9.9.exe" sits beside the app at the top of the archive. The app wins: the fields
    // are its own and isWindows stays false.
    QTest::newRow("app and installer") << "both" << QVariant() << QStringList{"42", "2.0", "My App", "false"};
    // Name and version come from "Tool-2.0-Win.exe" itself, giving "Tool" and "2.0" for both
    // version fields.
    QTest::newRow("installer only") << "exe" << QVariant() << QStringList{"2.0", "2.0", "Tool", "true"};
    // The app only appears under "folder/", so no top-level bundle is found.
    QTest::newRow("app in a sub-folder only") << "nested" << QVariant(invalidBundle) << QStringList{};
    QTest::newRow("not a ZIP") << "text" << QVariant(invalidFile) << QStringList{};
    QTest::newRow("damaged ZIP") << "damaged" << QVariant(invalidFile) << QStringList{};
    QTest::newRow("malformed Info.plist") << "malformed" << QVariant(invalidBundle) << QStringList{};
    QTest::newRow("Info.plist not a dictionary") << "array" << QVariant(invalidBundle) << QStringList{};
    QTest::newRow("app without Info.plist") << "noplist" << QVariant(invalidBundle) << QStringList{};
}

void TestIntake::extraction()
{
    QFETCH(QString, fixture);
    QFETCH(QVariant, error);
    QFETCH(QStringList, fields);
    const QString staging = m_dir + QStringLiteral("/staging");
    QString item = QStringLiteral("My App.app");
    if (fixture == QLatin1String("binary") || fixture == QLatin1String("both")) {
        makeAppBundle(staging, item,
                      appInfo(QStringLiteral("My App"), QStringLiteral("42"), QStringLiteral("2.0")));
        if (fixture == QLatin1String("both"))
            writeFile(staging + QStringLiteral("/AAA-Setup-9.9.exe"), "MZ");
    } else if (fixture == QLatin1String("xml")) {
        makeAppBundle(staging, item, appInfo(QStringLiteral("Xml App"), QStringLiteral("7"), QString()),
                      PropertyListFormat::Xml);
    } else if (fixture == QLatin1String("nameless")) {
        makeAppBundle(staging, item, appInfo(QString(), QStringLiteral("3"), QStringLiteral("3.0")));
    } else if (fixture == QLatin1String("exe")) {
        writeFile(staging + QStringLiteral("/Tool-2.0-Win.exe"), "MZ");
        item = QStringLiteral("Tool-2.0-Win.exe");
    } else if (fixture == QLatin1String("nested")) {
        makeAppBundle(staging + QStringLiteral("/folder"), item,
                      appInfo(QStringLiteral("N"), QStringLiteral("1"), QStringLiteral("1")));
        item = QStringLiteral("folder");
    } else if (fixture == QLatin1String("malformed")) {
        // Written directly rather than through makeAppBundle, so the bundle holds nothing but
        // broken XML.
        writeFile(staging + QStringLiteral("/My App.app/Contents/Info.plist"), "<plist><dict><key>x</oops>");
    } else if (fixture == QLatin1String("array")) {
        // This is a valid property list, but its root is an array, not a dictionary.
        writeFile(staging + QStringLiteral("/My App.app/Contents/Info.plist"),
                  writePropertyList(QVariantList{1, 2}, PropertyListFormat::Xml).value());
    } else if (fixture == QLatin1String("noplist")) {
        // The bundle has an executable but no Info.plist.
        writeFile(staging + QStringLiteral("/My App.app/Contents/MacOS/app"), "bin");
    }
    const QString zip = m_dir + QStringLiteral("/Update.zip");
    if (fixture == QLatin1String("text")) {
        writeFile(zip, "just text");
    } else if (fixture == QLatin1String("damaged")) {
        makeAppBundle(staging, item, appInfo(QStringLiteral("D"), QStringLiteral("1"), QStringLiteral("1")));
        zipItem(staging, item, zip);
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Halving the file cuts off the end of the archive, where a ZIP keeps its central
        // directory, so it can no longer be read as a ZIP.
        file.resize(file.size() / 2);
    } else {
        // "both" puts the app and the installer side by side at the top of the archive.
        zipItem(staging, fixture == QLatin1String("both") ? QStringLiteral(".") : item, zip);
    }

    // Seeded values that every error row must leave untouched. isWindowsApp starts false so the
    // "exe" row proves it was set.
    model().form().setVersion(QStringLiteral("old"));
    model().form().setIsWindowsApp(false);
    model().handleDroppedURL(zip);
    waitUntilSettled();
    if (error.isValid()) {
        QCOMPARE(model().status().errorMessage(), std::optional<QString>(error.toString()));
        QCOMPARE(model().form().version(), QStringLiteral("old")); // the form keeps its values
        return;
    }
    QCOMPARE(model().status().errorMessage(), std::nullopt);
    QCOMPARE((QStringList{model().form().version(), model().form().shortVersion(), model().form().appName(),
                          model().form().isWindowsApp() ? QStringLiteral("true") : QStringLiteral("false")}),
             fields);
    // The title is built from the short version. For the binary row that gives "Version 2.0".
    QCOMPARE(model().form().title(), QStringLiteral("Version ") + fields.at(1));
}

void TestIntake::extractionKeepsANonEmptyDescriptionAndHonoursThePreference()
{
    const QString staging = m_dir + QStringLiteral("/staging");
    makeAppBundle(staging, QStringLiteral("My App.app"),
                  appInfo(QStringLiteral("My App"), QStringLiteral("42"), QStringLiteral("2.0")));
    const QString zip = m_dir + QStringLiteral("/My App.zip");
    zipItem(staging, QStringLiteral("My App.app"), zip);

    // A form already holding the default description keeps it after extraction.
    model().handleDroppedURL(zip);
    waitUntilSettled();
    QCOMPARE(model().form().description(), UpdateForm::defaultDescription);

    // Once the description is empty, extraction fills it from the short version, so 2.0 gives
    // "Update to version 2.0".
    model().form().setDescription(QString());
    model().handleDroppedURL(zip);
    waitUntilSettled();
    QCOMPARE(model().form().description(), QStringLiteral("Update to version 2.0"));

    // Preference off: only isWindowsApp changes, the lookup and the setup check still run.
    m_fixture->settings.setValue(QStringLiteral("AutoExtractAppInfo"), false);
    // The trailing "/" gets the archive's file name appended. The preset still matches even though
    // the form's name stays "kept", so the lookup does not go through the form's app name.
    model().addURLPreset(QStringLiteral("My App"), QStringLiteral("https://dl.example.com/"), QString());
    model().form().setVersion(QStringLiteral("kept"));
    model().form().setAppName(QStringLiteral("kept"));
    model().form().setIsWindowsApp(true);
    // Cleared so that the "[HELP]" check below proves the setup check ran again on this drop.
    model().verification().setVerificationResult(std::nullopt);
    model().handleDroppedURL(zip);
    waitUntilSettled();
    QCOMPARE(model().form().version(), QStringLiteral("kept"));
    QCOMPARE(model().form().appName(), QStringLiteral("kept"));
    QCOMPARE(model().form().isWindowsApp(), false);
    QCOMPARE(model().form().updateURL(), QStringLiteral("https://dl.example.com/My App.zip"));
    QVERIFY(model().verification().verificationResult()->contains(QStringLiteral("[HELP]")));
}

void TestIntake::archiveEntriesCannotEscape()
{
    // Entries named "../x" and "/abs/x", written with Qt's own ZIP-free route: a tiny archive
    // assembled by zip from a folder whose entry names we then rewrite in place.
    const QString staging = m_dir + QStringLiteral("/staging");
    writeFile(staging + QStringLiteral("/AA/escaped.txt"), "escape attempt");
    const QString zip = m_dir + QStringLiteral("/evil.zip");
    zipItem(staging, QStringLiteral("AA/escaped.txt"), zip);
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.replace("AA/escaped.txt", "../escaped.txt"); // same length: headers stay valid
    file.seek(0);
    file.write(bytes);
    file.close();

    model().handleDroppedURL(zip);
    waitUntilSettled();
    // Searches the whole temporary folder, so an entry written anywhere outside its extraction
    // folder would be found.
    QDirIterator it(QDir::tempPath(), {QStringLiteral("escaped.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    QStringList found;
    while (it.hasNext())
        found << it.next();
    QCOMPARE(found, QStringList{staging + QStringLiteral("/AA/escaped.txt")});
    QVERIFY(model().status().errorMessage()); // refused one way or the other
}

void TestIntake::appBundleIsZippedNextToItself()
{
    const QString app =
        makeAppBundle(m_dir, QStringLiteral("My.Tool.app"),
                      appInfo(QStringLiteral("My Tool"), QStringLiteral("5"), QStringLiteral("5.0")));
    addSparkleFramework(app, QStringLiteral("2.6.4"));
    model().handleDroppedURL(app);
    // originalAppURL and the volume name are set before the handler returns, while zipping is
    // still under way.
    QCOMPARE(model().form().originalAppURL(), std::optional<QString>(app));
    // Only the ".app" suffix is removed, so "My.Tool.app" becomes "My.Tool" with the inner dot
    // kept.
    QCOMPARE(model().dmg().dmgVolumeName(), QStringLiteral("My.Tool"));
    waitUntilSettled();
    QVERIFY(m_fixture->prompts.asked().isEmpty()); // no ZIP yet: no question
    // The archive is written next to the bundle and named after it, with ".app" replaced by
    // ".zip".
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/My.Tool.zip")));
    QCOMPARE(model().form().originalAppURL(), std::optional<QString>(app));
    QCOMPARE(model().form().appName(), QStringLiteral("My Tool"));

    // The archive holds the bundle itself at the top, links as links.
    const ProgramRun listing = runProgram(QStringLiteral("/usr/bin/unzip"),
                                          {QStringLiteral("-Z1"), m_dir + QStringLiteral("/My.Tool.zip")});
    // With "-Z1" unzip lists one entry name per line. An entry starting "My.Tool.app/" shows that
    // the bundle itself sits at the archive's top.
    QVERIFY(listing.outText()
                .split(QLatin1Char('\n'))
                .contains(QStringLiteral("My.Tool.app/Contents/Info.plist")));
    const QString out = m_dir + QStringLiteral("/unpacked");
    QCOMPARE(
        runProgram(QStringLiteral("/usr/bin/unzip"),
                   {QStringLiteral("-q"), m_dir + QStringLiteral("/My.Tool.zip"), QStringLiteral("-d"), out})
            .exitCode,
        0);
    const QFileInfo current(
        out + QStringLiteral("/My.Tool.app/Contents/Frameworks/Sparkle.framework/Versions/Current"));
    // The framework's version link must come back as a link to "A", not as a copied folder.
    QVERIFY(current.isSymLink());
    QCOMPARE(current.symLinkTarget(),
             QFileInfo(current.absolutePath() + QStringLiteral("/A")).absoluteFilePath());
    // The execute bit must survive the round trip through the archive.
    QVERIFY(QFileInfo(out +
                      QStringLiteral("/My.Tool.app/Contents/Frameworks/Sparkle.framework/Versions/A/Sparkle"))
                .isExecutable());
}

void TestIntake::namesWithQuotesAndNonAsciiLetters()
{
    // Non-ASCII letters, both quote kinds and "&" inside a folder name containing a space. Any
    // path that reaches a tool unquoted would break on these.
    const QString name = QStringLiteral("Grüße \"Q\" & 'Co'");
    const QString app = makeAppBundle(m_dir + QStringLiteral("/spaced folder"), name + QStringLiteral(".app"),
                                      appInfo(name, QStringLiteral("9"), QStringLiteral("9.0")));
    model().handleDroppedURL(app);
    waitUntilSettled();
    // The archive keeps the exact name beside the bundle.
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/spaced folder/") +
                                                                   name + QStringLiteral(".zip")));
    QCOMPARE(model().form().appName(), name);
    QCOMPARE(model().dmg().dmgVolumeName(), name);
    QVERIFY(model().verification().verificationResult()->startsWith(
        QStringLiteral("[OK] Valid app bundle found: ") + name));
}

void TestIntake::existingZipIsOnlyReplacedWhenTheUserAgrees_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Replace") << "Replace";
    QTest::newRow("Cancel") << "Cancel";
}

void TestIntake::existingZipIsOnlyReplacedWhenTheUserAgrees()
{
    QFETCH(QString, answer);
    const QString app =
        makeAppBundle(m_dir, QStringLiteral("MyApp.app"),
                      appInfo(QStringLiteral("MyApp"), QStringLiteral("1"), QStringLiteral("1.0")));
    // This pre-existing archive is what the overwrite question is about.
    const QString zip = writeFile(m_dir + QStringLiteral("/MyApp.zip"), "old archive");
    m_fixture->prompts.answerAlert(answer);
    model().form().setSelectedFile(QStringLiteral("/previous.zip"));
    model().handleDroppedURL(app);
    QTRY_VERIFY(!m_fixture->prompts.asked().isEmpty());
    QCOMPARE(
        m_fixture->prompts.asked().first().message,
        QStringLiteral("A file named MyApp.zip already exists in this location. Do you want to replace it?"));
    // On cancel, the old bytes stay, the earlier selection stays, and only originalAppURL points
    // at the bundle.
    if (answer == QLatin1String("Cancel")) {
        QTRY_VERIFY(model().status().errorMessage());
        QCOMPARE(*model().status().errorMessage(),
                 QStringLiteral("Failed to create ZIP from app bundle: Failed to create a ZIP "
                                "archive from the app bundle.\nOperation cancelled by user (file exists)."));
        QFile old(zip);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old archive"));
        QCOMPARE(model().form().selectedFile(), std::optional<QString>(QStringLiteral("/previous.zip")));
        QCOMPARE(model().form().originalAppURL(), std::optional<QString>(app));
    } else {
        // On replace, the new archive takes the same path and its values fill the form.
        waitUntilSettled();
        QCOMPARE(model().form().selectedFile(), std::optional<QString>(zip));
        QCOMPARE(model().form().appName(), QStringLiteral("MyApp"));
    }
}

void TestIntake::dittoFailures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");
    const QString prefix = QStringLiteral(
        "Failed to create ZIP from app bundle: Failed to create a ZIP archive from the app bundle.\n");
    // The fake ditto's output is carried into the message after the fixed prefix, along with its
    // trailing newline.
    QTest::newRow("exit 1") << "echo 'ditto: disk full'; exit 1" << prefix + "ditto: disk full\n";
    // A zero exit status alone is not trusted. The archive file itself must exist.
    QTest::newRow("exit 0 without archive") << "exit 0" << prefix + "Archive was not created.";
}

void TestIntake::dittoFailures()
{
    QFETCH(QString, script);
    QFETCH(QString, error);
    SystemTools::setOverride(QStringLiteral("/usr/bin/ditto"),
                             writeFakeTool(m_dir + QStringLiteral("/fake"), QStringLiteral("ditto"), script));
    const QString app =
        makeAppBundle(m_dir, QStringLiteral("MyApp.app"),
                      appInfo(QStringLiteral("MyApp"), QStringLiteral("1"), QStringLiteral("1.0")));
    // Set beforehand so the test can show that a failed packaging leaves the form alone.
    model().form().setTitle(QStringLiteral("form kept"));
    model().handleDroppedURL(app);
    // The failure arrives only after the tool runs, so the check polls.
    QTRY_VERIFY(model().status().errorMessage());
    QCOMPARE(*model().status().errorMessage(), error);
    QCOMPARE(model().form().title(), QStringLiteral("form kept"));
    QVERIFY(!model().status().isProcessing());
}

void TestIntake::windowsInstallerIsNeverUnpacked()
{
    // Not a ZIP at all: unpacking it would fail, so success proves it was not unpacked.
    const QString exe = writeFile(m_dir + QStringLiteral("/Tool-2.0-Win.exe"), "MZ not a zip");
    // Set beforehand to show that picking an installer clears it.
    model().form().setOriginalAppURL(QStringLiteral("/some.app"));
    model().handleDroppedURL(exe);
    // The installer is recognised synchronously, from its name.
    QVERIFY(model().form().isWindowsApp());
    QCOMPARE(model().form().originalAppURL(), std::nullopt);
    waitUntilSettled();
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(exe));
    // "Tool-2.0-Win.exe" yields the name "Tool" and "2.0" for both versions.
    QCOMPARE(model().form().appName(), QStringLiteral("Tool"));
    QCOMPARE(model().form().version(), QStringLiteral("2.0"));
    QCOMPARE(model().form().shortVersion(), QStringLiteral("2.0"));
    QCOMPARE(model().verification().verificationResult(),
             std::optional<QString>(QStringLiteral("[OK] Windows installer selected. It is signed exactly as "
                                                   "it is (no ZIP) — upload this same .exe file.")));

    // Handed to packaging in capitals, it goes the same way.
    const QString upper = writeFile(m_dir + QStringLiteral("/Setup.EXE"), "MZ");
    model().form().setIsWindowsApp(false);
    // Passing the file to packaging directly must still take the installer path, even with the
    // upper-case extension.
    model().processAppBundle(upper);
    QVERIFY(model().form().isWindowsApp());
    QTRY_COMPARE(model().form().selectedFile(), std::optional<QString>(upper));
    waitUntilSettled();
    // Its name carries no version: none is made up, and nothing is generated until one is given.
    QCOMPARE(model().form().version(), QString());
    // The URL is filled so that the missing version is what generation reports.
    model().form().setUpdateURL(QStringLiteral("https://example.com/Setup.EXE"));
    model().generateAppcast();
    QCOMPARE(
        model().status().errorMessage(),
        std::optional<QString>(QStringLiteral("Bundle Version is mandatory: clients compare updates by it. "
                                              "Please enter the update's version.")));
    // No appcast file may be written after the refusal.
    QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/appcast-windows.xml")));
}

void TestIntake::secondDropWhileTheFirstRuns()
{
    const QString staging = m_dir + QStringLiteral("/staging");
    makeAppBundle(staging, QStringLiteral("First.app"),
                  appInfo(QStringLiteral("First"), QStringLiteral("1"), QStringLiteral("1.0")));
    makeAppBundle(staging, QStringLiteral("Second.app"),
                  appInfo(QStringLiteral("Second"), QStringLiteral("2"), QStringLiteral("2.0")));
    zipItem(staging, QStringLiteral("First.app"), m_dir + QStringLiteral("/First.zip"));
    zipItem(staging, QStringLiteral("Second.app"), m_dir + QStringLiteral("/Second.zip"));
    const QFuture<void> first = model().handleDroppedURL(m_dir + QStringLiteral("/First.zip"));
    const QFuture<void> second = model().handleDroppedURL(m_dir + QStringLiteral("/Second.zip"));
    // The second drop takes over the selection at once.
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/Second.zip")));
    QVERIFY(finishes(first));
    QVERIFY(finishes(second));
    QVERIFY(!model().status().isProcessing() && !model().verification().isVerifying());
    // After both finish, the selection is still the second, so the first intake finishing late did
    // not win.
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/Second.zip")));
}

void TestIntake::overwriteQuestionComesBeforeTheWork()
{
    const QString app =
        makeAppBundle(m_dir, QStringLiteral("MyApp.app"),
                      appInfo(QStringLiteral("MyApp"), QStringLiteral("1"), QStringLiteral("1.0")));
    writeFile(m_dir + QStringLiteral("/MyApp.zip"), "old archive");
    m_fixture->prompts.answerAlert(QStringLiteral("Replace"));
    const QFuture<void> intake = model().handleDroppedURL(app);
    // Asked before the drop handler returned, on this thread ...
    QCOMPARE(m_fixture->prompts.asked().size(), 1);
    // ... so this thread may wait for the workers without the event loop: none waits on it.
    QVERIFY(toolPool().waitForDone(30000));
    // Both pools are drained. Neither may wait on this thread's event loop, or this wait would
    // hang.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QVERIFY(finishes(intake));
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QStringLiteral("/MyApp.zip")));
    QCOMPARE(model().form().appName(), QStringLiteral("MyApp"));
}

void TestIntake::trailingSlashIsIgnored_data()
{
    QTest::addColumn<QString>("dropped"); // relative to the test folder
    QTest::addColumn<QString>("selected");
    // A bundle dropped with a trailing slash still gets "Tool.zip" beside it in the test folder.
    QTest::newRow("bundle, one slash") << "Tool.app/"
                                       << "Tool.zip";
    QTest::newRow("bundle, two slashes") << "Tool.app//"
                                         << "Tool.zip";
    QTest::newRow("folder, one slash") << "drop/"
                                       << "drop/Tool.zip";
    // "drop/./" resolves to the folder itself, so its single ZIP is used.
    QTest::newRow("folder, dot") << "drop/./"
                                 << "drop/Tool.zip";
}

void TestIntake::trailingSlashIsIgnored()
{
    QFETCH(QString, dropped);
    QFETCH(QString, selected);
    makeAppBundle(m_dir, QStringLiteral("Tool.app"),
                  appInfo(QStringLiteral("Tool"), QStringLiteral("3"), QStringLiteral("3.0")));
    QDir().mkpath(m_dir + QStringLiteral("/drop"));
    // The folder rows use this archive. The bundle rows create their own "Tool.zip" beside the
    // bundle, because none exists there to ask about.
    zipItem(m_dir, QStringLiteral("Tool.app"), m_dir + QStringLiteral("/drop/Tool.zip"));
    QVERIFY(finishes(model().handleDroppedURL(m_dir + QLatin1Char('/') + dropped)));
    QCOMPARE(model().status().errorMessage(), std::nullopt);
    QCOMPARE(model().form().selectedFile(), std::optional<QString>(m_dir + QLatin1Char('/') + selected));
    QCOMPARE(model().form().version(), QStringLiteral("3"));
}

void TestIntake::modelGoneWhileZipping()
{
    // A ditto that takes its time and leaves a mark when it gets to the end.
    const QString mark = m_dir + QStringLiteral("/ditto-finished");
    // The script sleeps 2 s and then touches the mark, so the mark exists only if the tool ran to
    // its end.
    SystemTools::setOverride(QStringLiteral("/usr/bin/ditto"),
                             writeFakeTool(m_dir + QStringLiteral("/fake"), QStringLiteral("ditto"),
                                           QStringLiteral("sleep 2; touch '") + mark + QStringLiteral("'")));
    const QString app =
        makeAppBundle(m_dir, QStringLiteral("Slow.app"),
                      appInfo(QStringLiteral("Slow"), QStringLiteral("1"), QStringLiteral("1.0")));
    const QFuture<void> intake = model().handleDroppedURL(app);
    // Processing is flagged synchronously, so the model is reset mid-run.
    QVERIFY(model().status().isProcessing());
    m_fixture->model.reset(); // the window closed, say
    // Whoever waits is released; the tool run died with its owner and nothing touched the gone model.
    QVERIFY(finishes(intake));
    QVERIFY(intake.isCanceled());
    QVERIFY(toolPool().waitForDone(30000));
    // With the pool drained and no mark, the fake ditto was stopped before its 2 seconds were up.
    QVERIFY(!QFileInfo::exists(mark));
}

void TestIntake::presetsFillTheForm()
{
    Model &m = model();
    // Fields holding only whitespace trim to nothing, so no preset is saved.
    m.addURLPreset(QStringLiteral("  "), QStringLiteral(" \n"), QStringLiteral("  ")); // nothing to save
    QCOMPARE(m.form().savedURLPresets().size(), 0);
    // Name and URL are trimmed. The empty release-notes field is stored as nullopt.
    m.addURLPreset(QStringLiteral(" Notion "), QStringLiteral(" https://dl.example.com/notion/ "), QString());
    m.addURLPreset(QStringLiteral("Other"), QStringLiteral("https://other.example.com/file.zip"),
                   QStringLiteral("https://other.example.com/notes"));
    QCOMPARE(m.form().savedURLPresets().first().appName, std::optional<QString>(QStringLiteral("Notion")));
    QCOMPARE(m.form().savedURLPresets().first().releaseNotesURLString, std::nullopt);

    // Trailing "/" gets the file name; the message names the filled fields.
    m.applyMatchingURLPreset(QStringLiteral("notion.APP  "), QStringLiteral("Notion-2.0.zip"));
    QCOMPARE(m.form().updateURL(), QStringLiteral("https://dl.example.com/notion/Notion-2.0.zip"));
    QCOMPARE(m.status().successMessage(), std::optional<QString>(QStringLiteral(
                                              "Auto-filled Update File URL from saved preset \"Notion\"")));

    // A filled field is never overwritten; only the empty one is filled.
    m.clearMessages();
    m.form().setUpdateURL(QStringLiteral("https://mine/"));
    // "Other" has both URLs. The update URL is already filled and kept, so only the release notes
    // are filled.
    m.applyMatchingURLPreset(QStringLiteral("Other"), QStringLiteral("x.zip"));
    QCOMPARE(m.form().updateURL(), QStringLiteral("https://mine/"));
    QCOMPARE(m.form().releaseNotesURL(), QStringLiteral("https://other.example.com/notes"));
    QCOMPARE(m.status().successMessage(), std::optional<QString>(QStringLiteral(
                                              "Auto-filled Release Notes URL from saved preset \"Other\"")));

    // Edits persist; a restart reads them back.
    const QUuid id = m.form().savedURLPresets().first().id;
    m.updateURLPreset(id, QString(), QStringLiteral("https://dl.example.com/all/"),
                      QStringLiteral(" https://n/ "));
    // Whitespace-only release notes on the second preset, which is then removed, leaving one
    // preset.
    m.setPresetReleaseNotesURL(QStringLiteral("   "), m.form().savedURLPresets().at(1).id);
    m.removeURLPreset(m.form().savedURLPresets().at(1));
    ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
    ModelFixture restarted;
    // Copies the stored presets into a fresh fixture, which reads them back on make().
    restarted.settings.setValue(QStringLiteral("SavedAppcastDownloadURLs"),
                                *m_fixture->settings.data(QStringLiteral("SavedAppcastDownloadURLs")));
    const Model &again = restarted.make();
    QCOMPARE(again.form().savedURLPresets(), m.form().savedURLPresets());
    QCOMPARE(again.form().savedURLPresets().size(), 1);
    QCOMPARE(again.form().savedURLPresets().first().appName, std::nullopt);
    QCOMPARE(again.form().savedURLPresets().first().releaseNotesURLString,
             std::optional<QString>(QStringLiteral("https://n/")));

    // One bad object: nothing loads, and the stored value stays until the next change.
    ModelFixture damaged;
    // The second object has no id and no urlString. That rejects the whole list, not just the one
    // object.
    const QByteArray bad =
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","urlString":"u"},{"appName":"x"}])";
    damaged.settings.setValue(QStringLiteral("SavedAppcastDownloadURLs"), bad);
    const Model &empty = damaged.make();
    QCOMPARE(empty.form().savedURLPresets().size(), 0);
    // Loading does not rewrite the stored bytes.
    QCOMPARE(damaged.settings.data(QStringLiteral("SavedAppcastDownloadURLs")),
             std::optional<QByteArray>(bad));
}

void TestIntake::changelogImport()
{
    Model &m = model();
    // Leading spaces, "]]>" and trailing blank lines are all kept verbatim.
    const QString notes = writeFile(m_dir + QStringLiteral("/CHANGES.md"), "  # 2.0\n- a ]]> b\n\n");
    m.status().setErrorMessage(QStringLiteral("earlier error"));
    m_fixture->prompts.answerOpenPanel({notes});
    m.importChangelog();
    QCOMPARE(m.form().description(), QStringLiteral("  # 2.0\n- a ]]> b\n\n"));
    QCOMPARE(m.status().successMessage(),
             std::optional<QString>(QStringLiteral("Changelog imported successfully.")));
    // A successful import leaves an earlier error in place.
    QCOMPARE(m.status().errorMessage(), std::optional<QString>(QStringLiteral("earlier error")));
    const auto &panel = m_fixture->prompts.asked().last();
    QCOMPARE(panel.title, QStringLiteral("Select Changelog File"));
    QVERIFY(!panel.openRequest.canChooseDirectories && !panel.openRequest.canCreateDirectories);

    // A lone 0xE9 byte is not valid UTF-8, so the read fails and the description keeps its earlier
    // text.
    const QString latin1 = writeFile(m_dir + QStringLiteral("/old.txt"), "caf\xe9");
    m.clearMessages();
    m_fixture->prompts.answerOpenPanel({latin1});
    m.importChangelog();
    QVERIFY(m.status().errorMessage()->startsWith(QStringLiteral("Failed to read changelog: ")));
    QCOMPARE(m.form().description(), QStringLiteral("  # 2.0\n- a ]]> b\n\n"));
    QCOMPARE(m.status().successMessage(), std::nullopt);

    // An empty file is a valid changelog and empties the description.
    const QString empty = writeFile(m_dir + QStringLiteral("/empty.txt"), "");
    m_fixture->prompts.answerOpenPanel({empty});
    m.importChangelog();
    QCOMPARE(m.form().description(), QString());

    // A cancelled panel changes nothing.
    m_fixture->prompts.answerOpenPanel({}); // cancelled
    m.form().setDescription(QStringLiteral("same"));
    m.importChangelog();
    QCOMPARE(m.form().description(), QStringLiteral("same"));
}

void TestIntake::aPresetThatCannotBeSavedSaysSo()
{
    // The preferences file cannot be written: a folder stands where it must go.
    const QString blocked = QDir::tempPath() + QStringLiteral("/blocked-presets/preferences.json");
    // mkpath turns the file's own path into a folder, so writing preferences there fails.
    QVERIFY(QDir().mkpath(blocked));
    SettingsStore store(blocked);
    ScriptedUserPrompts prompts;
    RecordingDesktop desktop;
    // Built directly from its environment rather than through ModelFixture, so the blocked store
    // is the one in use.
    Model m(ModelEnvironment{store, prompts, desktop, nullptr});

    m.addURLPreset(QStringLiteral("Notion"), QStringLiteral("https://dl.example.com/"), QString());
    // The save fails, but the preset is still kept in memory and an error is reported.
    QCOMPARE(m.form().savedURLPresets().size(), 1);
    const QString error = m.status().errorMessage().value_or(QString());
    QVERIFY2(
        error.startsWith(QStringLiteral("Could not save the URL presets: Could not save preferences to ")),
        qPrintable(error));

    // Cleared first, so that any error seen after removal comes from the removal's own failed
    // save.
    m.status().setErrorMessage(std::nullopt);
    m.removeURLPreset(m.form().savedURLPresets().first());
    QVERIFY(m.status().errorMessage().has_value());
}

TW_TEST_GUILESS_MAIN(TestIntake)
#include "tst_Intake.moc"
