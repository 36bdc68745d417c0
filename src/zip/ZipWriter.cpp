/*
 * Writes a ZIP archive from a list of source items, compressing file data on worker threads while
 * entries are written strictly in list order. writeFolder and writeFiles only build that list.
 * writeItems writes folders and links directly and cuts files into pieces that a PiecePipeline
 * compresses and hands back by sequence number. A one-piece file gets its method, CRC and sizes
 * before its header is written. A larger file's header goes first and is rewritten in place after
 * its last piece, which relies on the header keeping its length. The central directory and end
 * records follow the last entry, and then archive.commit() is called.
 */
#include "zip/ZipWriter.h"

#include "zip/ArchiveFile.h"
#include "zip/PieceCompressor.h"
#include "zip/SourceTree.h"
#include "zip/ZipFormat.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <libdeflate.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace tw {

using namespace zipformat;

namespace {

// How much of a large file is compressed on trial to decide between deflating and storing it.
constexpr qint64 SampleSize = 64 * 1024;
// Entries this large get ZIP64 sizes in their local header: deflate may grow incompressible
// data slightly, so the final size is not known to fit until it is written.
constexpr qint64 LocalZip64Threshold = 0xff000000ll;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads exactly `length` bytes at `offset`; a file that shrank while being archived is an error.
Status readExactly(int fd, const QByteArray &path, qint64 offset, char *into, qint64 length)
{
    // pread is retried after EINTR; any other error stops the read with the path and the system
    // message.
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, size_t(length), off_t(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error{QFile::decodeName(path) + QStringLiteral(": ") + systemError(errno)};
        }
        if (got == 0)
            return Error{QFile::decodeName(path) + QStringLiteral(": the file shrank while being archived")};
        into += got;
        offset += got;
        length -= got;
    }
    return Done{};
}

// Closes the descriptor when the scope ends; a negative value from a failed open is left alone.
struct FileCloser
{
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

Status readPart(const QByteArray &path, qint64 offset, QByteArray &into, qint64 length)
{
    // Each call opens its own descriptor, so none is shared between threads or kept open between
    // pieces. O_NOFOLLOW makes the open fail if the path's last component has turned into a link.
    FileCloser file{::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        return Error{QFile::decodeName(path) + QStringLiteral(": ") + systemError(errno)};
    into.resize(qsizetype(length));
    return readExactly(file.fd, path, offset, into.data(), length);
}

// One piece of one file, handed to a compressing thread.
struct Task
{
    // Position in the order results are taken back; one number per piece, counted over all files.
    qint64 sequence = 0;
    QByteArray path;
    qint64 offset = 0;
    qint64 length = 0;
    bool wholeFile = false; // the thread chooses the method from the data itself
    bool deflate = false;   // for pieces of a larger file: chosen once from its start
    bool lastPiece = true;
};

struct PieceResult
{
    // A non-empty error means the piece failed and data is not to be used.
    QByteArray data;
    uint32_t crc = 0;
    bool deflated = false;
    QString error;
};

PieceResult processTask(const Task &task, PieceCompressor &compressor)
{
    PieceResult result;
    QByteArray raw;
    if (Status read = readPart(task.path, task.offset, raw, task.length); !read) {
        result.error = read.errorDescription();
        return result;
    }
    // The CRC is always of the raw bytes, whatever is stored, because readers check it after
    // inflating.
    result.crc = uint32_t(libdeflate_crc32(0, raw.constData(), size_t(raw.size())));
    bool deflate = task.deflate;
    // A whole file is stored when it is empty or when it is longer than SampleSize and its first
    // SampleSize bytes look incompressible; otherwise it is deflated on trial.
    if (task.wholeFile)
        deflate = !raw.isEmpty() &&
                  !(raw.size() > SampleSize && compressor.looksIncompressible(raw.constData(), SampleSize));
    if (deflate) {
        QByteArray packed = compressor.compress(raw.constData(), raw.size());
        // Only whole files may fall back to storing: a piece of a larger file must use the method
        // already written in its header. A 1000-byte file that packs to 1003 bytes is stored as it
        // is.
        if (task.wholeFile && packed.size() >= raw.size()) {
            result.data = std::move(raw);
            return result;
        }
        // Pieces other than the last go through continuePiece; if that returns false, the result
        // is returned with its data empty.
        if (!task.lastPiece && !PieceCompressor::continuePiece(packed, &result.error))
            return result;
        result.data = std::move(packed);
        result.deflated = true;
        return result;
    }
    result.data = std::move(raw);
    return result;
}

// Compressing threads fed in archive order; results are taken back in the same order. The
// caller keeps the amount of work in flight bounded.
class PiecePipeline
{
public:
    // Each thread creates its own PieceCompressor in run, so no compressor is ever shared.
    PiecePipeline(int threads, int level)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, level] { run(level); });
    }
    ~PiecePipeline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_tasks.clear(); // after a failure nobody wants the rest
        }
        m_taskReady.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }
    void submit(Task task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_taskReady.notify_one();
    }
    PieceResult take(qint64 sequence)
    {
        std::unique_lock lock(m_mutex);
        // Results are keyed by sequence, so threads may finish in any order. Only a sequence
        // already submitted may be taken; any other would make this wait forever.
        m_resultReady.wait(lock, [&] { return m_results.count(sequence) != 0; });
        PieceResult result = std::move(m_results[sequence]);
        m_results.erase(sequence);
        return result;
    }

private:
    void run(int level)
    {
        PieceCompressor compressor(level);
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                // The loop exits only when the queue is empty. The destructor clears it, so on
                // stopping a thread finishes just the task it already holds.
                m_taskReady.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            PieceResult result = processTask(task, compressor);
            {
                std::lock_guard lock(m_mutex);
                m_results.emplace(task.sequence, std::move(result));
            }
            m_resultReady.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_taskReady;
    std::condition_variable m_resultReady;
    std::deque<Task> m_tasks;
    std::unordered_map<qint64, PieceResult> m_results;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Packs local time into the DOS format: seconds halved in bits 0-4, minute in 5-10, hour in 11-15,
// day in 16-20, month in 21-24 and years from bit 25. A time of 10:20:31 gives 15 | 20 << 5 | 10
// << 11 = 21135 in the low half.
uint32_t dosDateTime(qint64 seconds)
{
    const time_t t = time_t(seconds);
    struct tm local
    {
    };
    // tm_year counts from 1900 and the DOS year field counts from 80 in seven bits, so values
    // below 80 or above 207 cannot be encoded.
    if (!localtime_r(&t, &local) || local.tm_year < 80)
        return (1 << 16) | (1 << 21); // 1980-01-01, the earliest a DOS date can say
    if (local.tm_year > 207) {        // the last moment a DOS date can say, 2107-12-31 23:59:58
        local.tm_year = 207;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
    }
    return uint32_t(local.tm_sec / 2) | (uint32_t(local.tm_min) << 5) | (uint32_t(local.tm_hour) << 11) |
           (uint32_t(local.tm_mday) << 16) | (uint32_t(local.tm_mon + 1) << 21) |
           (uint32_t(local.tm_year - 80) << 25);
}

bool needsUtf8Flag(const QByteArray &name)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    return !ascii && QString::fromUtf8(name).toUtf8() == name; // flag only names that are UTF-8
}

// Everything needed to write an entry's local header and, after all the data, its central header;
// writeItems keeps one per item until the directory is written.
struct EntryRecord
{
    QByteArray name;
    uint16_t flags = 0;
    uint16_t method = MethodStored;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint32_t dosTime = 0;
    uint32_t mode = 0;
    uint32_t modified = 0;
    bool folder = false;
    bool localZip64 = false;
    bool timestamp = true; // carries the extended-timestamp extra field
};

// Version needed to extract: 45 when ZIP64 fields are present, 20 for deflate or folders, 10
// otherwise.
uint16_t versionNeeded(const EntryRecord &e, bool zip64)
{
    if (zip64)
        return 45;
    return (e.method == MethodDeflated || e.folder) ? 20 : 10;
}

// 4 bytes of tag and length plus 5 of data: a flags byte and a 32-bit time.
constexpr int TimestampExtraSize = 9;

int timestampExtraSize(const EntryRecord &e)
{
    return e.timestamp ? TimestampExtraSize : 0;
}

void putTimestampExtra(QByteArray &out, const EntryRecord &e)
{
    if (!e.timestamp)
        return;
    const uint32_t modified = e.modified;
    put16(out, TimestampExtraTag);
    put16(out, 5);
    out.append('\x01'); // modification time present
    put32(out, modified);
}

QByteArray localHeader(const EntryRecord &e)
{
    QByteArray out;
    put32(out, LocalHeaderSignature);
    put16(out, versionNeeded(e, e.localZip64));
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, e.dosTime);
    put32(out, e.crc);
    put32(out, e.localZip64 ? Max32 : uint32_t(e.compressedSize));
    put32(out, e.localZip64 ? Max32 : uint32_t(e.size));
    put16(out, uint16_t(e.name.size()));
    put16(out, uint16_t((e.localZip64 ? 20 : 0) + timestampExtraSize(e)));
    out.append(e.name);
    if (e.localZip64) {
        // The size and then the compressed size, the order in which ZIP64 extras replace the
        // 32-bit fields.
        put16(out, Zip64ExtraTag);
        put16(out, 16);
        put64(out, e.size);
        put64(out, e.compressedSize);
    }
    putTimestampExtra(out, e);
    return out;
}

QByteArray centralHeader(const EntryRecord &e, bool alwaysZip64)
{
    // Only overflowing fields go into the ZIP64 extra, in the order size, compressed size, offset,
    // which is the order ZipReader fills them in; alwaysZip64 puts all three there.
    const bool bigSize = alwaysZip64 || e.size >= Max32;
    const bool bigCompressed = alwaysZip64 || e.compressedSize >= Max32;
    const bool bigOffset = alwaysZip64 || e.offset >= Max32;
    QByteArray zip64;
    if (bigSize)
        put64(zip64, e.size);
    if (bigCompressed)
        put64(zip64, e.compressedSize);
    if (bigOffset)
        put64(zip64, e.offset);

    QByteArray out;
    put32(out, CentralHeaderSignature);
    // Made on a Unix host, so readers take the upper 16 bits of the external attributes as
    // st_mode.
    put16(out, uint16_t(HostUnix << 8 | 30));
    put16(out, versionNeeded(e, !zip64.isEmpty()));
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, e.dosTime);
    put32(out, e.crc);
    put32(out, bigCompressed ? Max32 : uint32_t(e.compressedSize));
    put32(out, bigSize ? Max32 : uint32_t(e.size));
    put16(out, uint16_t(e.name.size()));
    put16(out, uint16_t((zip64.isEmpty() ? 0 : 4 + zip64.size()) + timestampExtraSize(e)));
    put16(out, 0);                                      // comment
    put16(out, 0);                                      // disk
    put16(out, 0);                                      // internal attributes
    put32(out, (e.mode << 16) | (e.folder ? 0x10 : 0)); // Unix mode, and the MS-DOS folder bit
    put32(out, bigOffset ? Max32 : uint32_t(e.offset));
    out.append(e.name);
    if (!zip64.isEmpty()) {
        put16(out, Zip64ExtraTag);
        put16(out, uint16_t(zip64.size()));
        out.append(zip64);
    }
    putTimestampExtra(out, e);
    return out;
}

QByteArray endRecords(uint64_t entries, uint64_t directoryOffset, uint64_t directorySize, bool alwaysZip64)
{
    // A ZIP64 end record and locator come before the classic record when forced or when any value
    // reaches its classic field's marker; the classic fields then hold those markers.
    const bool zip64 = alwaysZip64 || entries >= Max16 || directoryOffset >= Max32 || directorySize >= Max32;
    QByteArray out;
    if (zip64) {
        // The ZIP64 record is written right after the directory, so its offset is the directory
        // offset plus its size; this holds because writeItems writes these records directly after
        // the last central header.
        const uint64_t recordOffset = directoryOffset + directorySize;
        put32(out, Zip64EndSignature);
        // The size field leaves out the signature and the field itself, 12 bytes.
        put64(out, Zip64EndSize - 12);
        put16(out, uint16_t(HostUnix << 8 | 45));
        put16(out, 45);
        put32(out, 0); // this disk
        put32(out, 0); // disk with the directory
        put64(out, entries);
        put64(out, entries);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, Zip64LocatorSignature);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1); // disks
    }
    put32(out, EndOfCentralSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? Max16 : uint16_t(entries));
    put16(out, zip64 ? Max16 : uint16_t(entries));
    put32(out, zip64 ? Max32 : uint32_t(directorySize));
    put32(out, zip64 ? Max32 : uint32_t(directoryOffset));
    put16(out, 0); // comment
    return out;
}

qint64 pieceCount(const SourceItem &item, qint64 pieceSize)
{
    // Rounds up: a file of 10 MiB with 4 MiB pieces gives 3, and any size up to pieceSize,
    // including 0, gives 1.
    return item.size <= pieceSize ? 1 : (item.size + pieceSize - 1) / pieceSize;
}

} // namespace

Status ZipWriter::writeFolder(const QString &folder, const QString &archivePath,
                              const ZipWriterOptions &options)
{
    // The listing is done in full before anything is created, so a listing error leaves no archive
    // started.
    const auto listed = listSourceTree(QFile::encodeName(folder));
    if (!listed)
        return listed.error();
    return writeItems(listed.value(), archivePath, options);
}

Status ZipWriter::writeFiles(const QList<FlatEntry> &files, const QString &archivePath,
                             const ZipWriterOptions &options)
{
    QList<SourceItem> items;
    // Each file is checked with stat before anything is written, so a missing or non-regular file
    // fails the whole call early.
    for (const FlatEntry &file : files) {
        SourceItem item;
        item.path = QFile::encodeName(file.path);
        item.name = file.name.toUtf8();
        struct stat info
        {
        };
        if (::stat(item.path.constData(), &info) != 0)
            return Error{QStringLiteral("Cannot read ") + file.path + QStringLiteral(": ") +
                         systemError(errno)};
        if (!S_ISREG(info.st_mode))
            return Error{QStringLiteral("Cannot archive ") + file.path +
                         QStringLiteral(": it is not a regular file.")};
        item.mode = info.st_mode;
        item.size = info.st_size;
        // Only whole seconds of the modification time are kept.
        item.modified = info.st_mtim.tv_sec;
        items << item;
    }
    return writeItems(items, archivePath, options);
}

Status ZipWriter::writeItems(const QList<SourceItem> &items, const QString &archivePath,
                             const ZipWriterOptions &options)
{

    ArchiveFile archive;
    if (Status created = archive.create(archivePath); !created)
        return created;

    // options.threads of 0 or less means Qt's ideal thread count, with a minimum of one.
    const int threads = options.threads > 0 ? options.threads : std::max(1, QThread::idealThreadCount());
    // At least SampleSize, so a file split into pieces is always longer than the sample read from
    // its start.
    const qint64 pieceSize = std::max<qint64>(options.pieceSize, SampleSize);
    PiecePipeline pipeline(threads, options.level);
    PieceCompressor sampler(options.level);

    // Work in flight: enough to keep every thread busy while the archive is written in order,
    // bounded in pieces and in bytes so memory does not grow with the files.
    const int maxTasks = 64;
    // With 4 threads and 1 MiB pieces, up to 9 MiB of source data may be queued or compressing at
    // once.
    const qint64 maxBytes = qint64(threads) * 2 * pieceSize + pieceSize;
    std::deque<qint64> inFlightLengths;
    qint64 inFlightBytes = 0;
    qint64 nextSequence = 0;
    qsizetype dispatchItem = 0;
    qint64 dispatchPiece = 0;
    // Set when a split file's first piece is dispatched, and read by the main loop when it writes
    // that file's header.
    std::vector<char> deflateLargeFile(size_t(items.size()), 0);
    QString dispatchError;

    auto dispatch = [&]() {
        // Walks the items with its own cursor ahead of the main loop, in the same order and
        // skipping the same non-file items, so sequence numbers match the order in which the main
        // loop takes pieces.
        while (dispatchError.isEmpty() && dispatchItem < items.size()) {
            const SourceItem &item = items.at(dispatchItem);
            if (item.kind != SourceItem::Kind::File) {
                ++dispatchItem;
                continue;
            }
            const qint64 pieces = pieceCount(item, pieceSize);
            const qint64 length =
                pieces == 1 ? item.size : std::min(pieceSize, item.size - dispatchPiece * pieceSize);
            // An empty pipeline always accepts the next piece, so dispatching never stalls; no
            // piece is longer than pieceSize, so the byte limit can always be met once pieces are
            // taken.
            if (!inFlightLengths.empty() &&
                (inFlightLengths.size() >= size_t(maxTasks) || inFlightBytes + length > maxBytes))
                return;
            Task task;
            task.sequence = nextSequence++;
            task.path = item.path;
            task.offset = dispatchPiece * pieceSize;
            task.length = length;
            task.wholeFile = pieces == 1;
            task.lastPiece = dispatchPiece == pieces - 1;
            // A split file's method is chosen once, on this thread, from the first SampleSize
            // bytes, because its header is written before its pieces and names a single method.
            if (pieces > 1 && dispatchPiece == 0) {
                QByteArray sample;
                if (Status read = readPart(item.path, 0, sample, SampleSize); !read) {
                    dispatchError = read.errorDescription();
                    return;
                }
                deflateLargeFile[size_t(dispatchItem)] =
                    !sampler.looksIncompressible(sample.constData(), sample.size());
            }
            task.deflate = deflateLargeFile[size_t(dispatchItem)] != 0;
            pipeline.submit(std::move(task));
            inFlightLengths.push_back(length);
            inFlightBytes += length;
            if (++dispatchPiece == pieces) {
                dispatchPiece = 0;
                ++dispatchItem;
            }
        }
    };

    qint64 takeSequence = 0;
    auto takePiece = [&]() -> PieceResult {
        // Dispatching first makes sure the piece numbered takeSequence has been submitted, so take
        // cannot wait forever; dispatching afterwards refills the slot just freed.
        dispatch();
        PieceResult result;
        if (!dispatchError.isEmpty()) {
            result.error = dispatchError;
            return result;
        }
        result = pipeline.take(takeSequence++);
        inFlightBytes -= inFlightLengths.front();
        inFlightLengths.pop_front();
        dispatch();
        return result;
    };

    QList<EntryRecord> records;
    records.reserve(items.size());
    for (qsizetype index = 0; index < items.size(); ++index) {
        const SourceItem &item = items.at(index);
        EntryRecord e;
        e.name = item.name;
        e.flags = needsUtf8Flag(item.name) ? FlagUtf8Names : 0;
        e.dosTime = dosDateTime(item.modified);
        // The extra field holds 32 bits, so earlier times become 0 and later ones the 32-bit
        // maximum.
        e.modified = uint32_t(std::clamp<qint64>(item.modified, 0, Max32));
        // Only the low 16 bits of st_mode fit in the upper half of the external attributes.
        e.mode = uint32_t(item.mode) & 0xffff;
        // Taken before the header is written: the central header points here, and a split file's
        // header is rewritten here.
        e.offset = uint64_t(archive.position());
        e.folder = item.kind == SourceItem::Kind::Folder;
        // Decided before the compressed size is known, because the header's length depends on it
        // and must not change between the first write and the rewrite.
        e.localZip64 = options.alwaysZip64 || item.size >= LocalZip64Threshold;
        e.timestamp = options.fileTimes;

        if (item.kind != SourceItem::Kind::File) {
            // A link stores its target as uncompressed data; a folder stores nothing, so its CRC
            // and sizes are those of empty data.
            const QByteArray &data = item.linkTarget; // empty for folders
            e.crc = uint32_t(libdeflate_crc32(0, data.constData(), size_t(data.size())));
            e.size = e.compressedSize = uint64_t(data.size());
            if (Status written = archive.write(localHeader(e)); !written)
                return written;
            if (Status written = archive.write(data); !written)
                return written;
            records.append(e);
            continue;
        }

        e.size = uint64_t(item.size);
        const qint64 pieces = pieceCount(item, pieceSize);
        if (pieces == 1) {
            PieceResult piece = takePiece();
            if (!piece.error.isEmpty())
                return Error{piece.error};
            e.method = piece.deflated ? MethodDeflated : MethodStored;
            e.crc = piece.crc;
            e.compressedSize = uint64_t(piece.data.size());
            if (Status written = archive.write(localHeader(e)); !written)
                return written;
            if (Status written = archive.write(piece.data); !written)
                return written;
            records.append(e);
            continue;
        }

        // A large file: the header goes first with the method already chosen; its checksum and
        // compressed size are filled in once every piece is written.
        dispatch();
        if (!dispatchError.isEmpty())
            return Error{dispatchError};
        e.method = deflateLargeFile[size_t(index)] ? MethodDeflated : MethodStored;
        if (Status written = archive.write(localHeader(e)); !written)
            return written;
        const qint64 dataStart = archive.position();
        uint32_t crc = 0;
        for (qint64 p = 0; p < pieces; ++p) {
            PieceResult piece = takePiece();
            if (!piece.error.isEmpty())
                return Error{piece.error};
            // crc32_combine needs the raw length of each piece, not its compressed size; a 10 MiB
            // file with 4 MiB pieces combines lengths of 4, 4 and 2 MiB.
            const qint64 length = std::min(pieceSize, item.size - p * pieceSize);
            crc = p == 0 ? piece.crc : uint32_t(crc32_combine(crc, piece.crc, z_off_t(length)));
            if (Status written = archive.write(piece.data); !written)
                return written;
        }
        e.crc = crc;
        e.compressedSize = uint64_t(archive.position() - dataStart);
        // Without ZIP64 sizes the header's 32-bit fields cannot hold this, and the header cannot
        // grow without moving the data already written.
        if (!e.localZip64 && e.compressedSize >= Max32)
            return Error{QFile::decodeName(item.path) + QStringLiteral(": grew past 4 GB when compressed")};
        // The rewritten header has the same length as the first, so it fits exactly over it.
        if (Status written = archive.writeAt(qint64(e.offset), localHeader(e)); !written)
            return written;
        records.append(e);
    }

    // The directory starts right after the last entry's data; endRecords depends on this offset
    // and on the directory being written contiguously.
    const uint64_t directoryOffset = uint64_t(archive.position());
    for (const EntryRecord &e : records) {
        if (Status written = archive.write(centralHeader(e, options.alwaysZip64)); !written)
            return written;
    }
    const uint64_t directorySize = uint64_t(archive.position()) - directoryOffset;
    if (Status written = archive.write(
            endRecords(uint64_t(records.size()), directoryOffset, directorySize, options.alwaysZip64));
        !written)
        return written;
    return archive.commit();
}

} // namespace tw
