#pragma once

#include "HfsPlus.h"

#include <QList>
#include <QString>
#include <functional>

namespace tw::diskimage {

// One classic resource stored in an image's resource property list.
struct UdifResource
{
    QString type; // "blkx", "plst", "LPic", "STR#", "TEXT", "RTF ", "TMPL", "styl"
    QString id;
    QString name;
    QString attributes;
    QByteArray data;
};

// One run of sectors in a block table.
struct UdifChunk
{
    quint32 type = 0;
    quint64 sector = 0; // relative to the table's first sector
    quint64 sectorCount = 0;
    quint64 offset = 0; // in the data fork
    quint64 length = 0;
};

namespace ChunkType {
constexpr quint32 zeroFill = 0x00000000;
constexpr quint32 raw = 0x00000001;
constexpr quint32 ignored = 0x00000002;
constexpr quint32 adc = 0x80000004;
constexpr quint32 zlib = 0x80000005;
constexpr quint32 bzip2 = 0x80000006;
constexpr quint32 lzfse = 0x80000007;
constexpr quint32 comment = 0x7FFFFFFE;
constexpr quint32 end = 0xFFFFFFFF;
} // namespace ChunkType

// A partition's block table (a "mish" blob of the blkx resource).
struct UdifPartition
{
    QString name;
    QString id;
    quint64 firstSector = 0;
    quint64 sectorCount = 0;
    quint32 checksum = 0;
    std::vector<UdifChunk> chunks;
    QByteArray table; // the block table as read, kept when an image's resources are rewritten
};

enum class UdifFormat
{
    UDRW, // raw sectors: the data fork is the disk itself
    UDZO  // zlib chunks
};

class UdifReader
{
public:
    static Result<UdifReader> open(const QString &path);

    const std::vector<UdifPartition> &partitions() const { return m_partitions; }
    // Every resource except the block tables, in the order they were stored.
    const QList<UdifResource> &otherResources() const { return m_other; }
    quint64 sectorCount() const { return m_sectorCount; }
    quint64 dataForkLength() const { return m_dataForkLength; }
    quint64 xmlOffset() const { return m_xmlOffset; }
    // The sector where the HFS+ volume starts (the partition named Apple_HFS, or 0).
    quint64 volumeSector() const;

    // Decodes a partition chunk by chunk, in sector order. Runs of zeros come as an empty buffer
    // and their length in bytes, so free space is never materialised.
    using Sink = std::function<Result<Done>(const QByteArray &data, quint64 zeroBytes)>;
    Result<Done> readPartition(const UdifPartition &partition, const Sink &sink) const;
    // The whole disk, written to `out` from its start (sparse where the disk is zero).
    Result<Done> writeRawDisk(QFile &out) const;

private:
    QString m_path;
    std::vector<UdifPartition> m_partitions;
    QList<UdifResource> m_other;
    quint64 m_sectorCount = 0;
    quint64 m_dataForkLength = 0;
    quint64 m_xmlOffset = 0;
};

// A new read-write image (Apple partition map, one HFS+ partition) holding `tree`.
Result<Done> writeUdrwImage(const QString &path, const VolumeTree &tree, const HfsOptions &options);

// Re-encodes an image. `threads` 0 means one per core. Zlib `level` for UDZO.
Result<Done> convertImage(const QString &input, const QString &output, UdifFormat format, int level = 9,
                          int threads = 0);

// Adds resources to an image's resource list, replacing those of the same types (block tables
// and plst excepted); the data fork is left as it is.
Result<Done> addResources(const QString &image, const QList<UdifResource> &resources);

// The resources of a property list in the form the tools exchange: a dictionary keyed by type
// (optionally inside "resource-fork"), each a list of {Attributes, Data, ID, Name}.
Result<QList<UdifResource>> resourcesFromPlist(const QByteArray &xml);

} // namespace tw::diskimage
