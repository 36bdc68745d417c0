/*
 * Creates and applies binary patches between two files. createBinaryDiff maps both files and
 * suffix-sorts the old one with divsufsort, using 32- or 64-bit indexes depending on its size.
 * diffWith then walks the new file finding approximate matches, writing control triples, byte
 * differences and literal extra bytes to three temporary files, which are appended after a 32-byte
 * header. applyBinaryDiff checks that header and opens one reader per block at its offset. It then
 * replays each triple: add difference bytes to old bytes, copy extra bytes, then move the old
 * position by the seek.
 */
#include "BinaryDiff.h"

#include <QString>
#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <divsufsort.h>
#include <divsufsort64.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw::delta {

namespace {

using Offset = std::int64_t;

// These magic bytes mark a patch whose blocks are stored plain; this is the only form diffWith
// writes.
constexpr char rawMagic[] = "BSDIFN40";
// These magic bytes mark a patch whose three blocks are each a separate bzip2 stream; such patches
// are only read.
constexpr char bzip2Magic[] = "BSDIFF40";
// The header holds the magic, the control-block length, the diff-block length and the new-file
// size, with each number as an 8-byte offset.
constexpr std::size_t headerSize = 32;

QString fileError(const QString &what, const QByteArray &path)
{
    // It reads errno, so it must run right after the failing call, before anything else can change
    // errno.
    return QStringLiteral("%1 %2: %3")
        .arg(what, QString::fromUtf8(path), QString::fromLocal8Bit(std::strerror(errno)));
}

// The encoding is sign-magnitude, least significant byte first, with the sign in the top bit of
// the last byte: -1 becomes 01 00 00 00 00 00 00 80.
void encodeOffset(Offset value, unsigned char *out)
{
    std::uint64_t magnitude =
        value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(magnitude & 0xff);
        magnitude >>= 8;
    }
    if (value < 0)
        out[7] |= 0x80;
}

// Far beyond any file (an exbibyte): sizes and positions a patch states are refused past it, so
// that adding two of them can never overflow.
constexpr Offset maxPatchPosition = Offset(1) << 60;

Offset decodeOffset(const unsigned char *in)
{
    // Masking off the sign bit limits the magnitude to 63 bits, so the loop cannot overflow before
    // the sign is applied.
    Offset value = in[7] & 0x7f;
    for (int i = 6; i >= 0; --i)
        value = value * 256 + in[i];
    return (in[7] & 0x80) ? -value : value;
}

// A whole file mapped read-only; empty files map to nothing.
class MappedFile
{
public:
    Status open(const QByteArray &path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Error{fileError(QStringLiteral("Cannot open"), path)};
        struct stat info = {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return Error{fileError(QStringLiteral("Cannot read"), path)};
        }
        m_size = info.st_size;
        // Only non-empty files are mapped, since mmap rejects a zero length; an empty file leaves
        // m_data null with size 0. The mapping stays valid after the descriptor is closed.
        if (m_size > 0) {
            void *mapped = ::mmap(nullptr, static_cast<std::size_t>(m_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED) {
                ::close(fd);
                return Error{fileError(QStringLiteral("Cannot map"), path)};
            }
            m_data = static_cast<const unsigned char *>(mapped);
        }
        ::close(fd);
        return Done{};
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<unsigned char *>(m_data), static_cast<std::size_t>(m_size));
    }
    const unsigned char *data() const { return m_data; }
    Offset size() const { return m_size; }

    MappedFile() = default;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

private:
    const unsigned char *m_data = nullptr;
    Offset m_size = 0;
};

struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

Offset matchLength(const unsigned char *a, Offset aLength, const unsigned char *b, Offset bLength)
{
    const Offset limit = std::min(aLength, bLength);
    Offset i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The longest prefix of target found in old, by binary search over old's sorted suffixes.
template <typename Index>
Offset longestMatch(const std::vector<Index> &suffixes, const unsigned char *old, Offset oldSize,
                    const unsigned char *target, Offset targetSize, Offset *position)
{
    if (oldSize == 0) {
        *position = 0;
        return 0;
    }
    // The search narrows [low, high] to two adjacent suffixes that bracket target in sorted order.
    // It then measures the real match length of both and keeps the longer, with ties going to
    // high.
    Offset low = 0;
    Offset high = oldSize - 1;
    while (high - low >= 2) {
        const Offset middle = low + (high - low) / 2;
        const Offset start = suffixes[static_cast<std::size_t>(middle)];
        // Only as many bytes as both sides have are compared, so a suffix that is a prefix of
        // target compares equal and moves high down.
        const auto compareLength = static_cast<std::size_t>(std::min(oldSize - start, targetSize));
        if (std::memcmp(old + start, target, compareLength) < 0)
            low = middle;
        else
            high = middle;
    }
    const Offset lowStart = suffixes[static_cast<std::size_t>(low)];
    const Offset highStart = suffixes[static_cast<std::size_t>(high)];
    const Offset lowLength = matchLength(old + lowStart, oldSize - lowStart, target, targetSize);
    const Offset highLength = matchLength(old + highStart, oldSize - highStart, target, targetSize);
    if (lowLength > highLength) {
        *position = lowStart;
        return lowLength;
    }
    *position = highStart;
    return highLength;
}

// Collects one patch block in an anonymous temporary file and counts its bytes, so that the header
// can state every length before any block is appended.
class BlockFile
{
public:
    bool open() { return (m_file = FilePointer(std::tmpfile())) != nullptr; }
    bool put(const unsigned char *data, std::size_t length)
    {
        m_length += static_cast<Offset>(length);
        return length == 0 || std::fwrite(data, length, 1, m_file.get()) == 1;
    }
    Offset length() const { return m_length; }
    bool appendTo(std::FILE *out)
    {
        // The file is rewound because it was only written so far. Copying ends at the first short
        // read, which is success unless ferror reports a failure.
        std::rewind(m_file.get());
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), m_file.get());
            if (got > 0 && std::fwrite(buffer.data(), got, 1, out) != 1)
                return false;
            if (got < buffer.size())
                return std::ferror(m_file.get()) == 0;
        }
    }

private:
    FilePointer m_file;
    Offset m_length = 0;
};

template <typename Index>
Status diffWith(const std::vector<Index> &suffixes, const MappedFile &oldFile, const MappedFile &newFile,
                std::FILE *patch, const QByteArray &patchPath)
{
    const unsigned char *old = oldFile.data();
    const unsigned char *fresh = newFile.data();
    const Offset oldSize = oldFile.size();
    const Offset newSize = newFile.size();
    BlockFile control;
    BlockFile diff;
    BlockFile extra;
    if (!control.open() || !diff.open() || !extra.open())
        return Error{QStringLiteral("Cannot create temporary files for the binary diff.")};
    bool written = true;
    // A scratch buffer lets the differences be written in 64 KiB steps rather than byte by byte.
    std::vector<unsigned char> differences(1 << 16);
    // scan, length and position describe the current match in the new and old files. lastScan and
    // lastPosition mark where the previous match's region starts, and lastOffset is the
    // old-minus-new shift that match used.
    Offset scan = 0;
    Offset length = 0;
    Offset position = 0;
    Offset lastScan = 0;
    Offset lastPosition = 0;
    Offset lastOffset = 0;
    while (scan < newSize) {
        // Find the next match that beats extending the previous one by more than 8 bytes.
        Offset oldScore = 0;
        scan += length;
        Offset scoredUpTo = scan;
        for (; scan < newSize; ++scan) {
            length = longestMatch(suffixes, old, oldSize, fresh + scan, newSize - scan, &position);
            // oldScore counts the bytes in [scan, scan + length) that already agree under the
            // previous shift; scoredUpTo keeps bytes from being counted twice as the match grows.
            for (; scoredUpTo < scan + length; ++scoredUpTo) {
                if (scoredUpTo + lastOffset < oldSize && old[scoredUpTo + lastOffset] == fresh[scoredUpTo])
                    ++oldScore;
            }
            // The search stops when the match is non-empty and exactly the old alignment, or when
            // it beats that alignment by more than 8 bytes.
            if ((length == oldScore && length != 0) || length > oldScore + 8)
                break;
            if (scan + lastOffset < oldSize && old[scan + lastOffset] == fresh[scan])
                --oldScore;
        }
        // A match that only repeats the old alignment is not a new one, so the outer loop skips
        // past it without emitting a triple.
        if (length == oldScore && scan != newSize)
            continue;

        // Extend the previous match forwards and this one backwards while more than half matches.
        Offset forward = 0;
        {
            Offset score = 0;
            Offset best = 0;
            // The forward extension keeps the length i that maximizes 2 * matches - i, which is
            // the prefix where matching bytes most exceed half.
            for (Offset i = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
                if (old[lastPosition + i] == fresh[lastScan + i])
                    ++score;
                ++i;
                if (score * 2 - i > best * 2 - forward) {
                    best = score;
                    forward = i;
                }
            }
        }
        Offset backward = 0;
        if (scan < newSize) {
            Offset score = 0;
            Offset best = 0;
            // The backward extension mirrors this, limited by the previous region's start in the
            // new file and by the start of the old file.
            for (Offset i = 1; scan >= lastScan + i && position >= i; ++i) {
                if (old[position - i] == fresh[scan - i])
                    ++score;
                if (score * 2 - i > best * 2 - backward) {
                    best = score;
                    backward = i;
                }
            }
        }
        if (lastScan + forward > scan - backward) {
            // The extensions overlap: split where the forward one stops paying off.
            const Offset overlap = (lastScan + forward) - (scan - backward);
            Offset score = 0;
            Offset best = 0;
            Offset split = 0;
            // score rises where the forward alignment fits overlap byte i and falls where the
            // backward one does; the split goes where the forward side leads most.
            for (Offset i = 0; i < overlap; ++i) {
                if (fresh[lastScan + forward - overlap + i] == old[lastPosition + forward - overlap + i])
                    ++score;
                if (fresh[scan - backward + i] == old[position - backward + i])
                    --score;
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            // After this, both regions meet at scan - backward + split, because lastScan + forward
            // - overlap equals scan - backward.
            forward += split - overlap;
            backward -= split;
        }

        for (Offset done = 0; done < forward && written;) {
            const Offset step = std::min<Offset>(forward - done, Offset(differences.size()));
            for (Offset i = 0; i < step; ++i)
                differences[static_cast<std::size_t>(i)] =
                    static_cast<unsigned char>(fresh[lastScan + done + i] - old[lastPosition + done + i]);
            written = diff.put(differences.data(), static_cast<std::size_t>(step));
            done += step;
        }
        // The new bytes between the two regions, covered by neither match, go to the extra block
        // verbatim.
        const Offset extraLength = (scan - backward) - (lastScan + forward);
        written = written && extra.put(fresh + lastScan + forward, static_cast<std::size_t>(extraLength));
        unsigned char triple[24];
        encodeOffset(forward, triple);
        encodeOffset(extraLength, triple + 8);
        // The seek is how far the old position must move from the end of the forward region to the
        // start of the backward one; it may be negative.
        encodeOffset((position - backward) - (lastPosition + forward), triple + 16);
        written = written && control.put(triple, sizeof triple);
        if (!written)
            return Error{QStringLiteral("Cannot write the binary diff's temporary files.")};

        // The next round's previous match starts where this round's backward extension began.
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }

    unsigned char header[headerSize];
    std::memcpy(header, rawMagic, 8);
    encodeOffset(control.length(), header + 8);
    encodeOffset(diff.length(), header + 16);
    // The lengths come from the finished temporary files, so the header can only be written after
    // the loop.
    encodeOffset(newSize, header + 24);
    if (std::fwrite(header, headerSize, 1, patch) != 1 || !control.appendTo(patch) || !diff.appendTo(patch) ||
        !extra.appendTo(patch))
        return Error{fileError(QStringLiteral("Cannot write"), patchPath)};
    return Done{};
}

// Reads one of the patch's blocks, plain or bzip2-compressed.
class BlockReader
{
public:
    BlockReader(const QByteArray &path, Offset offset, bool bzip2) : m_bzip2(bzip2)
    {
        m_file = FilePointer(std::fopen(path.constData(), "rb"));
        // On failure m_file is reset, so isOpen reports false instead of the constructor
        // signalling an error.
        if (!m_file || std::fseek(m_file.get(), offset, SEEK_SET) != 0) {
            m_file.reset();
            return;
        }
        if (m_bzip2) {
            int error = BZ_OK;
            m_bz = BZ2_bzReadOpen(&error, m_file.get(), 0, 0, nullptr, 0);
        }
    }
    ~BlockReader()
    {
        if (m_bz) {
            int error = BZ_OK;
            BZ2_bzReadClose(&error, m_bz);
        }
    }
    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;
    // With bzip2, the decompressor must have opened as well as the file.
    bool isOpen() const { return m_file && (!m_bzip2 || m_bz); }
    bool read(unsigned char *data, std::size_t length)
    {
        if (length == 0)
            return true;
        if (!m_bzip2)
            return std::fread(data, length, 1, m_file.get()) == 1;
        while (length > 0) {
            int error = BZ_OK;
            // BZ2_bzRead takes an int length, so large reads go in pieces of at most 1 GiB.
            const int step = static_cast<int>(std::min<std::size_t>(length, 1U << 30));
            const int got = BZ2_bzRead(&error, m_bz, data, step);
            // Getting 0 bytes before the request is filled means the stream ended early, and that
            // counts as failure.
            if ((error != BZ_OK && error != BZ_STREAM_END) || got <= 0)
                return false;
            data += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    FilePointer m_file;
    BZFILE *m_bz = nullptr;
    bool m_bzip2;
};

} // namespace

Status createBinaryDiff(const QByteArray &oldPath, const QByteArray &newPath, const QByteArray &patchPath)
{
    MappedFile oldFile;
    MappedFile newFile;
    if (Status opened = oldFile.open(oldPath); !opened)
        return opened;
    if (Status opened = newFile.open(newPath); !opened)
        return opened;
    FilePointer patch(std::fopen(patchPath.constData(), "wb"));
    if (!patch)
        return Error{fileError(QStringLiteral("Cannot create"), patchPath)};
    Status result = Done{};
    const Offset oldSize = oldFile.size();
    // Below 2^31 - 1 bytes the 32-bit suffix type is used, which needs half the memory of 64-bit
    // indexes.
    if (oldSize < (Offset(1) << 31) - 1) {
        std::vector<saidx_t> suffixes(static_cast<std::size_t>(oldSize));
        // Sorting is skipped for an empty old file; longestMatch then reports no match at position
        // 0.
        if (oldSize > 0 && divsufsort(oldFile.data(), suffixes.data(), static_cast<saidx_t>(oldSize)) != 0)
            return Error{QStringLiteral("Suffix sorting %1 failed.").arg(QString::fromUtf8(oldPath))};
        result = diffWith(suffixes, oldFile, newFile, patch.get(), patchPath);
    } else {
        std::vector<saidx64_t> suffixes(static_cast<std::size_t>(oldSize));
        if (divsufsort64(oldFile.data(), suffixes.data(), oldSize) != 0)
            return Error{QStringLiteral("Suffix sorting %1 failed.").arg(QString::fromUtf8(oldPath))};
        result = diffWith(suffixes, oldFile, newFile, patch.get(), patchPath);
    }
    if (!result)
        return result;
    // The file is closed explicitly so that a failure to flush buffered data is reported; release
    // keeps the deleter from closing it a second time.
    if (std::fclose(patch.release()) != 0)
        return Error{fileError(QStringLiteral("Cannot write"), patchPath)};
    return Done{};
}

Status applyBinaryDiff(const QByteArray &oldPath, const QByteArray &patchPath, const QByteArray &newPath)
{
    const QString corrupt =
        QStringLiteral("The binary diff for %1 is damaged.").arg(QString::fromUtf8(newPath));
    unsigned char header[headerSize];
    Offset patchSize = 0;
    {
        FilePointer patch(std::fopen(patchPath.constData(), "rb"));
        if (!patch)
            return Error{fileError(QStringLiteral("Cannot open"), patchPath)};
        // A file shorter than the header is treated as damaged rather than as an I/O error.
        if (std::fread(header, headerSize, 1, patch.get()) != 1)
            return Error{corrupt};
        std::fseek(patch.get(), 0, SEEK_END);
        // The total patch length is used only to bound the block lengths stated in the header.
        patchSize = std::ftell(patch.get());
    }
    bool bzip2 = false;
    if (std::memcmp(header, bzip2Magic, 8) == 0)
        bzip2 = true;
    else if (std::memcmp(header, rawMagic, 8) != 0)
        return Error{corrupt};
    const Offset controlLength = decodeOffset(header + 8);
    const Offset diffLength = decodeOffset(header + 16);
    const Offset newSize = decodeOffset(header + 24);
    // Subtraction is used instead of addition so the checks cannot overflow. The control and diff
    // blocks must fit after the header, and the extra block takes whatever remains.
    if (controlLength < 0 || diffLength < 0 || newSize < 0 || newSize > maxPatchPosition ||
        controlLength > patchSize - Offset(headerSize) ||
        diffLength > patchSize - Offset(headerSize) - controlLength)
        return Error{corrupt};

    MappedFile oldFile;
    if (Status opened = oldFile.open(oldPath); !opened)
        return opened;
    // Three readers open the same file, each positioned at its own block; with bzip2, each block
    // is decompressed as its own stream.
    BlockReader control(patchPath, headerSize, bzip2);
    BlockReader diff(patchPath, Offset(headerSize) + controlLength, bzip2);
    BlockReader extra(patchPath, Offset(headerSize) + controlLength + diffLength, bzip2);
    if (!control.isOpen() || !diff.isOpen() || !extra.isOpen())
        return Error{corrupt};
    FilePointer out(std::fopen(newPath.constData(), "wb"));
    if (!out)
        return Error{fileError(QStringLiteral("Cannot create"), newPath)};

    const unsigned char *old = oldFile.data();
    const Offset oldSize = oldFile.size();
    std::vector<unsigned char> buffer(1 << 16);
    Offset oldPosition = 0;
    Offset newPosition = 0;
    while (newPosition < newSize) {
        unsigned char triple[24];
        if (!control.read(triple, sizeof triple))
            return Error{corrupt};
        const Offset add = decodeOffset(triple);
        const Offset copy = decodeOffset(triple + 8);
        const Offset seek = decodeOffset(triple + 16);
        // add and copy may not run past the stated size. With newSize 100 and newPosition 90, add
        // 6 with copy 4 passes, but copy 5 fails.
        if (add < 0 || copy < 0 || add > newSize - newPosition || copy > newSize - newPosition - add ||
            seek < -maxPatchPosition || seek > maxPatchPosition)
            return Error{corrupt};
        for (Offset done = 0; done < add;) {
            const auto step = static_cast<std::size_t>(std::min<Offset>(add - done, Offset(buffer.size())));
            if (!diff.read(buffer.data(), step))
                return Error{corrupt};
            for (std::size_t i = 0; i < step; ++i) {
                const Offset at = oldPosition + done + Offset(i);
                // Difference bytes whose old position falls outside the old file are written
                // unchanged, so a seek before its start or past its end never reads out of bounds.
                if (at >= 0 && at < oldSize)
                    buffer[i] = static_cast<unsigned char>(buffer[i] + old[at]);
            }
            if (std::fwrite(buffer.data(), step, 1, out.get()) != 1)
                return Error{fileError(QStringLiteral("Cannot write"), newPath)};
            done += Offset(step);
        }
        newPosition += add;
        oldPosition += add;
        for (Offset done = 0; done < copy;) {
            const auto step = static_cast<std::size_t>(std::min<Offset>(copy - done, Offset(buffer.size())));
            if (!extra.read(buffer.data(), step))
                return Error{corrupt};
            if (std::fwrite(buffer.data(), step, 1, out.get()) != 1)
                return Error{fileError(QStringLiteral("Cannot write"), newPath)};
            done += Offset(step);
        }
        newPosition += copy;
        // The seek is applied from the end of the add region, matching how diffWith computed it.
        oldPosition += seek;
        // Real patches stay inside the old file; a crafted one that wanders this far could make
        // the position arithmetic overflow.
        if (oldPosition < -maxPatchPosition || oldPosition > maxPatchPosition)
            return Error{corrupt};
    }
    // Closing explicitly lets a failed flush of the new file be reported as a write error.
    if (std::fclose(out.release()) != 0)
        return Error{fileError(QStringLiteral("Cannot write"), newPath)};
    return Done{};
}

} // namespace tw::delta
