#pragma once

#include <QtGlobal>

// Numbers of the UDIF layout shared by the image reader and writer.
namespace tw::diskimage::udif {

inline constexpr quint64 sectorSize = 512;
inline constexpr quint64 chunkSectors = 0x800; // 1 MiB of disk per chunk
inline constexpr quint64 maxChunkBytes = 64ull << 20;
inline constexpr quint64 volumeStartSector = 64; // after the driver map and the partition map
inline constexpr qsizetype kolySize = 512;
inline constexpr qsizetype mishHeaderSize = 204;

} // namespace tw::diskimage::udif
