/*
 * Reads UDIF disk images. open reads the 512-byte koly trailer at the end of the file, parses the
 * XML resource list it points to and decodes every blkx entry into a partition's chunk table. It
 * refuses tables that reach outside the disk or data fork, or that promise too much decoded data.
 * readPartition walks one partition's chunks in sector order and hands a sink either bytes or the
 * length of a zero run; writeRawDisk and the partition checksum are sinks over it. Each reading
 * method reopens the file by path, so the reader keeps no file open between calls.
 */
#include "BigEndian.h"
#include "PlistXml.h"
#include "Udif.h"
#include "UdifFormat.h"
#include "core/DiskImageFormats.h"

#include <QFileInfo>
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

namespace tw::diskimage {

using namespace udif;

namespace {

// The header gives first sector, sector count and checksum at 8, 16 and 72; the chunk count at 200
// is followed by 40-byte records from byte 204. A 284-byte table holds at most two records, so a
// count of 3 is refused.
Result<UdifPartition> decodeMish(const QByteArray &b, quint64 dataForkLength)
{
    if (b.size() < mishHeaderSize || get32(b, 0) != fourCC("mish"))
        return Error{QStringLiteral("invalid block table")};
    UdifPartition p;
    p.firstSector = get64(b, 8);
    p.sectorCount = get64(b, 16);
    p.checksum = get32(b, 72);
    const quint32 count = get32(b, 200);
    if (qsizetype(count) > (b.size() - mishHeaderSize) / 40)
        return Error{QStringLiteral("block table shorter than its chunk count")};
    // Parsing stops at the first end record and drops comment records. Every other record is kept
    // only if it fits its partition and the data fork.
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = mishHeaderSize + qsizetype(i) * 40;
        UdifChunk c{get32(b, at), get64(b, at + 8), get64(b, at + 16), get64(b, at + 24), get64(b, at + 32)};
        if (c.type == ChunkType::end)
            break;
        if (c.type == ChunkType::comment)
            continue;
        // Written as subtractions so that huge values cannot overflow: the checks amount to
        // sector+sectorCount within the partition and offset+length within the fork.
        if (c.sector > p.sectorCount || c.sectorCount > p.sectorCount - c.sector)
            return Error{QStringLiteral("chunk outside its partition")};
        if (c.offset > dataForkLength || c.length > dataForkLength - c.offset)
            return Error{QStringLiteral("chunk outside the data fork")};
        // Only compressed and unknown chunk types are capped at maxChunkBytes of decoded data,
        // since decodeChunk allocates the whole output at once; zero, ignore and raw runs may be
        // any length.
        if (c.type != ChunkType::zeroFill && c.type != ChunkType::ignored && c.type != ChunkType::raw &&
            c.sectorCount * sectorSize > maxChunkBytes)
            return Error{QStringLiteral("chunk too large")};
        p.chunks.push_back(c);
    }
    return p;
}

// Produces exactly sectorCount*512 bytes, and a decoder producing any other amount is an error: a
// chunk of 0x800 sectors must decode to 1048576 bytes.
Result<QByteArray> decodeChunk(const UdifChunk &c, const QByteArray &stored)
{
    const qsizetype size = qsizetype(c.sectorCount * sectorSize);
    QByteArray out(size, Qt::Uninitialized);
    switch (c.type) {
    case ChunkType::raw:
        if (stored.size() < size)
            return Error{QStringLiteral("raw chunk shorter than its sectors")};
        return stored.left(size);
    case ChunkType::zlib: {
        // A decompressor is allocated and freed per chunk, before the result is checked.
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        size_t actual = 0;
        const auto result = libdeflate_zlib_decompress(d, stored.constData(), size_t(stored.size()),
                                                       out.data(), size_t(size), &actual);
        libdeflate_free_decompressor(d);
        if (result != LIBDEFLATE_SUCCESS || actual != size_t(size))
            return Error{QStringLiteral("corrupt zlib chunk")};
        return out;
    }
    case ChunkType::bzip2: {
        unsigned int length = unsigned(size);
        const int result = BZ2_bzBuffToBuffDecompress(
            out.data(), &length, const_cast<char *>(stored.constData()), unsigned(stored.size()), 0, 0);
        if (result != BZ_OK || length != unsigned(size))
            return Error{QStringLiteral("corrupt bzip2 chunk")};
        return out;
    }
    case ChunkType::lzma: {
        // One xz stream per chunk; the decoder may use no more memory than a 64 MiB dictionary.
        uint64_t memoryLimit = 128u << 20;
        size_t in = 0, produced = 0;
        const lzma_ret result = lzma_stream_buffer_decode(
            &memoryLimit, 0, nullptr, reinterpret_cast<const uint8_t *>(stored.constData()), &in,
            size_t(stored.size()), reinterpret_cast<uint8_t *>(out.data()), &produced, size_t(size));
        if (result != LZMA_OK || produced != size_t(size))
            return Error{QStringLiteral("corrupt LZMA chunk")};
        return out;
    }
    case ChunkType::adc:
    case ChunkType::lzfse: {
        const DiskImageFormat *format = diskImageFormatWithChunkType(c.type);
        return Error{QStringLiteral("the image is compressed with ") +
                     QLatin1StringView(format->compression) + QStringLiteral(" (hdiutil format ") +
                     QLatin1StringView(format->name) +
                     QStringLiteral("), which this program does not read; convert it to ") +
                     readableCompressedFormatsText() + QStringLiteral(" on a Mac")};
    }
    default:
        return Error{QStringLiteral("unknown chunk type 0x%1").arg(c.type, 8, 16, QLatin1Char('0'))};
    }
}

// Raw, compressed and unknown types all count as data; only zero and ignore runs do not.
bool isDataChunk(quint32 type)
{
    return type != ChunkType::zeroFill && type != ChunkType::ignored;
}

// The value of a checksum field (type 2 is CRC-32; other kinds read as 0).
quint32 storedCrc(const QByteArray &b, qsizetype at)
{
    // A checksum field holds its type at `at`, its bit count at at+4 and the value from at+8.
    return get32(b, at) == 2 && get32(b, at + 4) == 32 ? get32(b, at + 8) : 0;
}

// Refuses images whose chunks share stored bytes or promise far more data than they store:
// either lets a small file make us decode (and write) without end.
Result<Done> checkChunkBudget(const std::vector<UdifPartition> &partitions, quint64 dataForkLength)
{
    // Offset and length of every stored data range, across all partitions; zero-length data chunks
    // add neither a range nor decoded bytes.
    std::vector<std::pair<quint64, quint64>> stored;
    quint64 decoded = 0;
    for (const UdifPartition &p : partitions) {
        for (const UdifChunk &c : p.chunks) {
            if (!isDataChunk(c.type) || c.length == 0)
                continue;
            stored.emplace_back(c.offset, c.length);
            decoded += c.sectorCount * sectorSize;
        }
    }
    std::sort(stored.begin(), stored.end());
    // After sorting by offset, each range must start at or after the end of the previous one:
    // (100,50) followed by (140,10) fails, since 140 < 150.
    for (size_t i = 1; i < stored.size(); ++i) {
        if (stored[i].first < stored[i - 1].first + stored[i - 1].second)
            return Error{QStringLiteral("two chunks share the same stored data")};
    }
    // A 1 MB data fork may decode to at most 256 MB plus 1024 MB.
    if (decoded > expansionAllowance + maxExpansion * dataForkLength)
        return Error{QStringLiteral("the chunks claim %1 MB of data from %2 MB stored, more than any real "
                                    "image expands")
                         .arg(decoded >> 20)
                         .arg(dataForkLength >> 20)};
    return Done{};
}

} // namespace

// Every chunk type the reader names has its row in the format table, where its name is.
static_assert(hasDiskImageChunkType(ChunkType::raw) && hasDiskImageChunkType(ChunkType::zlib) &&
              hasDiskImageChunkType(ChunkType::bzip2) && hasDiskImageChunkType(ChunkType::lzma) &&
              hasDiskImageChunkType(ChunkType::adc) && hasDiskImageChunkType(ChunkType::lzfse));

quint32 udifChunkType(UdifFormat format)
{
    switch (format) {
    case UdifFormat::UDRW:
        return ChunkType::raw;
    case UdifFormat::UDZO:
        return ChunkType::zlib;
    case UdifFormat::UDBZ:
        return ChunkType::bzip2;
    case UdifFormat::ULMO:
        return ChunkType::lzma;
    }
    // Reached only with a value outside the enum.
    return ChunkType::raw;
}

QString udifFormatName(UdifFormat format)
{
    // The name comes from the shared format table row for the format's chunk type.
    return QString::fromLatin1(diskImageFormatWithChunkType(udifChunkType(format))->name);
}

std::optional<UdifFormat> udifFormatNamed(const QString &name)
{
    // Exact, case-sensitive match against each format's name in turn.
    for (UdifFormat f : {UdifFormat::UDRW, UdifFormat::UDZO, UdifFormat::UDBZ, UdifFormat::ULMO}) {
        if (udifFormatName(f) == name)
            return f;
    }
    return std::nullopt;
}

// The order matters; open leaves the partitions sorted by first sector.
quint32 masterChecksumOf(const std::vector<UdifPartition> &partitions)
{
    QByteArray all;
    for (const UdifPartition &p : partitions)
        append32(all, p.checksum);
    return crc32Of(0, all.constData(), quint64(all.size()));
}

// Reads and checks the trailer, then the resource list, then each block table. Any failure returns
// an error prefixed with the path and no reader.
Result<UdifReader> UdifReader::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{path + QStringLiteral(": ") + file.errorString()};
    const qint64 size = file.size();
    if (size < kolySize)
        return Error{path + QStringLiteral(": not a disk image (too short)")};
    // The first eight bytes are read only to detect the encrypted signature.
    const QByteArray head = file.read(8);
    file.seek(size - kolySize);
    const QByteArray koly = file.read(kolySize);
    // Encrypted images start with "encrcdsa" (version 2) or end with "cdsaencr" (version 1).
    if (head == "encrcdsa" || koly.endsWith("cdsaencr"))
        return Error{path + QStringLiteral(": the image is encrypted; this program does not read "
                                           "encrypted images (make it without a password)")};
    if (koly.size() != kolySize || get32(koly, 0) != fourCC("koly"))
        return Error{path + QStringLiteral(": not a disk image (no trailer)")};
    UdifReader reader;
    reader.m_path = path;
    // The trailer's start; the data fork and resource list must both lie before it.
    const quint64 end = quint64(size - kolySize);
    // Trailer fields: data fork offset and length at 24 and 32, resource list offset and length at
    // 216 and 224, disk sector count at 492, checksums at 80 and 352.
    const quint64 dataOffset = get64(koly, 24);
    reader.m_dataForkLength = get64(koly, 32);
    reader.m_xmlOffset = get64(koly, 216);
    const quint64 xmlLength = get64(koly, 224);
    reader.m_sectorCount = get64(koly, 492);
    reader.m_dataForkChecksum = storedCrc(koly, 80);
    reader.m_masterChecksum = storedCrc(koly, 352);
    if (reader.m_sectorCount > maxDiskSectors)
        return Error{path + QStringLiteral(": the image declares a disk of %1 GB, more than the 2 TB an "
                                           "image of an app can hold")
                                .arg(reader.m_sectorCount * sectorSize / 1000000000)};
    // Chunk offsets are used directly as file positions when reading, which holds only when the
    // data fork starts at byte 0.
    if (dataOffset != 0 || reader.m_dataForkLength > end)
        return Error{path + QStringLiteral(": data fork outside the file")};
    // The resource list must be non-empty, lie before the trailer and be at most 64 MiB, since it
    // is read whole into memory.
    if (reader.m_xmlOffset > end || xmlLength > end - reader.m_xmlOffset || xmlLength == 0 ||
        xmlLength > (64u << 20))
        return Error{path + QStringLiteral(": resource list outside the file")};
    file.seek(qint64(reader.m_xmlOffset));
    auto plist = parsePlistXml(file.read(qint64(xmlLength)));
    if (!plist)
        return Error{path + QStringLiteral(": ") + plist.errorDescription()};
    const QVariantMap fork = plist->toMap().value(QStringLiteral("resource-fork")).toMap();
    const QVariantList blkx = fork.value(QStringLiteral("blkx")).toList();
    if (blkx.isEmpty())
        return Error{path + QStringLiteral(": no block tables")};
    // Types are visited in QVariantMap key order and entries within a type in list order; blkx
    // entries become partitions and every other entry is kept as it was read.
    for (auto it = fork.cbegin(); it != fork.cend(); ++it) {
        for (const QVariant &v : it.value().toList()) {
            const QVariantMap entry = v.toMap();
            UdifResource r{it.key(), entry.value(QStringLiteral("ID")).toString(),
                           entry.value(QStringLiteral("Name")).toString(),
                           entry.value(QStringLiteral("Attributes")).toString(),
                           entry.value(QStringLiteral("Data")).toByteArray()};
            if (it.key() != QLatin1String("blkx")) {
                reader.m_other.append(r);
                continue;
            }
            auto partition = decodeMish(r.data, reader.m_dataForkLength);
            if (!partition)
                return Error{path + QStringLiteral(": ") + partition.errorDescription()};
            partition.value().name = r.name;
            partition.value().table = r.data;
            partition.value().id = r.id;
            // Each partition must lie within the disk the trailer declares.
            if (partition->firstSector > reader.m_sectorCount ||
                partition->sectorCount > reader.m_sectorCount - partition->firstSector)
                return Error{path + QStringLiteral(": partition outside the disk")};
            reader.m_partitions.push_back(std::move(partition).value());
        }
    }
    // Sorted by first sector, the order masterChecksumOf and volumeSector take the partitions in.
    std::sort(reader.m_partitions.begin(), reader.m_partitions.end(),
              [](const UdifPartition &a, const UdifPartition &b) { return a.firstSector < b.firstSector; });
    if (auto r = checkChunkBudget(reader.m_partitions, reader.m_dataForkLength); !r)
        return Error{path + QStringLiteral(": ") + r.errorDescription()};
    return reader;
}

// The first partition in disk order whose name contains Apple_HFS; 0 when none does, where the
// volume would start at the disk's beginning.
quint64 UdifReader::volumeSector() const
{
    for (const UdifPartition &p : m_partitions) {
        if (p.name.contains(QLatin1String("Apple_HFS")))
            return p.firstSector;
    }
    return 0;
}

// `sector` is the next sector the sink expects. Gaps before, between and after chunks go to the
// sink as zero runs. A 100-sector partition with chunks at (0,10) and (20,30) yields 10 data
// sectors, 5120 zero bytes, 30 data sectors, then 25600 zero bytes. A chunk starting before the
// previous one ends is an error.
Result<Done> UdifReader::readPartition(const UdifPartition &partition, const Sink &sink) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{m_path + QStringLiteral(": ") + file.errorString()};
    quint64 sector = 0;
    for (const UdifChunk &c : partition.chunks) {
        if (c.sector < sector)
            return Error{m_path + QStringLiteral(": overlapping chunks")};
        if (c.sector > sector) { // a gap reads as zeros
            if (auto r = sink({}, (c.sector - sector) * sectorSize); !r)
                return r;
        }
        if (c.type == ChunkType::zeroFill || c.type == ChunkType::ignored) {
            if (c.sectorCount > 0) {
                if (auto r = sink({}, c.sectorCount * sectorSize); !r)
                    return r;
            }
        } else if (c.type == ChunkType::raw) {
            // Raw runs may span a whole partition: read them a piece at a time.
            if (c.length < c.sectorCount * sectorSize)
                return Error{m_path + QStringLiteral(": raw chunk shorter than its sectors")};
            file.seek(qint64(c.offset));
            // Pieces of at most chunkSectors*512 = 1 MiB, so a raw run spanning a whole partition
            // is never held in memory at once.
            for (quint64 left = c.sectorCount * sectorSize; left > 0;) {
                const QByteArray piece =
                    file.read(qint64(std::min<quint64>(left, chunkSectors * sectorSize)));
                if (piece.isEmpty())
                    return Error{m_path + QStringLiteral(": truncated chunk")};
                if (auto r = sink(piece, 0); !r)
                    return r;
                left -= quint64(piece.size());
            }
        } else {
            // The stored bytes are read whole before decoding, so their length is capped first.
            if (c.length > maxChunkBytes)
                return Error{m_path + QStringLiteral(": chunk too large")};
            file.seek(qint64(c.offset));
            const QByteArray stored = file.read(qint64(c.length));
            if (quint64(stored.size()) != c.length)
                return Error{m_path + QStringLiteral(": truncated chunk")};
            auto decoded = decodeChunk(c, stored);
            if (!decoded)
                return Error{m_path + QStringLiteral(": ") + decoded.errorDescription()};
            if (auto r = sink(decoded.value(), 0); !r)
                return r;
        }
        // Zero and ignore runs advance `sector` like data, so the gap check after the loop counts
        // them.
        sector = c.sector + c.sectorCount;
    }
    if (sector < partition.sectorCount) {
        if (auto r = sink({}, (partition.sectorCount - sector) * sectorSize); !r)
            return r;
    }
    return Done{};
}

// Sizes `out` to the whole disk first, so zero runs need no writes and can stay unallocated. Each
// partition's sink writes data at its own position and only moves past zeros; a partition at
// sector 64 starts at byte 32768.
Result<Done> UdifReader::writeRawDisk(QFile &out) const
{
    if (!out.resize(qint64(m_sectorCount * sectorSize)))
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    for (const UdifPartition &p : m_partitions) {
        qint64 at = qint64(p.firstSector * sectorSize);
        const qint64 end = qint64((p.firstSector + p.sectorCount) * sectorSize);
        auto r = readPartition(p, [&](const QByteArray &data, quint64 zeros) -> Result<Done> {
            // Keeps one partition's data from spilling into the next.
            if (at + data.size() + qint64(zeros) > end)
                return Error{m_path + QStringLiteral(": chunk data longer than its partition")};
            if (!data.isEmpty()) {
                if (!out.seek(at) || out.write(data) != data.size())
                    return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
            }
            at += data.size() + qint64(zeros);
            return Done{};
        });
        if (!r)
            return r;
    }
    return Done{};
}

Result<quint32> UdifReader::computePartitionChecksum(const UdifPartition &partition) const
{
    // Data chunks arrive with their bytes, runs of free space as a length only.
    quint32 crc = 0;
    // The zero-run length is ignored; zero runs arrive with empty data, and crc32Of does nothing
    // for length 0, so free space leaves the value unchanged.
    auto r = readPartition(partition, [&crc](const QByteArray &data, quint64) -> Result<Done> {
        crc = crc32Of(crc, data.constData(), quint64(data.size()));
        return Done{};
    });
    if (!r)
        return r.error();
    return crc;
}

// Reads from byte 0 in 4 MiB pieces, which covers the data fork because open requires it to start
// there.
Result<quint32> UdifReader::computeDataForkChecksum() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{m_path + QStringLiteral(": ") + file.errorString()};
    quint32 crc = 0;
    for (quint64 left = m_dataForkLength; left > 0;) {
        const QByteArray piece = file.read(qint64(std::min<quint64>(left, 4u << 20)));
        if (piece.isEmpty())
            return Error{m_path + QStringLiteral(": truncated data fork")};
        crc = crc32Of(crc, piece.constData(), quint64(piece.size()));
        left -= quint64(piece.size());
    }
    return crc;
}

// Checks every partition first, then the data fork, then the master checksum, and returns at the
// first mismatch, showing both values as eight hex digits.
Result<Done> UdifReader::verifyChecksums() const
{
    const auto mismatch = [this](const QString &what, quint32 stored, quint32 computed) {
        return Error{m_path + QStringLiteral(": checksum of %1 is %2, computed %3")
                                  .arg(what)
                                  .arg(stored, 8, 16, QLatin1Char('0'))
                                  .arg(computed, 8, 16, QLatin1Char('0'))};
    };
    for (const UdifPartition &p : m_partitions) {
        auto computed = computePartitionChecksum(p);
        if (!computed)
            return computed.error();
        if (computed.value() != p.checksum)
            return mismatch(QStringLiteral("partition \"%1\"").arg(p.name), p.checksum, computed.value());
    }
    auto fork = computeDataForkChecksum();
    if (!fork)
        return fork.error();
    if (fork.value() != m_dataForkChecksum)
        return mismatch(QStringLiteral("the data fork"), m_dataForkChecksum, fork.value());
    // Block tables are stored in disk order, the order the master checksum takes them in.
    if (const quint32 master = masterChecksumOf(m_partitions); master != m_masterChecksum)
        return mismatch(QStringLiteral("the block tables (master)"), m_masterChecksum, master);
    return Done{};
}

// Accepts a type-keyed dictionary either bare or under "resource-fork". Every key must have four
// characters and a list value, and every entry must carry Data as data, or the whole input is
// refused. Missing Attributes default to "0x0000" and missing ID and Name to empty text. An input
// with no entries is an error.
Result<QList<UdifResource>> resourcesFromPlist(const QByteArray &xml)
{
    auto plist = parsePlistXml(xml);
    if (!plist)
        return plist.error();
    QVariantMap map = plist->toMap();
    if (map.contains(QStringLiteral("resource-fork")))
        map = map.value(QStringLiteral("resource-fork")).toMap();
    QList<UdifResource> resources;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().size() != 4 || it.value().typeId() != QMetaType::QVariantList)
            return Error{QStringLiteral("not a resource list: ") + it.key()};
        for (const QVariant &v : it.value().toList()) {
            const QVariantMap e = v.toMap();
            if (e.value(QStringLiteral("Data")).typeId() != QMetaType::QByteArray)
                return Error{QStringLiteral("resource without data: ") + it.key()};
            resources.append({it.key(), e.value(QStringLiteral("ID")).toString(),
                              e.value(QStringLiteral("Name")).toString(),
                              e.value(QStringLiteral("Attributes"), QStringLiteral("0x0000")).toString(),
                              e.value(QStringLiteral("Data")).toByteArray()});
        }
    }
    if (resources.isEmpty())
        return Error{QStringLiteral("no resources")};
    return resources;
}

} // namespace tw::diskimage
