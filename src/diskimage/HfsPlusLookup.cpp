/*
 * Answers questions about an HFS+ volume, reached only through a read callback, by walking the
 * B-trees of its catalog and extents overflow file one node at a time. open reads the volume
 * header, sets up both trees (extents first) and finds the root folder. find, children, readFile,
 * dataExtents and resolve then go through seek and next, which descend from a tree's root to a
 * leaf and step along the leaf chain. Every node read passes readNode and spend, so tree depth,
 * catalog size, the deadline and a per-question node-read count bound the work, and recordAt
 * checks every record's bounds before its fields are read. File data is read by readForkBytes once
 * allExtents has gathered the extents that overflow the catalog record.
 */
#include "HfsPlusLookup.h"

#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"
#include "VolumePath.h"

namespace tw::diskimage {

using namespace hfs;
using Extents = std::vector<std::pair<quint32, quint32>>;

namespace {

// Node kinds, read as a signed byte at offset 8 of a node's descriptor; open separately requires
// kind 1 for the header node.
constexpr qint8 leafNode = -1;
constexpr qint8 indexNode = 0;
// Compare-type value in a tree's header record that selects binary name order; open honours it
// only together with one of the two accepted volume signatures.
constexpr quint8 binaryCompare = 0xBC;

// A fork's extent record holds eight (start block, block count) pairs of 4 bytes each from `at`.
// The list stops at the first zero count, so any pairs after a zero slot are never returned.
Extents forkExtents(const QByteArray &b, qsizetype at)
{
    Extents extents;
    for (int i = 0; i < 8; ++i) {
        const quint32 count = get32(b, at + 8 * i + 4);
        if (count == 0)
            break;
        extents.emplace_back(get32(b, at + 8 * i), count);
    }
    return extents;
}

quint64 blocksIn(const Extents &extents)
{
    quint64 sum = 0;
    for (const auto &e : extents)
        sum += e.second;
    return sum;
}

Error corrupt(const QString &what)
{
    return Error{QStringLiteral("corrupt catalog: ") + what};
}

// One record of a node, checked against the node's bounds: where its key starts and where the
// record ends.
struct Record
{
    qsizetype key = 0;
    qsizetype end = 0;
};

// The node descriptor is 14 bytes long, and its record count sits at byte 10.
quint16 recordCount(const QByteArray &node)
{
    return get16(node, 10);
}

// Record offsets are 16-bit values stored backwards from the node's end. Record i starts at the
// offset in the last 2*(i+1) bytes and ends where record i+1 starts; the entry after the last
// record marks free space. For example, with an 8192-byte node holding 3 records, the table takes
// bytes 8184 to 8191, so each record must start at byte 14 or later and end by 8184.
Result<Record> recordAt(const QByteArray &node, quint16 index, quint16 minKey)
{
    const qsizetype size = node.size();
    const quint16 count = recordCount(node);
    if (14 + 2 * (qsizetype(count) + 1) > size || index >= count)
        return corrupt(QStringLiteral("too many records in a node"));
    const qsizetype at = get16(node, size - 2 * (index + 1));
    const qsizetype end = get16(node, size - 2 * (index + 2));
    if (at < 14 || end > size - 2 * (qsizetype(count) + 1) || at + 2 > end)
        return corrupt(QStringLiteral("bad record offset"));
    // The key length must leave the key inside the record and be no shorter than the tree's
    // minimum.
    if (at + 2 + get16(node, at) > end || get16(node, at) < minKey)
        return corrupt(QStringLiteral("bad key"));
    return Record{at, end};
}

// A catalog key: parent folder ID and name.
struct CatalogKey
{
    quint32 parent = 0;
    QString name;
};

// Key layout: length (2), parent ID (4), name length (2), then UTF-16 units. The name must fit
// within the key, so a key length of 16 allows at most 5 units. The name is returned raw, without
// the '/' swap that catalogEntry applies.
Result<CatalogKey> catalogKey(const QByteArray &node, const Record &r)
{
    const quint16 keyLength = get16(node, r.key);
    if (keyLength < 6)
        return corrupt(QStringLiteral("bad key"));
    const quint16 nameLength = get16(node, r.key + 6);
    if (nameLength > 255 || 8 + 2 * qsizetype(nameLength) > 2 + keyLength)
        return corrupt(QStringLiteral("bad name"));
    QString name(nameLength, Qt::Uninitialized);
    for (quint16 i = 0; i < nameLength; ++i)
        name[i] = QChar(get16(node, r.key + 8 + 2 * i));
    return CatalogKey{get32(node, r.key + 2), name};
}

} // namespace

Result<HfsPlusLookup> HfsPlusLookup::open(VolumeReadAt read, const VolumeReadLimits &limits)
{
    HfsPlusLookup lookup;
    lookup.m_read = std::move(read);
    lookup.m_limits = limits;
    // The volume header is the 512 bytes starting 1024 bytes into the volume; a shorter read means
    // the image is truncated.
    auto header = lookup.m_read(1024, 512);
    if (!header)
        return header.error();
    const QByteArray &h = header.value();
    if (h.size() != 512)
        return Error{QStringLiteral("the volume is truncated")};
    const quint16 signature = get16(h, 0);
    if (signature != 0x482B && signature != 0x4858)
        return Error{QStringLiteral("not an HFS+ volume")};
    lookup.m_created = fromHfsTime(get32(h, 16));
    lookup.m_nextId = get32(h, 64);
    lookup.m_blockSize = get32(h, 40);
    lookup.m_totalBlocks = get32(h, 44);
    // The block size must be a power of two from 512 bytes to 1 MiB. For example, 4096 & 4095 is 0
    // and passes, while 6144 & 6143 is 4096 and is refused.
    if (lookup.m_blockSize < 512 || lookup.m_blockSize > (1 << 20) ||
        (lookup.m_blockSize & (lookup.m_blockSize - 1)))
        return Error{QStringLiteral("invalid allocation block size")};

    // Builds a tree from its fork data in the volume header at `fork`: logical size at +0, total
    // blocks at +12 and inline extents at +16. The size cap is checked before any extent is read.
    // The fork's first 512 bytes hold the header node, whose header record gives depth, root node,
    // node size and compare type.
    auto openTree = [&](Tree &tree, quint32 fileId, qsizetype fork) -> Result<Done> {
        tree.fileId = fileId;
        tree.logicalSize = get64(h, fork);
        if (tree.logicalSize > lookup.m_limits.maxCatalogBytes)
            return Error{
                QStringLiteral("the catalog claims %1 MB, more than the %2 MB a volume may have here")
                    .arg(tree.logicalSize >> 20)
                    .arg(lookup.m_limits.maxCatalogBytes >> 20)};
        auto extents = lookup.allExtents(fileId, forkExtents(h, fork + 16), get32(h, fork + 12));
        if (!extents)
            return extents.error();
        tree.extents = std::move(extents).value();
        auto first = lookup.readForkBytes(tree.extents, 0, 512);
        if (!first)
            return first.error();
        const QByteArray &n = first.value();
        if (qint8(get8(n, 8)) != 1)
            return corrupt(QStringLiteral("no header node"));
        tree.depth = get16(n, 14);
        tree.root = get32(n, 16);
        tree.nodeSize = get16(n, 32);
        tree.binaryNames = get8(n, 51) == binaryCompare && signature == 0x4858;
        if (tree.nodeSize < 512 || tree.nodeSize > 32768 || (tree.nodeSize & (tree.nodeSize - 1)))
            return corrupt(QStringLiteral("invalid node size"));
        return Done{};
    };
    // The extents file first: the catalog's own extents may overflow into it.
    lookup.m_extents.minKey = 10;
    // Extents keys always hold 10 bytes after their length field; a catalog key needs at least 6,
    // for the parent ID and the name length.
    lookup.m_catalog.minKey = 6;
    if (auto r = openTree(lookup.m_extents, extentsFileId, 192); !r)
        return r.error();
    if (auto r = openTree(lookup.m_catalog, catalogFileId, 272); !r)
        return r.error();

    // The root folder is the item with ID 2 among the children of parent 1, and its name is the
    // volume name. A root whose name is empty counts as missing.
    auto top = lookup.children(rootParentId);
    if (!top)
        return top.error();
    for (const Entry &e : top.value()) {
        if (e.id == rootFolderId) {
            lookup.m_volumeName = e.name;
            lookup.m_rootFinder = e.finder;
        }
    }
    if (lookup.m_volumeName.isEmpty())
        return corrupt(QStringLiteral("no root folder"));
    return lookup;
}

// Counts one node read against the current question's budget and checks the shared deadline.
// children, find, dataExtents and readFork reset the count; nothing resets the deadline.
Result<Done> HfsPlusLookup::spend()
{
    if (++m_nodeReads > m_limits.maxNodeReads)
        return Error{QStringLiteral("the catalog needs more than %1 node reads for one look-up; it is "
                                    "damaged or crafted")
                         .arg(m_limits.maxNodeReads)};
    if (m_limits.deadline.hasExpired())
        return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
    return Done{};
}

// Walks the extents in fork order and reads from each one that overlaps the wanted range. Example
// with 4096-byte blocks, extents (100,2) and (500,1), offset 6000 and length 4000: the first
// extent covers fork bytes 0 to 8191, so 2192 bytes are read at volume byte 415600. The second
// extent begins at fork byte 8192 and supplies the remaining 1808 bytes at volume byte 2048000.
Result<QByteArray> HfsPlusLookup::readForkBytes(const Extents &extents, quint64 offset, quint64 length)
{
    QByteArray out;
    if (length == 0)
        return out;
    quint64 forkAt = 0; // fork offset where the current extent starts
    for (auto [start, count] : extents) {
        // Every extent walked must lie inside the volume, including one that ends before `offset`.
        if (quint64(start) + count > m_totalBlocks)
            return Error{QStringLiteral("an extent lies outside the volume")};
        const quint64 bytes = quint64(count) * m_blockSize;
        const quint64 want = offset + quint64(out.size());
        // Extents that end before the wanted byte are skipped. Once reading has started, `want`
        // equals the next extent's first fork byte, so `inside` is 0.
        if (want < forkAt + bytes && quint64(out.size()) < length) {
            const quint64 inside = want - forkAt;
            const quint64 n = std::min(bytes - inside, length - quint64(out.size()));
            auto part = m_read(quint64(start) * m_blockSize + inside, n);
            if (!part)
                return part.error();
            if (quint64(part->size()) != n)
                return Error{QStringLiteral("the volume is truncated")};
            out += part.value();
        }
        forkAt += bytes;
        if (quint64(out.size()) == length)
            return out;
    }
    return Error{QStringLiteral("a file is longer than its extents")};
}

// Each pass fetches the overflow record that starts exactly where the known extents end and
// appends its extents. A record must add at least one non-zero extent, so the covered count grows
// on every pass and the loop either ends or fails.
Result<Extents> HfsPlusLookup::allExtents(quint32 fileId, Extents extents, quint32 totalBlocks)
{
    // Forks of more than eight extents continue in the extents overflow file, keyed by file
    // ID, fork type (0 for data) and the first block they cover.
    while (blocksIn(extents) < totalBlocks) {
        // The extents file cannot overflow into itself, and a volume without an extents tree has
        // nowhere else to look.
        if (fileId == extentsFileId || m_extents.root == 0)
            return Error{QStringLiteral("a file is longer than its extents")};
        const quint32 startBlock = quint32(blocksIn(extents));
        // Returns the sign of the record key relative to the target (data fork, fileId,
        // startBlock). Key fields after the length: fork type at +2, file ID at +4, start block at
        // +8.
        auto at = seek(m_extents, [&](const QByteArray &n, qsizetype k) {
            const quint32 id = get32(n, k + 4);
            if (id != fileId)
                return id < fileId ? -1 : 1;
            if (get8(n, k + 2) != 0) // resource forks sort after data forks
                return 1;
            const quint32 block = get32(n, k + 8);
            return block == startBlock ? 0 : (block < startBlock ? -1 : 1);
        });
        if (!at)
            return at.error();
        // seek may stop one past a leaf's last record. next moves on to the following leaf, and if
        // no record remains the overflow extents are missing.
        auto more = next(m_extents, at.value());
        if (!more)
            return more.error();
        if (!more.value())
            return Error{QStringLiteral("a file is longer than its extents")};
        auto r = recordAt(at->node, at->record, m_extents.minKey);
        if (!r)
            return r.error();
        const qsizetype k = r->key;
        const qsizetype data = k + 2 + get16(at->node, k);
        // The record must match the target exactly, and its data must hold all eight 8-byte extent
        // pairs, 64 bytes in all.
        if (get16(at->node, k) < 10 || data + 64 > r->end || get32(at->node, k + 4) != fileId ||
            get8(at->node, k + 2) != 0 || get32(at->node, k + 8) != startBlock)
            return Error{QStringLiteral("a file is longer than its extents")};
        const Extents found = forkExtents(at->node, data);
        if (found.empty())
            return Error{QStringLiteral("a file is longer than its extents")};
        extents.insert(extents.end(), found.begin(), found.end());
    }
    return extents;
}

// A node must lie wholly inside the tree's logical size. With 8192-byte nodes and an 81920-byte
// tree, nodes 0 to 9 are readable and node 10 is refused. The record-count check keeps later
// offset-table reads inside the node.
Result<QByteArray> HfsPlusLookup::readNode(Tree &tree, quint32 node)
{
    if (auto r = spend(); !r)
        return r.error();
    if ((quint64(node) + 1) * tree.nodeSize > tree.logicalSize)
        return corrupt(QStringLiteral("a link to node %1 beyond the end of the tree").arg(node));
    auto n = readForkBytes(tree.extents, quint64(node) * tree.nodeSize, tree.nodeSize);
    if (!n)
        return n.error();
    if (14 + 2 * (qsizetype(recordCount(n.value())) + 1) > n->size())
        return corrupt(QStringLiteral("too many records in a node"));
    return n;
}

// Returns the leaf position of the first record whose key is not less than the target, or one past
// the leaf's last record when every key is less. An empty tree (root 0) gives an empty position,
// which next reports as having no record.
Result<HfsPlusLookup::Position> HfsPlusLookup::seek(Tree &tree, const KeyCompare &compare)
{
    if (tree.root == 0)
        return Position{};
    quint32 node = tree.root;
    for (int level = 0;; ++level) {
        // Caps the levels descended, so a cycle of index links stops at maxTreeDepth + 1 nodes.
        if (level > m_limits.maxTreeDepth)
            return Error{QStringLiteral("the catalog is deeper than %1 levels; it is damaged or crafted")
                             .arg(m_limits.maxTreeDepth)};
        auto n = readNode(tree, node);
        if (!n)
            return n.error();
        const qint8 kind = qint8(get8(n.value(), 8));
        const quint16 count = recordCount(n.value());
        if (kind == leafNode) {
            quint16 i = 0;
            for (; i < count; ++i) {
                auto r = recordAt(n.value(), i, tree.minKey);
                if (!r)
                    return r.error();
                if (compare(n.value(), r->key) >= 0)
                    break;
            }
            return Position{n.value(), i};
        }
        if (kind != indexNode || count == 0)
            return corrupt(QStringLiteral("an index points at a node that is not part of the tree"));
        // From an index node, the child to follow is the last record whose key is not greater than
        // the target. When the target sorts before every key, the first child is taken.
        qsizetype chosen = -1;
        for (quint16 i = 0; i < count; ++i) {
            auto r = recordAt(n.value(), i, tree.minKey);
            if (!r)
                return r.error();
            if (compare(n.value(), r->key) > 0)
                break;
            chosen = r->key;
        }
        // Record 0 already passed recordAt in the loop above, so its key can be used here without
        // another check.
        if (chosen < 0)
            chosen = recordAt(n.value(), 0, tree.minKey)->key;
        // Index keys vary in length, so the 4-byte child node number is found right after the key,
        // at the position the key's own length gives.
        const qsizetype pointer = chosen + 2 + get16(n.value(), chosen);
        if (pointer + 4 > n->size())
            return corrupt(QStringLiteral("bad index record"));
        node = get32(n.value(), pointer);
    }
}

// Follows forward links (descriptor bytes 0 to 3) while the position is past its leaf's last
// record, which also skips empty leaves. A zero link ends the chain and clears the position. The
// function never steps past a valid record; callers increment `record` themselves.
Result<bool> HfsPlusLookup::next(Tree &tree, Position &at)
{
    while (!at.node.isEmpty() && at.record >= recordCount(at.node)) {
        const quint32 link = get32(at.node, 0);
        if (link == 0) {
            at.node.clear();
            break;
        }
        auto n = readNode(tree, link);
        if (!n)
            return n.error();
        if (qint8(get8(n.value(), 8)) != leafNode)
            return corrupt(QStringLiteral("leaf chain reaches a non-leaf node"));
        at = Position{n.value(), 0};
    }
    return !at.node.isEmpty();
}

namespace {

// Record data follows the key. Thread records and other record types yield nothing. A file or
// folder record shorter than its fixed size (88 bytes for a folder, 248 for a file) sets `bad`,
// while data too short to hold even its type is skipped without setting it.
std::optional<HfsPlusLookup::Entry> catalogEntry(const QByteArray &n, const Record &r, const CatalogKey &key,
                                                 bool *bad)
{
    const qsizetype data = r.key + 2 + get16(n, r.key);
    if (data + 2 > r.end)
        return std::nullopt;
    const quint16 type = get16(n, data);
    if (type != folderRecord && type != fileRecord)
        return std::nullopt;
    if (data + (type == folderRecord ? 88 : 248) > r.end) {
        *bad = true;
        return std::nullopt;
    }
    HfsPlusLookup::Entry e;
    e.id = get32(n, data + 8);
    // Any slashes in the key's name become colons in the entry's name.
    e.name = QString(key.name).replace(QLatin1Char('/'), QLatin1Char(':'));
    const quint16 mode = get16(n, data + 42);
    // Only the permission bits are kept. The type bits are still used below to detect symbolic
    // links.
    e.mode = mode & 07777;
    e.modified = fromHfsTime(get32(n, data + 16));
    e.finder.flags = get16(n, data + 56);
    if (type == folderRecord) {
        e.kind = VolumeItem::Kind::Folder;
        return e;
    }
    e.finder.type = get32(n, data + 48);
    e.finder.creator = get32(n, data + 52);
    // The data fork starts at byte 88: logical size, then total blocks at +12 and the inline
    // extents at +16.
    e.size = get64(n, data + 88);
    e.totalBlocks = get32(n, data + 88 + 12);
    e.extents = forkExtents(n, data + 88 + 16);
    const bool link = (mode & modeTypeMask) == modeLink ||
                      (e.finder.type == fourCC("slnk") && e.finder.creator == fourCC("rhap"));
    e.kind = link ? VolumeItem::Kind::SymLink : VolumeItem::Kind::File;
    // For a hard link, the 32-bit field at byte 44 holds its iNode number; every other item keeps
    // 0.
    if (e.finder.type == fourCC("hlnk") && e.finder.creator == fourCC("hfs+"))
        e.hardLinkNode = get32(n, data + 44);
    return e;
}

// A catalog record: its key, and the item it describes when it is a file or folder record that
// is long enough (`tooShort` when it is not: the caller decides whether that matters).
struct CatalogRecord
{
    CatalogKey key;
    std::optional<HfsPlusLookup::Entry> entry;
    bool tooShort = false;
};

Result<CatalogRecord> catalogRecordAt(const QByteArray &node, quint16 index, quint16 minKey)
{
    auto r = recordAt(node, index, minKey);
    if (!r)
        return r.error();
    auto key = catalogKey(node, r.value());
    if (!key)
        return key.error();
    CatalogRecord record{std::move(key).value(), std::nullopt, false};
    record.entry = catalogEntry(node, r.value(), record.key, &record.tooShort);
    return record;
}

} // namespace

Result<std::vector<HfsPlusLookup::Entry>> HfsPlusLookup::children(quint32 parent)
{
    // The budget covers the whole listing, including the steps along the leaf chain.
    m_nodeReads = 0;
    // A folder's thread record (parent, "") sorts before its items, so the items follow it.
    auto at = seek(m_catalog, [&](const QByteArray &n, qsizetype k) {
        const quint32 p = get32(n, k + 2);
        if (p != parent)
            return p < parent ? -1 : 1;
        // A key with this parent counts as equal when it has an empty name or is too short to hold
        // a name length, and as greater when it has a name.
        return get16(n, k) >= 8 && get16(n, k + 6) > 0 ? 1 : 0;
    });
    if (!at)
        return at.error();
    std::vector<Entry> entries;
    for (;;) {
        auto more = next(m_catalog, at.value());
        if (!more)
            return more.error();
        if (!more.value())
            break;
        auto record = catalogRecordAt(at->node, at->record, m_catalog.minKey);
        if (!record)
            return record.error();
        if (record->key.parent != parent)
            break;
        // One file or folder record that is too short fails the whole listing. Thread records
        // simply add nothing.
        if (record->tooShort)
            return corrupt(QStringLiteral("short record"));
        if (record->entry)
            entries.push_back(*record->entry);
        ++at.value().record;
    }
    return entries;
}

Result<std::optional<HfsPlusLookup::Entry>> HfsPlusLookup::find(quint32 parent, const QString &name)
{
    m_nodeReads = 0;
    // The name is converted to its stored form. Names compare case-insensitively unless the
    // catalog uses binary order, which compares them unit by unit.
    const QString stored = hfsStoredName(name);
    auto compareName = [&](const QString &a) {
        if (!m_catalog.binaryNames)
            return compareHfsNames(a, stored);
        return a == stored ? 0 : (a < stored ? -1 : 1);
    };
    bool badKey = false;
    // A key whose name overruns its length during the descent is flagged and ranked as greater, so
    // the descent still ends. The flag then turns the look-up into an error.
    auto at = seek(m_catalog, [&](const QByteArray &n, qsizetype k) {
        const quint32 p = get32(n, k + 2);
        if (p != parent)
            return p < parent ? -1 : 1;
        const qsizetype end = k + 2 + get16(n, k);
        const quint16 length = end >= k + 8 ? get16(n, k + 6) : 0;
        if (k + 8 + 2 * qsizetype(length) > end) {
            badKey = true;
            return 1;
        }
        QString a(length, Qt::Uninitialized);
        for (quint16 i = 0; i < length; ++i)
            a[i] = QChar(get16(n, k + 8 + 2 * i));
        return compareName(a);
    });
    if (!at)
        return at.error();
    if (badKey)
        return corrupt(QStringLiteral("bad name"));
    auto more = next(m_catalog, at.value());
    if (!more)
        return more.error();
    if (!more.value())
        return std::optional<Entry>{};
    auto record = catalogRecordAt(at->node, at->record, m_catalog.minKey);
    if (!record)
        return record.error();
    // The landing record is the item only when its parent and name both compare equal; otherwise
    // the name is absent.
    if (record->key.parent != parent || compareName(record->key.name) != 0)
        return std::optional<Entry>{};
    if (record->tooShort)
        return corrupt(QStringLiteral("short record"));
    return record->entry;
}

Result<HfsPlusLookup::Entry> HfsPlusLookup::linkedFile(const Entry &hardLink)
{
    // A hard link's content lives in the volume's private folder as "iNode<number>".
    auto folder = find(rootFolderId, QStringLiteral("\0\0\0\0HFS+ Private Data"));
    if (!folder)
        return folder.error();
    if (!folder.value())
        return corrupt(QStringLiteral("hard link without its file"));
    auto inode = find(folder.value()->id, QStringLiteral("iNode%1").arg(hardLink.hardLinkNode));
    if (!inode)
        return inode.error();
    // The target must be a plain file that is not itself a hard link, so at most one hop is ever
    // followed.
    if (!inode.value() || inode.value()->hardLinkNode != 0 || inode.value()->kind != VolumeItem::Kind::File)
        return corrupt(QStringLiteral("hard link without its file"));
    return *inode.value();
}

Result<Extents> HfsPlusLookup::dataExtents(const Entry &file)
{
    // Resets the budget so that gathering the overflow extents gets a full allowance.
    m_nodeReads = 0;
    return allExtents(file.id, file.extents, file.totalBlocks);
}

Result<QByteArray> HfsPlusLookup::readFile(const Entry &entry)
{
    Entry file = entry;
    if (entry.hardLinkNode != 0) {
        auto inode = linkedFile(entry);
        if (!inode)
            return inode.error();
        file = inode.value();
    }
    // Error messages name the entry the caller passed, even when it is a hard link to another
    // file.
    if (file.kind == VolumeItem::Kind::SymLink)
        return Error{entry.name + QStringLiteral(" is a symbolic link")};
    if (file.kind == VolumeItem::Kind::Folder)
        return Error{entry.name + QStringLiteral(" is a folder")};
    return readFork(file, m_limits.maxFileBytes);
}

Result<QByteArray> HfsPlusLookup::readFork(const Entry &file, quint64 maxBytes)
{
    // The declared size is checked before any node or block is read. The bytes returned are
    // exactly the logical size, not the allocated blocks.
    if (file.size > maxBytes)
        return Error{file.name + QStringLiteral(" is larger than %1 KB").arg(maxBytes >> 10)};
    m_nodeReads = 0;
    auto extents = allExtents(file.id, file.extents, file.totalBlocks);
    if (!extents)
        return extents.error();
    return readForkBytes(extents.value(), 0, file.size);
}

Result<std::optional<HfsPlusLookup::Entry>> HfsPlusLookup::resolve(quint32 top, const QString &path)
{
    // A symbolic link's target is its whole data fork, refused above 1 KB. Until a folder is
    // reached, names are looked up in `top`. Folders let the walk descend, and any other non-link
    // item gives a default step.
    constexpr quint64 maxLinkBytes = 1024;
    return walkBelow<Entry>(
        path, [&](const Entry *folder, const QString &name) { return find(folder ? folder->id : top, name); },
        [&](const Entry &e) -> Result<PathStep> {
            if (e.kind == VolumeItem::Kind::Folder)
                return PathStep{PathStep::Kind::Folder, {}};
            if (e.kind != VolumeItem::Kind::SymLink)
                return PathStep{};
            auto target = readFork(e, maxLinkBytes);
            if (!target)
                return target.error();
            return PathStep{PathStep::Kind::Link, target.value()};
        });
}

} // namespace tw::diskimage
