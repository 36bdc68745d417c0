#include "BigEndian.h"
#include "PlistXml.h"
#include "Udif.h"
#include "UdifFormat.h"

#include <QFileInfo>
#include <bzlib.h>
#include <libdeflate.h>

namespace tw::diskimage {

using namespace udif;

namespace {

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
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = mishHeaderSize + qsizetype(i) * 40;
        UdifChunk c{get32(b, at), get64(b, at + 8), get64(b, at + 16), get64(b, at + 24), get64(b, at + 32)};
        if (c.type == ChunkType::end)
            break;
        if (c.type == ChunkType::comment)
            continue;
        if (c.sector > p.sectorCount || c.sectorCount > p.sectorCount - c.sector)
            return Error{QStringLiteral("chunk outside its partition")};
        if (c.offset > dataForkLength || c.length > dataForkLength - c.offset)
            return Error{QStringLiteral("chunk outside the data fork")};
        if (c.type != ChunkType::zeroFill && c.type != ChunkType::ignored && c.type != ChunkType::raw &&
            c.sectorCount * sectorSize > maxChunkBytes)
            return Error{QStringLiteral("chunk too large")};
        p.chunks.push_back(c);
    }
    return p;
}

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
    case ChunkType::adc:
        return Error{QStringLiteral("ADC-compressed images are not supported")};
    case ChunkType::lzfse:
        return Error{QStringLiteral("LZFSE-compressed images are not supported")};
    default:
        return Error{QStringLiteral("unknown chunk type 0x%1").arg(c.type, 8, 16, QLatin1Char('0'))};
    }
}

// Collects a partition's data into chunks of the output format, compressing batches of chunks
// on every core. Memory stays at one batch, whatever the image size.
} // namespace

Result<UdifReader> UdifReader::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{path + QStringLiteral(": ") + file.errorString()};
    const qint64 size = file.size();
    if (size < kolySize)
        return Error{path + QStringLiteral(": not a disk image (too short)")};
    file.seek(size - kolySize);
    const QByteArray koly = file.read(kolySize);
    if (koly.size() != kolySize || get32(koly, 0) != fourCC("koly"))
        return Error{path + QStringLiteral(": not a disk image (no trailer)")};
    UdifReader reader;
    reader.m_path = path;
    const quint64 end = quint64(size - kolySize);
    const quint64 dataOffset = get64(koly, 24);
    reader.m_dataForkLength = get64(koly, 32);
    reader.m_xmlOffset = get64(koly, 216);
    const quint64 xmlLength = get64(koly, 224);
    reader.m_sectorCount = get64(koly, 492);
    if (dataOffset != 0 || reader.m_dataForkLength > end)
        return Error{path + QStringLiteral(": data fork outside the file")};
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
            if (partition->firstSector > reader.m_sectorCount ||
                partition->sectorCount > reader.m_sectorCount - partition->firstSector)
                return Error{path + QStringLiteral(": partition outside the disk")};
            reader.m_partitions.push_back(std::move(partition).value());
        }
    }
    std::sort(reader.m_partitions.begin(), reader.m_partitions.end(),
              [](const UdifPartition &a, const UdifPartition &b) { return a.firstSector < b.firstSector; });
    return reader;
}

quint64 UdifReader::volumeSector() const
{
    for (const UdifPartition &p : m_partitions) {
        if (p.name.contains(QLatin1String("Apple_HFS")))
            return p.firstSector;
    }
    return 0;
}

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
        sector = c.sector + c.sectorCount;
    }
    if (sector < partition.sectorCount) {
        if (auto r = sink({}, (partition.sectorCount - sector) * sectorSize); !r)
            return r;
    }
    return Done{};
}

Result<Done> UdifReader::writeRawDisk(QFile &out) const
{
    if (!out.resize(qint64(m_sectorCount * sectorSize)))
        return Error{out.fileName() + QStringLiteral(": ") + out.errorString()};
    for (const UdifPartition &p : m_partitions) {
        qint64 at = qint64(p.firstSector * sectorSize);
        const qint64 end = qint64((p.firstSector + p.sectorCount) * sectorSize);
        auto r = readPartition(p, [&](const QByteArray &data, quint64 zeros) -> Result<Done> {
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
