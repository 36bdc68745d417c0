#include "DsStore.h"

#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"

#include <algorithm>

namespace tw::diskimage {

using hfs::hfsTime;

namespace {

constexpr quint32 rootBlockOffset = 0x800;
constexpr quint32 rootBlockSize = 0x800;
constexpr quint32 headerBlockOffset = 0x20; // the DSDB header, 32 bytes
constexpr quint32 leafOffset = 0x1000;
constexpr quint32 leafSize = 0x1000;

QByteArray utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        append16(b, c.unicode());
    return b;
}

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
        const quint64 n = get32(b, at) * (type == fourCC("ustr") ? 2ull : 1ull);
        return n > quint64(b.size()) ? -1 : 4 + qsizetype(n);
    }
    default:
        return -1;
    }
}

QByteArray pascal(const QString &text, int field)
{
    QByteArray b(field, '\0');
    const QByteArray latin = text.toLatin1().left(field - 1);
    b[0] = char(latin.size());
    std::memcpy(b.data() + 1, latin.constData(), size_t(latin.size()));
    return b;
}

void appendTag(QByteArray &b, quint16 tag, const QByteArray &data)
{
    append16(b, tag);
    append16(b, quint16(data.size()));
    b += data;
    if (data.size() % 2)
        b += '\0';
}

QByteArray unicodeName(const QString &name)
{
    QByteArray b;
    append16(b, quint16(name.size()));
    return b + utf16(name);
}

QByteArray hiResDate(const QDateTime &t)
{
    QByteArray b;
    append64(b, quint64(hfsTime(t)) << 16);
    return b;
}

QByteArray long32(qint64 v)
{
    QByteArray b;
    append32(b, quint32(v));
    return b;
}

} // namespace

Result<QByteArray> writeDsStore(QList<DsRecord> records)
{
    std::stable_sort(records.begin(), records.end(), [](const DsRecord &a, const DsRecord &b) {
        const int byName = compareHfsNames(a.name, b.name);
        return byName != 0 ? byName < 0 : a.code < b.code;
    });
    QByteArray leaf(leafSize, '\0');
    put32(leaf, 0, 0); // a leaf: no child pointer
    put32(leaf, 4, quint32(records.size()));
    qsizetype at = 8;
    for (const DsRecord &r : records) {
        const QByteArray encoded = encodeRecord(r);
        if (at + encoded.size() > leaf.size())
            return Error{QStringLiteral("the window layout does not fit one .DS_Store node")};
        putBytes(leaf, at, encoded);
        at += encoded.size();
    }

    // Buddy allocator: offsets count from byte 4; block addresses carry log2 of the size.
    QByteArray file(4 + 0x2000, '\0');
    put32(file, 0, 1);
    put32(file, 4, fourCC("Bud1"));
    put32(file, 8, rootBlockOffset);
    put32(file, 12, rootBlockSize);
    put32(file, 16, rootBlockOffset);
    put32(file, 20, 0x100c);
    put32(file, 24, 0x87);
    put32(file, 28, 0x200b);

    QByteArray root(rootBlockSize, '\0');
    put32(root, 0, 3);
    put32(root, 8, rootBlockOffset | 11);
    put32(root, 12, headerBlockOffset | 5);
    put32(root, 16, leafOffset | 12);
    qsizetype r = 8 + 4 * 256;
    put32(root, r, 1); // one directory entry
    put8(root, r + 4, 4);
    putBytes(root, r + 5, "DSDB");
    put32(root, r + 9, 1); // block 1
    r += 13;
    // Free lists: every power of two not used by the blocks above, up to 2^30.
    for (int size = 0; size < 32; ++size) {
        const quint32 offset = 1u << size;
        const bool freeBlock = size >= 5 && size <= 30 && offset != headerBlockOffset &&
                               offset != rootBlockOffset && offset != leafOffset && size != 5;
        put32(root, r, freeBlock ? 1 : 0);
        r += 4;
        if (freeBlock) {
            put32(root, r, offset);
            r += 4;
        }
    }
    putBytes(file, 4 + rootBlockOffset, root);

    QByteArray header(20, '\0');
    put32(header, 0, 2); // root node: block 2
    put32(header, 4, 0); // levels below the root
    put32(header, 8, quint32(records.size()));
    put32(header, 12, 1); // nodes
    put32(header, 16, 0x1000);
    putBytes(file, 4 + headerBlockOffset, header);
    // The leaf ends the file: nothing after it is allocated.
    file.resize(4 + leafOffset + leafSize);
    putBytes(file, 4 + leafOffset, leaf);
    return file;
}

Result<QList<DsRecord>> readDsStore(const QByteArray &file)
{
    if (file.size() < 36 || get32(file, 0) != 1 || get32(file, 4) != fourCC("Bud1"))
        return Error{QStringLiteral("not a .DS_Store file")};
    auto block = [&file](quint64 offset, quint64 size) -> QByteArray {
        if (offset + 4 + size > quint64(file.size()))
            return {};
        return file.mid(qsizetype(offset + 4), qsizetype(size));
    };
    const QByteArray root = block(get32(file, 8), get32(file, 12));
    if (root.size() < 8)
        return Error{QStringLiteral(".DS_Store: root block outside the file")};
    const quint32 count = get32(root, 0);
    if (count > 65536 || 8 + 4 * qsizetype(count) > root.size())
        return Error{QStringLiteral(".DS_Store: bad block count")};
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
    for (quint32 i = 0; i < entries && r < root.size(); ++i) {
        const int length = get8(root, r);
        if (r + 1 + length + 4 > root.size())
            return Error{QStringLiteral(".DS_Store: truncated directory")};
        if (root.mid(r + 1, length) == "DSDB")
            dsdb = get32(root, r + 1 + length);
        r += 1 + length + 4;
    }
    const QByteArray header = address(dsdb);
    if (header.size() < 20)
        return Error{QStringLiteral(".DS_Store: no DSDB tree")};

    QList<DsRecord> records;
    int visited = 0;
    std::function<Result<Done>(quint32, int)> walk = [&](quint32 id, int depth) -> Result<Done> {
        if (depth > 32 || ++visited > 100000)
            return Error{QStringLiteral(".DS_Store: tree too deep")};
        const QByteArray node = address(id);
        if (node.size() < 8)
            return Error{QStringLiteral(".DS_Store: node outside the file")};
        const quint32 next = get32(node, 0);
        const quint32 n = get32(node, 4);
        qsizetype at = 8;
        for (quint32 i = 0; i < n; ++i) {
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

QByteArray aliasRecord(const AliasTarget &t)
{
    QByteArray a(150, '\0');
    put16(a, 6, 2); // version
    put16(a, 8, 0); // a file
    putBytes(a, 10, pascal(t.volumeName, 28));
    put32(a, 38, hfsTime(t.volumeCreated));
    put16(a, 42, 0x482B); // HFS+
    put16(a, 44, 5);      // ejectable disk
    put32(a, 46, t.parentId);
    putBytes(a, 50, pascal(t.fileName, 64));
    put32(a, 114, t.fileId);
    put32(a, 118, hfsTime(t.fileCreated));
    put16(a, 130, 1);
    put16(a, 132, 2);
    put32(a, 134, 0x0D02);
    appendTag(a, 0, t.parentName.toUtf8());
    appendTag(a, 16, hiResDate(t.volumeCreated));
    appendTag(a, 17, hiResDate(t.fileCreated));
    appendTag(a, 1, long32(t.parentId));
    QString carbonPath = t.volumeName + QStringLiteral(":") + t.pathInVolume.mid(1);
    carbonPath.replace(QLatin1Char('/'), QLatin1Char(':'));
    const qsizetype lastColon = carbonPath.lastIndexOf(QLatin1Char(':'));
    appendTag(a, 2, carbonPath.left(lastColon + 1).toUtf8() + '\0' + carbonPath.mid(lastColon + 1).toUtf8());
    appendTag(a, 14, unicodeName(t.fileName));
    appendTag(a, 15, unicodeName(t.volumeName));
    appendTag(a, 18, t.pathInVolume.toUtf8());
    appendTag(a, 19, (QStringLiteral("/Volumes/") + t.volumeName).toUtf8());
    append16(a, 0xFFFF);
    append16(a, 0);
    put16(a, 4, quint16(a.size()));
    return a;
}

QList<DsRecord> layoutRecords(const FinderWindowLayout &l)
{
    const QString self = QStringLiteral(".");
    QList<DsRecord> records;
    auto shor = [](int v) { return long32(v); };
    if (!l.backgroundAlias.isEmpty()) {
        QByteArray bkgd;
        append32(bkgd, fourCC("PctB"));
        append32(bkgd, quint32(l.backgroundAlias.size()));
        append32(bkgd, 0);
        records.append({self, fourCC("BKGD"), fourCC("blob"), bkgd});
    }
    records.append({self, fourCC("ICVO"), fourCC("bool"), QByteArray(1, '\1')});
    QByteArray fwi0;
    append16(fwi0, quint16(l.top));
    append16(fwi0, quint16(l.left));
    append16(fwi0, quint16(l.bottom));
    append16(fwi0, quint16(l.right));
    append32(fwi0, fourCC("icnv"));
    append32(fwi0, 0);
    records.append({self, fourCC("fwi0"), fourCC("blob"), fwi0});
    records.append({self, fourCC("fwsw"), fourCC("long"), long32(l.sidebarWidth)});
    records.append({self, fourCC("fwvh"), fourCC("shor"), shor(l.bottom - l.top)});
    QByteArray icvo;
    append32(icvo, fourCC("icv4"));
    append16(icvo, quint16(l.iconSize));
    append32(icvo, fourCC("none")); // not arranged
    append32(icvo, fourCC("botm")); // labels below the icons
    icvo += QByteArray::fromHex("0000000000000100000000000000");
    append16(icvo, quint16(l.iconSize));
    append16(icvo, 0);
    records.append({self, fourCC("icvo"), fourCC("blob"), icvo});
    records.append({self, fourCC("icvt"), fourCC("shor"), shor(12)});
    if (!l.backgroundAlias.isEmpty())
        records.append({self, fourCC("pict"), fourCC("blob"), l.backgroundAlias});
    for (const FinderWindowLayout::Icon &icon : l.icons) {
        QByteArray iloc;
        append32(iloc, quint32(icon.x));
        append32(iloc, quint32(icon.y));
        iloc += QByteArray(8, '\0');
        records.append({icon.name, fourCC("Iloc"), fourCC("blob"), iloc});
    }
    return records;
}

} // namespace tw::diskimage
