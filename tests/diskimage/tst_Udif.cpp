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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <sys/stat.h>
#include <zlib.h>

using namespace tw::diskimage;
using tw::test::readFile;
using tw::test::runProgram;

namespace {

const QString fixture = QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.dmg");

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders, so callers can write deep paths such as
    // Big.app/Contents/MacOS/Big in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY in this void helper only returns from the helper. The failure is still recorded
    // against the running test.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

quint32 crcOf(const QByteArray &bytes, quint32 running = 0)
{
    // zlib's crc32 continues from `running`, so crcOf(b, crcOf(a)) equals crcOf(a + b), and an
    // empty input returns `running` unchanged. checksumByRule relies on this to chain chunks.
    return quint32(crc32(running, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// Apple's rule for a partition's checksum, applied to a raw disk: the CRC-32 of the sectors
// of its data chunks, in order; zero-fill (0) and ignore (2) chunks are free space, not data.
quint32 checksumByRule(const QByteArray &disk, const UdifPartition &p)
{
    quint32 crc = 0;
    for (const UdifChunk &c : p.chunks) {
        // The two extra skipped values are left out of the CRC along with the zero-fill and ignore
        // types.
        if (c.type == 0 || c.type == 2 || c.type == 0xFFFFFFFF || c.type == 0x7FFFFFFE)
            continue;
        // Chunk sectors count from the partition's first sector. For a partition at sector 64 and
        // a chunk at its sector 8, the chunk's bytes start at (64 + 8) * 512 = 36864.
        crc = crcOf(disk.mid(qsizetype((p.firstSector + c.sector) * 512), qsizetype(c.sectorCount * 512)), crc);
    }
    return crc;
}

// A copy of an image whose block table `p` is changed by `edit`: the table is re-encoded in
// place (same length, same base64 lines and indentation), so every offset stays valid.
QByteArray withEditedTable(const QByteArray &image, const UdifPartition &p,
                           const std::function<void(QByteArray &)> &edit)
{
    QByteArray table = p.table;
    edit(table);
    const QByteArray oldText = p.table.toBase64(), newText = table.toBase64();
    // Finds the first 44-character base64 line of the old table followed by a newline. The edit
    // must keep the table's length, because only then does the new base64 text have exactly as
    // many bytes as the old. An empty result tells the caller that the table was not found or that
    // its length changed, and every caller checks for this.
    const qsizetype first = image.indexOf(QByteArray(oldText.left(44) + '\n'));
    if (first < 0 || oldText.size() != newText.size())
        return {};
    qsizetype start = first;
    // Steps back over the tabs before the first line. Those tabs are the indentation that the loop
    // below repeats in front of each rewrapped line.
    while (start > 0 && image.at(start - 1) == '\t')
        --start;
    const QByteArray indent = image.mid(start, first - start);
    const auto wrapped = [&indent](const QByteArray &b64) {
        QByteArray out;
        for (qsizetype at = 0; at < b64.size(); at += 44)
            out += indent + b64.mid(at, 44) + '\n';
        return out;
    };
    // Rebuilds the old table in the image's own layout and requires an exact byte match from the
    // start of the indentation. Because of that check, a file wrapped some other way gives an
    // empty result instead of a wrong splice.
    const QByteArray from = wrapped(oldText);
    if (image.mid(start, from.size()) != from)
        return {};
    QByteArray result = image;
    // Old and new wrapped texts have the same length, so this replace keeps the file size and
    // every later offset.
    result.replace(start, from.size(), wrapped(newText));
    return result;
}

// dmg2img's raw disk of an image.
QByteArray dmg2img(const QString &image, const QString &raw)
{
    const auto run = runProgram(QStringLiteral("dmg2img"), {QStringLiteral("-s"), image, raw});
    // On failure the tool's output is returned in place of disk bytes. A QCOMPARE against a real
    // disk then fails and shows why.
    if (run.exitCode != 0)
        return "dmg2img failed: " + run.out + run.err;
    return readFile(raw);
}

} // namespace

// Qt Test runs the private slots in declaration order after initTestCase. Most slots convert or
// inspect the image and binary that initTestCase leaves in m_udrw and m_binary.
class tst_Udif : public QObject
{
    Q_OBJECT

private:
    // Holds every image, raw disk and extraction the tests write. QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir m_dir;
    // Path of the base UDRW image built in initTestCase, from which most tests convert.
    QString m_udrw;
    // The Demo executable's bytes. They are compared against what 7-Zip extracts from converted
    // images.
    QByteArray m_binary;
    // Empty until bigImage succeeds, then reused by later calls.
    QString m_big;

    // A raw image of a 50 MB app: incompressible and compressible parts, and a zero-filled
    // resource whose chunks become free-space chunks when compressed. Made once.
    QString bigImage()
    {
        // The data function may ask again. The cache means the 50 MB tree and image are built only
        // once.
        if (!m_big.isEmpty())
            return m_big;
        const QString app = m_dir.filePath(QStringLiteral("big/Big.app"));
        // A fixed seed gives the same noise on every run, so image sizes and chunk layouts repeat.
        QRandomGenerator random(5);
        QByteArray noise(20 << 20, Qt::Uninitialized);
        // Fills all 20 MiB, since 20 << 20 bytes is exactly noise.size() / 4 32-bit words.
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        writeFile(app + QStringLiteral("/Contents/MacOS/Big"), noise);
        QByteArray text;
        // Each line carries the current length, so lines differ while the text still compresses
        // well. The loop stops just past 20 MiB.
        while (text.size() < (20 << 20))
            text += "Lorem ipsum " + QByteArray::number(text.size()) + '\n';
        writeFile(app + QStringLiteral("/Contents/Resources/text.txt"), text);
        writeFile(app + QStringLiteral("/Contents/Resources/zeros.bin"), QByteArray(10 << 20, '\0'));
        writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>\n");
        auto items = readFolderItems(m_dir.filePath(QStringLiteral("big")));
        // An empty return makes the data rows point at a missing file, so the checksum rows fail
        // at open.
        if (!items)
            return {};
        const QString image = m_dir.filePath(QStringLiteral("big.dmg"));
        if (!writeUdrwImage(image, {QStringLiteral("Big"), {}, {}, items.value()}, HfsOptions{}).ok())
            return {};
        m_big = image;
        return m_big;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString app = m_dir.filePath(QStringLiteral("src/Demo.app"));
        // Compressible and incompressible parts, more than one chunk of each.
        m_binary = QByteArray(3 << 20, 'z');
        // Seeded noise cannot be compressed. Those chunks stay large in UDZO while the 'z' run
        // shrinks.
        QRandomGenerator random(42);
        QByteArray noise(1536 * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        m_binary += noise;
        writeFile(app + QStringLiteral("/Contents/MacOS/Demo"), m_binary);
        writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>\n");
        // The /Applications link is the item that 7-Zip later lists as Demo/Applications.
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
        // Requires UDZO to be under half the UDRW size. The 3 MiB run of 'z' and the volume's free
        // space must compress.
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
            // disks[0] comes from the UDRW image and disks[1] from the UDZO one. Both are expanded
            // by dmg2img into separate files.
            disks[i] = dmg2img(image, m_dir.filePath(QStringLiteral("raw%1.img").arg(i)));
            ++i;
        }
        QCOMPARE(disks[0].size(), disks[1].size());
        QVERIFY(disks[0] == disks[1]);
        // Checks the 16-bit big-endian value at the start of sector 0.
        QCOMPARE(get16(disks[0], 0), quint16(0x4552));
        // The partition type names are read at byte 48 of the map entries in sectors 1 and 2.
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
        // Two partitions come before the volume, which is the third. The checks below use indices
        // 0 and 2.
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
            // 0x800 sectors of 512 bytes is 1 MiB. Every chunk except an ignored one must be at
            // most that size.
            QVERIFY(c.sectorCount <= 0x800 || c.type == ChunkType::ignored);
        }
        QVERIFY(sawZlib && sawIgnored);
        // The plst entry is the only non-blkx resource expected in our own images.
        QCOMPARE(reader->otherResources().size(), qsizetype(1)); // plst
        QCOMPARE(reader->otherResources().first().type, QStringLiteral("plst"));

        // The disk as a whole matches dmg2img's (of the same image, so the test stands alone).
        QFile raw(m_dir.filePath(QStringLiteral("ours.img")));
        QVERIFY(raw.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(reader->writeRawDisk(raw).ok());
        // The disk was written through the same handle, so the handle must be rewound before
        // readAll.
        raw.seek(0);
        QCOMPARE(raw.readAll(), dmg2img(udzo, m_dir.filePath(QStringLiteral("layout.img"))));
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
        // The file is closed so readFile sees all the written bytes.
        raw.close();
        QCOMPARE(readFile(raw.fileName()), dmg2img(fixture, m_dir.filePath(QStringLiteral("apple-ref.img"))));

        QFile in(raw.fileName());
        QVERIFY(in.open(QIODevice::ReadOnly));
        // The HFS+ volume starts at byte 64 * 512 = 32768 of the raw disk.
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
        // The list is compared in exact order, so a conversion that reorders resources fails here
        // even if it keeps them all.
        QCOMPARE(types, (QStringList{QStringLiteral("LPic"), QStringLiteral("STR#"), QStringLiteral("TEXT"),
                                     QStringLiteral("plst"), QStringLiteral("styl")}));
        // The converted image must expand to the same disk as the original fixture. The change of
        // compression must not touch data.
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
        // The TEXT entry's base64 data must come back decoded as the five bytes of Hello.
        QCOMPARE(byType.value(QStringLiteral("TEXT")), QByteArray("Hello"));
        QCOMPARE(byType.value(QStringLiteral("LPic")).toHex(),
                 QByteArray("00000002000000000000000000040000"));
        QVERIFY(byType.contains(QStringLiteral("plst")));
        const QByteArray after = readFile(image);
        // Only the resource list may change. The first dataForkLength bytes of the file stay
        // identical to the bytes before the licence was added.
        QCOMPARE(after.left(qsizetype(reader->dataForkLength())),
                 before.left(qsizetype(reader->dataForkLength())));
        const auto test = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image});
        QVERIFY2(test.exitCode == 0, qPrintable(test.outText() + test.errText()));

        // A blkx key is refused in both paths, whether read from a plist or passed to addResources
        // directly.
        QVERIFY(!resourcesFromPlist(
                     "<plist version=\"1.0\"><dict><key>blkx</key><string>x</string></dict></plist>")
                     .ok());
        QVERIFY(!addResources(image, {{QStringLiteral("blkx"), QStringLiteral("0"), {}, {}, "x"}}).ok());
    }

    // Apple's rule for each checksum, shown on Apple's own image and ours: a partition's covers
    // its data chunks (not free space), the data fork's the stored fork, the master checksum the
    // partitions' checksums. Our images are checked in every format and with a 50 MB app whose
    // free space and zero-filled files become ignore chunks.
    void checksumsFollowApplesRule_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("hasFreeSpaceChunks");
        QTest::newRow("Apple's UDBZ") << fixture << true;
        QTest::newRow("Apple's UDBZ, GUID map with free-space partitions")
            << QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-apfs.dmg") << true;
        // bigImage runs inside the data function, so a failure to build it shows up as failing
        // rows.
        const QString big = bigImage();
        QTest::newRow("50 MB app, UDRW") << big << false;
        for (UdifFormat f : {UdifFormat::UDZO, UdifFormat::UDBZ, UdifFormat::ULMO}) {
            const QString out = m_dir.filePath(QStringLiteral("big-%1.dmg").arg(udifFormatName(f)));
            // Reuses a converted image if one already exists instead of converting 50 MB again.
            if (!QFileInfo::exists(out))
                QVERIFY(convertImage(big, out, f, 9, 2).ok());
            // A UDRW image has no ignore chunks, which is why only that row is false. Every
            // compressed row turns zeros and free space into them.
            QTest::newRow(qPrintable(QStringLiteral("50 MB app, ") + udifFormatName(f))) << out << true;
        }
    }

    void checksumsFollowApplesRule()
    {
        QFETCH(QString, image);
        QFETCH(bool, hasFreeSpaceChunks);
        auto reader = UdifReader::open(image);
        QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
        const auto verified = reader->verifyChecksums();
        QVERIFY2(verified.ok(), qPrintable(verified.errorDescription()));

        // The rule applied to our reader's disk, which equals dmg2img's where dmg2img can read it.
        QFile raw(m_dir.filePath(QStringLiteral("rule.img")));
        QVERIFY(raw.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(reader->writeRawDisk(raw).ok());
        raw.seek(0);
        const QByteArray disk = raw.readAll();
        // dmg2img is left out for ULMO images. Every other row must agree with it byte for byte.
        if (!image.endsWith(QLatin1String("ULMO.dmg")))
            QVERIFY(disk == dmg2img(image, m_dir.filePath(QStringLiteral("rule-ref.img"))));
        QByteArray stored;
        bool ruleMatters = false;
        for (const UdifPartition &p : reader->partitions()) {
            QCOMPARE(p.checksum, checksumByRule(disk, p));
            // Partitions whose name contains Apple_Free must store 0, as checksumByRule gives for
            // them.
            if (p.name.contains(QLatin1String("Apple_Free")))
                QCOMPARE(p.checksum, 0u);
            const quint32 whole = crcOf(disk.mid(qsizetype(p.firstSector * 512), qsizetype(p.sectorCount * 512)));
            // ruleMatters becomes true once any partition's CRC over its whole sector range
            // differs from its stored checksum. That only happens when chunks are skipped.
            ruleMatters = ruleMatters || whole != p.checksum;
            append32(stored, p.checksum);
        }
        QCOMPARE(ruleMatters, hasFreeSpaceChunks);
        // The master checksum is the CRC of the partition checksums in partition order, each
        // encoded by append32.
        QCOMPARE(reader->storedMasterChecksum(), crcOf(stored));
        QCOMPARE(reader->storedDataForkChecksum(),
                 crcOf(readFile(image).left(qsizetype(reader->dataForkLength()))));

        // A changed stored value is caught, and named (shown on Apple's images, which are small).
        if (image.startsWith(m_dir.path()))
            return;
        const UdifPartition &volume = reader->partitions().back();
        const QByteArray damaged = withEditedTable(readFile(image), volume,
                                                   [](QByteArray &t) { put32(t, 72, get32(t, 72) ^ 1); });
        QVERIFY(!damaged.isEmpty());
        const QString copy = m_dir.filePath(QStringLiteral("bad-checksum.dmg"));
        writeFile(copy, damaged);
        // Assumes the damaged copy still opens. Only checksum verification is expected to fail.
        const auto bad = UdifReader::open(copy)->verifyChecksums();
        QVERIFY(!bad.ok());
        QVERIFY2(bad.errorDescription().contains(volume.name), qPrintable(bad.errorDescription()));
    }

    // Each format writes its own chunk type in the stream form readers expect: 7-Zip tests the
    // image and extracts the binary, dmg2img (zlib and bzip2 only) and our reader give the
    // disk of the raw image.
    void formatsOpenInIndependentReaders_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<quint32>("chunkType");
        QTest::newRow("UDZO") << int(UdifFormat::UDZO) << ChunkType::zlib;
        QTest::newRow("UDBZ") << int(UdifFormat::UDBZ) << ChunkType::bzip2;
        QTest::newRow("ULMO") << int(UdifFormat::ULMO) << ChunkType::lzma;
    }

    void formatsOpenInIndependentReaders()
    {
        QFETCH(int, format);
        QFETCH(quint32, chunkType);
        const QString image = m_dir.filePath(QStringLiteral("format-%1.dmg").arg(format));
        const auto converted = convertImage(m_udrw, image, UdifFormat(format), 9, 2);
        QVERIFY2(converted.ok(), qPrintable(converted.errorDescription()));
        auto reader = UdifReader::open(image);
        QVERIFY(reader.ok());
        QVERIFY(reader->verifyChecksums().ok());
        QSet<quint32> types;
        for (const UdifPartition &p : reader->partitions())
            for (const UdifChunk &c : p.chunks)
                types.insert(c.type);
        // Across all partitions, only the format's own chunk type and the ignore type may appear.
        // Raw chunks or another codec fail the comparison.
        QCOMPARE(types, (QSet<quint32>{chunkType, ChunkType::ignored}));

        const auto test = runProgram(QStringLiteral("7zz"), {QStringLiteral("t"), image});
        QVERIFY2(test.exitCode == 0 && test.outText().contains(QLatin1String("Everything is Ok")),
                 qPrintable(test.outText() + test.errText()));
        const QString out = m_dir.filePath(QStringLiteral("x-%1").arg(format));
        QCOMPARE(runProgram(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-o") + out, image}).exitCode,
                 0);
        QCOMPARE(readFile(out + QStringLiteral("/Demo/Demo.app/Contents/MacOS/Demo")), m_binary);

        // The reference is dmg2img's expansion of the uncompressed source image. Each compressed
        // format must reproduce it exactly.
        const QByteArray reference = dmg2img(m_udrw, m_dir.filePath(QStringLiteral("format-ref.img")));
        QFile raw(m_dir.filePath(QStringLiteral("format.img")));
        QVERIFY(raw.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(reader->writeRawDisk(raw).ok());
        raw.seek(0);
        QVERIFY(raw.readAll() == reference);
        // dmg2img does not read lzma chunks, so the ULMO row is checked only by 7-Zip and our
        // reader.
        if (chunkType != ChunkType::lzma)
            QVERIFY(dmg2img(image, m_dir.filePath(QStringLiteral("format-dmg2img.img"))) == reference);
    }

    // What we cannot read is named: LZFSE and ADC chunks, encrypted images. Crafted images that
    // would make a small file cost unbounded work are refused before any: chunks sharing their
    // stored bytes, a disk beyond 2 TiB. A 1 TiB run of free space is no work at all.
    void refusesWhatItCannotRead()
    {
        const QString udzo = m_dir.filePath(QStringLiteral("craft.dmg"));
        QVERIFY(convertImage(m_udrw, udzo, UdifFormat::UDZO, 9, 2).ok());
        const QByteArray original = readFile(udzo);
        auto reader = UdifReader::open(udzo);
        QVERIFY(reader.ok());
        const UdifPartition volume = reader->partitions().back();
        QList<qsizetype> dataChunks;
        for (size_t i = 0; i < volume.chunks.size(); ++i) {
            if (volume.chunks[i].type == ChunkType::zlib)
                dataChunks.append(qsizetype(i));
        }
        QVERIFY(dataChunks.size() >= 2);
        const qsizetype firstData = dataChunks[0];
        // Entries of the volume's table are 40 bytes apart, starting at byte 204. The edits below
        // use their 64-bit fields at offsets 8, 16 and 24.
        const auto chunkAt = [](qsizetype i) { return 204 + i * 40; };
        // Returns an empty string when the image opens and expands fully. Otherwise it returns the
        // message from the first step that failed.
        const auto attempt = [&](const QByteArray &bytes) -> QString {
            const QString path = m_dir.filePath(QStringLiteral("crafted.dmg"));
            writeFile(path, bytes);
            auto r = UdifReader::open(path);
            if (!r)
                return r.errorDescription();
            QFile raw(m_dir.filePath(QStringLiteral("crafted.img")));
            // The open result is not checked. A failure shows up as an error from writeRawDisk.
            raw.open(QIODevice::ReadWrite | QIODevice::Truncate);
            const auto written = r->writeRawDisk(raw);
            return written.ok() ? QString() : written.errorDescription();
        };

        const struct
        {
            quint32 type;
            const char *message;
        } unreadable[] = {{ChunkType::lzfse, "LZFSE (hdiutil format ULFO)"}, {ChunkType::adc, "ADC"}};
        for (const auto &u : unreadable) {
            // Retypes the first zlib chunk as each unreadable type. The error must name that type.
            const QString message = attempt(withEditedTable(
                original, volume, [&](QByteArray &t) { put32(t, chunkAt(firstData), u.type); }));
            QVERIFY2(message.contains(QLatin1String(u.message)), qPrintable(message));
        }
        // Neither buffer is a valid image, so these checks rest only on the marker at the start or
        // at the end.
        QByteArray encrypted = "encrcdsa" + QByteArray(4096, 'x');
        QVERIFY(attempt(encrypted).contains(QLatin1String("encrypted")));
        encrypted = QByteArray(4096, 'x') + "cdsaencr";
        QVERIFY(attempt(encrypted).contains(QLatin1String("encrypted")));

        const QString shared = attempt(withEditedTable(original, volume, [&](QByteArray &t) {
            // Copies the first data chunk's 64-bit field at offset 24 into the second's, making
            // the two chunks share their stored bytes.
            put64(t, chunkAt(dataChunks[1]) + 24, get64(t, chunkAt(firstData) + 24));
        }));
        QVERIFY2(shared.contains(QLatin1String("share")), qPrintable(shared));

        // A free-space run grows to 1 TiB, or beyond 2 TiB: the chunks after it, the partition
        // and the disk grow with it.
        const qsizetype freeRun = qsizetype(std::find_if(volume.chunks.cbegin(), volume.chunks.cend(),
                                                         [](const UdifChunk &c) {
                                                             return c.type == ChunkType::ignored;
                                                         }) -
                                            volume.chunks.cbegin());
        // The UDZO image must have at least one ignore chunk, or there is no free-space run to
        // grow.
        QVERIFY(freeRun < qsizetype(volume.chunks.size()));
        const auto grownBy = [&](quint64 sectors) {
            QByteArray bytes = withEditedTable(original, volume, [&](QByteArray &t) {
                // Adds `sectors` to the run's field at offset 16. The loop shifts the offset 8
                // field of each later entry, up to the entry count stored at byte 200 of the
                // table.
                put64(t, chunkAt(freeRun) + 16, get64(t, chunkAt(freeRun) + 16) + sectors);
                for (qsizetype i = freeRun + 1; i < qsizetype(get32(t, 200)); ++i) // the end marker too
                    put64(t, chunkAt(i) + 8, get64(t, chunkAt(i) + 8) + sectors);
                // The table's own field at offset 16 grows by the same amount.
                put64(t, 16, get64(t, 16) + sectors);
            });
            if (!bytes.isEmpty())
                put64(bytes, bytes.size() - 512 + 492, get64(bytes, bytes.size() - 512 + 492) + sectors);
            return bytes;
        };
        const QString huge = m_dir.filePath(QStringLiteral("huge.dmg"));
        // 1 << 31 sectors of 512 bytes is 2^40 bytes, so the run grows by 1 TiB.
        writeFile(huge, grownBy(quint64(1) << 31));
        const QString hugeOut = m_dir.filePath(QStringLiteral("huge-bz.dmg"));
        const auto hugeConverted = convertImage(huge, hugeOut, UdifFormat::UDBZ, 9, 2);
        QVERIFY2(hugeConverted.ok(), qPrintable(hugeConverted.errorDescription()));
        // The converted file must stay under twice the input's size. The 1 TiB run is carried as
        // free space, not as compressed zeros.
        QVERIFY(QFileInfo(hugeOut).size() < QFileInfo(huge).size() * 2);
        const auto hugeRead = UdifReader::open(hugeOut);
        QCOMPARE(hugeRead->sectorCount(), reader->sectorCount() + (quint64(1) << 31));
        QVERIFY(hugeRead->verifyChecksums().ok());
        // 1 << 32 sectors adds 2 TiB, which puts the disk past the 2 TB limit named in the
        // message.
        const QString tooLarge = attempt(grownBy(quint64(1) << 32));
        QVERIFY2(tooLarge.contains(QLatin1String("more than the 2 TB")), qPrintable(tooLarge));
    }

    // Truncated images are refused with a message; corrupted ones never crash the reader.
    void damagedImages()
    {
        const QByteArray original = readFile(fixture);
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.dmg"));
        // Writes the bytes, opens them and expands the disk. Any step's failure becomes the
        // returned error.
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
        // Writes the file's own length as the 64-bit value at byte 216 of the trailer.
        put64(badOffsets, badOffsets.size() - 512 + 216, quint64(original.size()));
        QVERIFY(!tryRead(badOffsets).ok());
        // A compressed chunk with garbage inside.
        QByteArray badChunk = original;
        // Overwrites 64 bytes from 0x2000 with the pattern 0, 13, 26 and so on. The message must
        // say corrupt.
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
            // Even rounds aim their four hits at the last 512 + 5857 bytes, and odd rounds at the
            // whole file.
            const qsizetype base = inTrailer ? bytes.size() - 512 - 5857 : 0;
            const qsizetype span = inTrailer ? 512 + 5857 : bytes.size();
            for (int hit = 0; hit < 4; ++hit)
                bytes[base + random.bounded(span)] = char(random.bounded(256));
            // The result is ignored. Only a crash or hang fails this loop.
            tryRead(bytes);
        }
    }

    // A new image gets 0666 less the umask (the umask is read, never set: it is the whole
    // process's).
    void newImagesFollowTheUmask()
    {
        // Sets the umask for the test and restores the old value through the scope guard, even
        // when a QVERIFY returns early.
        const mode_t old = ::umask(027);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const auto items = readFolderItems(m_dir.filePath(QStringLiteral("src/Demo.app/Contents")));
        QVERIFY(items.ok());
        const QString image = m_dir.filePath(QStringLiteral("umask.dmg"));
        QVERIFY(writeUdrwImage(image, {QStringLiteral("Small"), {}, {}, items.value()}, HfsOptions{}).ok());
        struct stat info = {};
        QVERIFY(::stat(QFile::encodeName(image).constData(), &info) == 0);
        // 0666 with the 027 bits removed is 0640. Only the permission bits are compared, not the
        // file type.
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
    }
};

TW_TEST_GUILESS_MAIN(tst_Udif)
#include "tst_Udif.moc"
