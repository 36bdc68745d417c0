/*
 * Writes and reads Finder .DS_Store files: a buddy-allocated file whose "DSDB" directory entry
 * names the header of a B-tree of records, each keyed by a file name and a four-character code.
 * writeDsStore sorts the records and packs them into one or two levels of 4096-byte nodes. It then
 * lays out the allocator's root block with its block addresses, directory and free lists.
 * readDsStore walks the same structure back, checking every offset against the file. aliasRecord
 * builds a Finder alias for a file from its names, ids and dates, and layoutRecords turns a
 * FinderWindowLayout into the records writeDsStore takes.
 */
#include "DsStore.h"

#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"
#include "core/PropertyList.h"

#include <QVariant>
#include <algorithm>
#include <functional>

namespace tw::diskimage {

using hfs::hfsTime;

namespace {

// The allocator's root block sits at 0x800 and is 2 KiB long. Like every offset in the file, it
// counts from byte 4.
constexpr quint32 rootBlockOffset = 0x800;
constexpr quint32 rootBlockSize = 0x800;
// The header block is allocated as 32 bytes, though only 20 are written.
constexpr quint32 headerBlockOffset = 0x20; // the DSDB header, 32 bytes
constexpr quint32 nodeSize = 0x1000;        // a B-tree page, as the Finder writes them

// Each QChar becomes one big-endian 16-bit unit, so a character outside the BMP takes two units
// from its surrogate pair.
QByteArray utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        append16(b, c.unicode());
    return b;
}

// The layout is the name length in UTF-16 units, the name, the code, the type, and then the value.
// Only blob and ustr get a count, so other types must already hold the fixed-size bytes valueSize
// expects, such as 4 for long and 1 for bool.
QByteArray encodeRecord(const DsRecord &r)
{
    QByteArray b;
    append32(b, quint32(r.name.size()));
    b += utf16(r.name);
    append32(b, r.code);
    append32(b, r.type);
    if (r.type == fourCC("blob"))
        append32(b, quint32(r.value.size()));
    else if (r.type == fourCC("ustr"))
        append32(b, quint32(r.value.size() / 2));
    b += r.value;
    return b;
}

// Size of a value after its type code, or -1 when the type is unknown or the data too short.
qsizetype valueSize(const QByteArray &b, qsizetype at, quint32 type)
{
    switch (type) {
    case fourCC("long"):
    case fourCC("shor"):
    case fourCC("type"):
        return 4;
    case fourCC("bool"):
        return 1;
    case fourCC("comp"):
    case fourCC("dutc"):
        return 8;
    case fourCC("blob"):
    case fourCC("ustr"): {
        if (at + 4 > b.size())
            return -1;
        // For ustr the count doubles into bytes: a count of 3 gives 4 + 6 = 10. The caller still
        // checks the result against its own position.
        const quint64 n = get32(b, at) * (type == fourCC("ustr") ? 2ull : 1ull);
        return n > quint64(b.size()) ? -1 : 4 + qsizetype(n);
    }
    default:
        return -1;
    }
}

// Builds a fixed-width Pascal string: a length byte, then at most field - 1 Latin-1 bytes,
// zero-padded. pascal("Disk", 28) gives 0x04, "Disk" and 23 zeros.
QByteArray pascal(const QString &text, int field)
{
    QByteArray b(field, '\0');
    const QByteArray latin = text.toLatin1().left(field - 1);
    b[0] = char(latin.size());
    std::memcpy(b.data() + 1, latin.constData(), size_t(latin.size()));
    return b;
}

// Each tag is its number, its length and its data, padded to an even size. A 5-byte tag keeps 5 in
// its length field but takes 6 bytes.
void appendTag(QByteArray &b, quint16 tag, const QByteArray &data)
{
    append16(b, tag);
    append16(b, quint16(data.size()));
    b += data;
    if (data.size() % 2)
        b += '\0';
}

// A count of UTF-16 units followed by those units.
QByteArray unicodeName(const QString &name)
{
    QByteArray b;
    append16(b, quint16(name.size()));
    return b + utf16(name);
}

// HFS seconds are moved into the upper 48 bits of a 64-bit value; the low 16 bits stay zero.
QByteArray hiResDate(const QDateTime &t)
{
    QByteArray b;
    append64(b, quint64(hfsTime(t)) << 16);
    return b;
}

// Keeps only the low 32 bits of v.
QByteArray long32(qint64 v)
{
    QByteArray b;
    append32(b, quint32(v));
    return b;
}

} // namespace

// Takes the records by value so it can sort its own copy.
Result<QByteArray> writeDsStore(QList<DsRecord> records)
{
    // Orders by HFS name comparison, then by code. Because the sort is stable, records with the
    // same name and code keep their input order.
    std::stable_sort(records.begin(), records.end(), [](const DsRecord &a, const DsRecord &b) {
        const int byName = compareHfsNames(a.name, b.name);
        return byName != 0 ? byName < 0 : a.code < b.code;
    });

    // Leaves filled in order; a record that would overflow one goes up into the root as the
    // separator before the next leaf, so the tree reads back in sorted order.
    const auto bytesOf = [](const QList<QByteArray> &leaf) {
        // Each node starts with 8 header bytes: a child pointer and a record count.
        qsizetype n = 8;
        for (const QByteArray &r : leaf)
            n += r.size();
        return n;
    };
    const Error tooLarge{QStringLiteral("a window layout record is larger than a .DS_Store node")};
    QList<QList<QByteArray>> leaves(1);
    QList<QByteArray> separators;
    for (const DsRecord &r : std::as_const(records)) {
        const QByteArray encoded = encodeRecord(r);
        // A record must fit a node on its own, header included; otherwise no split can place it.
        if (8 + encoded.size() > qsizetype(nodeSize))
            return tooLarge;
        if (bytesOf(leaves.last()) + encoded.size() <= qsizetype(nodeSize)) {
            leaves.last().append(encoded);
        } else if (leaves.last().isEmpty()) {
            return tooLarge;
        } else {
            // The overflowing record becomes the separator, and a new empty leaf opens. Example:
            // if C does not fit after A and B, leaf 0 holds A and B, C goes up, and the next
            // record starts leaf 1.
            separators.append(encoded);
            leaves.append(QList<QByteArray>());
        }
    }
    // The last record went up, leaving an empty leaf: it comes down into that leaf, and the
    // record before it (the last of the full leaf before) goes up in its place.
    if (leaves.size() > 1 && leaves.last().isEmpty()) {
        QList<QByteArray> &full = leaves[leaves.size() - 2];
        leaves.last().append(separators.takeLast());
        separators.append(full.takeLast());
        // When the leaf before gave up its only record, it would be left empty, so the layout
        // fails.
        if (full.isEmpty())
            return tooLarge;
    }

    // Blocks: 0 the allocator's own, 1 the DSDB header, then the nodes (with two levels, the
    // root first and the leaves after it), each node a page at 0x1000 * (n + 1).
    const bool twoLevels = leaves.size() > 1;
    QList<QByteArray> nodes;
    if (twoLevels) {
        QByteArray rootNode(nodeSize, '\0');
        // Leaf i is block 3 + i, because block 0 is the allocator's, block 1 the header and block
        // 2 the root node.
        const quint32 firstLeaf = 3;
        // With n leaves there are n - 1 separators. Each is written after the leaf holding the
        // records before it, and the last leaf becomes the rightmost child.
        put32(rootNode, 0, firstLeaf + quint32(leaves.size()) - 1); // the rightmost child
        put32(rootNode, 4, quint32(separators.size()));
        qsizetype at = 8;
        for (qsizetype i = 0; i < separators.size(); ++i) {
            // All separators must fit one root node; there is no third level.
            if (at + 4 + separators.at(i).size() > rootNode.size())
                return Error{QStringLiteral("the window layout does not fit a .DS_Store")};
            put32(rootNode, at, firstLeaf + quint32(i));
            putBytes(rootNode, at + 4, separators.at(i));
            at += 4 + separators.at(i).size();
        }
        nodes.append(rootNode);
    }
    for (const QList<QByteArray> &records : std::as_const(leaves)) {
        QByteArray leaf(nodeSize, '\0');
        put32(leaf, 0, 0); // a leaf: no child pointer
        put32(leaf, 4, quint32(records.size()));
        qsizetype at = 8;
        for (const QByteArray &r : records) {
            putBytes(leaf, at, r);
            at += r.size();
        }
        nodes.append(leaf);
    }

    struct Block
    {
        quint32 offset;
        int log2Size;
    };
    // Sizes are stored as log2: 11 gives the 2048-byte root block, 5 the 32-byte header and 12
    // each 4096-byte node.
    QList<Block> blocks{{rootBlockOffset, 11}, {headerBlockOffset, 5}};
    for (qsizetype i = 0; i < nodes.size(); ++i)
        blocks.append({quint32(nodeSize * (i + 1)), 12});

    // Buddy allocator: offsets count from byte 4; block addresses carry log2 of the size.
    const quint32 end = quint32(nodeSize * (nodes.size() + 1));
    // Four leading bytes plus the whole address space. With one node, end is 0x2000 and the file
    // is 0x2004 bytes.
    QByteArray file(qsizetype(4 + end), '\0');
    // readDsStore checks for exactly these two leading values.
    put32(file, 0, 1);
    put32(file, 4, fourCC("Bud1"));
    // The root block's offset and size; the offset appears again at 16.
    put32(file, 8, rootBlockOffset);
    put32(file, 12, rootBlockSize);
    put32(file, 16, rootBlockOffset);
    put32(file, 20, 0x100c);
    put32(file, 24, 0x87);
    put32(file, 28, 0x200b);

    QByteArray root(rootBlockSize, '\0');
    put32(root, 0, quint32(blocks.size()));
    for (qsizetype i = 0; i < blocks.size(); ++i)
        put32(root, 8 + 4 * i, blocks.at(i).offset | quint32(blocks.at(i).log2Size));
    // The address table is padded to 256 slots, so the directory starts at 8 + 1024. readDsStore
    // rounds the count up to a multiple of 256 in the same way.
    qsizetype r = 8 + 4 * 256;
    put32(root, r, 1); // one directory entry
    put8(root, r + 4, 4);
    putBytes(root, r + 5, "DSDB");
    put32(root, r + 9, 1); // block 1
    r += 13;
    // Free lists for every size up to 2^31: the buddies of the used blocks that hold nothing.
    // The first 32 bytes hold the allocator header and are never free.
    QList<QList<quint32>> freeLists(32);
    // Halves the 2^31 space recursively. A range that is exactly a used block stops; a range
    // touching no used block is free at that size; otherwise both halves are examined. With one
    // node, [0x2000, 0x4000) is the first free range of size 2^13.
    const std::function<void(quint32, int)> split = [&](quint32 offset, int log2Size) {
        const quint64 size = 1ull << log2Size;
        bool used = false;
        for (const Block &b : std::as_const(blocks)) {
            if (b.offset == offset && b.log2Size == log2Size)
                return;
            used = used || (b.offset >= offset && b.offset < offset + size);
        }
        // The range [0, 32) holds the allocator header and is never listed as free.
        if (offset == 0 && log2Size == 5)
            return;
        if (!used) {
            freeLists[log2Size].append(offset);
            return;
        }
        split(offset, log2Size - 1);
        split(quint32(offset + size / 2), log2Size - 1);
    };
    split(0, 31);
    // Writes one list for each size 2^0 through 2^31, as a count followed by the offsets.
    for (const QList<quint32> &list : std::as_const(freeLists)) {
        put32(root, r, quint32(list.size()));
        r += 4;
        for (quint32 offset : list) {
            put32(root, r, offset);
            r += 4;
        }
    }
    putBytes(file, 4 + rootBlockOffset, root);

    QByteArray header(20, '\0');
    put32(header, 0, 2);                 // the tree's root node: block 2
    put32(header, 4, twoLevels ? 1 : 0); // levels below the root
    // The total record count across all leaves, not the count of the last leaf.
    put32(header, 8, quint32(records.size()));
    put32(header, 12, quint32(nodes.size()));
    put32(header, 16, nodeSize);
    putBytes(file, 4 + headerBlockOffset, header);
    // The last node ends the file: nothing after it is allocated.
    for (qsizetype i = 0; i < nodes.size(); ++i)
        putBytes(file, 4 + qsizetype(nodeSize) * (i + 1), nodes.at(i));
    return file;
}

// Every read goes through block and address, which return empty bytes for anything outside the
// file, so a malformed file fails with a message instead of reading out of range.
Result<QList<DsRecord>> readDsStore(const QByteArray &file)
{
    if (file.size() < 36 || get32(file, 0) != 1 || get32(file, 4) != fourCC("Bud1"))
        return Error{QStringLiteral("not a .DS_Store file")};
    // Offsets count from byte 4. Anything reaching past the end yields an empty array, which
    // callers reject by size.
    auto block = [&file](quint64 offset, quint64 size) -> QByteArray {
        if (offset + 4 + size > quint64(file.size()))
            return {};
        return file.mid(qsizetype(offset + 4), qsizetype(size));
    };
    const QByteArray root = block(get32(file, 8), get32(file, 12));
    if (root.size() < 8)
        return Error{QStringLiteral(".DS_Store: root block outside the file")};
    const quint32 count = get32(root, 0);
    // Caps the count at 65536 and requires the address table to fit the root block.
    if (count > 65536 || 8 + 4 * qsizetype(count) > root.size())
        return Error{QStringLiteral(".DS_Store: bad block count")};
    // The low five bits are log2 of the size and the rest is the offset: 0x80B gives 2048 bytes at
    // 0x800.
    auto address = [&](quint32 id) -> QByteArray {
        if (id >= count)
            return {};
        const quint32 a = get32(root, 8 + 4 * id);
        return block(a & ~31u, 1ull << (a & 31));
    };
    qsizetype r = 8 + 4 * ((qsizetype(count) + 255) / 256 * 256);
    if (r + 4 > root.size())
        return Error{QStringLiteral(".DS_Store: truncated directory")};
    const quint32 entries = get32(root, r);
    r += 4;
    quint32 dsdb = 0xFFFFFFFF;
    // When the directory names DSDB more than once, the last entry wins.
    for (quint32 i = 0; i < entries && r < root.size(); ++i) {
        const int length = get8(root, r);
        if (r + 1 + length + 4 > root.size())
            return Error{QStringLiteral(".DS_Store: truncated directory")};
        if (root.mid(r + 1, length) == "DSDB")
            dsdb = get32(root, r + 1 + length);
        r += 1 + length + 4;
    }
    // If no DSDB entry was found, dsdb stays 0xFFFFFFFF, which address rejects as beyond count.
    const QByteArray header = address(dsdb);
    if (header.size() < 20)
        return Error{QStringLiteral(".DS_Store: no DSDB tree")};

    QList<DsRecord> records;
    int visited = 0;
    // The depth cap and the visit count stop cycles and very deep trees in the block pointers.
    std::function<Result<Done>(quint32, int)> walk = [&](quint32 id, int depth) -> Result<Done> {
        if (depth > 32 || ++visited > 100000)
            return Error{QStringLiteral(".DS_Store: tree too deep")};
        const QByteArray node = address(id);
        if (node.size() < 8)
            return Error{QStringLiteral(".DS_Store: node outside the file")};
        // In a leaf this is 0. In an inner node it is the rightmost child, walked after the
        // records.
        const quint32 next = get32(node, 0);
        const quint32 n = get32(node, 4);
        qsizetype at = 8;
        for (quint32 i = 0; i < n; ++i) {
            // An inner node stores a child before each record; walking that child first yields the
            // records in sorted order.
            if (next != 0) {
                if (at + 4 > node.size())
                    return Error{QStringLiteral(".DS_Store: truncated node")};
                if (auto c = walk(get32(node, at), depth + 1); !c)
                    return c;
                at += 4;
            }
            if (at + 4 > node.size())
                return Error{QStringLiteral(".DS_Store: truncated node")};
            const quint32 nameLength = get32(node, at);
            // Names are capped at 1024 units, and the check also covers the 8 bytes of code and
            // type that follow.
            if (nameLength > 1024 || at + 4 + 2 * qsizetype(nameLength) + 8 > node.size())
                return Error{QStringLiteral(".DS_Store: truncated record")};
            DsRecord rec;
            for (quint32 c = 0; c < nameLength; ++c)
                rec.name += QChar(get16(node, at + 4 + 2 * c));
            at += 4 + 2 * nameLength;
            rec.code = get32(node, at);
            rec.type = get32(node, at + 4);
            at += 8;
            const qsizetype size = valueSize(node, at, rec.type);
            if (size < 0 || at + size > node.size())
                return Error{QStringLiteral(".DS_Store: bad value")};
            // For blob and ustr the 4-byte count is skipped, so value holds only the payload, as
            // encodeRecord expects.
            const bool counted = rec.type == fourCC("blob") || rec.type == fourCC("ustr");
            rec.value = node.mid(counted ? at + 4 : at, counted ? size - 4 : size);
            at += size;
            records.append(rec);
        }
        if (next != 0)
            return walk(next, depth + 1);
        return Done{};
    };
    if (auto w = walk(get32(header, 0), 0); !w)
        return w.error();
    return records;
}

// Compares names in their stored HFS+ form, so names differing only in normalisation or ':' versus
// '/' match.
bool sameFinderName(const QString &a, const QString &b)
{
    return hfsStoredName(a) == hfsStoredName(b);
}

// Builds a 150-byte fixed part, then tagged fields, and writes the total length at offset 4 once
// all the tags are in.
QByteArray aliasRecord(const AliasTarget &t)
{
    // The fixed part holds names in the classic 8-bit form, the tags in HFS+'s own: decomposed,
    // with the Finder's '/' where the POSIX name has ':'.
    const QString volume = hfsStoredName(t.volumeName);
    const QString file = hfsStoredName(t.fileName);
    QByteArray a(150, '\0');
    put16(a, 6, 2); // version
    put16(a, 8, 0); // a file
    // The fixed 8-bit fields take the composed form, truncated by pascal to 27 Latin-1 bytes for
    // the volume and 63 for the file.
    putBytes(a, 10, pascal(volume.normalized(QString::NormalizationForm_C), 28));
    put32(a, 38, hfsTime(t.volumeCreated));
    put16(a, 42, 0x482B); // HFS+
    put16(a, 44, 5);      // ejectable disk
    put32(a, 46, t.parentId);
    putBytes(a, 50, pascal(file.normalized(QString::NormalizationForm_C), 64));
    put32(a, 114, t.fileId);
    put32(a, 118, hfsTime(t.fileCreated));
    put16(a, 130, 1);
    put16(a, 132, 2);
    put32(a, 134, 0x0D02);
    appendTag(a, 0, hfsStoredName(t.parentName).toUtf8());
    appendTag(a, 16, hiResDate(t.volumeCreated));
    appendTag(a, 17, hiResDate(t.fileCreated));
    appendTag(a, 1, long32(t.parentId));
    // "Volume:folder:" and the file's name, each name in the Finder's form.
    QStringList folders{volume};
    // Every component but the last is a folder. For volume "Disk" and path ".background/bg.png",
    // the tag reads "Disk:.background:", a NUL, then the file name.
    const QStringList components = t.pathInVolume.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < components.size(); ++i)
        folders << hfsStoredName(components.at(i));
    appendTag(a, 2, (folders.join(QLatin1Char(':')) + QLatin1Char(':')).toUtf8() + '\0' + file.toUtf8());
    appendTag(a, 14, unicodeName(file));
    appendTag(a, 15, unicodeName(volume));
    appendTag(a, 18, t.pathInVolume.toUtf8());
    // The mount path turns the stored '/' back into ':', giving the name as it appears under
    // /Volumes.
    appendTag(
        a, 19,
        (QStringLiteral("/Volumes/") + QString(volume).replace(QLatin1Char('/'), QLatin1Char(':'))).toUtf8());
    // Tag 0xFFFF with length 0 ends the list.
    append16(a, 0xFFFF);
    append16(a, 0);
    put16(a, 4, quint16(a.size()));
    return a;
}

// Names kept out of the window's visible items.
QStringList hiddenVolumeItems()
{
    return {QStringLiteral(".background"), QStringLiteral(".DS_Store"), QStringLiteral(".VolumeIcon.icns"),
            QStringLiteral(".Trashes"), QStringLiteral(".fseventsd")};
}

Result<QList<DsRecord>> layoutRecords(const FinderWindowLayout &l)
{
    const QString self = QStringLiteral(".");
    QList<DsRecord> records;
    // Fields typed shor are written as 4 bytes, matching valueSize.
    auto shor = [](int v) { return long32(v); };
    const int width = l.right - l.left;
    const int height = l.bottom - l.top;
    // The BKGD value holds a marker, the alias's byte length and a zero word; the alias itself
    // goes in the pict record.
    if (!l.backgroundAlias.isEmpty()) {
        QByteArray bkgd;
        append32(bkgd, fourCC("PctB"));
        append32(bkgd, quint32(l.backgroundAlias.size()));
        append32(bkgd, 0);
        records.append({self, fourCC("BKGD"), fourCC("blob"), bkgd});
    }
    records.append({self, fourCC("ICVO"), fourCC("bool"), QByteArray(1, '\1')});
    QByteArray fwi0;
    // The window rectangle is stored as top, left, bottom, right, followed by the view type.
    append16(fwi0, quint16(l.top));
    append16(fwi0, quint16(l.left));
    append16(fwi0, quint16(l.bottom));
    append16(fwi0, quint16(l.right));
    append32(fwi0, fourCC("icnv"));
    append32(fwi0, 0);
    records.append({self, fourCC("fwi0"), fourCC("blob"), fwi0});
    records.append({self, fourCC("fwsw"), fourCC("long"), long32(l.sidebarWidth)});
    records.append({self, fourCC("fwvh"), fourCC("shor"), shor(height)});
    QByteArray icvo;
    append32(icvo, fourCC("icv4"));
    append16(icvo, quint16(l.iconSize));
    append32(icvo, fourCC("none")); // not arranged
    append32(icvo, fourCC("botm")); // labels below the icons
    icvo += QByteArray::fromHex("0000000000000100000000000000");
    append16(icvo, quint16(l.iconSize));
    append16(icvo, 0);
    records.append({self, fourCC("icvo"), fourCC("blob"), icvo});
    records.append({self, fourCC("icvt"), fourCC("shor"), shor(l.textSize)});
    if (!l.backgroundAlias.isEmpty())
        records.append({self, fourCC("pict"), fourCC("blob"), l.backgroundAlias});

    // The browser window: bounds as origin and size, the bars the script hid.
    const bool sidebar = l.sidebarWidth > 0;
    // WindowBounds is origin and size. Left 100, top 50, right 740 and bottom 530 give "{{100,
    // 50}, {640, 480}}".
    const QVariantMap bwsp{
        {QStringLiteral("ContainerShowSidebar"), sidebar},
        {QStringLiteral("PreviewPaneVisibility"), false},
        {QStringLiteral("ShowPathbar"), false},
        {QStringLiteral("ShowSidebar"), sidebar},
        {QStringLiteral("ShowStatusBar"), l.statusBarVisible},
        {QStringLiteral("ShowTabView"), false},
        {QStringLiteral("ShowToolbar"), l.toolbarVisible},
        {QStringLiteral("SidebarWidth"), l.sidebarWidth},
        {QStringLiteral("WindowBounds"),
         QStringLiteral("{{%1, %2}, {%3, %4}}").arg(l.left).arg(l.top).arg(width).arg(height)},
    };
    // The icon view: every key the Finder writes, since it drops a partial dictionary.
    QVariantMap icvp{
        {QStringLiteral("arrangeBy"), QStringLiteral("none")},
        {QStringLiteral("backgroundColorBlue"), 1.0},
        {QStringLiteral("backgroundColorGreen"), 1.0},
        {QStringLiteral("backgroundColorRed"), 1.0},
        {QStringLiteral("backgroundType"), l.backgroundAlias.isEmpty() ? 0 : 2},
        {QStringLiteral("gridOffsetX"), 0.0},
        {QStringLiteral("gridOffsetY"), 0.0},
        {QStringLiteral("gridSpacing"), 100.0},
        {QStringLiteral("iconSize"), double(l.iconSize)},
        {QStringLiteral("labelOnBottom"), true},
        {QStringLiteral("showIconPreview"), true},
        {QStringLiteral("showItemInfo"), false},
        {QStringLiteral("textSize"), double(l.textSize)},
        {QStringLiteral("viewOptionsVersion"), 1},
    };
    if (!l.backgroundAlias.isEmpty())
        icvp.insert(QStringLiteral("backgroundImageAlias"), l.backgroundAlias);
    // Both dictionaries become binary property lists stored as blobs. A writer failure fails the
    // whole layout.
    for (const auto &[code, value] :
         {std::pair{fourCC("bwsp"), QVariant(bwsp)}, std::pair{fourCC("icvp"), QVariant(icvp)}}) {
        auto plist = writePropertyList(value, PropertyListFormat::Binary);
        if (!plist)
            return plist.error();
        records.append({self, code, fourCC("blob"), plist.value()});
    }
    records.append({self, fourCC("vSrn"), fourCC("long"), long32(1)});

    // Each position is x and y as 32-bit values, followed by 8 zero bytes.
    auto iloc = [&](const QString &name, int x, int y) {
        QByteArray position;
        append32(position, quint32(x));
        append32(position, quint32(y));
        position += QByteArray(8, '\0');
        records.append({name, fourCC("Iloc"), fourCC("blob"), position});
    };
    for (const FinderWindowLayout::Icon &icon : l.icons)
        iloc(icon.name, icon.x, icon.y);
    // Parked items go in a row below the window's height. With iconSize 128 and height 400, step
    // is 192, so the first item sits at (96, 592) and the next at (288, 592).
    const int step = l.iconSize + 64;
    for (qsizetype i = 0; i < l.parkedItems.size(); ++i)
        iloc(l.parkedItems.at(i), step / 2 + step * int(i), height + step);
    // The records are in no particular order; writeDsStore sorts them.
    return records;
}

} // namespace tw::diskimage
