#include "HfsPlus.h"

#include "BigEndian.h"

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
namespace {

constexpr quint32 rootParentId = 1;
constexpr quint32 rootFolderId = 2;
constexpr quint32 extentsFileId = 3;
constexpr quint32 catalogFileId = 4;
constexpr quint32 firstUserId = 16;

constexpr quint16 folderRecord = 1;
constexpr quint16 fileRecord = 2;
constexpr quint16 folderThreadRecord = 3;
constexpr quint16 fileThreadRecord = 4;

constexpr quint16 modeFolder = 0040000;
constexpr quint16 modeFile = 0100000;
constexpr quint16 modeLink = 0120000;
constexpr quint16 modeTypeMask = 0170000;

constexpr quint32 catalogNodeSize = 8192;
constexpr quint32 extentsNodeSize = 4096;
constexpr quint32 attributesNodeSize = 8192;
constexpr quint16 catalogMaxKey = 516;
constexpr quint16 extentsMaxKey = 10;
constexpr quint16 attributesMaxKey = 266;
constexpr quint32 bigKeys = 2;
constexpr quint32 variableIndexKeys = 4;

constexpr qint64 hfsEpochOffset = 2082844800; // seconds from 1904-01-01 to 1970-01-01

quint32 hfsTime(const QDateTime &t)
{
    if (!t.isValid())
        return 0;
    return quint32(t.toSecsSinceEpoch() + hfsEpochOffset);
}

QDateTime fromHfsTime(quint32 t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t) - hfsEpochOffset, Qt::UTC);
}

// Apple's case folding for catalog order. Qt's lower-casing agrees with it for the scripts
// names in app bundles use; the code points the catalog ignores fold to 0 and are skipped.
char16_t foldForCompare(char16_t c)
{
    if (c == 0)
        return 0xFFFF;
    if ((c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
        c == 0xFEFF)
        return 0;
    return QChar::toLower(c);
}

// ---- B-trees ----------------------------------------------------------------------------------

struct Record
{
    QByteArray key; // with its length prefix
    QByteArray data;
};

struct TreeShape
{
    quint32 nodeSize;
    quint16 maxKeyLength;
    quint32 attributes;
    quint8 keyCompareType;
};

struct BuiltTree
{
    std::vector<QByteArray> nodes; // node 1 onwards
    quint16 depth = 0;
    quint32 root = 0;
    quint32 leafRecords = 0;
    quint32 firstLeaf = 0;
    quint32 lastLeaf = 0;
};

QByteArray makeNode(quint32 nodeSize, qint8 kind, quint8 height, const std::vector<QByteArray> &records)
{
    QByteArray node(qsizetype(nodeSize), '\0');
    put8(node, 8, quint8(kind));
    put8(node, 9, height);
    put16(node, 10, quint16(records.size()));
    qsizetype at = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        put16(node, nodeSize - 2 * (i + 1), quint16(at));
        putBytes(node, at, records[i]);
        at += records[i].size();
    }
    put16(node, nodeSize - 2 * (records.size() + 1), quint16(at)); // start of free space
    return node;
}

// Packs records into nodes of one level, returning each node's records and first key.
std::vector<std::vector<QByteArray>> packLevel(const std::vector<QByteArray> &records, quint32 nodeSize)
{
    std::vector<std::vector<QByteArray>> nodes;
    std::vector<QByteArray> current;
    qsizetype used = 14 + 2;
    for (const QByteArray &r : records) {
        if (!current.empty() && used + r.size() + 2 > qsizetype(nodeSize)) {
            nodes.push_back(std::move(current));
            current.clear();
            used = 14 + 2;
        }
        current.push_back(r);
        used += r.size() + 2;
    }
    if (!current.empty())
        nodes.push_back(std::move(current));
    return nodes;
}

BuiltTree buildTree(const std::vector<Record> &records, const TreeShape &shape)
{
    BuiltTree tree;
    if (records.empty())
        return tree;
    std::vector<QByteArray> leafRecords;
    leafRecords.reserve(records.size());
    for (const Record &r : records)
        leafRecords.push_back(r.key + r.data);
    // Keys of each leaf's first record, to index it.
    auto level = packLevel(leafRecords, shape.nodeSize);
    std::vector<QByteArray> firstKeys;
    size_t recordIndex = 0;
    const quint32 firstNode = 1;
    for (size_t i = 0; i < level.size(); ++i) {
        firstKeys.push_back(records[recordIndex].key);
        recordIndex += level[i].size();
    }
    std::vector<quint32> numbers;
    for (size_t i = 0; i < level.size(); ++i) {
        QByteArray node = makeNode(shape.nodeSize, -1, 1, level[i]);
        const quint32 number = firstNode + quint32(tree.nodes.size());
        put32(node, 0, i + 1 < level.size() ? number + 1 : 0);
        put32(node, 4, i > 0 ? number - 1 : 0);
        tree.nodes.push_back(node);
        numbers.push_back(number);
    }
    tree.leafRecords = quint32(records.size());
    tree.firstLeaf = numbers.front();
    tree.lastLeaf = numbers.back();
    quint8 height = 1;
    while (numbers.size() > 1) {
        ++height;
        std::vector<QByteArray> indexRecords;
        for (size_t i = 0; i < numbers.size(); ++i) {
            QByteArray r = firstKeys[i];
            append32(r, numbers[i]);
            indexRecords.push_back(r);
        }
        auto packed = packLevel(indexRecords, shape.nodeSize);
        std::vector<QByteArray> nextKeys;
        std::vector<quint32> nextNumbers;
        size_t at = 0;
        for (size_t i = 0; i < packed.size(); ++i) {
            nextKeys.push_back(firstKeys[at]);
            at += packed[i].size();
            QByteArray node = makeNode(shape.nodeSize, 0, height, packed[i]);
            const quint32 number = firstNode + quint32(tree.nodes.size());
            put32(node, 0, i + 1 < packed.size() ? number + 1 : 0);
            put32(node, 4, i > 0 ? number - 1 : 0);
            tree.nodes.push_back(node);
            nextNumbers.push_back(number);
        }
        firstKeys = std::move(nextKeys);
        numbers = std::move(nextNumbers);
    }
    tree.depth = height;
    tree.root = numbers.front();
    return tree;
}

// The whole B-tree file: header node, built nodes, free nodes to `fileBytes`.
Result<QByteArray> treeFile(const BuiltTree &tree, const TreeShape &shape, quint64 fileBytes,
                            quint32 clumpBytes)
{
    const quint32 totalNodes = quint32(fileBytes / shape.nodeSize);
    const quint32 usedNodes = 1 + quint32(tree.nodes.size());
    const quint32 mapBits = (shape.nodeSize - 256) * 8;
    if (totalNodes > mapBits || usedNodes > totalNodes)
        return Error{QStringLiteral("the catalog is too large for this volume layout")};
    QByteArray file(qsizetype(fileBytes), '\0');
    QByteArray header(106, '\0');
    put16(header, 0, tree.depth);
    put32(header, 2, tree.root);
    put32(header, 6, tree.leafRecords);
    put32(header, 10, tree.firstLeaf);
    put32(header, 14, tree.lastLeaf);
    put16(header, 18, quint16(shape.nodeSize));
    put16(header, 20, shape.maxKeyLength);
    put32(header, 22, totalNodes);
    put32(header, 26, totalNodes - usedNodes);
    put32(header, 32, clumpBytes);
    put8(header, 36, 0);
    put8(header, 37, shape.keyCompareType);
    put32(header, 38, shape.attributes);
    QByteArray map(qsizetype(shape.nodeSize - 256), '\0');
    for (quint32 n = 0; n < usedNodes; ++n)
        map[n / 8] = char(quint8(map[n / 8]) | (0x80 >> (n % 8)));
    const QByteArray headerNode = makeNode(shape.nodeSize, 1, 0, {header, QByteArray(128, '\0'), map});
    putBytes(file, 0, headerNode);
    for (size_t i = 0; i < tree.nodes.size(); ++i)
        putBytes(file, qsizetype((i + 1) * shape.nodeSize), tree.nodes[i]);
    return file;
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

void putBsdInfo(QByteArray &r, quint16 mode)
{
    put32(r, 32, 99); // "unknown" owner: the volume is ignored-ownership media
    put32(r, 36, 99);
    put16(r, 42, mode);
}

QByteArray folderRecordData(quint32 id, quint32 valence, quint32 date, quint16 mode, const FinderInfo &finder)
{
    QByteArray r(88, '\0');
    put16(r, 0, folderRecord);
    put32(r, 4, valence);
    put32(r, 8, id);
    for (int i = 0; i < 4; ++i)
        put32(r, 12 + 4 * i, date);
    putBsdInfo(r, quint16(modeFolder | (mode & 07777)));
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

// ---- the writer -----------------------------------------------------------------------------

struct Planned
{
    const VolumeItem *item;
    quint32 id;
    quint32 parent;
    QString stored;
    quint32 startBlock = 0;
    quint32 blocks = 0;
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

void plan(const std::vector<VolumeItem> &items, quint32 parent, quint32 &nextId, std::vector<Planned> &out)
{
    for (const VolumeItem &item : items) {
        const quint32 id = item.id >= firstUserId ? item.id : nextId++;
        out.push_back({&item, id, parent, hfsStoredName(item.name)});
        if (item.kind == VolumeItem::Kind::Folder)
            plan(item.children, id, nextId, out);
    }
}

bool keyLess(const Record &a, const Record &b, const QString &nameA, const QString &nameB)
{
    const quint32 pa = get32(a.key, 2), pb = get32(b.key, 2);
    if (pa != pb)
        return pa < pb;
    return compareHfsNames(nameA, nameB) < 0;
}

Result<Done> writeAt(QFile &out, qint64 at, const QByteArray &bytes)
{
    if (!out.seek(at) || out.write(bytes) != bytes.size())
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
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
    const quint32 bs = options.blockSize;
    const QString volumeName = hfsStoredName(tree.volumeName);
    if (volumeName.isEmpty() || volumeName.size() > 255)
        return Error{QStringLiteral("invalid volume name: ") + tree.volumeName};

    // Items that had a node ID keep it (an alias in .DS_Store refers to it); new ones follow.
    QSet<quint32> kept;
    quint32 highest = firstUserId - 1;
    bool duplicate = false;
    collectIds(tree.children, kept, highest, duplicate);
    if (duplicate)
        return Error{QStringLiteral("two items claim the same catalog node ID")};
    std::vector<Planned> items;
    quint32 nextId = std::max(highest + 1, std::max(tree.nextId, firstUserId));
    plan(tree.children, rootFolderId, nextId, items);

    const quint32 created = hfsTime(tree.created.isValid() ? tree.created : QDateTime::currentDateTimeUtc());

    // Catalog records, with the names they sort by.
    std::vector<std::pair<Record, QString>> records;
    QHash<quint32, quint32> valence;
    quint32 files = 0, folders = 0;
    for (const Planned &p : items) {
        if (p.stored.size() > 255)
            return Error{p.item->name + QStringLiteral(": name longer than 255 characters")};
        ++valence[p.parent];
        if (p.item->kind == VolumeItem::Kind::Folder)
            ++folders;
        else
            ++files;
    }
    records.push_back(
        {{catalogKey(rootParentId, volumeName),
          folderRecordData(rootFolderId, valence[rootFolderId], created, 0755, tree.rootFinder)},
         volumeName});
    records.push_back(
        {{catalogKey(rootFolderId, {}), threadRecord(folderThreadRecord, rootParentId, volumeName)},
         QString()});

    // Data blocks follow the metadata; their start is fixed once the metadata is sized.
    quint64 dataBlocks = 0;
    for (Planned &p : items) {
        if (p.item->kind != VolumeItem::Kind::Folder) {
            const quint64 blocks = roundUp(p.item->size, bs) / bs;
            if (blocks > 0xFFFFFFFFull)
                return Error{p.item->name + QStringLiteral(": file too large")};
            p.blocks = quint32(blocks);
            p.startBlock = quint32(dataBlocks); // relative for now
            dataBlocks += blocks;
        }
    }

    auto buildCatalog = [&](quint32 dataStart) {
        std::vector<std::pair<Record, QString>> all = records;
        for (const Planned &p : items) {
            const quint32 date = p.item->modified.isValid() ? hfsTime(p.item->modified) : created;
            if (p.item->kind == VolumeItem::Kind::Folder) {
                all.push_back({{catalogKey(p.parent, p.stored),
                                folderRecordData(p.id, valence[p.id], date, p.item->mode, p.item->finder)},
                               p.stored});
                all.push_back({{catalogKey(p.id, {}), threadRecord(folderThreadRecord, p.parent, p.stored)},
                               QString()});
                continue;
            }
            QByteArray r(248, '\0');
            put16(r, 0, fileRecord);
            put16(r, 2, 0x0002); // thread record exists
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
            putBsdInfo(r, mode);
            put32(r, 48, finder.type);
            put32(r, 52, finder.creator);
            put16(r, 56, finder.flags);
            putFork(r, 88, p.item->size, p.blocks ? dataStart + p.startBlock : 0, p.blocks);
            all.push_back({{catalogKey(p.parent, p.stored), r}, p.stored});
            all.push_back(
                {{catalogKey(p.id, {}), threadRecord(fileThreadRecord, p.parent, p.stored)}, QString()});
        }
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            return keyLess(a.first, b.first, a.second, b.second);
        });
        return all;
    };

    const TreeShape catalogShape{catalogNodeSize, catalogMaxKey, bigKeys | variableIndexKeys, 0xCF};
    const TreeShape extentsShape{extentsNodeSize, extentsMaxKey, bigKeys, 0};
    const TreeShape attributesShape{attributesNodeSize, attributesMaxKey, bigKeys | variableIndexKeys, 0};

    // Sizing pass: node counts do not depend on block numbers.
    auto sorted = buildCatalog(0);
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (get32(sorted[i - 1].first.key, 2) == get32(sorted[i].first.key, 2) &&
            compareHfsNames(sorted[i - 1].second, sorted[i].second) == 0)
            return Error{sorted[i].second + QStringLiteral(": two names in one folder differ only in case")};
    }
    std::vector<Record> plain;
    for (auto &r : sorted)
        plain.push_back(r.first);
    const quint32 catalogNodes = 1 + quint32(buildTree(plain, catalogShape).nodes.size());
    const quint64 catalogBytes = roundUp(
        std::max<quint64>(quint64(catalogNodes) * catalogNodeSize, quint64(options.catalogClumpBlocks) * bs),
        std::max<quint64>(bs, catalogNodeSize));
    const quint64 extentsBytes =
        roundUp(std::max<quint64>(quint64(options.extentsClumpBlocks) * bs, extentsNodeSize), bs);
    const quint64 attributesBytes =
        roundUp(std::max<quint64>(quint64(options.attributesClumpBlocks) * bs, attributesNodeSize), bs);

    const quint64 metadataBlocks = 1 + (extentsBytes + catalogBytes + attributesBytes) / bs + 1;
    quint64 used = metadataBlocks + dataBlocks;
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

    const quint32 bitmapStart = 1;
    const quint32 extentsStart = bitmapStart + quint32(bitmapBlocks);
    const quint32 catalogStart = extentsStart + quint32(extentsBytes / bs);
    const quint32 attributesStart = catalogStart + quint32(catalogBytes / bs);
    const quint32 dataStart = attributesStart + quint32(attributesBytes / bs);
    const quint64 usedBlocks = dataStart + dataBlocks;

    sorted = buildCatalog(dataStart);
    plain.clear();
    for (auto &r : sorted)
        plain.push_back(r.first);
    auto catalog =
        treeFile(buildTree(plain, catalogShape), catalogShape, catalogBytes, options.catalogClumpBlocks * bs);
    auto extents = treeFile({}, extentsShape, extentsBytes, options.extentsClumpBlocks * bs);
    auto attributes = treeFile({}, attributesShape, attributesBytes, options.attributesClumpBlocks * bs);
    if (!catalog)
        return catalog.error();
    if (!extents || !attributes)
        return Error{QStringLiteral("invalid clump sizes")};

    QByteArray bitmap(qsizetype(bitmapBlocks * bs), '\0');
    auto mark = [&bitmap](quint64 block) {
        bitmap[qsizetype(block / 8)] = char(quint8(bitmap[qsizetype(block / 8)]) | (0x80 >> (block % 8)));
    };
    for (quint64 b = 0; b < usedBlocks; ++b)
        mark(b);
    mark(total - 1); // the alternate volume header

    const quint64 volumeBytes = total * bs;
    QByteArray header(512, '\0');
    put16(header, 0, 0x482B); // "H+"
    put16(header, 2, 4);
    put32(header, 4, 0x00000100); // cleanly unmounted
    put32(header, 8, fourCC("10.0"));
    put32(header, 16, created);
    put32(header, 20, created);
    put32(header, 28, created);
    put32(header, 32, files);
    put32(header, 36, folders);
    put32(header, 40, bs);
    put32(header, 44, quint32(total));
    put32(header, 48, quint32(total - usedBlocks - 1));
    put32(header, 52, quint32(usedBlocks));
    put32(header, 56, 0x10000);
    put32(header, 60, 0x10000);
    put32(header, 64, nextId);
    put32(header, 68, 1);
    put64(header, 72, 1);                    // names use the Mac Roman hint
    put32(header, 80 + 2 * 4, rootFolderId); // the folder the Finder opens
    QByteArray volumeId = options.volumeId;
    if (volumeId.size() != 8) {
        volumeId.resize(8);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(volumeId.data()), 2);
    }
    putBytes(header, 80 + 24, volumeId);
    auto fork = [&header, bs](qsizetype at, quint64 bytes, quint32 start, quint32 clump) {
        putFork(header, at, bytes, start, quint32(bytes / bs));
        put32(header, at + 8, clump);
    };
    fork(112, bitmapBlocks * bs, bitmapStart, quint32(bitmapBlocks * bs));
    fork(192, extentsBytes, extentsStart, options.extentsClumpBlocks * bs);
    fork(272, catalogBytes, catalogStart, options.catalogClumpBlocks * bs);
    fork(352, attributesBytes, attributesStart, options.attributesClumpBlocks * bs);

    // Start from zeros: sparse where the file system allows it.
    if (out.size() < offset + qint64(volumeBytes) && !out.resize(offset + qint64(volumeBytes)))
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    for (auto [at, bytes] : {std::pair<qint64, const QByteArray *>{1024, &header},
                             {qint64(bitmapStart) * bs, &bitmap},
                             {qint64(extentsStart) * bs, &extents.value()},
                             {qint64(catalogStart) * bs, &catalog.value()},
                             {qint64(attributesStart) * bs, &attributes.value()},
                             {qint64(volumeBytes) - 1024, &header}}) {
        if (auto w = writeAt(out, offset + at, *bytes); !w)
            return w.error();
    }
    for (const Planned &p : items) {
        if (p.blocks == 0)
            continue;
        if (auto c = copyContent(out, offset + qint64(dataStart + p.startBlock) * bs, *p.item); !c)
            return c.error();
    }
    return volumeBytes;
}

// ---- the reader -----------------------------------------------------------------------------

namespace {

struct Volume
{
    QFile &in;
    qint64 offset;
    quint32 blockSize = 0;
    quint32 totalBlocks = 0;

    Result<QByteArray> readExtents(const std::vector<std::pair<quint32, quint32>> &extents,
                                   quint64 length) const
    {
        QByteArray data;
        for (auto [start, count] : extents) {
            if (quint64(data.size()) >= length)
                break;
            if (quint64(start) + count > totalBlocks)
                return Error{QStringLiteral("an extent lies outside the volume")};
            const quint64 want = std::min<quint64>(quint64(count) * blockSize, length - quint64(data.size()));
            if (!in.seek(offset + qint64(start) * blockSize))
                return Error{in.errorString()};
            const QByteArray part = in.read(qint64(want));
            if (quint64(part.size()) != want)
                return Error{QStringLiteral("the volume is truncated")};
            data += part;
        }
        if (quint64(data.size()) != length)
            return Error{QStringLiteral("a fork has more extents than this reader follows")};
        return data;
    }
};

std::vector<std::pair<quint32, quint32>> forkExtents(const QByteArray &b, qsizetype at)
{
    std::vector<std::pair<quint32, quint32>> extents;
    for (int i = 0; i < 8; ++i) {
        const quint32 count = get32(b, at + 16 + 8 * i + 4);
        if (count == 0)
            break;
        extents.emplace_back(get32(b, at + 16 + 8 * i), count);
    }
    return extents;
}

QString readName(const QByteArray &b, qsizetype at, qsizetype limit, bool *ok)
{
    if (at + 2 > limit) {
        *ok = false;
        return {};
    }
    const quint16 length = get16(b, at);
    if (length > 255 || at + 2 + 2 * length > limit) {
        *ok = false;
        return {};
    }
    QString name(length, Qt::Uninitialized);
    for (quint16 i = 0; i < length; ++i)
        name[i] = QChar(get16(b, at + 2 + 2 * i));
    *ok = true;
    return name;
}

struct CatalogEntry
{
    quint32 parent;
    VolumeItem item;
    quint32 id;
    quint32 hardLinkNode = 0; // a hard link's iNode number in the private folder
};

// The folders where HFS+ keeps the targets of hard links; not part of what a volume shows.
bool isPrivateFolderName(const QString &name)
{
    return name == QStringLiteral("\0\0\0\0HFS+ Private Data") ||
           name == QLatin1String(".HFS+ Private Directory Data\r");
}

} // namespace

Result<VolumeTree> readHfsPlus(QFile &in, qint64 offset)
{
    if (!in.seek(offset + 1024))
        return Error{QStringLiteral("the volume is truncated")};
    const QByteArray header = in.read(512);
    if (header.size() != 512)
        return Error{QStringLiteral("the volume is truncated")};
    const quint16 signature = get16(header, 0);
    if (signature != 0x482B && signature != 0x4858)
        return Error{QStringLiteral("not an HFS+ volume")};
    Volume volume{in, offset};
    volume.blockSize = get32(header, 40);
    volume.totalBlocks = get32(header, 44);
    if (volume.blockSize < 512 || volume.blockSize > (1 << 20) || (volume.blockSize & (volume.blockSize - 1)))
        return Error{QStringLiteral("invalid allocation block size")};
    const quint64 catalogBytes = get64(header, 272);
    if (catalogBytes > (quint64(1) << 31))
        return Error{QStringLiteral("catalog too large")};
    auto catalogData = volume.readExtents(forkExtents(header, 272), catalogBytes);
    if (!catalogData)
        return catalogData.error();
    const QByteArray &catalog = catalogData.value();
    if (catalog.size() < 512)
        return Error{QStringLiteral("catalog too small")};
    const quint16 nodeSize = get16(catalog, 14 + 18);
    if (nodeSize < 512 || catalog.size() % nodeSize)
        return Error{QStringLiteral("invalid catalog node size")};
    const quint32 nodeCount = quint32(catalog.size() / nodeSize);

    VolumeTree tree;
    tree.created = fromHfsTime(get32(header, 16));
    tree.nextId = get32(header, 64);
    std::vector<CatalogEntry> entries;
    quint32 node = get32(catalog, 14 + 10);
    quint32 visited = 0;
    while (node != 0) {
        if (node >= nodeCount || ++visited > nodeCount)
            return Error{QStringLiteral("corrupt catalog: bad leaf link")};
        const QByteArray n = catalog.mid(qsizetype(node) * nodeSize, nodeSize);
        if (qint8(get8(n, 8)) != -1)
            return Error{QStringLiteral("corrupt catalog: leaf chain reaches a non-leaf node")};
        const quint16 count = get16(n, 10);
        if (14 + 2 * (count + 1) > nodeSize)
            return Error{QStringLiteral("corrupt catalog: too many records")};
        for (quint16 r = 0; r < count; ++r) {
            const quint16 at = get16(n, nodeSize - 2 * (r + 1));
            const quint16 end = get16(n, nodeSize - 2 * (r + 2));
            if (at < 14 || end > nodeSize - 2 * (count + 1) || at + 8 > end)
                return Error{QStringLiteral("corrupt catalog: bad record offset")};
            const quint16 keyLength = get16(n, at);
            const qsizetype data = at + 2 + keyLength;
            if (data + 2 > end || keyLength < 6)
                return Error{QStringLiteral("corrupt catalog: bad key")};
            bool ok = false;
            const quint32 parent = get32(n, at + 2);
            const QString name = readName(n, at + 6, at + 2 + keyLength, &ok);
            if (!ok)
                return Error{QStringLiteral("corrupt catalog: bad name")};
            const quint16 type = get16(n, data);
            if (type == folderRecord || type == fileRecord) {
                if (data + (type == folderRecord ? 88 : 248) > end)
                    return Error{QStringLiteral("corrupt catalog: short record")};
                CatalogEntry e{parent, {}, get32(n, data + 8)};
                e.item.id = e.id;
                e.item.name = QString(name).replace(QLatin1Char('/'), QLatin1Char(':'));
                e.item.modified = fromHfsTime(get32(n, data + 16));
                const quint16 mode = get16(n, data + 42);
                e.item.mode = mode & 07777;
                e.item.finder.flags = get16(n, data + 56);
                if (type == fileRecord) {
                    e.item.finder.type = get32(n, data + 48);
                    e.item.finder.creator = get32(n, data + 52);
                    e.item.size = get64(n, data + 88);
                    e.item.extents = forkExtents(n, data + 88);
                    const bool link =
                        (mode & modeTypeMask) == modeLink ||
                        (e.item.finder.type == fourCC("slnk") && e.item.finder.creator == fourCC("rhap"));
                    e.item.kind = link ? VolumeItem::Kind::SymLink : VolumeItem::Kind::File;
                    if (e.item.finder.type == fourCC("hlnk") && e.item.finder.creator == fourCC("hfs+"))
                        e.hardLinkNode = get32(n, data + 44);
                    if (link)
                        e.item.finder = {};
                } else {
                    e.item.kind = VolumeItem::Kind::Folder;
                }
                if (e.id == rootFolderId) {
                    tree.volumeName = e.item.name;
                    tree.rootFinder = e.item.finder;
                } else {
                    entries.push_back(std::move(e));
                }
            }
        }
        node = get32(n, 0);
    }
    if (tree.volumeName.isEmpty())
        return Error{QStringLiteral("corrupt catalog: no root folder")};

    // Hard links take the content of their iNode file; the private folders stay hidden.
    QHash<quint32, const CatalogEntry *> privateFolders;
    for (const CatalogEntry &e : entries) {
        if (e.parent == rootFolderId && isPrivateFolderName(e.item.name))
            privateFolders.insert(e.id, &e);
    }
    QHash<QString, const CatalogEntry *> inodes;
    for (const CatalogEntry &e : entries) {
        if (privateFolders.contains(e.parent) && e.item.kind == VolumeItem::Kind::File)
            inodes.insert(e.item.name, &e);
    }
    for (CatalogEntry &e : entries) {
        if (e.hardLinkNode == 0)
            continue;
        const CatalogEntry *inode = inodes.value(QStringLiteral("iNode%1").arg(e.hardLinkNode));
        if (!inode)
            return Error{QStringLiteral("corrupt catalog: hard link without its file")};
        e.item.size = inode->item.size;
        e.item.extents = inode->item.extents;
        e.item.mode = inode->item.mode;
        e.item.finder = inode->item.finder;
    }

    // Assemble the hierarchy from the flat list; children before parents is fine.
    QHash<quint32, std::vector<size_t>> byParent;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!privateFolders.contains(entries[i].id))
            byParent[entries[i].parent].push_back(i);
    }
    std::function<std::vector<VolumeItem>(quint32, int)> childrenOf = [&](quint32 parent, int depth) {
        std::vector<VolumeItem> out;
        if (depth > 512)
            return out;
        for (size_t i : byParent.value(parent)) {
            VolumeItem item = entries[i].item;
            if (item.kind == VolumeItem::Kind::Folder && entries[i].id != parent)
                item.children = childrenOf(entries[i].id, depth + 1);
            out.push_back(std::move(item));
        }
        return out;
    };
    tree.children = childrenOf(rootFolderId, 0);
    return tree;
}

Result<MetadataMap> extractHfsPlus(QFile &in, qint64 offset, const VolumeTree &tree, const QString &folder)
{
    if (!in.seek(offset + 1024))
        return Error{QStringLiteral("the volume is truncated")};
    const QByteArray header = in.read(512);
    if (header.size() != 512)
        return Error{QStringLiteral("the volume is truncated")};
    Volume volume{in, offset, get32(header, 40), get32(header, 44)};
    MetadataMap metadata;
    metadata.insert(QString(), {tree.rootFinder, rootFolderId});

    std::function<Result<Done>(const std::vector<VolumeItem> &, const QString &, const QString &)> extract =
        [&](const std::vector<VolumeItem> &items, const QString &dir,
            const QString &relative) -> Result<Done> {
        for (const VolumeItem &item : items) {
            if (item.name.isEmpty() || item.name == QLatin1String(".") || item.name == QLatin1String("..") ||
                item.name.contains(QLatin1Char('/')) || item.name.contains(QChar(0)))
                return Error{QStringLiteral("unsafe name in catalog: ") + item.name};
            const QString path = dir + QLatin1Char('/') + item.name;
            const QString rel = relative.isEmpty() ? item.name : relative + QLatin1Char('/') + item.name;
            metadata.insert(rel, {item.finder, item.id});
            const QByteArray native = QFile::encodeName(path);
            if (item.kind == VolumeItem::Kind::Folder) {
                // Never into something already there: a damaged catalog could name a link and a
                // folder alike, and the folder's items would land wherever the link points.
                if (!QDir().mkdir(path))
                    return Error{path + QStringLiteral(": cannot create folder (or named twice)")};
                if (auto r = extract(item.children, path, rel); !r)
                    return r;
                ::chmod(native.constData(), item.mode ? item.mode : 0755);
            } else if (item.kind == VolumeItem::Kind::SymLink) {
                if (item.size > 4096)
                    return Error{path + QStringLiteral(": link target too long")};
                auto target = volume.readExtents(item.extents, item.size);
                if (!target)
                    return target.error();
                if (::symlink(target->constData(), native.constData()) != 0)
                    return Error{path + QStringLiteral(": cannot create link")};
            } else {
                QFile out(path);
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    return Error{path + QStringLiteral(": ") + out.errorString()};
                quint64 left = item.size;
                for (auto [start, count] : item.extents) {
                    if (left == 0)
                        break;
                    if (quint64(start) + count > volume.totalBlocks)
                        return Error{path + QStringLiteral(": extent outside the volume")};
                    quint64 extentLeft = std::min<quint64>(quint64(count) * volume.blockSize, left);
                    if (!in.seek(offset + qint64(start) * volume.blockSize))
                        return Error{in.errorString()};
                    while (extentLeft > 0) {
                        const QByteArray part = in.read(qint64(std::min<quint64>(extentLeft, 1 << 20)));
                        if (part.isEmpty())
                            return Error{QStringLiteral("the volume is truncated")};
                        if (out.write(part) != part.size())
                            return Error{path + QStringLiteral(": ") + out.errorString()};
                        extentLeft -= quint64(part.size());
                        left -= quint64(part.size());
                    }
                }
                if (left != 0)
                    return Error{path + QStringLiteral(": fragmented beyond the catalog's extents")};
                out.close();
                ::chmod(native.constData(), item.mode ? item.mode : 0644);
            }
            if (item.modified.isValid()) {
                const timeval times[2] = {{time_t(item.modified.toSecsSinceEpoch()), 0},
                                          {time_t(item.modified.toSecsSinceEpoch()), 0}};
                ::lutimes(native.constData(), times);
            }
        }
        return Done{};
    };
    if (auto r = extract(tree.children, folder, QString()); !r)
        return r.error();
    return metadata;
}

} // namespace tw::diskimage
