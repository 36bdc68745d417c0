// The whole-archive check: every entry read through to its end, as an unpacker would.
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace tw {

using namespace zipformat;

namespace {

// Entries up to this size are inflated in one call (libdeflate is about twice as fast as zlib);
// larger ones go through zlib in pieces, so no entry is ever held whole.
constexpr qint64 WholeEntryLimit = 4 << 20;
constexpr qint64 PieceSize = 1 << 20;
constexpr int MaxCheckers = 8;

// Reads exactly `length` bytes at `offset`; false on a short read or an error.
bool readFully(int fd, qint64 offset, char *into, qint64 length)
{
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, size_t(length), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        offset += got;
        length -= got;
    }
    return true;
}

struct Descriptor
{
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A local record's 32-bit size: the central record's value, or the ZIP64 marker.
bool sameSize(quint32 local, qint64 central)
{
    return local == Max32 || qint64(local) == central;
}

class EntryChecker
{
public:
    EntryChecker(int fd, qint64 fileSize) : m_fd(fd), m_fileSize(fileSize) {}

    // True when the entry's data is sound.
    bool check(const ZipEntry &e)
    {
        char header[LocalHeaderSize];
        if (e.localHeaderOffset > m_fileSize - LocalHeaderSize ||
            !readFully(m_fd, e.localHeaderOffset, header, LocalHeaderSize) ||
            get32(header) != LocalHeaderSignature)
            return false;
        // Without a data descriptor (flag bit 3) the local record repeats the CRC and sizes;
        // unpackers read either record, so the two must agree.
        if ((get16(header + 6) & FlagDataDescriptor) == 0 &&
            (get32(header + 14) != e.crc || !sameSize(get32(header + 18), e.compressedSize) ||
             !sameSize(get32(header + 22), e.size)))
            return false;
        const qint64 dataOffset =
            e.localHeaderOffset + LocalHeaderSize + get16(header + 26) + get16(header + 28);
        if (e.compressedSize < 0 || dataOffset > m_fileSize || e.compressedSize > m_fileSize - dataOffset)
            return false;
        if (e.method == MethodStored)
            return e.compressedSize == e.size && storedCrc(dataOffset, e.size) == e.crc;
        if (e.size <= WholeEntryLimit && e.compressedSize <= WholeEntryLimit)
            return inflateWhole(e, dataOffset);
        return inflatePieces(e, dataOffset);
    }

private:
    std::optional<quint32> storedCrc(qint64 offset, qint64 size)
    {
        quint32 crc = 0;
        m_in.resize(qsizetype(std::min(size, PieceSize)));
        for (qint64 done = 0; done < size;) {
            const qint64 piece = std::min(size - done, PieceSize);
            if (!readFully(m_fd, offset + done, m_in.data(), piece))
                return std::nullopt;
            crc = libdeflate_crc32(crc, m_in.constData(), size_t(piece));
            done += piece;
        }
        return crc;
    }

    bool inflateWhole(const ZipEntry &e, qint64 offset)
    {
        if (!m_inflater)
            m_inflater.reset(libdeflate_alloc_decompressor());
        m_in.resize(qsizetype(e.compressedSize));
        m_out.resize(qsizetype(e.size));
        if (!m_inflater || !readFully(m_fd, offset, m_in.data(), e.compressedSize))
            return false;
        size_t produced = 0;
        // The output buffer is exactly the declared size: data that inflates to more fails.
        return libdeflate_deflate_decompress(m_inflater.get(), m_in.constData(), size_t(m_in.size()),
                                             m_out.data(), size_t(m_out.size()),
                                             &produced) == LIBDEFLATE_SUCCESS &&
               qint64(produced) == e.size && libdeflate_crc32(0, m_out.constData(), produced) == e.crc;
    }

    bool inflatePieces(const ZipEntry &e, qint64 offset)
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return false;
        const std::unique_ptr<z_stream, int (*)(z_stream *)> cleanup(&stream, inflateEnd);
        m_in.resize(PieceSize);
        m_out.resize(PieceSize);
        qint64 read = 0;
        qint64 produced = 0;
        quint32 crc = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                const qint64 piece = std::min(e.compressedSize - read, PieceSize);
                if (piece == 0 || !readFully(m_fd, offset + read, m_in.data(), piece))
                    return false; // the data ends before the stream does
                read += piece;
                stream.next_in = reinterpret_cast<Bytef *>(m_in.data());
                stream.avail_in = uInt(piece);
            }
            stream.next_out = reinterpret_cast<Bytef *>(m_out.data());
            stream.avail_out = uInt(m_out.size());
            status = ::inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return false;
            const qint64 piece = m_out.size() - qint64(stream.avail_out);
            produced += piece;
            if (produced > e.size)
                return false; // more than it declares: stop before inflating the rest
            crc = libdeflate_crc32(crc, m_out.constData(), size_t(piece));
        }
        return produced == e.size && crc == e.crc;
    }

    int m_fd;
    qint64 m_fileSize;
    QByteArray m_in;
    QByteArray m_out;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> m_inflater{
        nullptr, libdeflate_free_decompressor};
};

} // namespace

std::optional<EntryFault> ZipReader::findDamagedEntry() const
{
    // What an unpacker would refuse without reading any data is found first, in archive order.
    std::vector<qsizetype> toRead;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const ZipEntry &e = m_entries.at(i);
        if (e.isFolder)
            continue;
        if (e.isEncrypted)
            return EntryFault{EntryFault::Kind::Encrypted, e.name, e.method};
        if (e.method != MethodStored && e.method != MethodDeflated)
            return EntryFault{EntryFault::Kind::UnsupportedMethod, e.name, e.method};
        toRead.push_back(i);
    }

    const Descriptor file{::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return EntryFault{EntryFault::Kind::Damaged, QString(), 0};

    // The largest entries first, so no checker is left with a big one at the end while the
    // others idle.
    std::stable_sort(toRead.begin(), toRead.end(), [this](qsizetype a, qsizetype b) {
        return m_entries.at(a).compressedSize > m_entries.at(b).compressedSize;
    });
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex faultLock;
    qsizetype firstFault = -1;
    const auto work = [&] {
        EntryChecker checker(fd, qint64(status.st_size));
        for (size_t at = next++; at < toRead.size() && !failed.load(); at = next++) {
            const qsizetype index = toRead[at];
            if (checker.check(m_entries.at(index)))
                continue;
            failed.store(true);
            const std::lock_guard<std::mutex> locked(faultLock);
            if (firstFault < 0 || index < firstFault)
                firstFault = index;
        }
    };
    const int checkers =
        int(std::min<size_t>(toRead.size(), size_t(std::clamp(QThread::idealThreadCount(), 1, MaxCheckers))));
    std::vector<std::thread> threads;
    for (int i = 1; i < checkers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (firstFault < 0)
        return std::nullopt;
    return EntryFault{EntryFault::Kind::Damaged, m_entries.at(firstFault).name,
                      m_entries.at(firstFault).method};
}

} // namespace tw
