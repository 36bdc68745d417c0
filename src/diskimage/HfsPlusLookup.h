#pragma once

#include "VolumeTree.h"

#include <QDeadlineTimer>
#include <functional>
#include <optional>

namespace tw::diskimage {

// Reads `length` bytes at `offset` of a volume (or fails).
using VolumeReadAt = std::function<Result<QByteArray>(quint64 offset, quint64 length)>;

// How far a reader of a foreign volume goes before it gives up. A crafted catalog can loop, fan
// out or claim gigabytes; each bound ends the read with a message that names it.
struct VolumeReadLimits
{
    int maxTreeDepth = 16;                      // real catalogs are a few levels deep
    quint32 maxNodeReads = 50000;               // B-tree nodes read for one question
    quint64 maxCatalogBytes = quint64(1) << 30; // the catalog file's declared size
    quint64 maxFileBytes = 8 * 1024 * 1024;     // a file read whole (an Info.plist)
    quint64 maxScratchBytes = quint64(4) << 30; // decoded data a reader may park on disk
    // What an unpacked volume (HFS+ or APFS) may hold: folders nested this deep, this many items.
    int maxFolderDepth = 64;
    quint64 maxItems = 500000;
    QDeadlineTimer deadline{30000};
};

// Looks items up in an HFS+ catalog through its B-tree, reading only the nodes on the way: the
// whole catalog is never loaded, so a look-up costs a few nodes whatever the volume holds.
class HfsPlusLookup
{
public:
    struct Entry
    {
        quint32 id = 0;
        VolumeItem::Kind kind = VolumeItem::Kind::File;
        QString name; // as stored (decomposed)
        quint16 mode = 0;
        FinderInfo finder;
        quint64 size = 0;
        std::vector<std::pair<quint32, quint32>> extents; // the record's own eight at most
        quint32 totalBlocks = 0;
        quint32 hardLinkNode = 0; // non-zero for a hard link: its iNode number
        QDateTime modified;
    };

    static Result<HfsPlusLookup> open(VolumeReadAt read, const VolumeReadLimits &limits = {});

    QString volumeName() const { return m_volumeName; }
    QDateTime created() const { return m_created; }
    quint32 nextId() const { return m_nextId; }
    FinderInfo rootFinder() const { return m_rootFinder; }

    // The item `name` in the folder `parent`, compared as the volume compares names.
    Result<std::optional<Entry>> find(quint32 parent, const QString &name);
    // The items of the folder `parent`, in catalog order.
    Result<std::vector<Entry>> children(quint32 parent);
    // A file's data fork, whole. Hard links are followed to their file; links and folders fail.
    Result<QByteArray> readFile(const Entry &entry);
    // The file a hard link stands for (its iNode in the volume's private folder).
    Result<Entry> linkedFile(const Entry &hardLink);
    // Every extent of a file's data fork, those in the extents overflow file included.
    Result<std::vector<std::pair<quint32, quint32>>> dataExtents(const Entry &file);
    // The item at `path` ('/'-separated) below the folder `top`, following symbolic links as
    // long as they stay below `top`: nothing when it is missing or a link leads out.
    Result<std::optional<Entry>> resolve(quint32 top, const QString &path);

    struct Tree
    {
        quint32 fileId = 0;
        std::vector<std::pair<quint32, quint32>> extents;
        quint64 logicalSize = 0;
        quint32 nodeSize = 0;
        quint32 root = 0;
        quint32 depth = 0;
        bool binaryNames = false;
        quint16 minKey = 0; // shortest key a record may have
    };

private:
    HfsPlusLookup() = default;

    Result<QByteArray> readNode(Tree &tree, quint32 node);
    Result<QByteArray> readFork(const Entry &file, quint64 maxBytes);
    Result<QByteArray> readForkBytes(const std::vector<std::pair<quint32, quint32>> &extents, quint64 offset,
                                     quint64 length);
    Result<std::vector<std::pair<quint32, quint32>>>
    allExtents(quint32 fileId, std::vector<std::pair<quint32, quint32>> extents, quint32 totalBlocks);
    using KeyCompare = std::function<int(const QByteArray &node, qsizetype key)>;
    struct Position
    {
        QByteArray node;
        quint16 record = 0;
    };
    Result<Position> seek(Tree &tree, const KeyCompare &compare);
    Result<bool> next(Tree &tree, Position &at);
    Result<Done> spend();

    VolumeReadAt m_read;
    VolumeReadLimits m_limits;
    quint32 m_blockSize = 0;
    quint32 m_totalBlocks = 0;
    quint32 m_nodeReads = 0;
    Tree m_catalog;
    Tree m_extents;
    QString m_volumeName;
    QDateTime m_created;
    quint32 m_nextId = 0;
    FinderInfo m_rootFinder;
};

} // namespace tw::diskimage
