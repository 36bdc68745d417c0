#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <vector>

namespace tw::diskimage {

// Finder flags kept in a catalog record's Finder info.
namespace FinderFlag {
constexpr quint16 hasCustomIcon = 0x0400;
constexpr quint16 hasBeenInited = 0x0100;
constexpr quint16 isInvisible = 0x4000;
} // namespace FinderFlag

// What HFS+ keeps for the Finder and a Linux folder cannot: type, creator and flags.
struct FinderInfo
{
    quint32 type = 0;
    quint32 creator = 0;
    quint16 flags = 0;

    bool isEmpty() const { return type == 0 && creator == 0 && flags == 0; }
    bool operator==(const FinderInfo &) const = default;
};

// One item of a volume, independent of where it is stored: a folder on disk, or a catalog.
// What a folder on disk cannot hold about one of its items, kept beside it while a volume is
// open: Finder info and the catalog node ID the item has on the volume.
struct ItemMetadata
{
    FinderInfo finder;
    quint32 id = 0;
};
using MetadataMap = QHash<QString, ItemMetadata>; // keyed by path relative to the volume root

struct VolumeItem
{
    enum class Kind
    {
        Folder,
        File,
        SymLink
    };
    Kind kind = Kind::File;
    QString name;          // as the user sees it (precomposed or not, as found)
    QString sourcePath;    // file contents come from here
    QByteArray linkTarget; // symbolic links only
    quint64 size = 0;      // data fork length
    quint16 mode = 0;      // permission bits (no file type)
    QDateTime modified;
    FinderInfo finder;
    quint32 id = 0; // catalog node ID to keep; 0 for a new one
    std::vector<VolumeItem> children;
    // Where the data fork lies in a volume being read: (first block, block count) pairs.
    std::vector<std::pair<quint32, quint32>> extents;
};

struct VolumeTree
{
    QString volumeName;
    QDateTime created;
    FinderInfo rootFinder; // the root folder's flags (custom volume icon)
    std::vector<VolumeItem> children;
    quint32 nextId = 0; // the volume's next catalog node ID, when items keep theirs
};

// Reads a folder on disk into items. Finder info and node IDs come from `metadata`, keyed by the
// path relative to `folder` ("" for the folder itself, which is ignored here). Names in
// `skipAtTop` are left out at the first level.
Result<std::vector<VolumeItem>> readFolderItems(const QString &folder, const MetadataMap &metadata = {},
                                                const QStringList &skipAtTop = {});

// The item for one file or folder itself (the `-srcfolder` of an image holding that folder).
Result<VolumeItem> readItem(const QString &path);

} // namespace tw::diskimage
