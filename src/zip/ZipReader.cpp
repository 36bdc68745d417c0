/*
 * Opens a ZIP archive by reading only its end record and central directory, building a list of
 * entries, a name index and a set of folders. open finds the end record and switches to the ZIP64
 * records when the classic fields hold their overflow markers. It caps the directory size and then
 * walks each central header. Entry data is read later, one entry at a time, by reopening the file
 * at the stored offsets. read, resolve and the lookups work from that in-memory listing and never
 * change it.
 */
#include "zip/ZipReader.h"

#include "zip/ZipFormat.h"

#include <QFile>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace tw {

using namespace zipformat;

namespace {

// Longest link target followed, and how many links one name may pass through.
constexpr qint64 MaxLinkTarget = 4096;
// Counted across a whole resolve call, not per link, so long chains and loops both end here.
constexpr int MaxLinkHops = 32;
// The end record sits within the last 64 KiB (its comment is at most 65535 bytes).
constexpr qint64 MaxEndSearch = EndOfCentralSize + 65535;
// The listing of an app with a hundred thousand files takes about 10 MB; a larger one is an attack
// on our memory, not an update.
constexpr quint64 MaxDirectorySize = 256ull << 20;

QString archiveError(const QString &path, const QString &what)
{
    return path + QStringLiteral(": ") + what;
}

// Reads `length` bytes at `offset`, all of them or an error.
bool readAt(QFile &file, qint64 offset, qint64 length, QByteArray &into)
{
    // Checked against the current file size before seeking, so an offset or length taken from the
    // archive that points past the end fails here rather than giving a short read; the subtraction
    // form keeps offset + length from overflowing.
    if (offset < 0 || length < 0 || offset > file.size() || length > file.size() - offset)
        return false;
    if (!file.seek(offset))
        return false;
    into = file.read(length);
    return into.size() == length;
}

QString decodeName(const QByteArray &raw)
{
    // Names are UTF-8 whether or not the archiver set the flag (macOS's archivers do not always);
    // anything that does not decode is taken byte for byte.
    const QString utf8 = QString::fromUtf8(raw);
    // The round trip matches only when every byte decoded as valid UTF-8; invalid sequences become
    // replacement characters and change the bytes, so the name falls back to Latin-1, which maps
    // each byte to one character.
    if (utf8.toUtf8() == raw)
        return utf8;
    return QString::fromLatin1(raw);
}

} // namespace

Result<ZipReader> ZipReader::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{archiveError(path, file.errorString())};
    const qint64 fileSize = file.size();
    const QString damaged = QStringLiteral("not a ZIP archive, or a damaged one");

    // Find the end record, searching backwards over any archive comment.
    const qint64 tailLength = std::min(fileSize, MaxEndSearch);
    QByteArray tail;
    if (tailLength < EndOfCentralSize || !readAt(file, fileSize - tailLength, tailLength, tail))
        return Error{archiveError(path, damaged)};
    // Scanning backwards from the last possible start takes the record nearest the end. A
    // candidate counts only if its comment length (offset 20) fits in the bytes that follow it:
    // for a file ending in a record with a 10-byte comment, the match is at tail.size() - 32.
    qsizetype end = -1;
    for (qsizetype at = tail.size() - EndOfCentralSize; at >= 0; --at) {
        if (get32(tail.constData() + at) == EndOfCentralSignature &&
            at + EndOfCentralSize + get16(tail.constData() + at + 20) <= tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return Error{archiveError(path, damaged)};
    const char *eocd = tail.constData() + end;
    // The record's absolute position, needed to find the ZIP64 locator that sits directly before
    // it.
    const qint64 eocdOffset = fileSize - tailLength + end;
    // Entry count at offset 10, directory size at 12 and directory offset at 16 of the end record.
    quint64 count = get16(eocd + 10);
    quint64 directorySize = get32(eocd + 12);
    quint64 directoryOffset = get32(eocd + 16);

    // Any of them at its marker means the real values are in the ZIP64 end record. Its offset is
    // at byte 8 of the locator, and it holds count, size and offset at bytes 32, 40 and 48.
    if (count == Max16 || directorySize == Max32 || directoryOffset == Max32) {
        QByteArray locator;
        if (!readAt(file, eocdOffset - Zip64LocatorSize, Zip64LocatorSize, locator) ||
            get32(locator.constData()) != Zip64LocatorSignature)
            return Error{archiveError(path, damaged)};
        QByteArray record;
        if (!readAt(file, qint64(get64(locator.constData() + 8)), Zip64EndSize, record) ||
            get32(record.constData()) != Zip64EndSignature)
            return Error{archiveError(path, damaged)};
        count = get64(record.constData() + 32);
        directorySize = get64(record.constData() + 40);
        directoryOffset = get64(record.constData() + 48);
    }
    // Checked before reading, so a declared size can never make open allocate more than the cap.
    if (directorySize > MaxDirectorySize)
        return Error{archiveError(
            path, QStringLiteral("its listing of entries is larger than %1 MB").arg(MaxDirectorySize >> 20))};
    QByteArray directory;
    // Each central header takes at least 46 bytes, so the count cannot exceed size / 46 plus one:
    // a 460-byte directory allows at most 11 entries. This keeps the reserve below from trusting a
    // huge declared count.
    if (directorySize > quint64(fileSize) || count > directorySize / CentralHeaderSize + 1 ||
        !readAt(file, qint64(directoryOffset), qint64(directorySize), directory))
        return Error{archiveError(path, damaged)};

    ZipReader reader;
    reader.m_path = path;
    reader.m_entries.reserve(qsizetype(count));
    qsizetype at = 0;
    // Headers lie back to back; every length read from a header is checked against what is left of
    // the directory before those bytes are touched.
    for (quint64 i = 0; i < count; ++i) {
        if (at + CentralHeaderSize > directory.size() ||
            get32(directory.constData() + at) != CentralHeaderSignature)
            return Error{archiveError(path, damaged)};
        const char *h = directory.constData() + at;
        const int nameLength = get16(h + 28);
        const int extraLength = get16(h + 30);
        const int commentLength = get16(h + 32);
        if (at + CentralHeaderSize + nameLength + extraLength + commentLength > directory.size())
            return Error{archiveError(path, damaged)};
        const QByteArray rawName(h + CentralHeaderSize, nameLength);
        ZipEntry e;
        const quint16 flags = get16(h + 8);
        e.method = get16(h + 10);
        e.crc = get32(h + 16);
        quint64 compressed = get32(h + 20);
        quint64 size = get32(h + 24);
        // Offsets 20, 24 and 42 hold the compressed size, the size and the local header offset.
        quint64 offset = get32(h + 42);
        // ZIP64 values replace, in this order, the fields that hold 0xffffffff.
        const char *extra = h + CentralHeaderSize + nameLength;
        // Extra fields are tag/length pairs; a pair whose length runs past the extra area ends the
        // scan instead of failing the open.
        for (int x = 0; x + 4 <= extraLength;) {
            const int tag = get16(extra + x);
            const int length = get16(extra + x + 2);
            if (x + 4 + length > extraLength)
                break;
            if (tag == Zip64ExtraTag) {
                const char *v = extra + x + 4;
                int left = length;
                // Only fields that hold the 32-bit marker take a 64-bit value, in the order size,
                // compressed size, offset, and only while 8 bytes remain. An entry with only its
                // offset at the marker has an 8-byte ZIP64 field holding just the offset.
                for (quint64 *field : {&size, &compressed, &offset}) {
                    if (*field == Max32 && left >= 8) {
                        *field = get64(v);
                        v += 8;
                        left -= 8;
                    }
                }
            }
            x += 4 + length;
        }
        if (size > quint64(std::numeric_limits<qint64>::max()) || compressed > quint64(fileSize) ||
            offset > quint64(fileSize))
            return Error{archiveError(path, damaged)};
        e.size = qint64(size);
        e.compressedSize = qint64(compressed);
        e.localHeaderOffset = qint64(offset);
        e.isEncrypted = (flags & (FlagEncrypted | FlagStrongEncryption)) != 0;
        // The high byte of version-made-by names the host. Only for a Unix host do the upper 16
        // bits of the external attributes (offset 38) hold st_mode, so link and folder types are
        // taken from them only then.
        const bool unixHost = (get16(h + 4) >> 8) == HostUnix;
        e.unixMode = unixHost ? (get32(h + 38) >> 16) : 0;
        e.isLink = unixHost && (e.unixMode & S_IFMT) == S_IFLNK;
        QString name = decodeName(rawName);
        // A folder is recognised by a trailing '/' or by a Unix folder mode. Trailing slashes are
        // then stripped, so lookups use plain names.
        e.isFolder = name.endsWith(QLatin1Char('/')) || (unixHost && (e.unixMode & S_IFMT) == S_IFDIR);
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        e.name = name;
        // Later entries of the same name win, as they do when the archive is unpacked.
        reader.m_index.insert(name, reader.m_entries.size());
        // Every proper prefix that ends at a '/' is recorded as a folder, so 'a/b/c' adds 'a' and
        // 'a/b' even without folder entries. A slash at position 0 is skipped, so a leading '/'
        // adds no empty name.
        for (qsizetype slash = name.indexOf(QLatin1Char('/')); slash > 0;
             slash = name.indexOf(QLatin1Char('/'), slash + 1))
            reader.m_folders.insert(name.left(slash));
        if (e.isFolder)
            reader.m_folders.insert(name);
        reader.m_entries.append(e);
        at += CentralHeaderSize + nameLength + extraLength + commentLength;
    }
    return reader;
}

const ZipEntry *ZipReader::entry(const QString &name) const
{
    const auto found = m_index.constFind(name);
    // The pointer points into this reader's own list, which nothing changes after open.
    return found == m_index.constEnd() ? nullptr : &m_entries.at(*found);
}

bool ZipReader::isFolder(const QString &name) const
{
    return m_folders.contains(name);
}

QStringList ZipReader::topLevelNames() const
{
    // Keeps the order in which each first segment first appears and drops names whose first
    // segment is empty; entries 'My.app', 'My.app/Contents' and 'x' give 'My.app' and 'x'.
    QStringList names;
    QSet<QString> seen;
    for (const ZipEntry &e : m_entries) {
        const QString top = e.name.section(QLatin1Char('/'), 0, 0);
        if (!top.isEmpty() && !seen.contains(top)) {
            seen.insert(top);
            names.append(top);
        }
    }
    return names;
}

Result<QByteArray> ZipReader::read(const QString &name, qint64 maxBytes) const
{
    const ZipEntry *e = entry(name);
    // Folders have no data to return; a link returns its target bytes, since its data is the
    // target path.
    if (!e || e->isFolder)
        return Error{archiveError(m_path, name + QStringLiteral(" is not in the archive"))};
    if (e->isEncrypted)
        return Error{archiveError(m_path, name + QStringLiteral(" is encrypted"))};
    // The declared size is checked before any reading, so an entry claiming a huge size costs
    // nothing; the deflate output buffer below is exactly that size.
    if (e->size > maxBytes)
        return Error{archiveError(
            m_path,
            name +
                QStringLiteral(" declares %1 bytes, more than the limit of %2").arg(e->size).arg(maxBytes))};
    if (e->method != MethodStored && e->method != MethodDeflated)
        return Error{archiveError(
            m_path,
            name + QStringLiteral(" uses compression method %1, which is not supported").arg(e->method))};
    const QString damaged = name + QStringLiteral(" is damaged");
    // Deflate never needs much more room than the data itself; anything larger is not honest.
    if (e->compressedSize > e->size + e->size / 64 + 1024 ||
        (e->method == MethodStored && e->compressedSize != e->size))
        return Error{archiveError(m_path, damaged)};

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{archiveError(m_path, file.errorString())};
    QByteArray header;
    if (!readAt(file, e->localHeaderOffset, LocalHeaderSize, header) ||
        get32(header.constData()) != LocalHeaderSignature)
        return Error{archiveError(m_path, damaged)};
    // The data follows the local header's own name and extra field, whose lengths (offsets 26 and
    // 28) can differ from the central header's, so they are taken from the local header.
    const qint64 dataOffset = e->localHeaderOffset + LocalHeaderSize + get16(header.constData() + 26) +
                              get16(header.constData() + 28);
    QByteArray packed;
    if (!readAt(file, dataOffset, e->compressedSize, packed))
        return Error{archiveError(m_path, damaged)};

    QByteArray data;
    if (e->method == MethodStored) {
        data = std::move(packed);
    } else {
        // Sized from the declared size, which has already been checked against maxBytes;
        // libdeflate writes straight into this buffer.
        data.resize(qsizetype(e->size));
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        size_t produced = 0;
        // The output buffer is exactly the declared size: data that inflates to more is refused.
        if (!inflater ||
            libdeflate_deflate_decompress(inflater.get(), packed.constData(), size_t(packed.size()),
                                          data.data(), size_t(data.size()),
                                          &produced) != LIBDEFLATE_SUCCESS ||
            qint64(produced) != e->size)
            return Error{archiveError(m_path, damaged)};
    }
    // The CRC is checked on the final bytes for both methods, so altered stored data fails as
    // well.
    if (libdeflate_crc32(0, data.constData(), size_t(data.size())) != e->crc)
        return Error{archiveError(m_path, damaged)};
    return data;
}

Result<QString> ZipReader::resolve(const QString &name) const
{
    // Components are taken left to right from `pending`, and `resolved` holds the path proven so
    // far. A link's own component is never appended; its target's components are put in front of
    // what remains, so they are read relative to the link's folder.
    QStringList pending = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList resolved;
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A '..' at the top has no folder to remove.
            if (resolved.isEmpty())
                return Error{archiveError(m_path, name + QStringLiteral(" leads outside the archive"))};
            resolved.removeLast();
            continue;
        }
        const QString candidate =
            resolved.isEmpty() ? part : resolved.join(QLatin1Char('/')) + QLatin1Char('/') + part;
        const ZipEntry *e = entry(candidate);
        // Each prefix must exist as an entry or as an implied folder, so a path through a missing
        // folder fails at its first missing part.
        if (!e && !isFolder(candidate))
            return Error{archiveError(m_path, candidate + QStringLiteral(" is not in the archive"))};
        if (e && e->isLink) {
            if (++hops > MaxLinkHops)
                return Error{
                    archiveError(m_path, name + QStringLiteral(": too many levels of symbolic links"))};
            // The link's data is its target, read with the usual size and CRC checks and capped at
            // MaxLinkTarget bytes.
            const auto target = read(candidate, MaxLinkTarget);
            if (!target)
                return target.error();
            if (target->startsWith('/'))
                return Error{
                    archiveError(m_path, candidate + QStringLiteral(" is a link out of the archive"))};
            // For 'a/l/x' where 'a/l' holds '../b', resolved is ['a'] and pending becomes ['..',
            // 'b', 'x'], which ends as 'b/x'.
            pending = QString::fromUtf8(*target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        resolved.append(part);
    }
    // A name made only of slashes, '.' or components that cancel out names no entry.
    if (resolved.isEmpty())
        return Error{archiveError(m_path, name + QStringLiteral(" is not in the archive"))};
    return resolved.join(QLatin1Char('/'));
}

} // namespace tw
