#pragma once

#include <QtGlobal>
#include <algorithm>
#include <zlib.h>

// Numbers of the UDIF layout shared by the image reader and writer.
namespace tw::diskimage::udif {

inline constexpr quint64 sectorSize = 512;
inline constexpr quint64 chunkSectors = 0x800; // 1 MiB of disk per chunk
inline constexpr quint64 maxChunkBytes = 64ull << 20;
inline constexpr quint64 volumeStartSector = 64; // after the driver map and the partition map
inline constexpr qsizetype kolySize = 512;
inline constexpr qsizetype mishHeaderSize = 204;
// The largest disk an image may declare: 2^32 sectors (2 TiB), what an Apple partition map can
// describe. Larger declarations come only from crafted images.
inline constexpr quint64 maxDiskSectors = 1ull << 32;
// The decoded bytes of an image's data chunks may exceed its stored bytes this many times, plus
// a fixed allowance; real images stay far below, crafted ones (chunks of a few bytes that
// claim megabytes each) are refused before any work.
inline constexpr quint64 maxExpansion = 1024;
inline constexpr quint64 expansionAllowance = 256ull << 20;

// CRC-32 over any length (zlib takes at most 4 GiB per call).
inline quint32 crc32Of(quint32 running, const char *data, quint64 length)
{
    while (length > 0) {
        const uInt part = uInt(std::min<quint64>(length, 1u << 30));
        running = quint32(::crc32(running, reinterpret_cast<const Bytef *>(data), part));
        data += part;
        length -= part;
    }
    return running;
}

} // namespace tw::diskimage::udif
