#pragma once

#include <QDateTime>
#include <algorithm>

// Numbers of the HFS+ on-disk format shared by the volume writer and reader.
namespace tw::diskimage::hfs {

inline constexpr quint32 rootParentId = 1;
inline constexpr quint32 rootFolderId = 2;
inline constexpr quint32 extentsFileId = 3;
inline constexpr quint32 catalogFileId = 4;
inline constexpr quint32 firstUserId = 16;

inline constexpr quint16 folderRecord = 1;
inline constexpr quint16 fileRecord = 2;
inline constexpr quint16 folderThreadRecord = 3;
inline constexpr quint16 fileThreadRecord = 4;

inline constexpr quint16 modeFolder = 0040000;
inline constexpr quint16 modeFile = 0100000;
inline constexpr quint16 modeLink = 0120000;
inline constexpr quint16 modeTypeMask = 0170000;

inline constexpr quint32 catalogNodeSize = 8192;
inline constexpr quint32 extentsNodeSize = 4096;
inline constexpr quint32 attributesNodeSize = 8192;
inline constexpr quint16 catalogMaxKey = 516;
inline constexpr quint16 extentsMaxKey = 10;
inline constexpr quint16 attributesMaxKey = 266;
inline constexpr quint32 bigKeys = 2;
inline constexpr quint32 variableIndexKeys = 4;

inline constexpr qint64 hfsEpochOffset = 2082844800; // seconds from 1904-01-01 to 1970-01-01

// Seconds since 1904 in 32 bits: dates before 1904 or after early 2040 take the nearest date the
// field can hold instead of wrapping round to the other end.
inline quint32 hfsTime(const QDateTime &t)
{
    if (!t.isValid())
        return 0;
    return quint32(std::clamp<qint64>(t.toSecsSinceEpoch() + hfsEpochOffset, 0, 0xFFFFFFFF));
}

inline QDateTime fromHfsTime(quint32 t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t) - hfsEpochOffset, Qt::UTC);
}

} // namespace tw::diskimage::hfs
