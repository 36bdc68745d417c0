/*
 * Turns an HFS+ volume inside an image file into a tree of items, and then into real files.
 * readHfsPlus opens the volume through HfsPlusLookup, using a read callback that adds the volume's
 * byte offset to every position. CatalogWalk then builds the VolumeItem tree recursively, refusing
 * loops, excess depth, too many items and an expired deadline. extractHfsPlus rereads the volume
 * header itself for the block size and count, and bounds the total bytes of distinct forks. It
 * then recreates folders, links and files below a target folder and returns each item's Finder
 * data keyed by relative path. Extraction reads blocks straight from the file, so the tree must
 * come from the same file and offset.
 */
#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"
#include "HfsPlusLookup.h"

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
    // Size first, then every extent as start+count: size 5000 in blocks 10 and 11 gives
    // "5000,10+2", so two items match only when their size and every extent agree.
    QByteArray key = QByteArray::number(item.size);
    for (auto [start, count] : item.extents)
        key += ',' + QByteArray::number(start) + '+' + QByteArray::number(count);
    return key;
}

// The bytes the files of `items` hold, each fork counted once.
void addUpForks(const std::vector<VolumeItem> &items, QSet<QByteArray> &seen, quint64 &total)
{
    // Folders add nothing themselves; their children are summed recursively into the same `seen`
    // set, so hard links in different folders are still counted once.
    for (const VolumeItem &item : items) {
        if (item.kind == VolumeItem::Kind::Folder) {
            addUpForks(item.children, seen, total);
        } else if (item.extents.empty()) {
            // A file without extents has no key to share, so its size always counts.
            total += item.size;
        } else if (const QByteArray key = forkKey(item); !seen.contains(key)) {
            // The first item with a given key counts its size; every later hard link to that fork
            // adds nothing.
            seen.insert(key);
            total += item.size;
        }
    }
}

// Compares against a static 1 MiB buffer of zeros, so anything longer than 1 MiB returns false;
// extraction reads at most 1 MiB at a time, so its pieces always fit. An empty array counts as all
// zero.
bool allZero(const QByteArray &bytes)
{
    static const QByteArray zeros(1 << 20, '\0');
    return bytes.size() <= zeros.size() && std::memcmp(bytes.constData(), zeros.constData(), size_t(bytes.size())) == 0;
}


// What is needed to read fork data without the catalog look-up: the image file, the volume's byte
// offset in it, and the block size and block count from the volume header. `in` is a reference, so
// the QFile must outlive the Volume.
struct Volume
{
    QFile &in;
    qint64 offset;
    quint32 blockSize = 0;
    quint32 totalBlocks = 0;

    // Concatenates the extents in order, each clipped to what is still wanted. With blockSize
    // 4096, extents {(10,1),(20,2)} and length 6000, it reads 4096 bytes at block 10, then 1904 at
    // block 20, and stops. Running out of extents before `length` is reached is an error.
    Result<QByteArray> readExtents(const std::vector<std::pair<quint32, quint32>> &extents,
                                   quint64 length) const
    {
        QByteArray data;
        for (auto [start, count] : extents) {
            if (quint64(data.size()) >= length)
                break;
            // The sum is taken in 64 bits, so a start near 2^32 cannot wrap around and pass the
            // check.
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

// The folders where HFS+ keeps the targets of hard links; not part of what a volume shows.
bool isPrivateFolderName(const QString &name)
{
    // childrenOf applies this test only to folders directly under the root, so folders of these
    // names deeper in the tree are kept.
    return name == QStringLiteral("\0\0\0\0HFS+ Private Data") ||
           name == QLatin1String(".HFS+ Private Directory Data\r");
}

Error tooLong()
{
    return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
}

// Walks the catalog folder by folder through the bounded look-up, so a crafted catalog costs no
// more than its limits: folders that loop back are refused, and so are trees nested deeper or
// holding more items than an unpacked volume may.
class CatalogWalk
{
public:
    // Both arguments are held by reference, so the look-up and the limits must outlive the walk.
    CatalogWalk(HfsPlusLookup &volume, const VolumeReadLimits &limits) : m_volume(volume), m_limits(limits) {}

    // Returns the items in `folder` and recurses through itemFor into subfolders at depth+1. The
    // root is depth 0, so with maxFolderDepth 2 a folder three levels below the root is refused.
    // Every entry counts toward maxItems before the private-folder test, so skipped entries still
    // use up the budget.
    Result<std::vector<VolumeItem>> childrenOf(quint32 folder, int depth)
    {
        if (depth > m_limits.maxFolderDepth)
            return Error{
                QStringLiteral("the volume's folders are nested more than %1 deep; it is damaged or crafted")
                    .arg(m_limits.maxFolderDepth)};
        // m_visited is never cleared, so any folder id reached a second time during the walk is
        // refused, through an ancestor or by any other path.
        if (m_visited.contains(folder))
            return Error{QStringLiteral("corrupt catalog: a folder is its own ancestor")};
        m_visited.insert(folder);
        auto entries = m_volume.children(folder);
        if (!entries)
            return entries.error();
        std::vector<VolumeItem> items;
        for (const HfsPlusLookup::Entry &entry : entries.value()) {
            // Checked once per entry, so a huge catalog stops soon after the deadline passes, even
            // in the middle of a folder.
            if (m_limits.deadline.hasExpired())
                return tooLong();
            if (++m_items > m_limits.maxItems)
                return Error{QStringLiteral("the volume holds more than %1 items; it is damaged or crafted")
                                 .arg(m_limits.maxItems)};
            if (folder == rootFolderId && entry.kind == VolumeItem::Kind::Folder &&
                isPrivateFolderName(entry.name))
                continue;
            auto item = itemFor(entry, depth);
            if (!item)
                return item.error();
            items.push_back(std::move(item).value());
        }
        return items;
    }

private:
    // Copies the fields common to every kind, then fills `children` for a folder or resolves the
    // data fork for a file or link. Folders leave size and extents empty.
    Result<VolumeItem> itemFor(const HfsPlusLookup::Entry &entry, int depth)
    {
        VolumeItem item;
        item.id = entry.id;
        item.kind = entry.kind;
        item.name = entry.name;
        item.modified = entry.modified;
        item.mode = entry.mode;
        item.finder = entry.finder;
        if (entry.kind == VolumeItem::Kind::Folder) {
            auto children = childrenOf(entry.id, depth + 1);
            if (!children)
                return children.error();
            item.children = std::move(children).value();
            return item;
        }
        // A symbolic link keeps no Finder data in the tree.
        if (entry.kind == VolumeItem::Kind::SymLink)
            item.finder = {};
        // Hard links take the content of their iNode file.
        HfsPlusLookup::Entry file = entry;
        // For a hard link, linkedFile supplies the iNode entry, whose size, extents, mode and
        // Finder data replace the link's own. The name, id and modified time stay those of the
        // link.
        if (entry.hardLinkNode != 0) {
            auto inode = m_volume.linkedFile(entry);
            if (!inode)
                return inode.error();
            file = inode.value();
            item.mode = file.mode;
            item.finder = file.finder;
        }
        auto extents = m_volume.dataExtents(file);
        if (!extents)
            return extents.error();
        item.size = file.size;
        item.extents = std::move(extents).value();
        return item;
    }

    HfsPlusLookup &m_volume;
    const VolumeReadLimits &m_limits;
    // Every folder id entered so far in this walk, across all branches.
    QSet<quint32> m_visited;
    // Entries seen across the whole walk, compared with maxItems.
    quint64 m_items = 0;
};

} // namespace

// Reads the catalog into a VolumeTree without reading any file data; `offset` is the volume's byte
// position within `in`.
Result<VolumeTree> readHfsPlus(QFile &in, qint64 offset, const VolumeReadLimits &limits)
{
    // Captures `in` by reference; the look-up that uses it is local to this call.
    const VolumeReadAt read = [&in, offset](quint64 at, quint64 length) -> Result<QByteArray> {
        if (!in.seek(offset + qint64(at)))
            return Error{QStringLiteral("the volume is truncated")};
        return in.read(qint64(length));
    };
    auto opened = HfsPlusLookup::open(read, limits);
    if (!opened)
        return opened.error();
    HfsPlusLookup &volume = opened.value();
    VolumeTree tree;
    tree.volumeName = volume.volumeName();
    tree.created = volume.created();
    tree.nextId = volume.nextId();
    tree.rootFinder = volume.rootFinder();
    CatalogWalk walk(volume, limits);
    // The walk starts at the root folder at depth 0; the root's own Finder data was taken from the
    // volume above.
    auto children = walk.childrenOf(rootFolderId, 0);
    if (!children)
        return children.error();
    tree.children = std::move(children).value();
    return tree;
}

// Writes `tree` below `folder`, which must already exist because each folder is made with a
// single, non-recursive mkdir. Returns each item's Finder data and id keyed by its path relative
// to `folder`, with the root under the empty string. The whole tree is refused before anything is
// written if its distinct forks exceed the volume's size or maxScratchBytes.
Result<MetadataMap> extractHfsPlus(QFile &in, qint64 offset, const VolumeTree &tree, const QString &folder,
                                   const VolumeReadLimits &limits)
{
    // The volume header lies 1024 bytes into the volume; block size and total blocks are read from
    // its 32-bit fields at 40 and 44.
    if (!in.seek(offset + 1024))
        return Error{QStringLiteral("the volume is truncated")};
    const QByteArray header = in.read(512);
    if (header.size() != 512)
        return Error{QStringLiteral("the volume is truncated")};
    Volume volume{in, offset, get32(header, 40), get32(header, 44)};
    // Files cannot hold more than the volume they lie on: a catalog whose forks overlap would
    // otherwise write the same blocks again and again.
    const quint64 volumeBytes = quint64(volume.totalBlocks) * volume.blockSize;
    // Counted with forkKey, like the copying below, so hard links to one fork count its bytes only
    // once.
    quint64 fileBytes = 0;
    QSet<QByteArray> forks;
    addUpForks(tree.children, forks, fileBytes);
    // Three 1 MB files on a 2 MB volume fail here. The message rounds the file total up and the
    // volume size down to whole MB.
    if (fileBytes > volumeBytes)
        return Error{QStringLiteral("corrupt catalog: the files add up to %1 MB, more than the volume's %2 MB")
                         .arg((fileBytes + 0xFFFFF) >> 20)
                         .arg(volumeBytes >> 20)};
    // The same bound as for APFS volumes: a sparse image can declare terabytes of zeros.
    if (fileBytes > limits.maxScratchBytes)
        return Error{
            QStringLiteral("the volume holds more than %1 MB of files, more than this reader unpacks")
                .arg(limits.maxScratchBytes >> 20)};
    QHash<QByteArray, QString> written; // fork -> the file that holds it
    MetadataMap metadata;
    // The empty relative path stands for the volume's root folder itself.
    metadata.insert(QString(), {tree.rootFinder, rootFolderId});

    // A std::function so that the lambda can call itself for subfolders. `dir` is the absolute
    // parent path; `relative` is the same path below `folder`, and is empty at the top level.
    std::function<Result<Done>(const std::vector<VolumeItem> &, const QString &, const QString &)> extract =
        [&](const std::vector<VolumeItem> &items, const QString &dir,
            const QString &relative) -> Result<Done> {
        for (const VolumeItem &item : items) {
            if (limits.deadline.hasExpired())
                return tooLong();
            // The name becomes a path component on the next line, so empty, ".", "..", slash and
            // NUL names abort the whole extraction instead of being skipped.
            if (item.name.isEmpty() || item.name == QLatin1String(".") || item.name == QLatin1String("..") ||
                item.name.contains(QLatin1Char('/')) || item.name.contains(QChar(0)))
                return Error{QStringLiteral("unsafe name in catalog: ") + item.name};
            const QString path = dir + QLatin1Char('/') + item.name;
            const QString rel = relative.isEmpty() ? item.name : relative + QLatin1Char('/') + item.name;
            // Recorded before the item is created; on any later error the whole map is discarded
            // along with the result.
            metadata.insert(rel, {item.finder, item.id});
            const QByteArray native = QFile::encodeName(path);
            if (item.kind == VolumeItem::Kind::Folder) {
                // Never into something already there: a damaged catalog could name a link and a
                // folder alike, and the folder's items would land wherever the link points.
                if (!QDir().mkdir(path))
                    return Error{path + QStringLiteral(": cannot create folder (or named twice)")};
                // Children are written before the folder's own mode is applied, so a read-only
                // folder mode cannot block creating its contents; a stored mode of 0 falls back to
                // 0755.
                if (auto r = extract(item.children, path, rel); !r)
                    return r;
                ::chmod(native.constData(), item.mode ? item.mode : 0755);
            } else if (item.kind == VolumeItem::Kind::SymLink) {
                // A link target is read whole into memory, so its size is capped before reading.
                if (item.size > 4096)
                    return Error{path + QStringLiteral(": link target too long")};
                // readExtents returns exactly item.size bytes, which become the link's target
                // text.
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
                // First copy of a fork. NewOnly refuses an existing file, and the fork is recorded
                // in `written` before its data is copied, so later items with the same forkKey
                // become hard links to this path.
                QFile out(path);
                if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    return Error{path + QStringLiteral(": ") + out.errorString()};
                // A file without extents has no key, so empty files are never hard-linked to each
                // other.
                if (!item.extents.empty())
                    written.insert(forkKey(item), path);
                // Bytes of the file still to copy, across all its extents.
                quint64 left = item.size;
                for (auto [start, count] : item.extents) {
                    if (left == 0)
                        break;
                    if (quint64(start) + count > volume.totalBlocks)
                        return Error{path + QStringLiteral(": extent outside the volume")};
                    // Each extent is clipped to what the file still needs. A 5000-byte file in
                    // extent (10,2) of 4096-byte blocks reads 5000 bytes, not 8192.
                    quint64 extentLeft = std::min<quint64>(quint64(count) * volume.blockSize, left);
                    if (!in.seek(offset + qint64(start) * volume.blockSize))
                        return Error{in.errorString()};
                    while (extentLeft > 0) {
                        if (limits.deadline.hasExpired())
                            return tooLong();
                        // Pieces of at most 1 MiB keep allZero's buffer large enough and check the
                        // deadline once per MiB.
                        const QByteArray part = in.read(qint64(std::min<quint64>(extentLeft, 1 << 20)));
                        if (part.isEmpty())
                            return Error{QStringLiteral("the volume is truncated")};
                        // Runs of zeros stay holes, as the image's zero fills do.
                        const bool hole = allZero(part);
                        // A zero piece only moves the write position, so the file system can leave
                        // that range unallocated; the gap reads back as zeros.
                        if (hole ? !out.seek(out.pos() + part.size()) : out.write(part) != part.size())
                            return Error{path + QStringLiteral(": ") + out.errorString()};
                        extentLeft -= quint64(part.size());
                        left -= quint64(part.size());
                    }
                }
                // The catalog listed fewer blocks than the file's size.
                if (left != 0)
                    return Error{path + QStringLiteral(": fragmented beyond the catalog's extents")};
                // Needed when a file ends in zeros: seeking past the end does not lengthen the
                // file, but resize sets its exact length.
                if (!out.resize(qint64(item.size)))
                    return Error{path + QStringLiteral(": ") + out.errorString()};
                out.close();
                ::chmod(native.constData(), item.mode ? item.mode : 0644);
            }
            // Applied last, after contents and chmod, so neither changes it. lutimes sets access
            // and modification time to the catalog date and, for a symbolic link, acts on the link
            // itself.
            if (item.modified.isValid()) {
                const timeval times[2] = {{time_t(item.modified.toSecsSinceEpoch()), 0},
                                          {time_t(item.modified.toSecsSinceEpoch()), 0}};
                ::lutimes(native.constData(), times);
            }
        }
        return Done{};
    };
    // The top level is written straight into `folder`, with an empty relative path.
    if (auto r = extract(tree.children, folder, QString()); !r)
        return r.error();
    return metadata;
}

} // namespace tw::diskimage
