// "tarnwick-cli dmg" through the real programs: tarnwick-cli, tarnwick-dmg, our engine and the
// disk-image stand-ins. The finished image is read with independent tools (7-Zip, dmg2img,
// sleuthkit) and with our .DS_Store reader.
#include "diskimage/AttachedVolume.h"
#include "diskimage/BigEndian.h"
#include "diskimage/DsStore.h"
#include "diskimage/HfsPlus.h"
#include "diskimage/Udif.h"
#include "platform/SettingsStore.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using namespace tw;
using namespace tw::diskimage;
using tw::test::builtProgram;
using tw::test::ProgramRun;
using tw::test::readFile;
using tw::test::runProgram;

namespace {

QString codeText(quint32 code)
{
    QByteArray b(4, '\0');
    put32(b, 0, code);
    return QString::fromLatin1(b);
}

// The Finder info sleuthkit shows for `path` on the HFS+ volume at sector 64 of `raw`.
QString istat(const QString &raw, const QString &path)
{
    const QStringList offset{QStringLiteral("-o"), QStringLiteral("64")};
    const QString inode =
        runProgram(QStringLiteral("ifind"), offset + QStringList{QStringLiteral("-n"), path, raw})
            .outText()
            .trimmed();
    if (inode.isEmpty())
        return {};
    return runProgram(QStringLiteral("istat"), offset + QStringList{raw, inode}).outText();
}

} // namespace

class tst_CliDmg : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_volumes;
    QString m_out;
    QString m_app;

    ProgramRun cli(const QStringList &args)
    {
        return runProgram(builtProgram(QStringLiteral("tarnwick-cli")),
                          QStringList{QStringLiteral("dmg")} + args, {},
                          {{QStringLiteral("TARNWICK_VOLUMES_ROOT"), m_volumes}});
    }

    QString dmg(const QString &name) const { return m_out + QLatin1Char('/') + name; }

    // An app bundle of its own in a folder of its own, `name` as given (any normalisation).
    QString appIn(const QString &folder, const QString &name)
    {
        return tw::test::makeAppBundle(
            m_dir.filePath(folder), name,
            {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
    }

    // Scratch folders (named by a UUID) in the temporary folder the programs share with us.
    static QStringList scratchFolders()
    {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("*-*-*-*-*")}, QDir::Dirs);
    }

    // The records of the image's .DS_Store, keyed "item/code".
    QHash<QString, QByteArray> dsStoreOf(const QString &image, const QString &volumeName)
    {
        const QString into = m_dir.filePath(QStringLiteral("ds-") + QFileInfo(image).baseName());
        QDir(into).removeRecursively();
        const auto x = runProgram(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-o") + into,
                                                          image, QStringLiteral("*/.DS_Store")});
        if (x.exitCode != 0)
            return {};
        auto records =
            readDsStore(readFile(into + QLatin1Char('/') + volumeName + QStringLiteral("/.DS_Store")));
        QHash<QString, QByteArray> values;
        if (records) {
            for (const DsRecord &r : *records)
                values.insert(r.name + QLatin1Char('/') + codeText(r.code), r.value);
        }
        return values;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A temporary folder of its own: the scratch folders counted here are this test's
        // programs' alone, not those of tests running beside it.
        const QString temporary = m_dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        qputenv("TMPDIR", QFile::encodeName(temporary));
        QCOMPARE(QDir::tempPath(), temporary);
        m_volumes = m_dir.filePath(QStringLiteral("Volumes"));
        m_out = m_dir.filePath(QStringLiteral("out"));
        m_app =
            tw::test::makeAppBundle(m_out, QStringLiteral("Tarn Demo.app"),
                                    {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
                                     {QStringLiteral("CFBundleVersion"), QStringLiteral("210")}});
        QFile exe(m_app + QStringLiteral("/Contents/MacOS/Tarn Demo"));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(QByteArray(200000, 'x'));
        exe.close();
        QVERIFY(!builtProgram(QStringLiteral("tarnwick-cli")).isEmpty());
        QVERIFY(!builtProgram(QStringLiteral("tarnwick-dmg")).isEmpty());
    }

    void init()
    {
        QFile::remove(SettingsStore::defaultFilePath());
        for (const QString &name :
             QDir(m_out).entryList({QStringLiteral("*.dmg"), QStringLiteral("*.dmg.zip")}))
            QFile::remove(dmg(name));
        QDir(m_volumes).removeRecursively();
    }

    // The engine's "/Volumes" is the folder the stand-ins attach images under.
    void volumesRootIsTheStagingRoot()
    {
        qputenv("TARNWICK_VOLUMES_ROOT", m_volumes.toUtf8());
        QCOMPARE(SystemTools::path(QStringLiteral("/Volumes")), m_volumes);
        QCOMPARE(AttachedVolume::stagingRoot(), m_volumes);
        qunsetenv("TARNWICK_VOLUMES_ROOT");
        const QString fallback = SystemTools::path(QStringLiteral("/Volumes"));
        QCOMPARE(fallback, qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/tarnwick/Volumes"));
        QCOMPARE(AttachedVolume::stagingRoot(), fallback);
    }

    // Start-up weight: the command line never loads Qt Gui; the DMG builder does.
    void onlyTheDmgBuilderLoadsQtGui()
    {
        const auto cliLibs =
            runProgram(QStringLiteral("ldd"), {builtProgram(QStringLiteral("tarnwick-cli"))});
        QCOMPARE(cliLibs.exitCode, 0);
        QVERIFY(cliLibs.outText().contains(QLatin1String("libQt6Core")));
        QVERIFY2(!cliLibs.outText().contains(QLatin1String("libQt6Gui")), qPrintable(cliLibs.outText()));
        const auto dmgLibs =
            runProgram(QStringLiteral("ldd"), {builtProgram(QStringLiteral("tarnwick-dmg"))});
        QVERIFY(dmgLibs.outText().contains(QLatin1String("libQt6Gui")));
    }

    // A build with the defaults, checked item by item with readers that are not ours.
    void buildsALaidOutImage()
    {
        const auto run = cli({m_app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        const QString image = dmg(QStringLiteral("Tarn Demo.dmg"));
        QCOMPARE(run.outText(), QStringLiteral("DMG created at: ") + image + QLatin1Char('\n'));
        QCOMPARE(run.errText(), QString());
        QVERIFY(QFileInfo::exists(dmg(QStringLiteral("Tarn Demo.dmg.zip"))));
        QVERIFY(!QFileInfo::exists(dmg(QStringLiteral("temp_Tarn Demo.dmg"))));
        // Nothing stays attached.
        QCOMPARE(QDir(m_volumes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());

        // 7-Zip: tests clean, lists every item the engine adds.
        const auto tested = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image});
        QVERIFY2(tested.exitCode == 0, qPrintable(tested.outText()));
        const QString listing = runProgram(QStringLiteral("7zz"), {QStringLiteral("l"), image}).outText();
        for (const char *item :
             {"Tarn Demo/Tarn Demo.app/Contents/MacOS/Tarn Demo",
              "Tarn Demo/Tarn Demo.app/Contents/Info.plist", "Tarn Demo/Applications",
              "Tarn Demo/.background/background.png", "Tarn Demo/.VolumeIcon.icns", "Tarn Demo/.DS_Store"})
            QVERIFY2(listing.contains(QLatin1String(item)), item);

        // The drawn background at the window's size, the volume icon an .icns.
        const QString extracted = m_dir.filePath(QStringLiteral("x"));
        QCOMPARE(
            runProgram(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-o") + extracted, image})
                .exitCode,
            0);
        const QImage background(extracted + QStringLiteral("/Tarn Demo/.background/background.png"));
        QCOMPARE(background.size(), QSize(660, 400));
        QVERIFY(readFile(extracted + QStringLiteral("/Tarn Demo/.VolumeIcon.icns")).startsWith("icns"));
        // 7-Zip makes absolute link targets relative on extraction; its listing shows the link.
        QVERIFY(QFileInfo(extracted + QStringLiteral("/Tarn Demo/Applications")).isSymLink());
        QVERIFY(runProgram(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), image})
                    .outText()
                    .contains(QLatin1String("Path = Tarn Demo/Applications\nFolder = -\nSize = 13\n")));

        // dmg2img's raw disk read by sleuthkit: partition map, a clean volume, the flags.
        const QString raw = m_dir.filePath(QStringLiteral("final.img"));
        QCOMPARE(runProgram(QStringLiteral("dmg2img"), {QStringLiteral("-s"), image, raw}).exitCode, 0);
        const auto mmls = runProgram(QStringLiteral("mmls"), {raw});
        QVERIFY2(mmls.exitCode == 0 && mmls.outText().contains(QLatin1String("Apple_HFS")),
                 qPrintable(mmls.outText()));
        const auto fsstat =
            runProgram(QStringLiteral("fsstat"), {QStringLiteral("-o"), QStringLiteral("64"), raw});
        QVERIFY2(fsstat.exitCode == 0 && fsstat.outText().contains(QLatin1String("Volume Name: Tarn Demo")),
                 qPrintable(fsstat.outText() + fsstat.errText()));
        const auto fls = runProgram(QStringLiteral("fls"),
                                    {QStringLiteral("-r"), QStringLiteral("-o"), QStringLiteral("64"), raw});
        QVERIFY2(fls.exitCode == 0 && fls.errText().isEmpty(), qPrintable(fls.errText()));
        const std::pair<const char *, const char *> entries[] = {
            {"l/l", "Applications"},     {"d/d", ".background"}, {"r/r", "background.png"},
            {"r/r", ".VolumeIcon.icns"}, {"r/r", ".DS_Store"},   {"d/d", "Tarn Demo.app"}};
        for (const auto &[type, name] : entries) {
            const QRegularExpression line(QString::fromLatin1(type) + QStringLiteral(" \\d+:\t") +
                                              QRegularExpression::escape(QString::fromLatin1(name)) +
                                              QLatin1Char('$'),
                                          QRegularExpression::MultilineOption);
            QVERIFY2(line.match(fls.outText()).hasMatch(), name);
        }
        // The hidden flag and the root's custom-icon flag come from the engine's own workspace
        // steps, the file type from SetFile.
        QVERIFY(istat(raw, QStringLiteral("/.background")).contains(QLatin1String("Is invisible")));
        QVERIFY(!istat(raw, QStringLiteral("/Tarn Demo.app")).contains(QLatin1String("Is invisible")));
        QVERIFY(istat(raw, QStringLiteral("/.VolumeIcon.icns")).contains(QLatin1String("icnC")));
        // sleuthkit prints no custom-icon flag; our reader shows the root's.
        QFile disk(raw);
        QVERIFY(disk.open(QIODevice::ReadOnly));
        const auto tree = readHfsPlus(disk, 64 * 512);
        QVERIFY2(tree.ok(), qPrintable(tree.errorDescription()));
        QCOMPARE(tree->rootFinder.flags & FinderFlag::hasCustomIcon, FinderFlag::hasCustomIcon);

        // The Finder layout of the script: bounds 400,100 to 1060,500, icon size 128, the app at
        // 160,190 and Applications at 500,190, the background picture referenced.
        const auto ds = dsStoreOf(image, QStringLiteral("Tarn Demo"));
        QCOMPARE(ds.value(QStringLiteral("./fwi0")).left(8).toHex(), QByteArray("0064019001f40424"));
        QCOMPARE(get16(ds.value(QStringLiteral("./icvo")), 4), quint16(128));
        QCOMPARE(ds.value(QStringLiteral("Tarn Demo.app/Iloc")).left(8).toHex(),
                 QByteArray("000000a0000000be"));
        QCOMPARE(ds.value(QStringLiteral("Applications/Iloc")).left(8).toHex(),
                 QByteArray("000001f4000000be"));
        QVERIFY(ds.value(QStringLiteral("./pict")).contains("/.background/background.png"));
    }

    // Stored DMG settings apply; unsaved ones keep their defaults.
    void storedSettingsApply()
    {
        {
            SettingsStore settings(SettingsStore::defaultFilePath());
            settings.setValue(QStringLiteral("DMGWindowWidth"), QStringLiteral("+700"));
            settings.setValue(QStringLiteral("DMGIconSize"), QStringLiteral("96"));
            settings.setValue(QStringLiteral("DMGIncludeVersionInFilename"), true);
            settings.setValue(QStringLiteral("DMGAlsoZip"), false);
            settings.setValue(QStringLiteral("DMGUseGenericVolumeIcon"), true);
            settings.setValue(QStringLiteral("DMGEULAEnabled"), true);
            settings.setValue(QStringLiteral("DMGEULAText"), QStringLiteral("Be nice to the demo."));
            settings.setValue(QStringLiteral("DMGFormat"), QStringLiteral("UDBZ"));
            QVERIFY(settings.flush());
        }
        const auto run = cli({m_app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        const QString image = dmg(QStringLiteral("Tarn Demo 2.1.dmg"));
        QCOMPARE(run.outText(), QStringLiteral("DMG created at: ") + image + QLatin1Char('\n'));
        QVERIFY(!QFileInfo::exists(image + QStringLiteral(".zip")));
        const QString listing = runProgram(QStringLiteral("7zz"), {QStringLiteral("l"), image}).outText();
        QVERIFY(listing.contains(QLatin1String("Tarn Demo/.background/background.png")));
        QVERIFY(!listing.contains(QLatin1String(".VolumeIcon.icns")));
        QCOMPARE(runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image}).exitCode, 0);
        // The licence travels as resources next to the block tables.
        auto reader = UdifReader::open(image);
        QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
        QStringList types;
        for (const UdifResource &r : reader->otherResources())
            types << r.type;
        types.sort();
        QCOMPARE(types, (QStringList{QStringLiteral("LPic"), QStringLiteral("STR#"), QStringLiteral("TEXT"),
                                     QStringLiteral("plst"), QStringLiteral("styl")}));
        // The stored format applies, and every checksum holds.
        QCOMPARE(reader->partitions().back().chunks.front().type, ChunkType::bzip2);
        QVERIFY(reader->verifyChecksums().ok());
        const auto ds = dsStoreOf(image, QStringLiteral("Tarn Demo"));
        QCOMPARE(ds.value(QStringLiteral("./fwi0")).left(8).toHex(), QByteArray("0064019001f4044c"));
        QCOMPARE(get16(ds.value(QStringLiteral("./icvo")), 4), quint16(96));
        QCOMPARE(ds.value(QStringLiteral("Applications/Iloc")).left(8).toHex(),
                 QByteArray("0000021c000000be"));
    }

    // An existing DMG is kept unless --replace is given.
    void replacesOnlyWhenAsked()
    {
        const QString image = dmg(QStringLiteral("Tarn Demo.dmg"));
        QFile old(image);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older image");
        old.close();
        const auto refused = cli({m_app});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.errText(), QStringLiteral("tarnwick-cli: ") + image +
                                        QStringLiteral(" already exists; pass --replace to replace it.\n"));
        QCOMPARE(readFile(image), QByteArray("an older image"));

        const auto replaced = cli({m_app, QStringLiteral("--replace")});
        QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.errText()));
        QVERIFY(readFile(image).size() > 1000);
        // The zip is a file of its own: replacing the DMG replaces an older zip too. --format
        // chooses the compression over the settings.
        const auto again = cli({QStringLiteral("--replace"), m_app, QStringLiteral("--format"), QStringLiteral("ULMO")});
        QVERIFY2(again.exitCode == 0, qPrintable(again.errText()));
        const auto reader = UdifReader::open(image);
        QVERIFY(reader.ok());
        QCOMPARE(reader->partitions().back().chunks.front().type, ChunkType::lzma);
        QCOMPARE(runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image}).exitCode, 0);
    }

    // A volume of the same name left attached by an earlier build is detached first, so the
    // new image is laid out under its own name.
    void staleVolumeIsDetached()
    {
        const QString stale = m_dir.filePath(QStringLiteral("stale.dmg"));
        const QMap<QString, QString> env{{QStringLiteral("TARNWICK_VOLUMES_ROOT"), m_volumes}};
        const QString hdiutil = tw::test::builtResourceFolder() + QStringLiteral("/bin/hdiutil");
        QCOMPARE(runProgram(hdiutil,
                            {QStringLiteral("create"), QStringLiteral("-srcfolder"), m_app,
                             QStringLiteral("-volname"), QStringLiteral("Tarn Demo"), QStringLiteral("-fs"),
                             QStringLiteral("HFS+"), QStringLiteral("-fsargs"),
                             QStringLiteral("-c c=64,a=16,e=16"), QStringLiteral("-format"),
                             QStringLiteral("UDRW"), stale},
                            {}, env)
                     .exitCode,
                 0);
        QCOMPARE(runProgram(hdiutil,
                            {QStringLiteral("attach"), stale, QStringLiteral("-noautoopen"),
                             QStringLiteral("-noverify"), QStringLiteral("-plist")},
                            {}, env)
                     .exitCode,
                 0);
        QVERIFY(QFileInfo::exists(m_volumes + QStringLiteral("/Tarn Demo")));
        // What an attach killed half-way leaves: its work files, named by its process. Those of a
        // process that is gone are cleared; those of a live one are not touched.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForStarted());
        const QString dead = QString::number(gone.processId());
        QVERIFY(gone.waitForFinished());
        const QString live = QString::number(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(m_volumes + QStringLiteral("/.attaching-") + dead + QStringLiteral("-AbC123/Killed.app")));
        tw::test::writeFile(m_volumes + QStringLiteral("/.disk-") + dead + QStringLiteral("-XyZ789"), "raw disk");
        QVERIFY(QDir().mkpath(m_volumes + QStringLiteral("/.attaching-") + live + QStringLiteral("-Live00")));

        const auto run = cli({m_app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        QCOMPARE(QDir(m_volumes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral(".attaching-") + live + QStringLiteral("-Live00")});
        QVERIFY(QDir(m_volumes + QStringLiteral("/.attaching-") + live + QStringLiteral("-Live00")).removeRecursively());
        const auto ds = dsStoreOf(dmg(QStringLiteral("Tarn Demo.dmg")), QStringLiteral("Tarn Demo"));
        QCOMPARE(ds.value(QStringLiteral("Applications/Iloc")).left(8).toHex(),
                 QByteArray("000001f4000000be"));
    }

    // An app whose name the volume stores decomposed gets its whole layout, whichever form the
    // name came in; a layout that fails would show as a warning after the success line.
    void unicodeNamesGetTheirLayout_data()
    {
        QTest::addColumn<QString>("name");
        const QString nfc = QString::fromUtf8("Zürich Nötes");
        QTest::newRow("precomposed") << nfc;
        QTest::newRow("decomposed") << nfc.normalized(QString::NormalizationForm_D);
    }
    void unicodeNamesGetTheirLayout()
    {
        QFETCH(QString, name);
        const QString app = appIn(QStringLiteral("unicode-") + QString::fromLatin1(QTest::currentDataTag()),
                                  name + QStringLiteral(".app"));
        const auto run = cli({app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        const QString image =
            QFileInfo(app).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".dmg");
        QCOMPARE(run.outText(), QStringLiteral("DMG created at: ") + image + QLatin1Char('\n'));
        const QString stored = name.normalized(QString::NormalizationForm_D);
        const auto ds = dsStoreOf(image, stored);
        QCOMPARE(ds.value(stored + QStringLiteral(".app/Iloc")).left(8).toHex(),
                 QByteArray("000000a0000000be"));
        for (const char *record : {"./fwi0", "./icvo", "./pict", "./bwsp", "./icvp", "./vSrn"})
            QVERIFY2(ds.contains(QLatin1String(record)), record);
        QCOMPARE(QDir(m_volumes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Names at the limit: the 255-byte bundle name leaves no room for anything built from it,
    // so the scratch image is named otherwise; the layout store grows past one node.
    void longAppNameWorks()
    {
        const QString name(247, QLatin1Char('n'));
        const QString app = appIn(QStringLiteral("long"), name + QStringLiteral(".app"));
        QCOMPARE(QFile::encodeName(QFileInfo(app).fileName()).size(), 251);
        const auto run = cli({app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText() + run.outText()));
        const QString image =
            QFileInfo(app).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".dmg");
        QCOMPARE(run.outText(), QStringLiteral("DMG created at: ") + image + QLatin1Char('\n'));
        const auto ds = dsStoreOf(image, name);
        QCOMPARE(ds.value(name + QStringLiteral(".app/Iloc")).left(8).toHex(),
                 QByteArray("000000a0000000be"));
        QVERIFY(ds.contains(QStringLiteral("./icvp")));
    }

    // A linked app is followed: the image holds the app itself, never a link to this machine.
    void linkedAppIsFollowed()
    {
        const QString link = m_out + QStringLiteral("/Link.app");
        QFile::remove(link);
        QVERIFY(QFile::link(m_app, link));
        const auto run = cli({link});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        const QString image = dmg(QStringLiteral("Link.dmg"));
        QVERIFY(QFileInfo::exists(image));
        const QString listing =
            runProgram(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), image}).outText();
        QVERIFY2(listing.contains(QLatin1String("Path = Link/Tarn Demo.app/Contents/MacOS/Tarn Demo\n")),
                 qPrintable(listing));
        QVERIFY2(listing.contains(QLatin1String("Path = Link/Tarn Demo.app\nFolder = +\n")),
                 qPrintable(listing));
        QVERIFY(!listing.contains(QLatin1String("Path = Link/Link.app")));
        QFile::remove(link);
        QFile::remove(image);
        QFile::remove(image + QStringLiteral(".zip"));
    }

    // What the disk tool knows about content it cannot put on a volume reaches the user.
    void hdiutilReasonsReachTheUser_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("pipe: not a file, folder or link");
        QTest::newRow("names differ only in case")
            << QStringLiteral("case") << QStringLiteral("two names in one folder differ only in case");
        QTest::newRow("name longer than HFS+ takes")
            << QStringLiteral("long") << QStringLiteral("name longer than 255 characters");
    }
    void hdiutilReasonsReachTheUser()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString app = appIn(QStringLiteral("fault-") + fault, QStringLiteral("Faulty.app"));
        const QString resources = app + QStringLiteral("/Contents/Resources/");
        QVERIFY(QDir().mkpath(resources));
        if (fault == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(resources + QStringLiteral("pipe")).constData(), 0600), 0);
        if (fault == QLatin1String("case")) {
            tw::test::writeFile(resources + QStringLiteral("read.me"), "a");
            tw::test::writeFile(resources + QStringLiteral("READ.me"), "b");
        }
        // 127 of a letter with two marks: 254 bytes precomposed, 381 code units decomposed.
        if (fault == QLatin1String("long"))
            tw::test::writeFile(resources + QString(127, QChar(0x01D6)), "c");
        const auto run = cli({app});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(
            run.errText().startsWith(QLatin1String("DMG creation failed: Failed to create base DMG. hdiutil: "
                                                   "create failed - ")) &&
                run.errText().trimmed().endsWith(reason),
            qPrintable(run.errText()));
        QVERIFY(QDir(QFileInfo(app).absolutePath()).entryList({QStringLiteral("*.dmg")}).isEmpty());
        QCOMPARE(scratchFolders(), QStringList());
    }

    // kill -9 at any moment of a build: the next run, of the same app or another, succeeds and
    // clears what the killed one left (its scratch folder and image, its attached volume).
    void recoversAfterKill_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("image being created") << QStringLiteral("scratch image");
        QTest::newRow("volume attached") << QStringLiteral("volume");
        QTest::newRow("background drawn") << QStringLiteral("background");
    }
    void recoversAfterKill()
    {
        QFETCH(QString, moment);
        const QString killed = appIn(QStringLiteral("kill-") + moment.left(5), QStringLiteral("Killed.app"));
        QFile payload(killed + QStringLiteral("/Contents/MacOS/Killed"));
        QVERIFY(QDir().mkpath(QFileInfo(payload).absolutePath()) && payload.open(QIODevice::WriteOnly));
        payload.write(QByteArray(8 << 20, 'k'));
        payload.close();

        const auto reached = [&] {
            if (moment == QLatin1String("scratch image")) {
                for (const QString &folder : scratchFolders()) {
                    if (QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + folder +
                                          QStringLiteral("/tarnwick-staging.dmg")))
                        return true;
                }
                return false;
            }
            // Files whose writing ends a step, so that no stand-in of the killed run is still at
            // work on what the next run clears: attach's state file, then the background the
            // builder draws itself before the layout script runs.
            const QString volume = m_volumes + QStringLiteral("/Killed");
            return QFileInfo::exists(volume + (moment == QLatin1String("volume")
                                                   ? QStringLiteral("/.tarnwick-volume.json")
                                                   : QStringLiteral("/.background/background.png")));
        };
        QProcess builder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNWICK_VOLUMES_ROOT"), m_volumes);
        builder.setProcessEnvironment(env);
        builder.start(builtProgram(QStringLiteral("tarnwick-cli")), {QStringLiteral("dmg"), killed});
        QVERIFY(builder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(reached() || builder.state() == QProcess::NotRunning, 120000);
        QVERIFY2(builder.state() != QProcess::NotRunning, "the build ended before the moment to kill it");
        builder.kill(); // SIGKILL: nothing of ours runs after it
        QVERIFY(builder.waitForFinished());

        // Another app first: what the killed run left is not in its way and still goes.
        const auto other = cli({m_app, QStringLiteral("--replace")});
        QVERIFY2(other.exitCode == 0, qPrintable(other.errText()));
        QCOMPARE(other.outText(), QStringLiteral("DMG created at: ") + dmg(QStringLiteral("Tarn Demo.dmg")) +
                                      QLatin1Char('\n'));
        QVERIFY2(QDir(m_volumes).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 qPrintable(QDir(m_volumes)
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                                .join(QLatin1Char(' '))));
        QVERIFY2(scratchFolders().isEmpty(), qPrintable(scratchFolders().join(QLatin1Char(' '))));

        // The killed app itself builds, laid out.
        const auto again = cli({killed, QStringLiteral("--replace")});
        QVERIFY2(again.exitCode == 0, qPrintable(again.errText()));
        QCOMPARE(again.outText(), QStringLiteral("DMG created at: ") + QFileInfo(killed).absolutePath() +
                                      QStringLiteral("/Killed.dmg\n"));
        QVERIFY(dsStoreOf(QFileInfo(killed).absolutePath() + QStringLiteral("/Killed.dmg"),
                          QStringLiteral("Killed"))
                    .contains(QStringLiteral("Killed.app/Iloc")));
        QVERIFY2(QDir(m_volumes).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 qPrintable(QDir(m_volumes)
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                                .join(QLatin1Char(' '))));
        QCOMPARE(scratchFolders(), QStringList());
    }

    // tarnwick-cli looks for the builder in its own folder only.
    void missingBuilderIsReported()
    {
        const QString alone = m_dir.filePath(QStringLiteral("alone/tarnwick-cli"));
        QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
        QVERIFY(QFile::copy(builtProgram(QStringLiteral("tarnwick-cli")), alone));
        const auto run = runProgram(alone, {QStringLiteral("dmg"), m_app});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errText(), QStringLiteral("tarnwick-cli: cannot start the DMG builder ") +
                                    QFileInfo(alone).path() +
                                    QStringLiteral("/tarnwick-dmg: No such file or directory\n"));
        QVERIFY(!QFileInfo::exists(dmg(QStringLiteral("Tarn Demo.dmg"))));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("no item") << QStringList{} << 2 << "tarnwick-cli: no ITEM given.\n";
        QTest::newRow("not an app") << QStringList{"notes.zip"} << 2
                                    << "tarnwick-cli: notes.zip is not an .app bundle.\n";
        QTest::newRow("two items") << QStringList{"A.app", "B.app"} << 2
                                   << "tarnwick-cli: unexpected argument B.app.\n";
        QTest::newRow("unknown option")
            << QStringList{"A.app", "--frob"} << 2 << "tarnwick-cli: unknown option --frob.\n";
        QTest::newRow("LZFSE asked for") << QStringList{"A.app", "--format", "ULFO"} << 2
                                         << "tarnwick-cli: ULFO needs LZFSE compression, which is not "
                                            "available on this system.\n";
        QTest::newRow("unknown format") << QStringList{"A.app", "--format=UDXX"} << 2
                                        << "tarnwick-cli: unknown format UDXX (use UDZO, UDBZ, ULMO).\n";
        QTest::newRow("format without value")
            << QStringList{"A.app", "--format"} << 2 << "tarnwick-cli: --format needs a value.\n";
        QTest::newRow("missing app") << QStringList{"/nonexistent/Gone.app"} << 1
                                     << "DMG creation failed: File not found or cannot be accessed.\n";
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        const auto run = cli(args);
        QCOMPARE(run.exitCode, exitCode);
        // Usage errors are followed by the command's help.
        QVERIFY2(run.errText().startsWith(error), qPrintable(run.errText()));
        QCOMPARE(run.outText(), QString());
    }
};

TW_TEST_GUI_MAIN(tst_CliDmg)
#include "tst_CliDmg.moc"
