// UDIF images: ours are read by 7-Zip, dmg2img and sleuthkit; Apple's fixture is read by ours.
#include "diskimage/BigEndian.h"
#include "diskimage/Udif.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

using namespace tw::diskimage;
using tw::test::readFile;
using tw::test::runProgram;

namespace {

const QString fixture = QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.dmg");

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// dmg2img's raw disk of an image.
QByteArray dmg2img(const QString &image, const QString &raw)
{
    const auto run = runProgram(QStringLiteral("dmg2img"), {QStringLiteral("-s"), image, raw});
    if (run.exitCode != 0)
        return "dmg2img failed: " + run.out + run.err;
    return readFile(raw);
}

} // namespace

class tst_Udif : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_udrw;
    QByteArray m_binary;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString app = m_dir.filePath(QStringLiteral("src/Demo.app"));
        // Compressible and incompressible parts, more than one chunk of each.
        m_binary = QByteArray(3 << 20, 'z');
        QRandomGenerator random(42);
        QByteArray noise(1536 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        m_binary += noise;
        writeFile(app + QStringLiteral("/Contents/MacOS/Demo"), m_binary);
        writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>\n");
        QVERIFY(
            QFile::link(QStringLiteral("/Applications"), m_dir.filePath(QStringLiteral("src/Applications"))));

        auto items = readFolderItems(m_dir.filePath(QStringLiteral("src")));
        QVERIFY2(items.ok(), qPrintable(items.errorDescription()));
        m_udrw = m_dir.filePath(QStringLiteral("rw.dmg"));
        const auto written =
            writeUdrwImage(m_udrw, {QStringLiteral("Demo"), {}, {}, items.value()}, HfsOptions{});
        QVERIFY2(written.ok(), qPrintable(written.errorDescription()));
    }

    // Our UDRW and UDZO images pass 7-Zip's test, list the volume's items, and give dmg2img the
    // same disk, on which sleuthkit finds the HFS+ volume at sector 64 behind a partition map.
    void independentReadersAcceptOurImages()
    {
        const QString udzo = m_dir.filePath(QStringLiteral("zo.dmg"));
        const auto converted = convertImage(m_udrw, udzo, UdifFormat::UDZO);
        QVERIFY2(converted.ok(), qPrintable(converted.errorDescription()));
        QVERIFY(QFileInfo(udzo).size() < QFileInfo(m_udrw).size() / 2);

        QByteArray disks[2];
        int i = 0;
        for (const QString &image : {m_udrw, udzo}) {
            const auto test = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image});
            QVERIFY2(test.exitCode == 0 && test.outText().contains(QLatin1String("Everything is Ok")),
                     qPrintable(test.outText() + test.errText()));
            const auto list =
                runProgram(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), image});
            for (const char *path : {"Demo/Demo.app/Contents/MacOS/Demo", "Demo/Applications"})
                QVERIFY2(list.outText().contains(QStringLiteral("Path = ") + QLatin1String(path)),
                         qPrintable(list.outText()));
            disks[i] = dmg2img(image, m_dir.filePath(QStringLiteral("raw%1.img").arg(i)));
            ++i;
        }
        QCOMPARE(disks[0].size(), disks[1].size());
        QVERIFY(disks[0] == disks[1]);
        QCOMPARE(get16(disks[0], 0), quint16(0x4552));
        QCOMPARE(disks[0].mid(512 + 48, 19), QByteArray("Apple_partition_map"));
        QCOMPARE(disks[0].mid(1024 + 48, 9), QByteArray("Apple_HFS"));

        const auto mmls = runProgram(QStringLiteral("mmls"), {m_dir.filePath(QStringLiteral("raw1.img"))});
        QVERIFY2(mmls.outText().contains(QLatin1String("Apple_HFS")),
                 qPrintable(mmls.outText() + mmls.errText()));
        const auto fsstat =
            runProgram(QStringLiteral("fsstat"), {QStringLiteral("-o"), QStringLiteral("64"),
                                                  m_dir.filePath(QStringLiteral("raw1.img"))});
        QVERIFY2(fsstat.outText().contains(QLatin1String("Volume Name: Demo")), qPrintable(fsstat.outText()));

        // 7-Zip extracts the binary byte for byte from the compressed image.
        const QString out = m_dir.filePath(QStringLiteral("x"));
        const auto extract =
            runProgram(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-o") + out, udzo});
        QCOMPARE(extract.exitCode, 0);
        QCOMPARE(readFile(out + QStringLiteral("/Demo/Demo.app/Contents/MacOS/Demo")), m_binary);
    }

    // The blkx tables, checksums and koly fields our reader sees.
    void ourReaderSeesOurLayout()
    {
        const QString udzo = m_dir.filePath(QStringLiteral("layout.dmg"));
        QVERIFY(convertImage(m_udrw, udzo, UdifFormat::UDZO, 9, 2).ok());
        auto reader = UdifReader::open(udzo);
        QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
        QCOMPARE(reader->partitions().size(), size_t(3));
        QCOMPARE(reader->partitions()[0].name, QStringLiteral("Driver Descriptor Map (DDM : 0)"));
        QCOMPARE(reader->partitions()[2].name, QStringLiteral("disk image (Apple_HFS : 2)"));
        QCOMPARE(reader->volumeSector(), quint64(64));
        bool sawZlib = false, sawIgnored = false;
        for (const UdifChunk &c : reader->partitions()[2].chunks) {
            sawZlib = sawZlib || c.type == ChunkType::zlib;
            sawIgnored = sawIgnored || c.type == ChunkType::ignored;
            QVERIFY(c.sectorCount <= 0x800 || c.type == ChunkType::ignored);
        }
        QVERIFY(sawZlib && sawIgnored);
        QCOMPARE(reader->otherResources().size(), qsizetype(1)); // plst
        QCOMPARE(reader->otherResources().first().type, QStringLiteral("plst"));

        // Each partition's checksum is the CRC-32 of its sectors; the disk as a whole matches.
        QFile raw(m_dir.filePath(QStringLiteral("ours.img")));
        QVERIFY(raw.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(reader->writeRawDisk(raw).ok());
        raw.seek(0);
        const QByteArray disk = raw.readAll();
        for (const UdifPartition &p : reader->partitions()) {
            const QByteArray part = disk.mid(qsizetype(p.firstSector * 512), qsizetype(p.sectorCount * 512));
            QCOMPARE(p.checksum,
                     quint32(crc32(0, reinterpret_cast<const Bytef *>(part.constData()), uInt(part.size()))));
        }
        QCOMPARE(disk, readFile(m_dir.filePath(QStringLiteral("raw0.img"))));
    }

    // Apple's image: bzip2 chunks, a free-space run, a licence. It opens, gives the same disk
    // as dmg2img, and keeps its licence when converted.
    void readsAppleImage()
    {
        auto reader = UdifReader::open(fixture);
        QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
        QCOMPARE(reader->volumeSector(), quint64(64));
        QFile raw(m_dir.filePath(QStringLiteral("apple.img")));
        QVERIFY(raw.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto written = reader->writeRawDisk(raw);
        QVERIFY2(written.ok(), qPrintable(written.errorDescription()));
        raw.close();
        QCOMPARE(readFile(raw.fileName()), dmg2img(fixture, m_dir.filePath(QStringLiteral("apple-ref.img"))));

        QFile in(raw.fileName());
        QVERIFY(in.open(QIODevice::ReadOnly));
        auto tree = readHfsPlus(in, 64 * 512);
        QVERIFY2(tree.ok(), qPrintable(tree.errorDescription()));
        QCOMPARE(tree->volumeName, QStringLiteral("Sparkle Test App"));
        QStringList names;
        for (const VolumeItem &item : tree->children)
            names << item.name;
        QVERIFY2(names.contains(QStringLiteral("SparkleTestCodeSignApp.app")) &&
                     names.contains(QStringLiteral("Applications")) &&
                     names.contains(QStringLiteral(".DS_Store")),
                 qPrintable(names.join(QLatin1Char(','))));

        const QString converted = m_dir.filePath(QStringLiteral("apple-zo.dmg"));
        const auto c = convertImage(fixture, converted, UdifFormat::UDZO);
        QVERIFY2(c.ok(), qPrintable(c.errorDescription()));
        const auto test = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), converted});
        QVERIFY2(test.exitCode == 0, qPrintable(test.outText()));
        auto again = UdifReader::open(converted);
        QVERIFY(again.ok());
        QStringList types;
        for (const UdifResource &r : again->otherResources())
            types << r.type;
        QCOMPARE(types, (QStringList{QStringLiteral("LPic"), QStringLiteral("STR#"), QStringLiteral("TEXT"),
                                     QStringLiteral("plst"), QStringLiteral("styl")}));
        QCOMPARE(dmg2img(converted, m_dir.filePath(QStringLiteral("apple-zo.img"))),
                 readFile(raw.fileName()));
    }

    // Licence resources go into the resource list; the data fork and its readers are untouched.
    void addsLicenceResources()
    {
        const QString image = m_dir.filePath(QStringLiteral("licence.dmg"));
        QVERIFY(convertImage(m_udrw, image, UdifFormat::UDZO).ok());
        const QByteArray before = readFile(image);
        const QByteArray plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>LPic</key><array><dict><key>Attributes</key><string>0x0000</string><key>Data</key>"
            "<data>AAAAAgAAAAAAAAAAAAQAAA==</data><key>ID</key><string>5000</string><key>Name</key><string></"
            "string>"
            "</dict></array><key>TEXT</key><array><dict><key>Attributes</key><string>0x0000</"
            "string><key>Data</key>"
            "<data>SGVsbG8=</data><key>ID</key><string>5000</string><key>Name</key><string>English</string>"
            "</dict></array></dict></plist>\n";
        auto resources = resourcesFromPlist(plist);
        QVERIFY2(resources.ok(), qPrintable(resources.errorDescription()));
        QVERIFY(addResources(image, resources.value()).ok());

        auto reader = UdifReader::open(image);
        QVERIFY(reader.ok());
        QHash<QString, QByteArray> byType;
        for (const UdifResource &r : reader->otherResources())
            byType.insert(r.type, r.data);
        QCOMPARE(byType.value(QStringLiteral("TEXT")), QByteArray("Hello"));
        QCOMPARE(byType.value(QStringLiteral("LPic")).toHex(),
                 QByteArray("00000002000000000000000000040000"));
        QVERIFY(byType.contains(QStringLiteral("plst")));
        const QByteArray after = readFile(image);
        QCOMPARE(after.left(qsizetype(reader->dataForkLength())),
                 before.left(qsizetype(reader->dataForkLength())));
        const auto test = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image});
        QVERIFY2(test.exitCode == 0, qPrintable(test.outText() + test.errText()));

        QVERIFY(!resourcesFromPlist(
                     "<plist version=\"1.0\"><dict><key>blkx</key><string>x</string></dict></plist>")
                     .ok());
        QVERIFY(!addResources(image, {{QStringLiteral("blkx"), QStringLiteral("0"), {}, {}, "x"}}).ok());
    }

    // Truncated images are refused with a message; corrupted ones never crash the reader.
    void damagedImages()
    {
        const QByteArray original = readFile(fixture);
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.dmg"));
        auto tryRead = [&](const QByteArray &bytes) -> tw::Result<tw::Done> {
            QFile f(damaged);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return tw::Error{QStringLiteral("cannot write")};
            f.write(bytes);
            f.close();
            auto reader = UdifReader::open(damaged);
            if (!reader)
                return reader.error();
            QFile raw(m_dir.filePath(QStringLiteral("damaged.img")));
            if (!raw.open(QIODevice::ReadWrite | QIODevice::Truncate))
                return tw::Error{QStringLiteral("cannot write")};
            return reader->writeRawDisk(raw);
        };
        for (qsizetype cut :
             {qsizetype(0), qsizetype(100), qsizetype(511), original.size() / 2, original.size() - 1}) {
            const auto r = tryRead(original.left(cut));
            QVERIFY2(!r.ok() && !r.errorDescription().isEmpty(), qPrintable(QString::number(cut)));
        }
        // The trailer's offsets pointing past the end.
        QByteArray badOffsets = original;
        put64(badOffsets, badOffsets.size() - 512 + 216, quint64(original.size()));
        QVERIFY(!tryRead(badOffsets).ok());
        // A compressed chunk with garbage inside.
        QByteArray badChunk = original;
        for (int i = 0; i < 64; ++i)
            badChunk[0x2000 + i] = char(i * 13);
        const auto chunk = tryRead(badChunk);
        QVERIFY(!chunk.ok());
        QVERIFY2(chunk.errorDescription().contains(QLatin1String("corrupt")),
                 qPrintable(chunk.errorDescription()));
        // Random damage: the result may be an error or a disk, never a crash.
        QRandomGenerator random(7);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = original;
            const bool inTrailer = round % 2 == 0;
            const qsizetype base = inTrailer ? bytes.size() - 512 - 5857 : 0;
            const qsizetype span = inTrailer ? 512 + 5857 : bytes.size();
            for (int hit = 0; hit < 4; ++hit)
                bytes[base + random.bounded(span)] = char(random.bounded(256));
            tryRead(bytes);
        }
    }
};

TW_TEST_GUILESS_MAIN(tst_Udif)
#include "tst_Udif.moc"
