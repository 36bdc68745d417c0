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

} // namespace tw::diskimage
