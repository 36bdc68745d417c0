#include "HfsPlus.h"

#include "BTreeBuilder.h"
#include "BigEndian.h"
#include "HfsPlusFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace tw::diskimage {

using namespace hfs;

namespace {

// Case folding for catalog order, as the HFS+ comparison defines it: only the scripts its
// table covers fold (Latin, Greek, Cyrillic, Armenian, Georgian, Roman numerals, full-width
// Latin); everything else compares as it is. Names are stored decomposed, so letters with
// diacritics never reach this. The code points the catalog ignores fold to 0 and are skipped;
// U+0000 sorts after everything.
char16_t foldForCompare(char16_t c)
{
    if (c == 0)
        return 0xFFFF;
    if ((c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
        c == 0xFEFF)
        return 0;
    if (c < 0x0080)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)
        return char16_t(c + 0x20);
    if ((c >= 0x0100 && c <= 0x024F) || (c >= 0x0391 && c <= 0x03AB) ||
        (c >= 0x0400 && c <= 0x04FF && c != 0x04C0)) {
        // Only into the blocks the table folds to (Latin Extended and IPA, Greek, Cyrillic).
        const char16_t lower = QChar::toLower(c);
        return lower < 0x0500 ? lower : c;
    }
    if ((c >= 0x0531 && c <= 0x0556) || (c >= 0x10A0 && c <= 0x10C5))
        return char16_t(c + 0x30);
    if (c >= 0x2160 && c <= 0x216F)
        return char16_t(c + 0x10);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return char16_t(c + 0x20);
    return c;
}

// ---- catalog records ------------------------------------------------------------------------

QByteArray catalogKey(quint32 parent, const QString &storedName)
{
    QByteArray key;
    append16(key, quint16(6 + 2 * storedName.size()));
    append32(key, parent);
    append16(key, quint16(storedName.size()));
    for (QChar c : storedName)
        append16(key, c.unicode());
    return key;
}

QByteArray threadRecord(quint16 type, quint32 parent, const QString &storedName)
{
    QByteArray r;
    append16(r, type);
    append16(r, 0);
    append32(r, parent);
    append16(r, quint16(storedName.size()));
    for (QChar c : storedName)
        append16(r, c.unicode());
    return r;
}

constexpr quint16 hasDateAdded = 0x0080; // record flag: the extended Finder info holds a date added

// Owner, group and mode as a Mac-made image has them (the first user, group staff), and the
// "date added" of the extended Finder info, which the system stores in seconds since 1970.
void putBsdInfo(QByteArray &r, quint16 mode, quint32 date)
{
    put32(r, 32, 501);
    put32(r, 36, 20);
    put16(r, 42, mode);
    put32(r, 64 + 4, quint32(std::max<qint64>(qint64(date) - hfsEpochOffset, 0)));
}

QByteArray folderRecordData(quint32 id, quint32 valence, quint32 date, quint16 mode, const FinderInfo &finder)
{
    QByteArray r(88, '\0');
    put16(r, 0, folderRecord);
    put16(r, 2, hasDateAdded);
    put32(r, 4, valence);
    put32(r, 8, id);
    for (int i = 0; i < 4; ++i)
        put32(r, 12 + 4 * i, date);
    putBsdInfo(r, quint16(modeFolder | (mode & 07777)), date);
    put16(r, 56, finder.flags);
    return r;
}

void putFork(QByteArray &r, qsizetype at, quint64 logical, quint32 start, quint32 blocks)
{
    put64(r, at, logical);
    put32(r, at + 12, blocks);
    if (blocks > 0) {
        put32(r, at + 16, start);
        put32(r, at + 20, blocks);
    }
}

// ---- planning -------------------------------------------------------------------------------

struct Planned
{
    const VolumeItem *item;
    quint32 id;
    quint32 parent;
    QString stored;
    quint32 startBlock = 0; // counted from the start of the data area
    quint32 blocks = 0;
};

// What is settled about the volume before its blocks are laid out: every item, depth first,
// with its node ID and data blocks, and the counts the catalog and the volume header record.
struct VolumePlan
{
    QString volumeName; // as the catalog stores it
    quint32 created = 0;
    FinderInfo rootFinder;
    std::vector<Planned> items;
    quint32 nextId = 0;              // the volume's next catalog node ID
    QHash<quint32, quint32> valence; // items directly inside each folder, by folder ID
    quint32 files = 0;
    quint32 folders = 0;
    quint64 dataBlocks = 0; // all data forks together
};

void collectIds(const std::vector<VolumeItem> &items, QSet<quint32> &ids, quint32 &highest, bool &duplicate)
{
    for (const VolumeItem &item : items) {
        if (item.id >= firstUserId) {
            duplicate = duplicate || ids.contains(item.id);
            ids.insert(item.id);
            highest = std::max(highest, item.id);
        }
        collectIds(item.children, ids, highest, duplicate);
    }
}

void planItems(const std::vector<VolumeItem> &items, quint32 parent, quint32 &nextId,
               std::vector<Planned> &out)
{
    for (const VolumeItem &item : items) {
        const quint32 id = item.id >= firstUserId ? item.id : nextId++;
        out.push_back({&item, id, parent, hfsStoredName(item.name)});
        if (item.kind == VolumeItem::Kind::Folder)
            planItems(item.children, id, nextId, out);
    }
}

// Items that had a node ID keep it (an alias in .DS_Store refers to it); new ones follow.
Result<Done> assignNodeIds(const VolumeTree &tree, VolumePlan &plan)
{
    QSet<quint32> kept;
    quint32 highest = firstUserId - 1;
    bool duplicate = false;
    collectIds(tree.children, kept, highest, duplicate);
    if (duplicate)
        return Error{QStringLiteral("two items claim the same catalog node ID")};
    plan.nextId = std::max(highest + 1, std::max(tree.nextId, firstUserId));
    planItems(tree.children, rootFolderId, plan.nextId, plan.items);
    return Done{};
}

// Refuses names too long for a catalog key; counts the files, the folders and what each
// folder holds.
Result<Done> countItems(VolumePlan &plan)
{
    for (const Planned &p : plan.items) {
        if (p.stored.size() > 255)
            return Error{p.item->name + QStringLiteral(": name longer than 255 characters")};
        ++plan.valence[p.parent];
        if (p.item->kind == VolumeItem::Kind::Folder)
            ++plan.folders;
        else
            ++plan.files;
    }
    return Done{};
}

// Gives every file and link its run of data blocks, one after the other. Data blocks follow
// the metadata, so they are numbered from the start of the data area for now; where that lies
// is fixed once the metadata is sized.
Result<Done> placeDataForks(VolumePlan &plan, quint32 blockSize)
{
    for (Planned &p : plan.items) {
        if (p.item->kind == VolumeItem::Kind::Folder)
            continue;
        const quint64 blocks = roundUp(p.item->size, blockSize) / blockSize;
        if (blocks > 0xFFFFFFFFull)
            return Error{p.item->name + QStringLiteral(": file too large")};
        p.blocks = quint32(blocks);
        p.startBlock = quint32(plan.dataBlocks);
        plan.dataBlocks += blocks;
    }
    return Done{};
}

// Checks the volume name and every item's name, and plans node IDs and data blocks.
Result<VolumePlan> planVolume(const VolumeTree &tree, const HfsOptions &options)
{
    VolumePlan plan;
    plan.volumeName = hfsStoredName(tree.volumeName);
    if (plan.volumeName.isEmpty() || plan.volumeName.size() > 255)
        return Error{QStringLiteral("invalid volume name: ") + tree.volumeName};
    if (auto assigned = assignNodeIds(tree, plan); !assigned)
        return assigned.error();
    plan.created = hfsTime(tree.created.isValid() ? tree.created : QDateTime::currentDateTimeUtc());
    plan.rootFinder = tree.rootFinder;
    if (auto counted = countItems(plan); !counted)
        return counted.error();
    if (auto placed = placeDataForks(plan, options.blockSize); !placed)
        return placed.error();
    return plan;
}

// ---- the catalog ----------------------------------------------------------------------------

// Catalog records with the names they sort by (empty for thread records).
using NamedRecords = std::vector<std::pair<Record, QString>>;

constexpr TreeShape catalogShape{catalogNodeSize, catalogMaxKey, bigKeys | variableIndexKeys, 0xCF};
constexpr TreeShape extentsShape{extentsNodeSize, extentsMaxKey, bigKeys, 0};
constexpr TreeShape attributesShape{attributesNodeSize, attributesMaxKey, bigKeys | variableIndexKeys, 0};

bool keyLess(const Record &a, const Record &b, const QString &nameA, const QString &nameB)
{
    const quint32 pa = get32(a.key, 2), pb = get32(b.key, 2);
    if (pa != pb)
        return pa < pb;
    return compareHfsNames(nameA, nameB) < 0;
}

// A file or symbolic link record; its data fork starts at block `dataStart` + its own start.
QByteArray fileRecordData(const Planned &p, quint32 date, quint32 dataStart)
{
    QByteArray r(248, '\0');
    put16(r, 0, fileRecord);
    put16(r, 2, 0x0002 | hasDateAdded); // thread record exists, date added set
    put32(r, 8, p.id);
    for (int i = 0; i < 4; ++i)
        put32(r, 12 + 4 * i, date);
    FinderInfo finder = p.item->finder;
    quint16 mode = modeFile | (p.item->mode & 07777);
    if (p.item->kind == VolumeItem::Kind::SymLink) {
        finder.type = fourCC("slnk");
        finder.creator = fourCC("rhap");
        mode = modeLink | 0755;
    }
    putBsdInfo(r, mode, date);
    put32(r, 48, finder.type);
    put32(r, 52, finder.creator);
    put16(r, 56, finder.flags);
    putFork(r, 88, p.item->size, p.blocks ? dataStart + p.startBlock : 0, p.blocks);
    return r;
}

// An item's two records: its folder or file record under its parent, and its thread record.
void appendItemRecords(NamedRecords &records, const Planned &p, const VolumePlan &plan, quint32 dataStart)
{
    const quint32 date = p.item->modified.isValid() ? hfsTime(p.item->modified) : plan.created;
    if (p.item->kind == VolumeItem::Kind::Folder) {
        records.push_back(
            {{catalogKey(p.parent, p.stored),
              folderRecordData(p.id, plan.valence.value(p.id), date, p.item->mode, p.item->finder)},
             p.stored});
        records.push_back(
            {{catalogKey(p.id, {}), threadRecord(folderThreadRecord, p.parent, p.stored)}, QString()});
        return;
    }
    records.push_back({{catalogKey(p.parent, p.stored), fileRecordData(p, date, dataStart)}, p.stored});
    records.push_back(
        {{catalogKey(p.id, {}), threadRecord(fileThreadRecord, p.parent, p.stored)}, QString()});
}

// Every catalog record, in key order: the root folder's and its thread's, then each item's.
NamedRecords catalogRecords(const VolumePlan &plan, quint32 dataStart)
{
    NamedRecords records;
    records.push_back({{catalogKey(rootParentId, plan.volumeName),
                        folderRecordData(rootFolderId, plan.valence.value(rootFolderId), plan.created, 0755,
                                         plan.rootFinder)},
                       plan.volumeName});
    records.push_back(
        {{catalogKey(rootFolderId, {}), threadRecord(folderThreadRecord, rootParentId, plan.volumeName)},
         QString()});
    for (const Planned &p : plan.items)
        appendItemRecords(records, p, plan, dataStart);
    std::stable_sort(records.begin(), records.end(), [](const auto &a, const auto &b) {
        return keyLess(a.first, b.first, a.second, b.second);
    });
    return records;
}

// Sorted records with equal keys are two names in one folder that the catalog cannot tell apart.
Result<Done> refuseNamesEqualInCatalogOrder(const NamedRecords &sorted)
{
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (get32(sorted[i - 1].first.key, 2) == get32(sorted[i].first.key, 2) &&
            compareHfsNames(sorted[i - 1].second, sorted[i].second) == 0)
            return Error{sorted[i].second + QStringLiteral(": two names in one folder differ only in case")};
    }
    return Done{};
}

std::vector<Record> withoutNames(const NamedRecords &records)
{
    std::vector<Record> plain;
    for (const auto &r : records)
        plain.push_back(r.first);
    return plain;
}

// Sizing pass: how many nodes the catalog takes does not depend on the block numbers in it.
Result<quint32> catalogNodeCount(const VolumePlan &plan)
{
    const NamedRecords sorted = catalogRecords(plan, 0);
    if (auto distinct = refuseNamesEqualInCatalogOrder(sorted); !distinct)
        return distinct.error();
    return 1 + quint32(buildTree(withoutNames(sorted), catalogShape).nodes.size());
}

// ---- the layout -----------------------------------------------------------------------------

// Where the parts of the volume lie, in allocation blocks: the block of the volume header, the
// allocation bitmap, the extents, catalog and attributes B-tree files, the data forks, free
// room, and the alternate volume header in the last block.
struct Layout
{
    quint32 blockSize = 0;
    quint64 extentsBytes = 0;
    quint64 catalogBytes = 0;
    quint64 attributesBytes = 0;
    quint64 bitmapBlocks = 1;
    quint64 totalBlocks = 0;
    quint32 bitmapStart = 1;
    quint32 extentsStart = 0;
    quint32 catalogStart = 0;
    quint32 attributesStart = 0;
    quint32 dataStart = 0;
    quint64 usedBlocks = 0; // every block up to the end of the data forks

    quint64 volumeBytes() const { return totalBlocks * blockSize; }
};

// The catalog file takes its nodes or its clump, whichever is larger; the extents and
// attributes files, left empty, take their clump and at least one node.
void sizeTreeFiles(Layout &layout, quint32 catalogNodes, const HfsOptions &options)
{
    const quint32 bs = options.blockSize;
    layout.catalogBytes = roundUp(
        std::max<quint64>(quint64(catalogNodes) * catalogNodeSize, quint64(options.catalogClumpBlocks) * bs),
        std::max<quint64>(bs, catalogNodeSize));
    layout.extentsBytes =
        roundUp(std::max<quint64>(quint64(options.extentsClumpBlocks) * bs, extentsNodeSize), bs);
    layout.attributesBytes =
        roundUp(std::max<quint64>(quint64(options.attributesClumpBlocks) * bs, attributesNodeSize), bs);
}

// The volume's size in blocks and the bitmap's, which has to cover itself as well: sized
// again until the two agree.
Result<Done> sizeVolume(Layout &layout, quint64 dataBlocks, const HfsOptions &options)
{
    const quint32 bs = options.blockSize;
    const quint64 metadataBlocks =
        1 + (layout.extentsBytes + layout.catalogBytes + layout.attributesBytes) / bs + 1;
    const quint64 used = metadataBlocks + dataBlocks;
    quint64 bitmapBlocks = 1, total = 0;
    for (int round = 0; round < 8; ++round) {
        const quint64 withBitmap = used + bitmapBlocks;
        // Room like the system tool leaves: a quarter more, at least 1 MiB, whole MiBs.
        const quint64 mib = (1 << 20) / bs;
        total = roundUp(withBitmap + std::max<quint64>(withBitmap / 4, mib), mib);
        total = std::max<quint64>(total, roundUp(options.minimumBytes, bs) / bs);
        const quint64 needed = roundUp(roundUp(total, 8) / 8, bs) / bs;
        if (needed == bitmapBlocks)
            break;
        bitmapBlocks = needed;
    }
    if (total > 0xFFFFFFFFull)
        return Error{QStringLiteral("the content is too large for one volume")};
    layout.bitmapBlocks = bitmapBlocks;
    layout.totalBlocks = total;
    return Done{};
}

// The bitmap, the three B-tree files and the data forks, one after the other.
void placeParts(Layout &layout, quint64 dataBlocks)
{
    const quint32 bs = layout.blockSize;
    layout.extentsStart = layout.bitmapStart + quint32(layout.bitmapBlocks);
    layout.catalogStart = layout.extentsStart + quint32(layout.extentsBytes / bs);
    layout.attributesStart = layout.catalogStart + quint32(layout.catalogBytes / bs);
    layout.dataStart = layout.attributesStart + quint32(layout.attributesBytes / bs);
    layout.usedBlocks = layout.dataStart + dataBlocks;
}

// Sizes the B-tree files and the volume, then places every part.
Result<Layout> layOutVolume(quint32 catalogNodes, quint64 dataBlocks, const HfsOptions &options)
{
    Layout layout;
    layout.blockSize = options.blockSize;
    sizeTreeFiles(layout, catalogNodes, options);
    if (auto sized = sizeVolume(layout, dataBlocks, options); !sized)
        return sized.error();
    placeParts(layout, dataBlocks);
    return layout;
}

// ---- the metadata ---------------------------------------------------------------------------

struct TreeFiles
{
    QByteArray extents;
    QByteArray catalog;
    QByteArray attributes;
};

// The B-tree files at their laid-out sizes: the catalog built again, now with the data forks'
// block numbers; the extents and attributes files empty.
Result<TreeFiles> buildTreeFiles(const VolumePlan &plan, const Layout &layout, const HfsOptions &options)
{
    const quint32 bs = options.blockSize;
    const BuiltTree catalogTree =
        buildTree(withoutNames(catalogRecords(plan, layout.dataStart)), catalogShape);
    auto catalog = treeFile(catalogTree, catalogShape, layout.catalogBytes, options.catalogClumpBlocks * bs);
    auto extents = treeFile({}, extentsShape, layout.extentsBytes, options.extentsClumpBlocks * bs);
    auto attributes =
        treeFile({}, attributesShape, layout.attributesBytes, options.attributesClumpBlocks * bs);
    if (!catalog)
        return catalog.error();
    if (!extents || !attributes)
        return Error{QStringLiteral("invalid clump sizes")};
    return TreeFiles{std::move(extents).value(), std::move(catalog).value(), std::move(attributes).value()};
}

// One bit per block, set for the blocks in use: every one up to the end of the data forks, and
// the last, which holds the alternate volume header.
QByteArray allocationBitmap(const Layout &layout)
{
    QByteArray bitmap(qsizetype(layout.bitmapBlocks * layout.blockSize), '\0');
    auto mark = [&bitmap](quint64 block) {
        bitmap[qsizetype(block / 8)] = char(quint8(bitmap[qsizetype(block / 8)]) | (0x80 >> (block % 8)));
    };
    for (quint64 b = 0; b < layout.usedBlocks; ++b)
        mark(b);
    mark(layout.totalBlocks - 1);
    return bitmap;
}

QByteArray volumeIdentifier(const HfsOptions &options)
{
    QByteArray volumeId = options.volumeId;
    if (volumeId.size() != 8) {
        volumeId.resize(8);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(volumeId.data()), 2);
    }
    return volumeId;
}

// A special file's fork in the volume header: its length, its clump size and its one extent.
void putSpecialFork(QByteArray &header, qsizetype at, quint64 bytes, quint32 start, quint32 clump,
                    quint32 blockSize)
{
    putFork(header, at, bytes, start, quint32(bytes / blockSize));
    put32(header, at + 8, clump);
}

// The volume header, written at byte 1024 and again 1024 bytes before the volume's end.
QByteArray volumeHeader(const VolumePlan &plan, const Layout &layout, const HfsOptions &options)
{
    const quint32 bs = options.blockSize;
    QByteArray header(512, '\0');
    put16(header, 0, 0x482B); // "H+"
    put16(header, 2, 4);
    put32(header, 4, 0x00000100); // cleanly unmounted
    put32(header, 8, fourCC("10.0"));
    put32(header, 16, plan.created);
    put32(header, 20, plan.created);
    put32(header, 28, plan.created);
    put32(header, 32, plan.files);
    put32(header, 36, plan.folders);
    put32(header, 40, bs);
    put32(header, 44, quint32(layout.totalBlocks));
    put32(header, 48, quint32(layout.totalBlocks - layout.usedBlocks - 1));
    put32(header, 52, quint32(layout.usedBlocks));
    put32(header, 56, 0x10000);
    put32(header, 60, 0x10000);
    put32(header, 64, plan.nextId);
    put32(header, 68, 1);
    put64(header, 72, 1);                    // names use the Mac Roman hint
    put32(header, 80 + 2 * 4, rootFolderId); // the folder the Finder opens
    putBytes(header, 80 + 24, volumeIdentifier(options));
    putSpecialFork(header, 112, layout.bitmapBlocks * bs, layout.bitmapStart,
                   quint32(layout.bitmapBlocks * bs), bs);
    putSpecialFork(header, 192, layout.extentsBytes, layout.extentsStart, options.extentsClumpBlocks * bs,
                   bs);
    putSpecialFork(header, 272, layout.catalogBytes, layout.catalogStart, options.catalogClumpBlocks * bs,
                   bs);
    putSpecialFork(header, 352, layout.attributesBytes, layout.attributesStart,
                   options.attributesClumpBlocks * bs, bs);
    return header;
}

// ---- writing --------------------------------------------------------------------------------

Result<Done> writeAt(QFile &out, qint64 at, const QByteArray &bytes)
{
    if (!out.seek(at) || out.write(bytes) != bytes.size())
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    return Done{};
}

// Sizes the volume's range of `out` and writes the volume header, the bitmap, the B-tree files
// and the alternate volume header into it.
Result<Done> writeMetadata(QFile &out, qint64 offset, const Layout &layout, const QByteArray &header,
                           const QByteArray &bitmap, const TreeFiles &trees)
{
    const quint64 volumeBytes = layout.volumeBytes();
    const quint32 bs = layout.blockSize;
    // Start from zeros: sparse where the file system allows it.
    if (out.size() < offset + qint64(volumeBytes) && !out.resize(offset + qint64(volumeBytes)))
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    for (auto [at, bytes] : {std::pair<qint64, const QByteArray *>{1024, &header},
                             {qint64(layout.bitmapStart) * bs, &bitmap},
                             {qint64(layout.extentsStart) * bs, &trees.extents},
                             {qint64(layout.catalogStart) * bs, &trees.catalog},
                             {qint64(layout.attributesStart) * bs, &trees.attributes},
                             {qint64(volumeBytes) - 1024, &header}}) {
        if (auto w = writeAt(out, offset + at, *bytes); !w)
            return w.error();
    }
    return Done{};
}

Result<Done> copyContent(QFile &out, qint64 at, const VolumeItem &item)
{
    if (item.kind == VolumeItem::Kind::SymLink)
        return writeAt(out, at, item.linkTarget);
    QFile in(item.sourcePath);
    if (!in.open(QIODevice::ReadOnly))
        return Error{item.sourcePath + QStringLiteral(": ") + in.errorString()};
    if (!out.seek(at))
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    quint64 left = item.size;
    QByteArray buffer;
    while (left > 0) {
        buffer = in.read(qint64(std::min<quint64>(left, 1 << 20)));
        if (buffer.isEmpty())
            return Error{item.sourcePath + QStringLiteral(": file changed while it was read")};
        if (out.write(buffer) != buffer.size())
            return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
        left -= quint64(buffer.size());
    }
    return Done{};
}

// The contents of files and the targets of links, each in the blocks planned for it.
Result<Done> copyDataForks(QFile &out, qint64 offset, const VolumePlan &plan, const Layout &layout)
{
    for (const Planned &p : plan.items) {
        if (p.blocks == 0)
            continue;
        const qint64 at = offset + qint64(layout.dataStart + p.startBlock) * layout.blockSize;
        if (auto c = copyContent(out, at, *p.item); !c)
            return c.error();
    }
    return Done{};
}

} // namespace

Result<HfsOptions> parseFsArgs(const QString &fsargs, HfsOptions options)
{
    static const QRegularExpression form(QStringLiteral("^-c ([cae]=\\d+(,[cae]=\\d+)*)$"));
    const auto match = form.match(fsargs);
    if (!match.hasMatch())
        return Error{QStringLiteral("unsupported file system arguments: ") + fsargs};
    for (const QString &part : match.captured(1).split(QLatin1Char(','))) {
        const quint32 blocks = part.mid(2).toUInt();
        if (blocks == 0 || blocks > 65536)
            return Error{QStringLiteral("unsupported clump size: ") + part};
        switch (part.at(0).unicode()) {
        case 'c':
            options.catalogClumpBlocks = blocks;
            break;
        case 'a':
            options.attributesClumpBlocks = blocks;
            break;
        default:
            options.extentsClumpBlocks = blocks;
            break;
        }
    }
    return options;
}

int compareHfsNames(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    for (;;) {
        char16_t ca = 0, cb = 0;
        while (i < a.size() && (ca = foldForCompare(a.at(i).unicode())) == 0)
            ++i;
        while (j < b.size() && (cb = foldForCompare(b.at(j).unicode())) == 0)
            ++j;
        const bool endA = i >= a.size(), endB = j >= b.size();
        if (endA || endB)
            return endA && endB ? 0 : (endA ? -1 : 1);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
}

QString hfsStoredName(const QString &name)
{
    QString stored = name.normalized(QString::NormalizationForm_D);
    stored.replace(QLatin1Char(':'), QLatin1Char('/'));
    return stored;
}

Result<quint64> writeHfsPlus(QFile &out, qint64 offset, const VolumeTree &tree, const HfsOptions &options)
{
    const auto plan = planVolume(tree, options);
    if (!plan)
        return plan.error();
    const auto catalogNodes = catalogNodeCount(*plan);
    if (!catalogNodes)
        return catalogNodes.error();
    const auto layout = layOutVolume(*catalogNodes, plan->dataBlocks, options);
    if (!layout)
        return layout.error();
    const auto trees = buildTreeFiles(*plan, *layout, options);
    if (!trees)
        return trees.error();
    const QByteArray bitmap = allocationBitmap(*layout);
    const QByteArray header = volumeHeader(*plan, *layout, options);
    if (auto written = writeMetadata(out, offset, *layout, header, bitmap, *trees); !written)
        return written.error();
    if (auto copied = copyDataForks(out, offset, *plan, *layout); !copied)
        return copied.error();
    return layout->volumeBytes();
}

} // namespace tw::diskimage
