// The app bundles of disk images read without unpacking them: images our engine makes, the
// Apple-made HFS+ and APFS fixtures, and images crafted to fail.
#include "core/PropertyList.h"
#include "diskimage/BigEndian.h"
#include "diskimage/DiskImageApps.h"
#include "diskimage/PlistXml.h"
#include "diskimage/Udif.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace tw::diskimage;

namespace {

// Fixture folder path comes from the TARNWICK_DMG_FIXTURES macro set at build time; only
// appOfAppleMadeImages reads from it.
const QString appleFixtures = QStringLiteral(TARNWICK_DMG_FIXTURES);

// Rewrites every block table of an image through `edit` (chunk records start at byte 204, 40
// bytes each, type first) and stores the new resource list in place of the old one.
bool editBlockTables(const QString &path, const std::function<void(QByteArray &)> &edit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    // The last 512 bytes are the image trailer; this code takes the XML resource list's offset
    // from its byte 216 and the list's length from byte 224.
    f.seek(f.size() - 512);
    QByteArray koly = f.read(512);
    const qint64 xmlOffset = qint64(get64(koly, 216));
    f.seek(xmlOffset);
    // Returns false when the stored XML does not parse, leaving the file unchanged.
    auto plist = parsePlistXml(f.read(qint64(get64(koly, 224))));
    if (!plist)
        return false;
    QVariantMap top = plist->toMap();
    QVariantMap fork = top.value(QStringLiteral("resource-fork")).toMap();
    QVariantList tables = fork.value(QStringLiteral("blkx")).toList();
    // The loop binds by reference, so assigning the edited map back to `t` replaces the entry
    // inside `tables`.
    for (QVariant &t : tables) {
        QVariantMap entry = t.toMap();
        QByteArray data = entry.value(QStringLiteral("Data")).toByteArray();
        edit(data);
        entry.insert(QStringLiteral("Data"), data);
        t = entry;
    }
    fork.insert(QStringLiteral("blkx"), tables);
    top.insert(QStringLiteral("resource-fork"), fork);
    const QByteArray xml = writePlistXml(top);
    // Only the length field changes: the new XML is written at the same offset, so byte 216 stays
    // valid.
    put64(koly, 224, quint64(xml.size()));
    // Truncating at the XML offset drops everything from the old list on, old trailer included, so
    // a shorter new list leaves no stale bytes and the trailer written after it is again the
    // file's last 512 bytes.
    f.resize(xmlOffset);
    f.seek(xmlOffset);
    // Succeeds only if both the XML and the trailer are written in full.
    return f.write(xml) == xml.size() && f.write(koly) == koly.size();
}

QVariantMap infoOf(const DiskImageApp &app)
{
    // When the bytes do not parse, the result is a map whose single "error" key holds the
    // description, so a later comparison fails and shows why.
    auto dict = tw::readPropertyListDictionary(app.infoPlist);
    return dict ? dict.value() : QVariantMap{{QStringLiteral("error"), dict.errorDescription()}};
}

// Bytes of a read-write image's HFS+ volume, patched in place to craft damaged catalogs.
class VolumePatch
{
public:
    // The reader only finds where the volume starts; all later reads and writes go through the raw
    // file, so the offsets match the volume only for an image stored as raw sectors, such as UDRW.
    explicit VolumePatch(const QString &image) : m_file(image)
    {
        auto reader = UdifReader::open(image);
        m_ok = reader.ok() && m_file.open(QIODevice::ReadWrite);
        if (!m_ok)
            return;
        // The volume's start sector times 512 gives its byte offset in the file, which read() and
        // write() add to every position.
        m_volume = qint64(reader->volumeSector() * 512);
        // The HFS+ volume header sits 1024 bytes into the volume; byte 40 of it holds the
        // allocation block size.
        const QByteArray header = read(1024, 512);
        m_blockSize = get32(header, 40);
        // The catalog's fork data starts at byte 272 of the header and its first extent's start
        // block at 16 bytes into that; block times block size gives the catalog's byte offset,
        // assuming its nodes lie in that first extent.
        m_catalog = qint64(get32(header, 272 + 16)) * m_blockSize;
        // Node 0 of the catalog is the B-tree header node: root node number at byte 16, first leaf
        // at 24, node size at 32.
        const QByteArray head = read(m_catalog, 512);
        m_nodeSize = get16(head, 32);
        m_root = get32(head, 16);
        m_firstLeaf = get32(head, 24);
    }
    bool ok() const { return m_ok; }
    QByteArray read(qint64 at, qint64 n)
    {
        // Positions are relative to the volume, not the file.
        m_file.seek(m_volume + at);
        return m_file.read(n);
    }
    void write(qint64 at, const QByteArray &bytes)
    {
        // No error is reported; the flush pushes the bytes to the file before the image is read
        // again.
        m_file.seek(m_volume + at);
        m_file.write(bytes);
        m_file.flush();
    }
    QByteArray node(quint32 n) { return read(m_catalog + qint64(n) * m_nodeSize, m_nodeSize); }
    // The offset is volume-relative, so it can be passed straight to write().
    qint64 nodeAt(quint32 n) const { return m_catalog + qint64(n) * m_nodeSize; }
    quint32 root() const { return m_root; }
    quint32 firstLeaf() const { return m_firstLeaf; }
    // The parent ID in the key of a node's record.
    quint32 parentOf(const QByteArray &node, int record) const
    {
        // Record offsets are stored as 16-bit values at the node's end, record i's at nodeSize -
        // 2*(i+1); with 4096-byte nodes record 0's offset sits at 4094. The key begins with a
        // 2-byte length, so the parent ID is at the record start + 2.
        return get32(node, get16(node, m_nodeSize - 2 * (record + 1)) + 2);
    }
    // Where the child pointer of an index node's first record lies.
    qint64 firstPointerAt(quint32 n)
    {
        const QByteArray b = node(n);
        const quint16 at = get16(b, m_nodeSize - 2);
        // Skipping the 2-byte key length and the key it gives lands on the 4-byte child node
        // number that follows the key.
        return nodeAt(n) + at + 2 + get16(b, at);
    }

private:
    QFile m_file;
    bool m_ok = false;
    qint64 m_volume = 0;
    quint32 m_blockSize = 0;
    qint64 m_catalog = 0;
    quint32 m_nodeSize = 0;
    quint32 m_root = 0;
    quint32 m_firstLeaf = 0;
};

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    put32(b, 0, v);
    return b;
}

QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    put64(b, 0, v);
    return b;
}

} // namespace

class tst_DiskImageApps : public QObject
{
    Q_OBJECT

private:
    // Every folder and image the tests make lives here and is removed with the object.
    QTemporaryDir m_dir;

    // An image of `folder`'s items made by our engine, in `format`.
    QString makeImage(const QString &name, const QString &folder, const QString &format)
    {
        // Returns an empty string on any failure after logging the reason, so callers check
        // isEmpty().
        auto items = readFolderItems(folder);
        if (!items) {
            qWarning() << items.errorDescription();
            return {};
        }
        VolumeTree tree{QStringLiteral("Demo"), QDateTime::currentDateTimeUtc(), {}, items.value()};
        // A UDRW image is always written first; UDZO is produced by converting it, so both formats
        // share the same volume.
        const QString raw = m_dir.filePath(name + QStringLiteral(".rw.dmg"));
        if (auto r = writeUdrwImage(raw, tree, HfsOptions{}); !r) {
            qWarning() << r.errorDescription();
            return {};
        }
        if (format == QLatin1String("UDRW"))
            return raw;
        const QString out = m_dir.filePath(name + QStringLiteral(".dmg"));
        if (auto r = convertImage(raw, out, UdifFormat::UDZO); !r) {
            qWarning() << r.errorDescription();
            return {};
        }
        return out;
    }

    QString folderWith(const QString &name, const QStringList &apps)
    {
        const QString folder = m_dir.filePath(name);
        // The hidden folder and the /Applications link sit beside the bundles, so the readers meet
        // top-level entries that are not app bundles.
        QDir().mkpath(folder + QStringLiteral("/.background"));
        for (const QString &app : apps) {
            tw::test::makeAppBundle(folder, app,
                                    {{QStringLiteral("CFBundleVersion"), QStringLiteral("42")},
                                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2")},
                                     {QStringLiteral("CFBundleName"), app.section(QLatin1Char('.'), 0, 0)}});
        }
        QFile::link(QStringLiteral("/Applications"), folder + QStringLiteral("/Applications"));
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void appOfAnImageOurEngineMakes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("raw sectors") << QStringLiteral("UDRW");
        QTest::newRow("zlib chunks") << QStringLiteral("UDZO");
    }
    void appOfAnImageOurEngineMakes()
    {
        QFETCH(QString, format);
        const QString folder =
            folderWith(QStringLiteral("one-") + format, {QStringLiteral("Zürich Nötes.app")});
        const QString image = makeImage(QStringLiteral("one-") + format, folder, format);
        QVERIFY(!image.isEmpty());
        auto app = readDiskImageApp(image);
        QVERIFY2(app.ok(), qPrintable(app.errorDescription()));
        // The volume keeps names decomposed; the name comes back as stored.
        QCOMPARE(app->name.normalized(QString::NormalizationForm_C), QStringLiteral("Zürich Nötes.app"));
        QFile original(folder + QStringLiteral("/Zürich Nötes.app/Contents/Info.plist"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Bytes are compared, not parsed values, so the plist must come back unchanged.
        QCOMPARE(app->infoPlist, original.readAll());
    }

    // Apple-made images: HFS+ with bzip2 chunks and an Apple partition map; APFS in a GUID map.
    void appOfAppleMadeImages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("HFS+") << QStringLiteral("apple-hfs-licence.dmg");
        QTest::newRow("APFS") << QStringLiteral("apple-apfs.dmg");
    }
    void appOfAppleMadeImages()
    {
        QFETCH(QString, file);
        auto app = readDiskImageApp(appleFixtures + QLatin1Char('/') + file);
        QVERIFY2(app.ok(), qPrintable(app.errorDescription()));
        QCOMPARE(app->name, QStringLiteral("SparkleTestCodeSignApp.app"));
        const QVariantMap info = infoOf(app.value());
        QCOMPARE(info.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("1.5"));
        // The fixture's Info.plist has no short version string, so the key must be absent rather
        // than empty.
        QVERIFY(!info.contains(QStringLiteral("CFBundleShortVersionString")));
    }

    void imagesWithoutOneApp()
    {
        const QString none =
            makeImage(QStringLiteral("none"), folderWith(QStringLiteral("none"), {}), QStringLiteral("UDZO"));
        // readDiskImageApp wants exactly one bundle and fails on none, while readDiskImageApps
        // just lists what it finds.
        auto noApp = readDiskImageApp(none);
        QVERIFY(!noApp.ok());
        QCOMPARE(noApp.errorDescription(),
                 QStringLiteral("none.dmg: no app bundle at the top of the disk image"));
        auto listed = readDiskImageApps(none);
        QVERIFY2(listed.ok() && listed->empty(), qPrintable(listed.errorDescription()));

        // The bundles are made in the order B, A, yet the message lists A.app before B.app.
        const QString two =
            makeImage(QStringLiteral("two"),
                      folderWith(QStringLiteral("two"), {QStringLiteral("B.app"), QStringLiteral("A.app")}),
                      QStringLiteral("UDZO"));
        auto several = readDiskImageApp(two);
        QCOMPARE(several.errorDescription(),
                 QStringLiteral("two.dmg: several app bundles at the top of the disk image (A.app, B.app)"));
        auto both = readDiskImageApps(two);
        QVERIFY2(both.ok() && both->size() == 2, qPrintable(both.errorDescription()));
    }

    void filesThatCannotBeRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Twenty repeats give about 860 bytes, more than the 512-byte trailer the reader looks for
        // at the end.
        QTest::newRow("text") << QByteArray("just some text, long enough to have a tail\n").repeated(20)
                              << QStringLiteral("x.dmg: not a disk image");
        QTest::newRow("encrypted v2")
            << QByteArray("encrcdsa").append(4096, '\1')
            << QStringLiteral("x.dmg: the disk image is encrypted; it cannot be read "
                              "without its password");
        // The two encrypted rows differ in where the marker lies: at the start of the file or at
        // its end.
        QTest::newRow("encrypted v1")
            << QByteArray(4096, '\1').append("cdsaencr")
            << QStringLiteral("x.dmg: the disk image is encrypted; it cannot be read "
                              "without its password");
    }
    void filesThatCannotBeRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // Every row reuses x.dmg; Truncate clears the previous row's bytes.
        const QString path = m_dir.filePath(QStringLiteral("x.dmg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QCOMPARE(readDiskImageApps(path).errorDescription(), message);
    }

    // LZFSE has no decoder here: the message names the compression, not a chunk number.
    void lzfseChunksAreNamed()
    {
        const QString image =
            makeImage(QStringLiteral("lzfse"), folderWith(QStringLiteral("lzfse"), {QStringLiteral("A.app")}),
                      QStringLiteral("UDZO"));
        QVERIFY(editBlockTables(image, [](QByteArray &table) {
            // Each 40-byte chunk record from byte 204 starts with its type; zlib records are
            // relabeled while their payload stays zlib, so the read fails when it first meets such
            // a chunk.
            for (qsizetype at = 204; at + 40 <= table.size(); at += 40) {
                if (get32(table, at) == ChunkType::zlib)
                    put32(table, at, ChunkType::lzfse);
            }
        }));
        QCOMPARE(readDiskImageApps(image).errorDescription(),
                 QStringLiteral("lzfse.dmg: the image is LZFSE-compressed (ULFO), a compression this system "
                                "has no decoder for"));
    }

    // Crafted catalogs end the read with a message naming the bound they ran into.
    void craftedCatalogsAreBounded_data()
    {
        QTest::addColumn<QString>("craft");
        QTest::addColumn<QString>("message");
        QTest::newRow("index points back at itself")
            << QStringLiteral("index loop") << QStringLiteral("the catalog is deeper than 16 levels");
        QTest::newRow("leaf chain loops")
            << QStringLiteral("leaf loop") << QStringLiteral("the catalog needs more than 300 node reads");
        QTest::newRow("catalog claims a terabyte")
            << QStringLiteral("huge catalog") << QStringLiteral("the catalog claims 1048576 MB");
        QTest::newRow("Info.plist over the cap")
            << QStringLiteral("small cap") << QStringLiteral("Info.plist is larger than 1 KB");
        QTest::newRow("out of time") << QStringLiteral("no time")
                                     << QStringLiteral("reading the volume took too long");
    }
    void craftedCatalogsAreBounded()
    {
        QFETCH(QString, craft);
        QFETCH(QString, message);
        // An app with a padded Info.plist, and enough items at the top for index nodes.
        const QString folder = m_dir.filePath(QStringLiteral("crafted-") + craft);
        tw::test::makeAppBundle(folder, QStringLiteral("Demo.app"),
                                {{QStringLiteral("CFBundleVersion"), QStringLiteral("7")},
                                 {QStringLiteral("Padding"), QString(3000, QLatin1Char('p'))}});
        // 1500 links named with four zero-padded digits, e.g. "...nodes 0007", fill the root
        // folder so the catalog needs index nodes above its leaves.
        for (int i = 0; i < 1500; ++i)
            QFile::link(QStringLiteral("x"),
                        folder + QStringLiteral("/a link with a long name to fill nodes %1")
                                     .arg(i, 4, 10, QLatin1Char('0')));
        // UDRW, because VolumePatch writes straight into raw volume sectors.
        const QString image = makeImage(QStringLiteral("crafted-") + craft, folder, QStringLiteral("UDRW"));
        QVERIFY(!image.isEmpty());
        QVERIFY2(readDiskImageApp(image).ok(), "the image reads before it is damaged");

        VolumeReadLimits limits;
        {
            VolumePatch patch(image);
            QVERIFY(patch.ok());
            if (craft == QLatin1String("index loop")) {
                QVERIFY(patch.root() != patch.firstLeaf()); // an index node at the top
                // The root's first child pointer is set to the root itself, so each descent
                // returns to the same node until the depth bound of 16 ends it.
                patch.write(patch.firstPointerAt(patch.root()), be32(patch.root()));
            } else if (craft == QLatin1String("leaf loop")) {
                // A leaf holding only items of the root folder, followed by another such leaf,
                // is made to follow itself: listing the root would never end.
                quint32 leaf = patch.firstLeaf();
                bool found = false;
                // Folder ID 2 is the HFS+ root folder; a leaf qualifies when its first and last
                // records and the next leaf's first record all belong to it, and the guard caps
                // the search at 1000 leaves.
                for (int guard = 0; guard < 1000 && leaf != 0 && !found; ++guard) {
                    const QByteArray n = patch.node(leaf);
                    const quint32 next = get32(n, 0);
                    const int count = get16(n, 10);
                    found = next != 0 && patch.parentOf(n, 0) == 2 && patch.parentOf(n, count - 1) == 2 &&
                            patch.parentOf(patch.node(next), 0) == 2;
                    if (!found)
                        leaf = next;
                }
                QVERIFY(found);
                // The first 4 bytes of a node descriptor are its forward link; pointing the leaf
                // at itself makes the chain loop.
                patch.write(patch.nodeAt(leaf), be32(leaf));
                // The bound is lowered to match the 300 reads named in the expected message.
                limits.maxNodeReads = 300;
            } else if (craft == QLatin1String("huge catalog")) {
                // The first 8 bytes of the catalog fork data hold its logical size; 2^40 bytes is
                // 1048576 MB, the figure in the message.
                patch.write(1024 + 272, be64(quint64(1) << 40));
            } else if (craft == QLatin1String("small cap")) {
                // The padding makes Info.plist over 3000 bytes, well past this 1024-byte cap.
                limits.maxFileBytes = 1024;
            } else {
                // A zero deadline has already expired when the read starts.
                limits.deadline = QDeadlineTimer(0);
            }
        }
        const auto result = readDiskImageApps(image, limits);
        QVERIFY(!result.ok());
        // Checked with contains() because the full description carries more text than the bound
        // alone, such as the image name.
        QVERIFY2(result.errorDescription().contains(message), qPrintable(result.errorDescription()));
    }
};

QTEST_GUILESS_MAIN(tst_DiskImageApps)
#include "tst_DiskImageApps.moc"
