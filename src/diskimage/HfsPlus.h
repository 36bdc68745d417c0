#pragma once

#include "HfsPlusLookup.h"
#include "VolumeTree.h"

#include <QFile>

namespace tw::diskimage {

// Creation options of an HFS+ volume, as newfs takes them: clump sizes of the catalog,
// attributes and extents files, in allocation blocks.
struct HfsOptions
{
    quint32 blockSize = 4096;
    quint32 catalogClumpBlocks = 64;
    quint32 attributesClumpBlocks = 16;
    quint32 extentsClumpBlocks = 16;
    quint64 minimumBytes = 0; // never make the volume smaller than this
    QByteArray volumeId;      // 8 bytes; random when empty
};

// Parses "-c c=64,a=16,e=16" (any subset, any order) into `options`.
Result<HfsOptions> parseFsArgs(const QString &fsargs, HfsOptions options = {});

// Compares two HFS+ names in catalog order: case-insensitive, ignorable code points skipped.
int compareHfsNames(const QString &a, const QString &b);

// The name as the catalog stores it: decomposed, with ':' in place of '/'.
QString hfsStoredName(const QString &name);

// Writes an HFS+ volume holding `tree` into `out` at byte `offset`, sized for the content plus
// room. Returns the volume's size in bytes (a multiple of the block size).
Result<quint64> writeHfsPlus(QFile &out, qint64 offset, const VolumeTree &tree, const HfsOptions &options);

// Reads the catalog of the HFS+ volume at `offset` of `in` through the bounded look-up, folder by
// folder, within `limits` (nesting, items, time). File items carry all their extents.
Result<VolumeTree> readHfsPlus(QFile &in, qint64 offset, const VolumeReadLimits &limits = {});

// Recreates the items of a tree read by readHfsPlus under `folder` (which must exist), writing
// no more than `limits.maxScratchBytes` and stopping at its deadline. Returns the node ID and
// Finder info of every item, keyed by path relative to `folder` ("" for the volume root, with
// its Finder info).
Result<MetadataMap> extractHfsPlus(QFile &in, qint64 offset, const VolumeTree &tree, const QString &folder,
                                   const VolumeReadLimits &limits = {});

} // namespace tw::diskimage
