/*
 * Exercises DMGCreator's native disk-image build end to end. The system tool paths it runs
 * (hdiutil, osascript, xcrun, SetFile, sync, codesign, ditto) are pointed through SystemTools
 * overrides at small shell scripts that RecordingTools logs. Each test then compares the logged
 * tool calls, the files left in the pretend mount folder and the result, warning or error text.
 * init() rebuilds a fresh app bundle, mount folder and hdiutil state folder before every test, and
 * some tests call it again mid-way to start a second scenario. The hdiutil script reads files in
 * that state folder to choose its exit statuses and answers, so a test writes them before building
 * to steer a failure. RecordingWorkspace, installed as the current DMGWorkspace, records hide and
 * custom-icon requests, and cleanupTestCase removes both it and the overrides.
 */
#include "RecordingTools.h"
#include "dmg/DMGCreator.h"
#include "dmg/DMGWorkspace.h"
#include "platform/Log.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QImageReader>
#include <QMutex>
#include <QtConcurrent>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// Records each setHidden and setCustomIcon request as one text line and reports success, so tests
// can compare the whole sequence with a QStringList. The mutex is there because
// runsOnAWorkerThread builds on a QtConcurrent thread while the test thread later reads calls().
class RecordingWorkspace final : public DMGWorkspace
{
public:
    bool setHidden(const QString &path) override
    {
        const QMutexLocker lock(&m_mutex);
        m_calls.append(QStringLiteral("hidden ") + path);
        return true;
    }
    bool setCustomIcon(const QImage &icon, const QString &path) override
    {
        const QMutexLocker lock(&m_mutex);
        // Encodes the image size in the line, e.g. a 1024 by 1024 icon for the mount becomes "icon
        // 1024x1024 <root>/mnt/Foo", so tests can check which icon went where.
        m_calls.append(QStringLiteral("icon %1x%2 ").arg(icon.width()).arg(icon.height()) + path);
        return true;
    }
    // Returns a copy taken under the lock, so callers can iterate it without holding the mutex.
    QStringList calls() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    // Mutable so the const calls() can still lock it.
    mutable QMutex m_mutex;
    QStringList m_calls;
};

// Wraps an entities fragment in the property list shape the hdiutil script prints for attach, with
// the fragment under system-entities. Tests vary only the fragment to give, withhold or mix up the
// mount-point entries.
QString attachAnswer(const QString &entities)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>system-entities</key>%1</dict></plist>\n")
        .arg(entities);
}

} // namespace

// Each slot starts from the state init() lays down: a fresh Foo.app, the mount folder, empty
// hdiutil state files and a new workspace recorder.
class TestDMGNativeBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void finderScriptText();
    void everyStepInOrder();
    void windowSizeFallbacks_data();
    void windowSizeFallbacks();
    void genericIconAndMissingSetFile();
    void chosenBackgroundIsCopiedNeverDrawn();
    void staleVolumeIsDetachedFirst();
    void failures_data();
    void failures();
    void osascriptMissingSkipsTheIconSteps();
    void layoutFailureIsAWarning();
    void symbolicLinkItemIsFollowed();
    void userFilesBesideTheAppAreLeftAlone();
    void killedRunsImagesAreDetached();
    void declinedZipKeepsTheOldOne();
    void runsOnAWorkerThread();

private:
    NativeDMGInputs inputs() const;
    // Takes a path relative to m_root, e.g. "state/create-status" writes
    // <root>/state/create-status, which the hdiutil script then reads.
    void setFile(const QString &name, const QByteArray &bytes) const
    {
        writeFile(m_root + QLatin1Char('/') + name, bytes);
    }

    // Fixed for the whole run under the temporary folder; init() wipes only some of its
    // subfolders.
    QString m_root;
    QString m_app;
    // Folder the default attach answer names as the mount point; no image is really attached, so
    // the build's changes to the volume land here where tests can inspect them.
    QString m_mount;
    // The DMG path the build is expected to produce beside the app, <root>/out/Foo.dmg.
    QString m_final;
    // Path of the recording SetFile script, kept so xcrun can print it and a test can install it
    // at a fixed SetFile location.
    QString m_setFile;
    // Created once in initTestCase; its tools folder is not among those init() wipes, and init()
    // clears its call log.
    std::unique_ptr<RecordingTools> m_tools;
    // Shared because DMGWorkspace::setCurrent takes a shared pointer; a new one per test keeps
    // calls() starting empty.
    std::shared_ptr<RecordingWorkspace> m_workspace;
};

void TestDMGNativeBuild::initTestCase()
{
    m_root = QDir::tempPath() + QStringLiteral("/native");
    // The scripts live under <root>/tools, outside the folders init() removes.
    m_tools = std::make_unique<RecordingTools>(m_root + QStringLiteral("/tools"));
}

void TestDMGNativeBuild::cleanupTestCase()
{
    // Removes the overrides and the workspace so nothing from this suite leaks into code run later
    // in the process.
    SystemTools::clearOverrides();
    DMGWorkspace::setCurrent(nullptr);
}

void TestDMGNativeBuild::init()
{
    // Clears the output, mount, state and pretend Volumes folders so no DMG, stale volume, state
    // file or mount content from an earlier test changes the next one.
    for (const QString &folder : {QStringLiteral("/out"), QStringLiteral("/mnt"), QStringLiteral("/state"),
                                  QStringLiteral("/Volumes")})
        QDir(m_root + folder).removeRecursively();
    // Version 1.2.3 is what declinedZipKeepsTheOldOne expects to appear in "Foo 1.2.3.dmg".
    m_app = makeAppBundle(m_root + QStringLiteral("/out"), QStringLiteral("Foo.app"),
                          {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")}});
    m_final = m_root + QStringLiteral("/out/Foo.dmg");
    m_mount = m_root + QStringLiteral("/mnt/Foo");
    // The .fseventsd folder is planted so tests can see whether the build removed it
    // (everyStepInOrder) or left it (osascriptMissingSkipsTheIconSteps).
    QDir().mkpath(m_mount + QStringLiteral("/.fseventsd"));
    QDir().mkpath(m_root + QStringLiteral("/state"));
    QDir().mkpath(m_root + QStringLiteral("/Volumes"));
    // Default attach answer has three entities: one with only a dev-entry, then m_mount, then
    // /elsewhere. The tests expect m_mount to be the mount point chosen.
    setFile(
        QStringLiteral("state/attach.plist"),
        attachAnswer(QStringLiteral("<array><dict><key>dev-entry</key><string>/dev/disk4</string></dict>"
                                    "<dict><key>mount-point</key><string>%1</string></dict>"
                                    "<dict><key>mount-point</key><string>/elsewhere</string></dict></array>")
                         .arg(m_mount))
            .toUtf8());
    // Calls are indexed from zero in tests, so the log must hold only this build's calls.
    m_tools->clearCalls();
    SystemTools::clearOverrides();

    // hdiutil makes the files it is asked for; state files choose its exit statuses and answers.
    const QString state = m_root + QStringLiteral("/state");
    // The loop leaves the last argument in $last, which is the output path for create and convert.
    // status() prints the named state file or 0, so an absent file means success. create writes
    // "raw" to its output and copies create-error to stderr if present. attach and info print
    // their property lists. Any other subcommand, such as udifrez, exits 0.
    const QString hdiutil =
        m_tools->add(QStringLiteral("hdiutil"),
                     QStringLiteral("for a in \"$@\"; do before=$last; last=$a; done\n"
                                    "status() { if [ -f '%1/'$1 ]; then cat '%1/'$1; else echo 0; fi; }\n"
                                    "case \"$1\" in\n"
                                    "create) echo raw > \"$last\"; cat '%1/create-error' >&2 2>/dev/null;"
                                    " exit $(status create-status);;\n"
                                    "attach) cat '%1/attach.plist';;\n"
                                    "info) cat '%1/info.plist' 2>/dev/null;;\n"
                                    "detach) exit $(status detach-status);;\n"
                                    "convert) echo compressed > \"$last\"; exit $(status convert-status);;\n"
                                    "esac\nexit 0")
                         .arg(state));
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), hdiutil);
    // osascript and sync are recorded with no script body of their own.
    SystemTools::setOverride(QStringLiteral("/usr/bin/osascript"), m_tools->add(QStringLiteral("osascript")));
    m_setFile = m_tools->add(QStringLiteral("SetFile"));
    SystemTools::setOverride(
        QStringLiteral("/usr/bin/xcrun"),
        m_tools->add(QStringLiteral("xcrun"), QStringLiteral("echo '%1'").arg(m_setFile)));
    SystemTools::setOverride(QStringLiteral("/bin/sync"), m_tools->add(QStringLiteral("sync")));
    // codesign exits with the status in codesign-status, or 0 when the file is absent.
    SystemTools::setOverride(
        QStringLiteral("/usr/bin/codesign"),
        m_tools->add(QStringLiteral("codesign"),
                     QStringLiteral("exit $(cat '%1/codesign-status' 2>/dev/null || echo 0)").arg(state)));
    // ditto writes "zip" to its sixth argument, which for "-c -k --sequesterRsrc --keepParent src
    // dest" is the destination .zip.
    SystemTools::setOverride(QStringLiteral("/usr/bin/ditto"),
                             m_tools->add(QStringLiteral("ditto"), QStringLiteral("echo zip > \"$6\"")));
    // Redirects /Volumes so staleVolumeIsDetachedFirst can fake an already mounted volume by
    // making a folder.
    SystemTools::setOverride(QStringLiteral("/Volumes"), m_root + QStringLiteral("/Volumes"));
    // No SetFile at the fixed places: xcrun is asked.
    for (const char *fixed :
         {"/Library/Developer/CommandLineTools/usr/bin/SetFile",
          "/Applications/Xcode.app/Contents/Developer/usr/bin/SetFile", "/usr/bin/SetFile"})
        SystemTools::setOverride(QString::fromLatin1(fixed), m_root + QStringLiteral("/no-SetFile"));
    m_workspace = std::make_shared<RecordingWorkspace>();
    DMGWorkspace::setCurrent(m_workspace);
}

// Minimal inputs: the app path with zipping off and every other field at its default, so each test
// sets only what it exercises.
NativeDMGInputs TestDMGNativeBuild::inputs() const
{
    NativeDMGInputs in;
    in.appPath = m_app;
    in.alsoZip = false;
    return in;
}

void TestDMGNativeBuild::finderScriptText()
{
    const QString script = DMGCreator::finderScript(QStringLiteral("Foo \"Beta\" \\ 1"), 700, 400, 96,
                                                    QStringLiteral("/Volumes/Foo/.background/background.png"),
                                                    QStringLiteral("Foo.app"));
    // Worked numbers for width 700, height 400, icon size 96: the bounds are {400, 100, 400 + 700,
    // 100 + 400}, the app sits at {160, 190} and Applications at {700 - 160, 190} = {540, 190}.
    // The layout is applied, the window reopened and the bounds set again before update.
    const QString expected =
        QStringLiteral("tell application \"Finder\"\n"
                       "    tell disk \"Foo \\\"Beta\\\" \\\\ 1\"\n"
                       "        open\n"
                       "        delay 1\n"
                       "        set current view of container window to icon view\n"
                       "        set toolbar visible of container window to false\n"
                       "        set statusbar visible of container window to false\n"
                       "        set sidebar width of container window to 0\n"
                       "        set the bounds of container window to {400, 100, 400 + 700, 100 + 400}\n"
                       "        set theViewOptions to the icon view options of container window\n"
                       "        set arrangement of theViewOptions to not arranged\n"
                       "        set icon size of theViewOptions to 96\n"
                       "        set background picture of theViewOptions to POSIX file "
                       "\"/Volumes/Foo/.background/background.png\"\n"
                       "        set position of item \"Foo.app\" of container window to {160, 190}\n"
                       "        set position of item \"Applications\" of container window to {540, 190}\n"
                       "        close\n"
                       "        open\n"
                       "        set sidebar width of container window to 0\n"
                       "        set the bounds of container window to {400, 100, 400 + 700, 100 + 400}\n"
                       "        update without registering applications\n"
                       "        delay 2\n"
                       "        close\n"
                       "    end tell\n"
                       "end tell");
    QCOMPARE(script, expected);
    // 24 lines with nothing after the last "end tell" means the script has no trailing newline.
    QCOMPARE(script.split(QLatin1Char('\n')).size(), 24);
    // Quotes and backslashes in the app's name too; negative numbers as plain decimals.
    const QString odd = DMGCreator::finderScript(QStringLiteral("V"), 100, -5, 0, QStringLiteral("/b\"g"),
                                                 QStringLiteral("My \"App\".app"));
    QVERIFY(odd.contains(QLatin1String("item \"My \\\"App\\\".app\" of")));
    QVERIFY(odd.contains(QLatin1String("POSIX file \"/b\\\"g\"")));
    // Width 100 puts Applications at 100 - 160 = -60, written as a plain negative number.
    QVERIFY(odd.contains(QLatin1String("{-60, 190}")));
    QVERIFY(odd.contains(QLatin1String("100 + -5}")));
}

void TestDMGNativeBuild::everyStepInOrder()
{
    // Turns on zipping, a licence, signing and background text together so that every optional
    // step appears in one ordered call list.
    NativeDMGInputs in = inputs();
    in.alsoZip = true;
    in.eulaEnabled = true;
    in.eulaText = QStringLiteral("Terms");
    in.codeSignIdentity = QStringLiteral(" Developer ID Application: Jo (X1)"); // passed untrimmed
    in.backgroundText = QStringLiteral("Drag to install");
    QStringList steps;
    const auto result =
        DMGCreator::buildDMGNative(in, {}, [&steps](const QString &step) { steps.append(step); });
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    QCOMPARE(result->path, m_final);
    QCOMPARE(result->warnings, QStringList());

    // The read-write image lives in a scratch folder of the temporary folder, named the same
    // whatever the app is called.
    QVERIFY(m_tools->calls().size() > 1);
    // Call 0 is "hdiutil info" and call 1 is create, whose last argument is the scratch read-write
    // image.
    const QString temp = m_tools->calls().at(1).arguments.last();
    QVERIFY2(temp.startsWith(QDir::tempPath() + QLatin1Char('/')) &&
                 temp.endsWith(QLatin1String("/tarnwick-staging.dmg")) &&
                 QFileInfo(temp).absolutePath() != QDir::tempPath(),
             qPrintable(temp));
    const QString background = m_mount + QStringLiteral("/.background/background.png");
    const QString volumeIcon = m_mount + QStringLiteral("/.VolumeIcon.icns");
    const QList<ToolCall> calls = m_tools->calls();
    // The full order: look for leftover images, create a UDRW image from the app, attach it, find
    // SetFile, lay out the window with the defaults 660 by 400 and icon size 128, set the volume
    // icon's creator and the volume's custom-icon bit, sync, detach, convert to UDZO at zlib level
    // 9 into the scratch folder, add the licence to the final DMG, sign it, then zip it.
    const QList<ToolCall> expected = {
        {QStringLiteral("hdiutil"), {QStringLiteral("info"), QStringLiteral("-plist")}},
        {QStringLiteral("hdiutil"),
         {QStringLiteral("create"), QStringLiteral("-srcfolder"), m_app, QStringLiteral("-volname"),
          QStringLiteral("Foo"), QStringLiteral("-fs"), QStringLiteral("HFS+"), QStringLiteral("-fsargs"),
          QStringLiteral("-c c=64,a=16,e=16"), QStringLiteral("-format"), QStringLiteral("UDRW"), temp}},
        {QStringLiteral("hdiutil"),
         {QStringLiteral("attach"), temp, QStringLiteral("-noautoopen"), QStringLiteral("-noverify"),
          QStringLiteral("-plist")}},
        {QStringLiteral("xcrun"), {QStringLiteral("-f"), QStringLiteral("SetFile")}},
        {QStringLiteral("osascript"),
         {QStringLiteral("-e"), DMGCreator::finderScript(QStringLiteral("Foo"), 660, 400, 128, background,
                                                         QStringLiteral("Foo.app"))}},
        {QStringLiteral("SetFile"), {QStringLiteral("-c"), QStringLiteral("icnC"), volumeIcon}},
        {QStringLiteral("SetFile"), {QStringLiteral("-a"), QStringLiteral("C"), m_mount}},
        {QStringLiteral("sync"), {}},
        {QStringLiteral("hdiutil"), {QStringLiteral("detach"), m_mount, QStringLiteral("-force")}},
        {QStringLiteral("hdiutil"),
         {QStringLiteral("convert"), temp, QStringLiteral("-format"), QStringLiteral("UDZO"),
          QStringLiteral("-imagekey"), QStringLiteral("zlib-level=9"), QStringLiteral("-o"),
          QFileInfo(temp).absolutePath() + QStringLiteral("/tarnwick-image.dmg")}},
        {QStringLiteral("hdiutil"), {QStringLiteral("udifrez"), m_final, QStringLiteral("-xml")}},
        {QStringLiteral("codesign"),
         {QStringLiteral("--sign"), QStringLiteral(" Developer ID Application: Jo (X1)"),
          QStringLiteral("--timestamp"), m_final}},
        {QStringLiteral("ditto"),
         {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
          QStringLiteral("--keepParent"), m_final, m_final + QStringLiteral(".zip")}},
    };
    QCOMPARE(calls.size(), expected.size());
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls.at(i).tool, expected.at(i).tool);
        // The licence list's temporary path is checked where the licence is tested.
        const QStringList arguments = expected.at(i).arguments.startsWith(QStringLiteral("udifrez"))
                                          ? calls.at(i).arguments.mid(0, 3)
                                          : calls.at(i).arguments;
        QCOMPARE(arguments, expected.at(i).arguments);
    }

    // The volume as the Finder found it.
    QCOMPARE(QFileInfo(m_mount + QStringLiteral("/Applications")).symLinkTarget(),
             QStringLiteral("/Applications"));
    // With background text set, a background is drawn at the default window size of 660 by 400.
    QCOMPARE(QImage(background).size(), QSize(660, 400));
    // The volume icon is an icns file holding ten images.
    QCOMPARE(QImageReader(volumeIcon).imageCount(), 10);
    // The build removes .fseventsd from the volume and deletes its scratch folder once the image
    // is finished.
    QVERIFY(!QFileInfo::exists(m_mount + QStringLiteral("/.fseventsd")));
    QVERIFY(!QFileInfo::exists(QFileInfo(temp).absolutePath()));
    // Three workspace requests in order: hide the background folder, give the mounted volume an
    // icon, then give the finished DMG file one.
    QCOMPARE(m_workspace->calls(),
             (QStringList{QStringLiteral("hidden ") + m_mount + QStringLiteral("/.background"),
                          QStringLiteral("icon 1024x1024 ") + m_mount,
                          QStringLiteral("icon 1024x1024 ") + m_final}));
    // The progress callback is called for the first and last steps with these exact texts.
    QCOMPARE(steps.first(), QStringLiteral("Creating the disk image"));
    QCOMPARE(steps.last(), QStringLiteral("Zipping the DMG"));
}

void TestDMGNativeBuild::windowSizeFallbacks_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("iconSize");
    QTest::addColumn<QString>("volumeName");
    QTest::addColumn<QString>("bounds");
    QTest::addColumn<QString>("applications");
    // "letters": a width that is not a number falls back to 660, putting Applications at 660 - 160
    // = 500. Empty icon size and volume name fall back to 128 and the app's name, Foo.
    QTest::newRow("letters") << QStringLiteral("wide") << QString() << QString()
                             << QStringLiteral("400 + 660") << QStringLiteral("{500, 190}");
    // "signed number": "+700" is read as 700, giving Applications at 540. The padded " Foo "
    // volume name must be kept with its spaces.
    QTest::newRow("signed number") << QStringLiteral("+700") << QStringLiteral("64")
                                   << QStringLiteral(" Foo ") << QStringLiteral("400 + 700")
                                   << QStringLiteral("{540, 190}");
}

void TestDMGNativeBuild::windowSizeFallbacks()
{
    QFETCH(QString, width);
    QFETCH(QString, iconSize);
    QFETCH(QString, volumeName);
    QFETCH(QString, bounds);
    QFETCH(QString, applications);
    NativeDMGInputs in = inputs();
    in.windowWidth = width;
    in.iconSize = iconSize;
    in.volumeName = volumeName;
    in.useGenericVolumeIcon = true;
    // The generic volume icon keeps SetFile and the volume icon file out of this test.
    QVERIFY(DMGCreator::buildDMGNative(in, {}).ok());
    const QList<ToolCall> calls = m_tools->calls();
    const auto osascript = std::find_if(
        calls.cbegin(), calls.cend(), [](const ToolCall &c) { return c.tool == QLatin1String("osascript"); });
    QVERIFY(osascript != calls.cend());
    // Argument 0 is "-e" and argument 1 is the script text.
    const QString script = osascript->arguments.at(1);
    QVERIFY(script.contains(bounds));
    QVERIFY(script.contains(QStringLiteral("to ") + applications));
    QVERIFY(script.contains(QStringLiteral("icon size of theViewOptions to ") +
                            (iconSize.isEmpty() ? QStringLiteral("128") : iconSize)));
    // The volume name is used untrimmed.
    const QString name = volumeName.isEmpty() ? QStringLiteral("Foo") : volumeName;
    QVERIFY(script.contains(QStringLiteral("tell disk \"") + name + QLatin1Char('"')));
    QCOMPARE(calls.at(1).arguments.value(0), QStringLiteral("create"));
    // Argument 4 of create is the -volname value, so the untrimmed name reaches hdiutil as well as
    // the Finder script.
    QCOMPARE(calls.at(1).arguments.value(4), name);
    // The drawn background follows the parsed width: 660 when the text was not a number, 700 for
    // "+700".
    QCOMPARE(QImage(m_mount + QStringLiteral("/.background/background.png")).width(),
             width == QLatin1String("wide") ? 660 : 700);
}

void TestDMGNativeBuild::genericIconAndMissingSetFile()
{
    NativeDMGInputs in = inputs();
    in.useGenericVolumeIcon = true;
    // With the generic icon, no icns is written, SetFile never runs and neither the volume nor the
    // finished file gets a custom icon; only the background folder is hidden.
    QVERIFY(DMGCreator::buildDMGNative(in, {}).ok());
    QVERIFY(!m_tools->toolsCalled().contains(QStringLiteral("SetFile")));
    QVERIFY(!QFileInfo::exists(m_mount + QStringLiteral("/.VolumeIcon.icns")));
    QCOMPARE(m_workspace->calls(),
             QStringList{QStringLiteral("hidden ") + m_mount + QStringLiteral("/.background")});

    // xcrun finds nothing: the icon is still written and set, only SetFile is skipped.
    init();
    SystemTools::setOverride(QStringLiteral("/usr/bin/xcrun"),
                             m_tools->add(QStringLiteral("xcrun"), QStringLiteral("exit 1")));
    QVERIFY(DMGCreator::buildDMGNative(inputs(), {}).ok());
    QVERIFY(!m_tools->toolsCalled().contains(QStringLiteral("SetFile")));
    QVERIFY(QFileInfo::exists(m_mount + QStringLiteral("/.VolumeIcon.icns")));
    // hide, volume icon and file icon: all three requests still happen without SetFile.
    QCOMPARE(m_workspace->calls().size(), 3);

    // xcrun cannot start: the console says so.
    init();
    QStringList lines;
    setLogSink([&lines](const QString &line) { lines.append(line); });
    // No file exists at this path, so xcrun cannot start; the build still succeeds but writes
    // exactly one log line with the start error appended, which makes the line longer than its
    // prefix.
    SystemTools::setOverride(QStringLiteral("/usr/bin/xcrun"), m_root + QStringLiteral("/no-xcrun"));
    QVERIFY(DMGCreator::buildDMGNative(inputs(), {}).ok());
    setLogSink({});
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith(QStringLiteral("Tarnwick: failed to resolve SetFile via xcrun — ")));
    QVERIFY(lines.first().size() > 50);

    // SetFile at a fixed place needs no xcrun.
    init();
    SystemTools::setOverride(QStringLiteral("/usr/bin/SetFile"), m_setFile);
    QVERIFY(DMGCreator::buildDMGNative(inputs(), {}).ok());
    QVERIFY(!m_tools->toolsCalled().contains(QStringLiteral("xcrun")));
    // Found at /usr/bin/SetFile, it runs twice: once with -c for the icon file and once with -a
    // for the volume.
    QCOMPARE(m_tools->toolsCalled().count(QStringLiteral("SetFile")), 2);
}

void TestDMGNativeBuild::chosenBackgroundIsCopiedNeverDrawn()
{
    NativeDMGInputs in = inputs();
    // The "~" in the chosen path must be expanded to the home folder for the file to be found.
    writeFile(homeFolder() + QStringLiteral("/Pictures/bg.tiff"), "MM tiff bytes");
    in.backgroundImagePath = QStringLiteral("~/Pictures/bg.tiff");
    QVERIFY(DMGCreator::buildDMGNative(in, {}).ok());
    QFile copied(m_mount + QStringLiteral("/.background/background.png"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    // The chosen file is copied byte for byte under the background.png name, even though it is
    // TIFF data and not PNG.
    QCOMPARE(copied.readAll(), QByteArray("MM tiff bytes"));

    // The copy fails (a file is already there): nothing is drawn over it.
    init();
    // A file already at the destination makes the copy fail; the build still succeeds and does not
    // draw a background in its place.
    setFile(QStringLiteral("mnt/Foo/.background/background.png"), "stale");
    QVERIFY(DMGCreator::buildDMGNative(in, {}).ok());
    QFile stale(m_mount + QStringLiteral("/.background/background.png"));
    QVERIFY(stale.open(QIODevice::ReadOnly));
    QCOMPARE(stale.readAll(), QByteArray("stale"));
}

void TestDMGNativeBuild::staleVolumeIsDetachedFirst()
{
    NativeDMGInputs in = inputs();
    in.volumeName = QStringLiteral("Foo Installer");
    // A folder under the redirected Volumes with the volume's name looks like an already mounted
    // volume of that name.
    QDir().mkpath(m_root + QStringLiteral("/Volumes/Foo Installer"));
    QVERIFY(DMGCreator::buildDMGNative(in, {}).ok());
    const QList<ToolCall> calls = m_tools->calls();
    QCOMPARE(calls.at(1).tool, QStringLiteral("hdiutil"));
    // Call 0 is info; the stale volume is force-detached as call 1, before create.
    QCOMPARE(calls.at(1).arguments,
             (QStringList{QStringLiteral("detach"), m_root + QStringLiteral("/Volumes/Foo Installer"),
                          QStringLiteral("-force")}));
    QCOMPARE(calls.at(2).arguments.first(), QStringLiteral("create"));
}

void TestDMGNativeBuild::failures_data()
{
    // Each row names a setup applied in failures() and the exact error expected; an empty message
    // means only that some error text must be present.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message"); // empty: a launch error
    QTest::newRow("app missing") << QStringLiteral("no app")
                                 << QStringLiteral("File not found or cannot be accessed.");
    QTest::newRow("replacing declined")
        << QStringLiteral("existing dmg") << QStringLiteral("User cancelled operation to prevent overwrite.");
    QTest::newRow("create fails") << QStringLiteral("create-status")
                                  << QStringLiteral("Failed to create base DMG.");
    // When create fails with text on stderr, that text follows the base message after one space,
    // without its trailing newline.
    QTest::newRow("create fails and says why")
        << QStringLiteral("create-error")
        << QStringLiteral("Failed to create base DMG. hdiutil: create failed - /x/Foo.app/Contents/a: two "
                          "names in one folder differ only in case");
    QTest::newRow("attach answers no property list")
        << QStringLiteral("attach garbage") << QStringLiteral("Failed to find mount point for attached DMG.");
    QTest::newRow("attach answers no mount point")
        << QStringLiteral("attach without mount point")
        << QStringLiteral("Failed to find mount point for attached DMG.");
    QTest::newRow("entities not all dictionaries")
        << QStringLiteral("attach mixed") << QStringLiteral("Failed to find mount point for attached DMG.");
    QTest::newRow("detach fails") << QStringLiteral("detach-status")
                                  << QStringLiteral("Failed to detach the disk image.");
    QTest::newRow("convert fails") << QStringLiteral("convert-status")
                                   << QStringLiteral("Failed to convert DMG to compressed format.");
    QTest::newRow("codesign fails") << QStringLiteral("codesign-status")
                                    << QStringLiteral("Failed to codesign the DMG.");
    QTest::newRow("hdiutil cannot start") << QStringLiteral("no hdiutil") << QString();
}

// The generic icon keeps SetFile steps out of the way so each row fails only where its setup says.
void TestDMGNativeBuild::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    NativeDMGInputs in = inputs();
    in.useGenericVolumeIcon = true;
    if (setup == QLatin1String("no app"))
        in.appPath = m_root + QStringLiteral("/out/Gone.app");
    if (setup == QLatin1String("existing dmg"))
        writeFile(m_final, "old");
    if (setup.endsWith(QLatin1String("-status")))
        setFile(QStringLiteral("state/") + setup, "1");
    if (setup == QLatin1String("create-error")) {
        setFile(QStringLiteral("state/create-status"), "1");
        setFile(QStringLiteral("state/create-error"),
                "hdiutil: create failed - /x/Foo.app/Contents/a: two names "
                "in one folder differ only in case\n");
    }
    if (setup == QLatin1String("codesign-status"))
        in.codeSignIdentity = QStringLiteral("Jo");
    if (setup == QLatin1String("attach garbage"))
        setFile(QStringLiteral("state/attach.plist"), "hdiutil: attach failed - no such image\n");
    if (setup == QLatin1String("attach without mount point"))
        setFile(
            QStringLiteral("state/attach.plist"),
            attachAnswer(
                QStringLiteral("<array><dict><key>dev-entry</key><string>/dev/disk4</string></dict></array>"))
                .toUtf8());
    // The first entity is a string rather than a dictionary; the build must fail even though a
    // later entity has a valid mount point.
    if (setup == QLatin1String("attach mixed"))
        setFile(QStringLiteral("state/attach.plist"),
                attachAnswer(
                    QStringLiteral("<array><string>x</string><dict><key>mount-point</key><string>%1</string>"
                                   "</dict></array>")
                        .arg(m_mount))
                    .toUtf8());
    if (setup == QLatin1String("no hdiutil"))
        SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), m_root + QStringLiteral("/no-hdiutil"));

    const auto result = DMGCreator::buildDMGNative(in, {});
    QVERIFY(!result.ok());
    if (message.isEmpty())
        QVERIFY(!result.errorDescription().isEmpty());
    else
        QCOMPARE(result.errorDescription(), message);
    // Whatever failed, no scratch image stays behind, beside the app or in the scratch folder.
    QCOMPARE(QDir(m_root + QStringLiteral("/out")).entryList({QStringLiteral("temp_*")}), QStringList());
    // This pattern matches the uuid-shaped scratch folders in the temporary folder, like those
    // named in killedRunsImagesAreDetached.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("*-*-*-*-*")}, QDir::Dirs), QStringList());
    // With no overwrite answers the existing DMG is not replaced: the build fails before running
    // any tool and the old file keeps its bytes.
    if (setup == QLatin1String("existing dmg")) {
        QVERIFY(m_tools->calls().isEmpty());
        QFile old(m_final);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
}

void TestDMGNativeBuild::osascriptMissingSkipsTheIconSteps()
{
    // No file exists at this path, so osascript cannot start.
    SystemTools::setOverride(QStringLiteral("/usr/bin/osascript"), m_root + QStringLiteral("/no-osascript"));
    const auto result = DMGCreator::buildDMGNative(inputs(), {});
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    // No osascript, SetFile or sync call is recorded: after finding SetFile the build goes
    // straight to detach and convert.
    QCOMPARE(m_tools->toolsCalled(),
             (QStringList{QStringLiteral("hdiutil"), QStringLiteral("hdiutil"), QStringLiteral("hdiutil"),
                          QStringLiteral("xcrun"), QStringLiteral("hdiutil"), QStringLiteral("hdiutil")}));
    // The image is made, and the user learns that its window has no layout.
    QCOMPARE(result->warnings.size(), 1);
    QVERIFY2(result->warnings.first().startsWith(QLatin1String("The window layout was not applied. ")),
             qPrintable(result->warnings.first()));
    // The volume icon file is not written and .fseventsd is left in place when the layout step is
    // skipped.
    QVERIFY(!QFileInfo::exists(m_mount + QStringLiteral("/.VolumeIcon.icns")));
    QVERIFY(QFileInfo::exists(m_mount + QStringLiteral("/.fseventsd")));
    // The finished file still gets its icon.
    QCOMPARE(m_workspace->calls().last(), QStringLiteral("icon 1024x1024 ") + m_final);
}

void TestDMGNativeBuild::layoutFailureIsAWarning()
{
    // This osascript prints a Finder error on stderr and exits 1.
    SystemTools::setOverride(
        QStringLiteral("/usr/bin/osascript"),
        m_tools->add(
            QStringLiteral("osascript"),
            QStringLiteral("echo \"execution error: Finder got an error: Can't get disk \\\"Foo\\\".\" >&2; "
                           "exit 1")));
    const auto result = DMGCreator::buildDMGNative(inputs(), {});
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    // The warning is the fixed prefix followed by the script's stderr, without echo's trailing
    // newline.
    const QString warning = QStringLiteral(
        "The window layout was not applied. execution error: Finder got an error: Can't get disk \"Foo\".");
    QCOMPARE(result->warnings, QStringList{warning});
    // successMessage appends each warning after "\nWarning: " to the path line.
    QCOMPARE(DMGCreator::successMessage(result.value()),
             QStringLiteral("DMG created at: ") + m_final + QStringLiteral("\nWarning: ") + warning);
}

void TestDMGNativeBuild::symbolicLinkItemIsFollowed()
{
    // Link.app -> Foo.app: the image is made of the app itself, named after the link.
    const QString link = m_root + QStringLiteral("/out/Link.app");
    QVERIFY(QFile::link(m_app, link));
    NativeDMGInputs in = inputs();
    in.appPath = link;
    const auto result = DMGCreator::buildDMGNative(in, {});
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    // The DMG and volume are named after the link (Link.dmg, volume "Link"), while create reads
    // from the resolved Foo.app and the layout positions the item "Foo.app".
    QCOMPARE(result->path, m_root + QStringLiteral("/out/Link.dmg"));
    const QList<ToolCall> calls = m_tools->calls();
    const auto create = std::find_if(calls.cbegin(), calls.cend(), [](const ToolCall &c) {
        return c.arguments.value(0) == QLatin1String("create");
    });
    QVERIFY(create != calls.cend());
    QCOMPARE(create->arguments.at(2), m_app);
    QCOMPARE(create->arguments.at(4), QStringLiteral("Link"));
    const auto osascript = std::find_if(
        calls.cbegin(), calls.cend(), [](const ToolCall &c) { return c.tool == QLatin1String("osascript"); });
    QVERIFY(osascript != calls.cend());
    QVERIFY(osascript->arguments.at(1).contains(QLatin1String("set position of item \"Foo.app\"")));
}

void TestDMGNativeBuild::userFilesBesideTheAppAreLeftAlone()
{
    // A file of the user's under the name older builds used for their scratch image.
    const QString mine = m_root + QStringLiteral("/out/temp_Foo.dmg");
    writeFile(mine, "the user's own");
    // The build must neither use nor delete a temp_ file beside the app.
    QVERIFY(DMGCreator::buildDMGNative(inputs(), {}).ok());
    QFile kept(mine);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the user's own"));
}

void TestDMGNativeBuild::killedRunsImagesAreDetached()
{
    // Attached: the scratch image of a killed run (its folder gone), a live run's, and an image
    // of the user's that is gone too. Only the first is detached.
    const QString dead = QDir::tempPath() + QStringLiteral("/0F2E1D6C-7B5A-4938-8271-605F4E3D2C1B");
    const QString live = QDir::tempPath() + QStringLiteral("/1A2B3C4D-5E6F-4A0B-9C8D-7E6F5A4B3C2D");
    writeFile(live + QStringLiteral("/tarnwick-staging.dmg"), "in use");
    auto image = [](const QString &path, const QString &mountPoint) {
        return QStringLiteral("<dict><key>image-path</key><string>%1</string><key>system-entities</key>"
                              "<array><dict><key>mount-point</key><string>%2</string></dict></array></dict>")
            .arg(path, mountPoint);
    };
    // hdiutil info will list all three images, each with its image path and mount point.
    setFile(QStringLiteral("state/info.plist"),
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>images</key><array>%1%2%3</array></dict></plist>\n")
                .arg(image(dead + QStringLiteral("/tarnwick-staging.dmg"), QStringLiteral("/Volumes/Old")),
                     image(live + QStringLiteral("/tarnwick-staging.dmg"), QStringLiteral("/Volumes/Busy")),
                     image(m_root + QStringLiteral("/gone.dmg"), QStringLiteral("/Volumes/Mine")))
                .toUtf8());
    QVERIFY(DMGCreator::buildDMGNative(inputs(), {}).ok());
    QStringList detached;
    for (const ToolCall &call : m_tools->calls()) {
        if (call.arguments.value(0) == QLatin1String("detach"))
            detached << call.arguments.at(1);
    }
    // /Volumes/Old is detached for the killed run, then m_mount is detached in the normal course
    // of the build; /Volumes/Busy and /Volumes/Mine are not.
    QCOMPARE(detached, (QStringList{QStringLiteral("/Volumes/Old"), m_mount}));
    QFile::remove(m_root + QStringLiteral("/state/info.plist"));
    // The live folder is under the real temporary folder, which init() does not clear, so it is
    // removed here.
    QDir(live).removeRecursively();
}

void TestDMGNativeBuild::declinedZipKeepsTheOldOne()
{
    NativeDMGInputs in = inputs();
    in.alsoZip = true;
    in.includeVersionInFilename = true;
    // includeVersionInFilename puts the app's 1.2.3 into the name, giving "Foo 1.2.3.dmg".
    const QString final = m_root + QStringLiteral("/out/Foo 1.2.3.dmg");
    writeFile(final + QStringLiteral(".zip"), "old zip");
    writeFile(final, "old");
    // Replacing is allowed only for the DMG; the zip is not in the list, so ditto is never run and
    // the old zip keeps its bytes.
    const auto result = DMGCreator::buildDMGNative(in, OverwriteAnswers::replaceAll({final}));
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    QCOMPARE(result->path, final);
    QVERIFY(!m_tools->toolsCalled().contains(QStringLiteral("ditto")));
    QFile zip(final + QStringLiteral(".zip"));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.readAll(), QByteArray("old zip"));
}

void TestDMGNativeBuild::runsOnAWorkerThread()
{
    // The generator model builds on a worker: drawing the background text and the icons there too.
    NativeDMGInputs in = inputs();
    in.backgroundText = QStringLiteral("Drag to install");
    in.backgroundTextFontWeight = QStringLiteral("bold");
    QStringList steps;
    QMutex stepsMutex;
    // The inputs are copied into the worker; steps is written there under stepsMutex and read here
    // only after waitForFinished().
    QFuture<Result<DMGBuild>> build = QtConcurrent::run([in, &steps, &stepsMutex] {
        return DMGCreator::buildDMGNative(in, {}, [&](const QString &step) {
            const QMutexLocker lock(&stepsMutex);
            steps.append(step);
        });
    });
    build.waitForFinished();
    const Result<DMGBuild> result = build.result();
    QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
    QCOMPARE(result->path, m_final);
    // Drawing the background text in bold and building the ten-image icon must both succeed off
    // the main thread.
    QCOMPARE(QImage(m_mount + QStringLiteral("/.background/background.png")).size(), QSize(660, 400));
    QCOMPARE(QImageReader(m_mount + QStringLiteral("/.VolumeIcon.icns")).imageCount(), 10);
    QVERIFY(steps.contains(QStringLiteral("Laying out the window")));
}

TW_TEST_GUI_MAIN(TestDMGNativeBuild)
#include "tst_DMGNativeBuild.moc"
