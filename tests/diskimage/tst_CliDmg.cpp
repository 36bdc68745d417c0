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
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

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

        const auto run = cli({m_app});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        QCOMPARE(QDir(m_volumes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        const auto ds = dsStoreOf(dmg(QStringLiteral("Tarn Demo.dmg")), QStringLiteral("Tarn Demo"));
        QCOMPARE(ds.value(QStringLiteral("Applications/Iloc")).left(8).toHex(),
                 QByteArray("000001f4000000be"));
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
        QTest::newRow("unknown format")
            << QStringList{"A.app", "--format=UDXX"} << 2 << "tarnwick-cli: unknown format UDXX.\n";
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
