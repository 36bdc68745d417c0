/*
 * Lists the app bundles at the top of a UDIF disk image's volume and unpacks whole volumes,
 * choosing HFS+ or APFS by the first bytes of each partition. PartitionDevice gives random reads
 * into one partition and decodes only the chunks a read touches. HFS+ lookups read through it
 * directly. An APFS partition is first decoded in full into a scratch file by writePartition, and
 * the APFS reader then works from that file. readDiskImageApps stops at the first partition it
 * recognises, and readDiskImageApp narrows its list to exactly one bundle. unpackDiskImage tries
 * APFS first; otherwise it writes the raw disk to a temporary file and extracts that as HFS+.
 */
#include "DiskImageApps.h"

#include "ApfsVolume.h"
#include "BigEndian.h"
#include "HfsPlus.h"
#include "HfsPlusFormat.h"
#include "Udif.h"
#include "UdifFormat.h"
#include "core/BundleInfo.h"
#include "core/DiskImageFormats.h"
#include "core/PathNames.h"
#include "platform/ScratchFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <deque>

namespace tw::diskimage {

using namespace udif;

namespace {

// Random access to a partition of a compressed image: each read decodes only the chunks it
// touches (through the image reader, one chunk at a time) and keeps the last few decoded.
class PartitionDevice
{
public:
    // Keeps only a reference to the reader, so the reader must outlive the device. The chunks are
    // copied and sorted by starting sector so that read can binary-search them.
    PartitionDevice(const UdifReader &reader, const UdifPartition &partition) : m_reader(reader)
    {
        m_chunks = partition.chunks;
        std::sort(m_chunks.begin(), m_chunks.end(),
                  [](const UdifChunk &a, const UdifChunk &b) { return a.sector < b.sector; });
        // Every read is bounded by this byte size: sectorCount sectors of sectorSize bytes each.
        m_size = partition.sectorCount * sectorSize;
    }

    // Builds the range one region at a time. Each pass works out where the next byte falls (a gap,
    // a zero chunk, a raw run or a stored chunk) and appends bytes up to that region's end. A read
    // spanning several chunks therefore loops once per region.
    Result<QByteArray> read(quint64 offset, quint64 length)
    {
        // The range fails rather than being clamped when it passes the end. The test is written as
        // length > m_size - offset so that offset + length can never overflow.
        if (offset > m_size || length > m_size - offset)
            return Error{QStringLiteral("the volume is truncated")};
        QByteArray out;
        out.reserve(qsizetype(length));
        while (quint64(out.size()) < length) {
            const quint64 at = offset + quint64(out.size());
            const quint64 left = length - quint64(out.size());
            const quint64 sector = at / sectorSize;
            // upper_bound gives the first chunk starting after the sector, so the chunk before it
            // is the last one starting at or before it. Example: with chunks at sector 0 (8
            // sectors) and sector 16, sector 10 lies past the first chunk's end at 8, so it is a
            // gap of zeros up to sector 16.
            auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), sector,
                                       [](quint64 s, const UdifChunk &c) { return s < c.sector; });
            if (it == m_chunks.begin() || sector >= std::prev(it)->sector + std::prev(it)->sectorCount) {
                // Between chunks: zeros up to the next chunk.
                const quint64 gapEnd = it == m_chunks.end() ? m_size : it->sector * sectorSize;
                out.append(qsizetype(std::min(left, gapEnd - at)), '\0');
                continue;
            }
            const UdifChunk &c = *std::prev(it);
            const quint64 chunkStart = c.sector * sectorSize;
            // Takes bytes from this position inside the chunk up to the smaller of the rest of the
            // request and the chunk's end.
            const quint64 inside = at - chunkStart;
            const quint64 n = std::min(left, c.sectorCount * sectorSize - inside);
            if (c.type == ChunkType::zeroFill || c.type == ChunkType::ignored) {
                out.append(qsizetype(n), '\0');
                continue;
            }
            if (c.type == ChunkType::raw) {
                // Raw runs can span a whole partition: read just the sectors asked for.
                const quint64 first = inside / sectorSize;
                const quint64 count = (inside + n + sectorSize - 1) / sectorSize - first;
                // A chunk for just those sectors: its file offset moves by first whole sectors,
                // because raw data stores exactly one sector's bytes per sector.
                auto data = decode({c.type, 0, count, c.offset + first * sectorSize, count * sectorSize});
                if (!data)
                    return data.error();
                if (quint64(data->size()) < inside - first * sectorSize + n)
                    return Error{QStringLiteral("a chunk decodes shorter than its sectors")};
                out.append(data->constData() + (inside - first * sectorSize), qsizetype(n));
                continue;
            }
            // Other chunk types are decoded whole and cached by their index in the sorted
            // m_chunks.
            auto data = decoded(size_t(std::prev(it) - m_chunks.begin()));
            if (!data)
                return data.error();
            if (quint64(data->size()) < inside + n)
                return Error{QStringLiteral("a chunk decodes shorter than its sectors")};
            out.append(data->constData() + inside, qsizetype(n));
        }
        return out;
    }

private:
    // Decodes a whole chunk once and keeps the eight most recent. A cache hit does not move its
    // entry, so eviction is first in, first out, not least recently used.
    Result<QByteArray> decoded(size_t index)
    {
        for (const auto &[i, data] : m_cache) {
            if (i == index)
                return data;
        }
        const UdifChunk &c = m_chunks[index];
        auto data = decode({c.type, 0, c.sectorCount, c.offset, c.length});
        if (!data)
            return data.error();
        m_cache.emplace_back(index, data.value());
        if (m_cache.size() > 8)
            m_cache.pop_front();
        return data;
    }

    // The reader decodes a partition of one chunk, which is this chunk on its own.
    Result<QByteArray> decode(const UdifChunk &chunk) const
    {
        // The one-chunk partition takes the chunk's own sector count, so the reader's output
        // covers exactly this chunk.
        UdifPartition single;
        single.sectorCount = chunk.sectorCount;
        single.chunks.push_back(chunk);
        QByteArray data;
        // Appends each piece followed by its run of zeros, which yields the chunk's bytes in
        // order.
        auto r = m_reader.readPartition(single, [&](const QByteArray &piece, quint64 zeros) -> Result<Done> {
            data += piece;
            if (zeros > 0)
                data.append(qsizetype(zeros), '\0');
            return Done{};
        });
        if (!r)
            return r.error();
        return data;
    }

    const UdifReader &m_reader;
    std::vector<UdifChunk> m_chunks;
    quint64 m_size = 0;
    // Pairs of a chunk index and that chunk's decoded bytes, oldest at the front.
    std::deque<std::pair<size_t, QByteArray>> m_cache;
};

// Used only to explain failures: true when any chunk of the partition has the lzfse type.
bool hasLzfseChunks(const UdifPartition &p)
{
    return std::any_of(p.chunks.begin(), p.chunks.end(),
                       [](const UdifChunk &c) { return c.type == ChunkType::lzfse; });
}

// Builds the message from the format table entry for that chunk type.
QString lzfseMessage()
{
    const DiskImageFormat *lzfse = diskImageFormatWithChunkType(ChunkType::lzfse);
    return QStringLiteral("the image is ") + QLatin1StringView(lzfse->compression) +
           QStringLiteral("-compressed (") + QLatin1StringView(lzfse->name) +
           QStringLiteral("), a compression this system has no decoder for");
}

// The apps of an HFS+ volume: folders named *.app at the root holding Contents/Info.plist.
Result<std::vector<DiskImageApp>> hfsApps(const VolumeReadAt &read, const VolumeReadLimits &limits)
{
    // The catalog is read through the caller's callback, so every byte comes through
    // PartitionDevice reads.
    auto opened = HfsPlusLookup::open(read, limits);
    if (!opened)
        return opened.error();
    HfsPlusLookup &volume = opened.value();
    auto top = volume.children(hfs::rootFolderId);
    if (!top)
        return top.error();
    std::vector<DiskImageApp> apps;
    for (const HfsPlusLookup::Entry &item : top.value()) {
        // Only root items with app-bundle names count. A symbolic link with such a name fails the
        // whole listing rather than being skipped, while other non-folders are skipped.
        if (!isAppBundleName(item.name))
            continue;
        if (item.kind == VolumeItem::Kind::SymLink)
            return Error{item.name + QStringLiteral(" is a symbolic link, not an app bundle")};
        if (item.kind != VolumeItem::Kind::Folder)
            continue;
        auto contents = volume.find(item.id, QStringLiteral("Contents"));
        if (!contents)
            return contents.error();
        // A named bundle that lacks a Contents folder or Contents/Info.plist fails the whole
        // image, not just that entry.
        if (!contents.value() || contents.value()->kind != VolumeItem::Kind::Folder)
            return Error{item.name + QStringLiteral(" has no Contents folder")};
        auto info = volume.find(contents.value()->id, QStringLiteral("Info.plist"));
        if (!info)
            return info.error();
        if (!info.value())
            return Error{item.name + QStringLiteral(" has no Contents/Info.plist")};
        auto bytes = volume.readFile(*info.value());
        if (!bytes)
            return Error{item.name + QStringLiteral("/Contents/") + bytes.errorDescription()};
        DiskImageApp app{item.name, bytes.value(), false, std::nullopt};
        // A missing framework gives an empty result, not an error, and leaves hasSparkleFramework
        // false.
        auto framework = volume.resolve(item.id, sparkleFrameworkPath);
        if (!framework)
            return framework.error();
        app.hasSparkleFramework = framework.value() && framework.value()->kind == VolumeItem::Kind::Folder;
        if (app.hasSparkleFramework) {
            // A failure to read the framework's Resources/Info.plist is ignored: sparkleInfoPlist
            // stays empty and the app is still listed.
            auto plist = volume.resolve(framework.value()->id, QStringLiteral("Resources/Info.plist"));
            if (plist && plist.value()) {
                if (auto read = volume.readFile(*plist.value()))
                    app.sparkleInfoPlist = read.value();
            }
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

// Decodes an APFS partition into a sparse scratch file (the APFS library reads files only),
// writing no more decoded data than the limits allow.
Result<Done> writePartition(const UdifReader &reader, const UdifPartition &p, const QString &path,
                            const VolumeReadLimits &limits)
{
    QFile out(path);
    // Sizing the file to the whole partition first means zero runs can be skipped by seeking. It
    // also gives the bound that the length check in the callback compares against.
    if (!out.open(QIODevice::WriteOnly) || !out.resize(qint64(p.sectorCount * sectorSize)))
        return Error{path + QStringLiteral(": ") + out.errorString()};
    qint64 at = 0;
    quint64 written = 0;
    auto r = reader.readPartition(p, [&](const QByteArray &data, quint64 zeros) -> Result<Done> {
        if (limits.deadline.hasExpired())
            return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
        // Only decoded bytes count toward maxScratchBytes, since zero runs are never written. The
        // message shifts by 20 to give whole MiB; for example 2147483648 bytes prints 2048.
        written += quint64(data.size());
        if (written > limits.maxScratchBytes)
            return Error{QStringLiteral("the volume holds more than %1 MB of data, more than this reader "
                                        "decodes")
                             .arg(limits.maxScratchBytes >> 20)};
        // Rejects data or zeros that would run past the sized file.
        if (at + data.size() + qint64(zeros) > out.size())
            return Error{QStringLiteral("chunk data longer than its partition")};
        if (!data.isEmpty() && (!out.seek(at) || out.write(data) != data.size()))
            return Error{path + QStringLiteral(": ") + out.errorString()};
        // Zero runs only advance the position, which leaves those bytes as the zeros left by the
        // resize.
        at += data.size() + qint64(zeros);
        return Done{};
    });
    if (!r)
        return r;
    // Flushing here reports a late write error as a failure instead of losing it when the file
    // closes.
    if (!out.flush())
        return Error{path + QStringLiteral(": ") + out.errorString()};
    return Done{};
}

bool isEncrypted(QFile &file)
{
    // Encrypted images open with "encrcdsa" (version 2) or end with "cdsaencr" (version 1).
    if (!file.seek(0) || file.read(8) == "encrcdsa")
        return true;
    // The trailer check needs at least eight bytes; a shorter file is never reported as encrypted.
    return file.size() >= 8 && file.seek(file.size() - 8) && file.read(8) == "cdsaencr";
}

} // namespace

Result<std::vector<DiskImageApp>> readDiskImageApps(const QString &path, const VolumeReadLimits &limits)
{
    const QString name = QFileInfo(path).fileName();
    // Every failure is prefixed with the image's file name.
    auto fail = [&](const QString &why) { return Error{name + QStringLiteral(": ") + why}; };
    {
        // The file is opened only for the encryption check and is closed at the end of this block,
        // before the image reader opens the path.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(file.errorString());
        if (isEncrypted(file))
            return fail(QStringLiteral("the disk image is encrypted; it cannot be read without its "
                                       "password"));
    }
    auto reader = UdifReader::open(path);
    if (!reader) {
        // The reader's own "not a disk image" error is cut down to that phrase with the file name;
        // other open errors pass through without the prefix.
        if (reader.errorDescription().contains(QLatin1String("not a disk image")))
            return fail(QStringLiteral("not a disk image"));
        return Error{reader.errorDescription()};
    }
    // Partitions are tried in order, and the first one with a recognised head decides the result.
    for (const UdifPartition &p : reader->partitions()) {
        PartitionDevice device(reader.value(), p);
        // At most 1536 bytes, which covers the 16-bit value at byte 1024 and the four bytes at 32.
        // A smaller partition gives a shorter head, which the size checks below reject.
        auto head = device.read(0, std::min<quint64>(p.sectorCount * sectorSize, 1536));
        // A head that cannot be read ends the whole search instead of moving on to the next
        // partition; lzfse chunks turn the failure into the missing-decoder message.
        if (!head) {
            if (hasLzfseChunks(p))
                return fail(lzfseMessage());
            return fail(head.errorDescription());
        }
        const QByteArray &h = head.value();
        // Either of the two big-endian values at byte 1024 sends the partition to the HFS+ reader,
        // which reads lazily through device.
        if (h.size() >= 1026 && (get16(h, 1024) == 0x482B || get16(h, 1024) == 0x4858)) {
            auto apps = hfsApps([&](quint64 at, quint64 n) { return device.read(at, n); }, limits);
            if (!apps)
                return fail(apps.errorDescription());
            return apps;
        }
        // The bytes "NXSB" at offset 32 route the partition to the APFS path, which decodes it in
        // full first.
        if (h.size() >= 36 && h.mid(32, 4) == "NXSB") {
            auto scratch = ScratchFolder::create();
            if (!scratch)
                return scratch.error();
            const QString container = scratch->filePath(QStringLiteral("container.apfs"));
            if (auto r = writePartition(reader.value(), p, container, limits); !r)
                return fail(r.errorDescription());
            auto apps = readApfsApps(container, limits);
            if (!apps)
                return fail(apps.errorDescription());
            return apps;
        }
    }
    // An lzfse chunk outside the heads read above raised no error there, so an image holding one
    // gets the decoder message rather than "no volume".
    for (const UdifPartition &p : reader->partitions()) {
        if (hasLzfseChunks(p))
            return fail(lzfseMessage());
    }
    return fail(QStringLiteral("the disk image holds no HFS+ or APFS volume"));
}

Result<std::optional<QString>> unpackApfsImage(const QString &path, const QString &folder,
                                               const VolumeReadLimits &limits)
{
    auto reader = UdifReader::open(path);
    if (!reader)
        return reader.error();
    // Unlike readDiskImageApps, a partition whose head cannot be read, or lacks "NXSB", is skipped
    // instead of failing.
    for (const UdifPartition &p : reader->partitions()) {
        PartitionDevice device(reader.value(), p);
        auto head = device.read(0, std::min<quint64>(p.sectorCount * sectorSize, 1536));
        if (!head || head->size() < 36 || head->mid(32, 4) != "NXSB")
            continue;
        auto scratch = ScratchFolder::create();
        if (!scratch)
            return scratch.error();
        const QString container = scratch->filePath(QStringLiteral("container.apfs"));
        if (auto written = writePartition(reader.value(), p, container, limits); !written)
            return written.error();
        // extractApfsVolume writes into folder and yields the volume's name, which is returned.
        auto name = extractApfsVolume(container, folder, limits);
        if (!name)
            return name.error();
        return std::optional<QString>(name.value());
    }
    // An empty optional means no APFS partition was found; unpackDiskImage then falls back to
    // HFS+.
    return std::optional<QString>();
}

Status unpackDiskImage(const QString &path, const QString &folder)
{
    const QString name = QFileInfo(path).fileName();
    // An APFS volume is found by its partition's first bytes; anything else is read as HFS+.
    const VolumeReadLimits limits{.deadline = QDeadlineTimer(30 * 60 * 1000)};
    // The 30-minute deadline (30 * 60 * 1000 ms) is fixed when limits is built, so the APFS
    // attempt and the HFS+ read share one budget.
    auto apfs = unpackApfsImage(path, folder, limits);
    if (!apfs)
        return Error{name + QStringLiteral(": ") + apfs.errorDescription()};
    if (apfs.value())
        return Done{};
    auto reader = UdifReader::open(path);
    if (!reader)
        return Error{reader.errorDescription()};
    // The temporary disk goes in folder's parent directory under a hidden name. QTemporaryFile
    // deletes it when this function returns.
    QTemporaryFile raw(QFileInfo(folder).absolutePath() + QStringLiteral("/.disk-XXXXXX"));
    if (!raw.open())
        return Error{raw.fileName() + QStringLiteral(": ") + raw.errorString()};
    if (auto written = reader->writeRawDisk(raw); !written)
        return Error{name + QStringLiteral(": ") + written.errorDescription()};
    // The volume's start sector becomes a byte offset into the raw disk, and both HFS+ steps below
    // use it.
    const qint64 offset = qint64(reader->volumeSector() * sectorSize);
    // The catalog tree is read first, and extraction then walks that tree over the same raw file.
    auto tree = readHfsPlus(raw, offset, limits);
    if (!tree)
        return Error{name + QStringLiteral(": ") + tree.errorDescription()};
    if (auto extracted = extractHfsPlus(raw, offset, tree.value(), folder, limits); !extracted)
        return Error{name + QStringLiteral(": ") + extracted.errorDescription()};
    return Done{};
}

Result<DiskImageApp> readDiskImageApp(const QString &path, const VolumeReadLimits &limits)
{
    auto apps = readDiskImageApps(path, limits);
    if (!apps)
        return apps.error();
    const QString name = QFileInfo(path).fileName();
    if (apps->empty())
        return Error{name + QStringLiteral(": no app bundle at the top of the disk image")};
    // Names every bundle found so the error shows what was ambiguous.
    if (apps->size() > 1) {
        QStringList names;
        for (const DiskImageApp &app : apps.value())
            names << app.name;
        return Error{name + QStringLiteral(": several app bundles at the top of the disk image (") +
                     names.join(QStringLiteral(", ")) + QStringLiteral(")")};
    }
    return apps->front();
}

} // namespace tw::diskimage
