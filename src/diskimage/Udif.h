#pragma once

#include "HfsPlus.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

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
constexpr quint32 lzma = 0x80000008; // an xz stream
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
    UDZO, // zlib chunks
    UDBZ, // bzip2 chunks
    ULMO  // LZMA chunks (xz streams)
};

// The chunk type of a format's data, and its name as hdiutil takes it (from the disk image
// format table).
quint32 udifChunkType(UdifFormat format);
QString udifFormatName(UdifFormat format);
std::optional<UdifFormat> udifFormatNamed(const QString &name);

// The checksums an image stores, all CRC-32. A partition's covers the decoded bytes of its data
// chunks only: runs of free space (zero and ignore chunks) are not data, so a partition of free
// space stores 0. The data fork's covers the fork as stored; the master checksum covers the
// partitions' checksums, four big-endian bytes each, in the order of the block tables.
quint32 masterChecksumOf(const std::vector<UdifPartition> &partitions);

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
    // The trailer's stored checksums (0 when the image stores none).
    quint32 storedDataForkChecksum() const { return m_dataForkChecksum; }
    quint32 storedMasterChecksum() const { return m_masterChecksum; }
    // The sector where the HFS+ volume starts (the partition named Apple_HFS, or 0).
    quint64 volumeSector() const;

    // Decodes a partition chunk by chunk, in sector order. Runs of zeros come as an empty buffer
    // and their length in bytes, so free space is never materialised.
    using Sink = std::function<Result<Done>(const QByteArray &data, quint64 zeroBytes)>;
    Result<Done> readPartition(const UdifPartition &partition, const Sink &sink) const;
    // The whole disk, written to `out` from its start (sparse where the disk is zero).
    Result<Done> writeRawDisk(QFile &out) const;

    // A partition's checksum computed from its chunks, and the data fork's from the file.
    Result<quint32> computePartitionChecksum(const UdifPartition &partition) const;
    Result<quint32> computeDataForkChecksum() const;
    // Every stored checksum against its computation; the error names the first that differs.
    Result<Done> verifyChecksums() const;

private:
    QString m_path;
    std::vector<UdifPartition> m_partitions;
    QList<UdifResource> m_other;
    quint64 m_sectorCount = 0;
    quint64 m_dataForkLength = 0;
    quint64 m_xmlOffset = 0;
    quint32 m_dataForkChecksum = 0;
    quint32 m_masterChecksum = 0;
};

// A new read-write image (Apple partition map, one HFS+ partition) holding `tree`.
Result<Done> writeUdrwImage(const QString &path, const VolumeTree &tree, const HfsOptions &options);

// Re-encodes an image. `threads` 0 means one per core. `level` is the zlib level for UDZO (bzip2
// and LZMA always use their strongest settings, as hdiutil does). The output is written under a
// temporary name beside it and renamed into place when complete: a failure (a full disk) leaves
// no image and any older file of that name as it was.
Result<Done> convertImage(const QString &input, const QString &output, UdifFormat format, int level = 9,
                          int threads = 0);

// Adds resources to an image's resource list, replacing those of the same types (block tables
// and plst excepted); the data fork is left as it is. The image is rewritten to a copy that
// replaces it only when complete, so a failure leaves the old image untouched.
Result<Done> addResources(const QString &image, const QList<UdifResource> &resources);

// The resources of a property list in the form the tools exchange: a dictionary keyed by type
// (optionally inside "resource-fork"), each a list of {Attributes, Data, ID, Name}.
Result<QList<UdifResource>> resourcesFromPlist(const QByteArray &xml);

} // namespace tw::diskimage
