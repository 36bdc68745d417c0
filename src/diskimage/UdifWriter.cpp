/*
 * Writes UDIF disk images in three ways: a raw image wrapped around a freshly written HFS+ volume,
 * a conversion of an existing image into another chunk format, and a copy of an image whose
 * non-block-table resources are replaced. Each path writes into an ImageOutput temporary file.
 * After the data fork it appends an XML resource list, then a koly trailer that points back at
 * that list, and only then renames the file over its target. Conversion streams each decoded
 * partition through ChunkWriter. ChunkWriter gathers full chunks, records all-zero ones as ignored
 * runs, compresses batches on worker threads, and writes them in sector order while building the
 * block table and CRCs.
 */
#include "BigEndian.h"
#include "PlistXml.h"
#include "Udif.h"
#include "UdifFormat.h"
#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <thread>
#include <zlib.h>

namespace tw::diskimage {

using namespace udif;

namespace {

// Pads to at least four lowercase hex digits, so 0x50 becomes "0x0050".
QString hexAttributes(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

// Builds the 136-byte checksum block: type 2 (CRC-32), a 32-bit width, the value at offset 8, and
// zeros in the rest.
QByteArray checksumField(quint32 value)
{
    QByteArray b(136, '\0');
    put32(b, 0, 2); // CRC-32
    put32(b, 4, 32);
    put32(b, 8, value);
    return b;
}

// Serialises a partition's block table: a header of mishHeaderSize bytes followed by one 40-byte
// record per chunk, in the order the chunks are stored in p.chunks.
QByteArray encodeMish(const UdifPartition &p, quint32 descriptor)
{
    QByteArray b(mishHeaderSize + qsizetype(p.chunks.size()) * 40, '\0');
    put32(b, 0, fourCC("mish"));
    put32(b, 4, 1);
    put64(b, 8, p.firstSector);
    put64(b, 16, p.sectorCount);
    // Finds the largest chunk in sectors, taking the larger of its decoded count and its stored
    // length rounded up to whole sectors; a stored length one byte over a sector counts as two.
    quint64 buffers = 0;
    for (const UdifChunk &c : p.chunks)
        buffers = std::max({buffers, c.sectorCount, (c.length + sectorSize - 1) / sectorSize});
    // The buffer figure is capped at chunkSectors and then given one extra sector.
    put32(b, 32, quint32(std::min<quint64>(buffers, chunkSectors) + 1));
    put32(b, 36, descriptor);
    putBytes(b, 64, checksumField(p.checksum));
    put32(b, 200, quint32(p.chunks.size()));
    // Each record holds the type at 0, leaves bytes 4 to 7 zero, then the start sector, sector
    // count, file offset and stored length.
    for (size_t i = 0; i < p.chunks.size(); ++i) {
        const qsizetype at = mishHeaderSize + qsizetype(i) * 40;
        put32(b, at, p.chunks[i].type);
        put64(b, at + 8, p.chunks[i].sector);
        put64(b, at + 16, p.chunks[i].sectorCount);
        put64(b, at + 24, p.chunks[i].offset);
        put64(b, at + 32, p.chunks[i].length);
    }
    return b;
}

// Builds the trailer; the data fork offset at 24 stays zero because the data fork always starts
// the file.
QByteArray encodeKoly(quint64 dataForkLength, quint32 dataCrc, quint64 xmlOffset, quint64 xmlLength,
                      quint32 masterCrc, quint64 sectors)
{
    QByteArray k(kolySize, '\0');
    put32(k, 0, fourCC("koly"));
    put32(k, 4, 4);
    put32(k, 8, kolySize);
    put32(k, 12, 1); // flattened
    put64(k, 32, dataForkLength);
    put32(k, 56, 1);
    put32(k, 60, 1);
    // A fresh UUID on every call, so converted and re-resourced images each get their own
    // identifier.
    putBytes(k, 64, QUuid::createUuid().toRfc4122());
    putBytes(k, 80, checksumField(dataCrc));
    put64(k, 216, xmlOffset);
    put64(k, 224, xmlLength);
    putBytes(k, 352, checksumField(masterCrc));
    put32(k, 488, 1);
    put64(k, 492, sectors);
    return k;
}

QVariantMap resourceEntry(const UdifResource &r)
{
    return {{QStringLiteral("Attributes"), r.attributes},
            {QStringLiteral("Data"), r.data},
            {QStringLiteral("ID"), r.id},
            {QStringLiteral("Name"), r.name}};
}

// Assembles the resource-fork dictionary: one "blkx" entry per partition, then the other resources
// grouped under their own type keys, in the order given.
QByteArray resourcePlist(const std::vector<UdifPartition> &partitions, const QList<UdifResource> &other)
{
    QVariantMap fork;
    QVariantList blkx;
    for (const UdifPartition &p : partitions) {
        // The descriptor comes from the textual ID, so "-1" becomes 0xFFFFFFFF and a non-numeric
        // ID becomes 0.
        const quint32 descriptor = quint32(p.id.toInt());
        // A partition that already carries a table, as read from an existing image, keeps those
        // exact bytes; an empty table is encoded afresh from its chunks.
        const QByteArray table = p.table.isEmpty() ? encodeMish(p, descriptor) : p.table;
        blkx.append(resourceEntry({QStringLiteral("blkx"), p.id, p.name, hexAttributes(0x50), table}));
    }
    fork.insert(QStringLiteral("blkx"), blkx);
    bool hasPlst = false;
    for (const UdifResource &r : other) {
        QVariantList list = fork.value(r.type).toList();
        list.append(resourceEntry(r));
        fork.insert(r.type, list);
        hasPlst = hasPlst || r.type == QLatin1String("plst");
    }
    // When the caller supplies no "plst", a default entry with ID "0" and 0x408 zero bytes is
    // added.
    if (!hasPlst) {
        fork.insert(QStringLiteral("plst"),
                    QVariantList{resourceEntry({QStringLiteral("plst"), QStringLiteral("0"), QString(),
                                                hexAttributes(0x50), QByteArray(0x408, '\0')})});
    }
    return writePlistXml(QVariantMap{{QStringLiteral("resource-fork"), fork}});
}

Result<Done> writeAll(QFileDevice &out, const QByteArray &bytes)
{
    // errno is cleared first, so a nonzero value afterwards belongs to this write rather than to
    // an earlier call.
    errno = 0;
    // A short write counts as a failure, the same as an outright error.
    if (out.write(bytes) == bytes.size())
        return Done{};
    // The system's reason (a full disk, a file-size limit) when there is one.
    const int code = errno;
    return Error{out.fileName() + QStringLiteral(": ") +
                 (code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : out.errorString())};
}

// One chunk in the stream form readers expect: a zlib stream (UDZO), a bzip2 stream at block
// size 9 (UDBZ), an xz stream holding one LZMA2 block with a CRC-32 check (ULMO).
Result<QByteArray> compressChunk(UdifFormat format, int level, const QByteArray &in)
{
    QByteArray out;
    switch (format) {
    case UdifFormat::UDZO: {
        // Each call allocates its own compressor, so concurrent workers share no compressor state;
        // it is freed before the result is checked.
        libdeflate_compressor *c = libdeflate_alloc_compressor(level);
        if (!c)
            return Error{QStringLiteral("zlib level %1 is not available").arg(level)};
        // The output is sized to libdeflate's bound, so a zero return means failure and never lack
        // of room.
        out.resize(qsizetype(libdeflate_zlib_compress_bound(c, size_t(in.size()))));
        const size_t n =
            libdeflate_zlib_compress(c, in.constData(), size_t(in.size()), out.data(), size_t(out.size()));
        libdeflate_free_compressor(c);
        if (n == 0)
            return Error{QStringLiteral("zlib compression failed")};
        out.truncate(qsizetype(n));
        return out;
    }
    case UdifFormat::UDBZ: {
        // bzip2's documented bound: 1 % more than the input plus 600 bytes.
        unsigned int length = unsigned(in.size() + in.size() / 100 + 600);
        out.resize(qsizetype(length));
        // length goes in as the buffer capacity and comes back as the compressed size; 9 is the
        // block size, the 0s select no verbosity and the default work factor.
        if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(in.constData()),
                                     unsigned(in.size()), 9, 0, 0) != BZ_OK)
            return Error{QStringLiteral("bzip2 compression failed")};
        out.truncate(qsizetype(length));
        return out;
    }
    case UdifFormat::ULMO: {
        // Preset 9's search settings with a dictionary no larger than the chunk, so each
        // worker needs tens of megabytes instead of hundreds.
        lzma_options_lzma options;
        if (lzma_lzma_preset(&options, 9))
            return Error{QStringLiteral("LZMA preset unavailable")};
        // The dictionary matches the chunk size but stays between liblzma's minimum and the
        // preset's own size, so a tiny input still gets a valid dictionary.
        options.dict_size = std::clamp(quint32(in.size()), quint32(LZMA_DICT_SIZE_MIN), options.dict_size);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        out.resize(qsizetype(lzma_stream_buffer_bound(size_t(in.size()))));
        size_t written = 0;
        if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr,
                                      reinterpret_cast<const uint8_t *>(in.constData()), size_t(in.size()),
                                      reinterpret_cast<uint8_t *>(out.data()), &written,
                                      size_t(out.size())) != LZMA_OK)
            return Error{QStringLiteral("LZMA compression failed")};
        out.truncate(qsizetype(written));
        return out;
    }
    // Raw chunks fall through to the end and are returned unchanged.
    case UdifFormat::UDRW:
        break;
    }
    return in;
}

// Turns one partition's decoded stream into stored chunks. Call begin, then data and zeros in
// sector order, then end; repeat for each partition on the same writer so dataCrc covers the whole
// data fork.
class ChunkWriter
{
public:
    ChunkWriter(QFile &out, UdifFormat format, int level, int threads)
        : m_out(out), m_format(format), m_level(level), m_threads(threads)
    {
    }

    void begin(const UdifPartition &source)
    {
        // Keeps name, ID and extent but clears the checksum, chunks and table, so resourcePlist
        // encodes a new block table from the chunks collected here.
        m_partition =
            UdifPartition{source.name, source.id, source.firstSector, source.sectorCount, 0, {}, {}};
        m_sector = 0;
        m_crc = 0;
        m_current.clear();
    }

    // Fills m_current up to one chunk of chunkSectors sectors and closes each chunk as it fills; a
    // remainder waits in m_current for the next call or for end().
    Result<Done> data(const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype take = std::min<qsizetype>(
                bytes.size() - at, qsizetype(chunkSectors * sectorSize) - m_current.size());
            m_current.append(bytes.constData() + at, take);
            at += take;
            if (m_current.size() == qsizetype(chunkSectors * sectorSize)) {
                if (auto r = closeChunk(); !r)
                    return r;
            }
        }
        return Done{};
    }

    // The partial chunk is closed and everything pending flushed first, so earlier data gets its
    // entries and file offsets before the zero run.
    Result<Done> zeros(quint64 length)
    {
        if (auto r = closeChunk(); !r)
            return r;
        if (auto r = flush(); !r)
            return r;
        if (m_format == UdifFormat::UDRW) {
            // Raw images keep every sector in the data fork, so the fork is the disk itself.
            const QByteArray block(qsizetype(chunkSectors * sectorSize), '\0');
            // Writes the zeros in pieces of at most one chunk, flushing each, so only one zero
            // block is pending at a time.
            for (quint64 left = length; left > 0;) {
                const quint64 part = std::min<quint64>(left, quint64(block.size()));
                m_pending.push_back({m_sector, QByteArray(block.constData(), qsizetype(part))});
                m_sector += part / sectorSize;
                left -= part;
                if (auto r = flush(); !r)
                    return r;
            }
            return Done{};
        }
        // Compressed formats store nothing for zeros; length / sectorSize drops any partial
        // sector.
        addIgnored(length / sectorSize);
        return Done{};
    }

    // Finishes the partition: the last chunk is written, the decoded length is checked against the
    // source's sector count, and a zero-length end marker is appended at the current file
    // position.
    Result<UdifPartition> end()
    {
        if (auto r = closeChunk(); !r)
            return r.error();
        if (auto r = flush(); !r)
            return r.error();
        if (m_sector != m_partition.sectorCount)
            return Error{QStringLiteral("partition %1 decoded to the wrong length").arg(m_partition.name)};
        m_partition.checksum = m_crc;
        m_partition.chunks.push_back({ChunkType::end, m_sector, 0, quint64(m_out.pos()), 0});
        return m_partition;
    }

    quint32 dataCrc() const { return m_dataCrc; }

private:
    struct Pending
    {
        quint64 sector;
        QByteArray data;
    };

    // Records a run of sectors stored as nothing. A run that starts exactly where the previous
    // ignored entry ends extends that entry, so runs starting at sector 0 with 2048 sectors, then
    // 100 more, become one entry of 2148 sectors.
    void addIgnored(quint64 sectors)
    {
        if (sectors == 0)
            return;
        if (!m_partition.chunks.empty() && m_partition.chunks.back().type == ChunkType::ignored &&
            m_partition.chunks.back().sector + m_partition.chunks.back().sectorCount == m_sector) {
            m_partition.chunks.back().sectorCount += sectors;
        } else {
            m_partition.chunks.push_back({ChunkType::ignored, m_sector, sectors, quint64(m_out.pos()), 0});
        }
        m_sector += sectors;
    }

    // Moves m_current into the pending batch, or into an ignored run if it holds only zeros; raw
    // images never skip zeros.
    Result<Done> closeChunk()
    {
        if (m_current.isEmpty())
            return Done{};
        const bool allZero = m_format != UdifFormat::UDRW &&
                             std::all_of(m_current.cbegin(), m_current.cend(), [](char c) { return c == 0; });
        if (allZero) {
            // Pending chunks are flushed before the ignored entry is added, so the table stays in
            // sector order.
            if (auto r = flush(); !r)
                return r;
            addIgnored(quint64(m_current.size()) / sectorSize);
        } else {
            m_pending.push_back({m_sector, m_current});
            m_sector += quint64(m_current.size()) / sectorSize;
        }
        m_current.clear();
        // Compression waits until the batch holds four chunks per worker, which bounds memory
        // while keeping every thread busy.
        if (m_pending.size() >= 4 * size_t(workers()))
            return flush();
        return Done{};
    }

    int workers() const
    {
        // hardware_concurrency may return 0, hence the floor of one.
        return m_threads > 0 ? m_threads : std::max(1, int(std::thread::hardware_concurrency()));
    }

    // Compresses the batch in parallel, then writes it in order, recording each chunk's table
    // entry and updating both CRCs.
    Result<Done> flush()
    {
        if (m_pending.empty())
            return Done{};
        std::vector<QByteArray> packed(m_pending.size());
        if (m_format != UdifFormat::UDRW) {
            std::atomic<size_t> next{0};
            std::atomic<bool> failed{false};
            // Workers take indices from a shared atomic counter, and each result goes into its own
            // slot, so no slot is written twice.
            auto work = [&] {
                for (size_t i = next++; i < m_pending.size(); i = next++) {
                    auto out = compressChunk(m_format, m_level, m_pending[i].data);
                    if (!out)
                        failed = true;
                    else
                        packed[i] = std::move(out).value();
                }
            };
            std::vector<std::thread> pool;
            const int count = std::min<int>(workers(), int(m_pending.size()));
            // The calling thread works too, so only count - 1 extra threads are started.
            for (int t = 1; t < count; ++t)
                pool.emplace_back(work);
            work();
            for (auto &t : pool)
                t.join();
            // Any failed chunk fails the whole batch before anything is written.
            if (failed)
                return Error{QStringLiteral("compression failed")};
        }
        // Writing in pending order keeps file offsets increasing with sector number.
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const bool raw = m_format == UdifFormat::UDRW;
            const QByteArray &bytes = raw ? m_pending[i].data : packed[i];
            m_partition.chunks.push_back({raw ? ChunkType::raw : udifChunkType(m_format), m_pending[i].sector,
                                          quint64(m_pending[i].data.size()) / sectorSize,
                                          quint64(m_out.pos()), quint64(bytes.size())});
            // Only data chunks count towards the partition's checksum, decoded; the data fork's
            // covers what is stored.
            m_crc = crc32Of(m_crc, m_pending[i].data.constData(), quint64(m_pending[i].data.size()));
            m_dataCrc = crc32Of(m_dataCrc, bytes.constData(), quint64(bytes.size()));
            if (auto r = writeAll(m_out, bytes); !r)
                return r;
        }
        m_pending.clear();
        return Done{};
    }

    QFile &m_out;
    UdifFormat m_format;
    int m_level;
    int m_threads;
    UdifPartition m_partition;
    quint64 m_sector = 0;
    // CRC of the current partition's decoded data, reset by begin().
    quint32 m_crc = 0;
    // CRC of every stored byte across all partitions, never reset.
    quint32 m_dataCrc = 0;
    QByteArray m_current;
    // Chunks awaiting compression, each with its start sector.
    std::vector<Pending> m_pending;
};

// An image being written: a new file beside its final path (under a short name of its own, so
// a long image name cannot make it too long), renamed over the path by commit() once every byte
// is written and on disk. Until then the path is untouched; an unfinished file is removed.
class ImageOutput
{
public:
    explicit ImageOutput(const QString &path) : m_path(path) {}
    ImageOutput(const ImageOutput &) = delete;
    ImageOutput &operator=(const ImageOutput &) = delete;
    ~ImageOutput()
    {
        // An unset m_temporary means the file was committed; otherwise the unfinished file is
        // removed.
        if (!m_temporary.isEmpty()) {
            m_file.close();
            ::unlink(m_temporary.constData());
        }
    }

    // `mode` is the new file's permissions; a new image follows the umask.
    Result<Done> open(std::optional<mode_t> mode = std::nullopt)
    {
        QByteArray name = QFile::encodeName(QFileInfo(m_path).absolutePath()) + "/.tarnwick-image-XXXXXX";
        // Created with the mode the umask gives a new file; the umask itself, shared by every
        // thread of the process, is never changed to learn it.
        const int fd = createUniqueFile(name);
        if (fd < 0)
            return failure(errno);
        m_temporary = name;
        // Unbuffered, so that a failing write fails at once, with the system's reason.
        m_file.setFileName(QFile::decodeName(name));
        // Requested permissions are applied through the raw descriptor before QFile opens the file
        // by name.
        const bool opened = (!mode || ::fchmod(fd, *mode) == 0) &&
                            m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        // errno is saved before close(), which could overwrite it.
        const int code = errno;
        ::close(fd);
        if (!opened)
            return failure(code);
        return Done{};
    }

    QFile &file() { return m_file; }

    // Data is flushed and synced before the rename, so the final path never names a partly written
    // image.
    Result<Done> commit()
    {
        if (!m_file.flush())
            return Error{m_path + QStringLiteral(": ") + m_file.errorString()};
        if (::fsync(m_file.handle()) != 0)
            return failure(errno);
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return Error{m_path + QStringLiteral(": ") + m_file.errorString()};
        if (::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
            return failure(errno);
        // Cleared at once so the destructor cannot unlink the file now living at the final path.
        m_temporary.clear();
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
        // Syncing the directory makes the rename itself durable; a failure there is ignored
        // because the image is already in place.
        if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return Done{};
    }

private:
    Error failure(int code) const
    {
        return Error{m_path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))};
    }

    QString m_path;
    QByteArray m_temporary;
    QFile m_file;
};

// Builds one 512-byte partition map entry. Name and type are copied without a terminator, and the
// zero-filled buffer ends each string as long as it is shorter than its field.
QByteArray partitionMapEntry(quint32 mapEntries, quint32 start, quint32 count, const char *name,
                             const char *type, quint32 status)
{
    QByteArray e(512, '\0');
    put16(e, 0, 0x504D); // "PM"
    put32(e, 4, mapEntries);
    put32(e, 8, start);
    put32(e, 12, count);
    std::memcpy(e.data() + 16, name, std::strlen(name));
    std::memcpy(e.data() + 48, type, std::strlen(type));
    put32(e, 84, count);
    put32(e, 88, status);
    return e;
}

} // namespace

// Writes the HFS+ volume after the map area, fills in sector 0 and the map, then re-reads the disk
// to build raw block tables that point straight at its own sectors.
Result<Done> writeUdrwImage(const QString &path, const VolumeTree &tree, const HfsOptions &options)
{
    ImageOutput output(path);
    if (auto r = output.open(); !r)
        return r;
    QFile &disk = output.file();

    auto volumeBytes = writeHfsPlus(disk, qint64(volumeStartSector * sectorSize), tree, options);
    if (!volumeBytes)
        return volumeBytes.error();
    // Integer division drops any partial sector at the end of the volume.
    const quint64 volumeSectors = volumeBytes.value() / sectorSize;
    const quint64 sectors = volumeStartSector + volumeSectors;

    QByteArray head(qsizetype(volumeStartSector * sectorSize), '\0');
    put16(head, 0, 0x4552); // "ER": driver descriptor map
    put16(head, 2, sectorSize);
    put32(head, 4, quint32(sectors));
    // The map entry claims sectors 1 to 63, the area between the driver descriptor and the volume.
    putBytes(head, 512, partitionMapEntry(2, 1, 63, "Apple", "Apple_partition_map", 0x3));
    putBytes(head, 1024,
             partitionMapEntry(2, quint32(volumeStartSector), quint32(volumeSectors), "disk image",
                               "Apple_HFS", 0x40000033));
    if (!disk.seek(0))
        return Error{disk.errorString()};
    if (auto r = writeAll(disk, head); !r)
        return r;

    // Block tables of raw chunks pointing at the disk's own sectors; checksums from a re-read.
    std::vector<UdifPartition> partitions = {
        {QStringLiteral("Driver Descriptor Map (DDM : 0)"), QStringLiteral("-1"), 0, 1, 0, {}, {}},
        {QStringLiteral("Apple (Apple_partition_map : 1)"), QStringLiteral("0"), 1, 63, 0, {}, {}},
        {QStringLiteral("disk image (Apple_HFS : 2)"),
         QStringLiteral("1"),
         volumeStartSector,
         volumeSectors,
         0,
         {},
         {}},
    };
    quint32 dataCrc = 0;
    if (!disk.seek(0))
        return Error{disk.errorString()};
    // Reads the disk from sector 0 in order, so the partitions must be contiguous from sector 0
    // for each read to match its partition.
    for (UdifPartition &p : partitions) {
        for (quint64 s = 0; s < p.sectorCount; s += chunkSectors) {
            const quint64 n = std::min(chunkSectors, p.sectorCount - s);
            const QByteArray bytes = disk.read(qint64(n * sectorSize));
            if (quint64(bytes.size()) != n * sectorSize)
                return Error{disk.fileName() + QStringLiteral(": short read")};
            p.checksum = crc32Of(p.checksum, bytes.constData(), quint64(bytes.size()));
            dataCrc = crc32Of(dataCrc, bytes.constData(), quint64(bytes.size()));
            // Offsets are absolute file positions: the first chunk of the partition at sector 1
            // has offset sectorSize.
            p.chunks.push_back({ChunkType::raw, s, n, (p.firstSector + s) * sectorSize, n * sectorSize});
        }
        p.chunks.push_back(
            {ChunkType::end, p.sectorCount, 0, (p.firstSector + p.sectorCount) * sectorSize, 0});
    }
    const QByteArray xml = resourcePlist(partitions, {});
    // The data fork is the whole disk, so the XML starts right after the last sector.
    const quint64 dataLength = sectors * sectorSize;
    if (!disk.seek(qint64(dataLength)))
        return Error{disk.errorString()};
    if (auto r = writeAll(disk, xml); !r)
        return r;
    if (auto r = writeAll(disk, encodeKoly(dataLength, dataCrc, dataLength, quint64(xml.size()),
                                           masterChecksumOf(partitions), sectors));
        !r)
        return r;
    return output.commit();
}

Result<Done> convertImage(const QString &input, const QString &output, UdifFormat format, int level,
                          int threads)
{
    auto reader = UdifReader::open(input);
    if (!reader)
        return reader.error();
    ImageOutput image(output);
    if (auto r = image.open(); !r)
        return r;
    QFile &out = image.file();

    ChunkWriter writer(out, format, level, threads);
    std::vector<UdifPartition> partitions;
    for (const UdifPartition &p : reader->partitions()) {
        writer.begin(p);
        // An empty data buffer signals a run of `zeros` zero bytes; otherwise the bytes are
        // decoded data.
        auto r = reader->readPartition(p, [&writer](const QByteArray &data, quint64 zeros) {
            return data.isEmpty() ? writer.zeros(zeros) : writer.data(data);
        });
        if (!r)
            return r;
        auto done = writer.end();
        if (!done)
            return done.error();
        partitions.push_back(std::move(done).value());
    }
    // Resources besides the block tables travel with the image (a licence, for one).
    const quint64 dataLength = quint64(out.pos());
    const QByteArray xml = resourcePlist(partitions, reader->otherResources());
    if (auto r = writeAll(out, xml); !r)
        return r;
    if (auto r = writeAll(out, encodeKoly(dataLength, writer.dataCrc(), dataLength, quint64(xml.size()),
                                          masterChecksumOf(partitions), reader->sectorCount()));
        !r)
        return r;
    return image.commit();
}

Result<Done> addResources(const QString &image, const QList<UdifResource> &resources)
{
    auto reader = UdifReader::open(image);
    if (!reader)
        return reader.error();
    // Supplying a type replaces every existing resource of that type, not only matching IDs; block
    // tables are refused.
    QSet<QString> replaced;
    for (const UdifResource &r : resources) {
        if (r.type == QLatin1String("blkx") || r.type == QLatin1String("plst"))
            return Error{QStringLiteral("the block tables of an image cannot be replaced")};
        replaced.insert(r.type);
    }
    QList<UdifResource> other;
    for (const UdifResource &r : reader->otherResources()) {
        if (!replaced.contains(r.type))
            other.append(r);
    }
    other += resources;

    // The data fork (and anything else before the resource list) is copied to a new file that
    // replaces the image once complete.
    QFile source(image);
    if (!source.open(QIODevice::ReadOnly))
        return Error{image + QStringLiteral(": ") + source.errorString()};
    source.seek(source.size() - kolySize);
    QByteArray koly = source.read(kolySize);
    if (koly.size() != kolySize || !source.seek(0))
        return Error{image + QStringLiteral(": ") + source.errorString()};
    struct stat existing
    {
    };
    if (::fstat(source.handle(), &existing) != 0)
        return Error{image + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
    ImageOutput output(image);
    // The copy keeps the existing image's permission bits instead of the umask default.
    if (auto r = output.open(existing.st_mode & 07777); !r)
        return r;
    QFile &file = output.file();
    // Uses the partitions as the reader reports them, so their existing tables are reused byte for
    // byte.
    const QByteArray xml = resourcePlist(reader->partitions(), other);
    // Copies up to the later of the old XML offset and the data fork end, in pieces of at most 4
    // MiB; everything from there on, the old XML and trailer, is dropped.
    const quint64 xmlOffset = std::max(reader->xmlOffset(), reader->dataForkLength());
    for (quint64 left = xmlOffset; left > 0;) {
        const QByteArray piece = source.read(qint64(std::min<quint64>(left, 4u << 20)));
        if (piece.isEmpty())
            return Error{image + QStringLiteral(": ") + source.errorString()};
        if (auto r = writeAll(file, piece); !r)
            return r;
        left -= quint64(piece.size());
    }
    // Only the XML position, its length and the old resource-fork fields change; checksums and the
    // UUID are kept from the original trailer.
    put64(koly, 216, xmlOffset);
    put64(koly, 224, quint64(xml.size()));
    put64(koly, 40, 0); // any classic resource fork is superseded by the list
    put64(koly, 48, 0);
    if (auto r = writeAll(file, xml); !r)
        return r;
    if (auto r = writeAll(file, koly); !r)
        return r;
    return output.commit();
}

} // namespace tw::diskimage
