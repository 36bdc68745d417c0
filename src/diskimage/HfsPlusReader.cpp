#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace tw::diskimage {

using namespace hfs;
namespace {

// Identifies a data fork by where it lies: hard links to one file share their fork.
QByteArray forkKey(const VolumeItem &item)
{
    QByteArray key = QByteArray::number(item.size);
    for (auto [start, count] : item.extents)
        key += ',' + QByteArray::number(start) + '+' + QByteArray::number(count);
    return key;
}

// The bytes the files of `items` hold, each fork counted once.
void addUpForks(const std::vector<VolumeItem> &items, QSet<QByteArray> &seen, quint64 &total)
{
    for (const VolumeItem &item : items) {
        if (item.kind == VolumeItem::Kind::Folder) {
            addUpForks(item.children, seen, total);
        } else if (item.extents.empty()) {
            total += item.size;
        } else if (const QByteArray key = forkKey(item); !seen.contains(key)) {
            seen.insert(key);
            total += item.size;
        }
    }
}

bool allZero(const QByteArray &bytes)
{
    static const QByteArray zeros(1 << 20, '\0');
    return bytes.size() <= zeros.size() && std::memcmp(bytes.constData(), zeros.constData(), size_t(bytes.size())) == 0;
}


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
    // Files cannot hold more than the volume they lie on: a catalog whose forks overlap would
    // otherwise write the same blocks again and again.
    const quint64 volumeBytes = quint64(volume.totalBlocks) * volume.blockSize;
    quint64 fileBytes = 0;
    QSet<QByteArray> forks;
    addUpForks(tree.children, forks, fileBytes);
    if (fileBytes > volumeBytes)
        return Error{QStringLiteral("corrupt catalog: the files add up to %1 MB, more than the volume's %2 MB")
                         .arg((fileBytes + 0xFFFFF) >> 20)
                         .arg(volumeBytes >> 20)};
    QHash<QByteArray, QString> written; // fork -> the file that holds it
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
            } else if (const QString first = written.value(forkKey(item)); !first.isEmpty()) {
                // A hard link: the same file again, as on the volume.
                if (::link(QFile::encodeName(first).constData(), native.constData()) != 0)
                    return Error{path + QStringLiteral(": cannot create hard link")};
            } else {
                QFile out(path);
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    return Error{path + QStringLiteral(": ") + out.errorString()};
                if (!item.extents.empty())
                    written.insert(forkKey(item), path);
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
                        // Runs of zeros stay holes, as the image's zero fills do.
                        const bool hole = allZero(part);
                        if (hole ? !out.seek(out.pos() + part.size()) : out.write(part) != part.size())
                            return Error{path + QStringLiteral(": ") + out.errorString()};
                        extentLeft -= quint64(part.size());
                        left -= quint64(part.size());
                    }
                }
                if (left != 0)
                    return Error{path + QStringLiteral(": fragmented beyond the catalog's extents")};
                if (!out.resize(qint64(item.size)))
                    return Error{path + QStringLiteral(": ") + out.errorString()};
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
