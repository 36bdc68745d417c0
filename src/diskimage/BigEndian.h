#pragma once

#include <QByteArray>
#include <QtEndian>
#include <cstring>

// Every on-disk structure of HFS+, UDIF and .DS_Store is big-endian. These helpers read and
// write at a byte offset in a buffer the caller has already sized.
namespace tw::diskimage {

inline void put8(QByteArray &b, qsizetype at, quint8 v)
{
    b[at] = char(v);
}
inline void put16(QByteArray &b, qsizetype at, quint16 v)
{
    qToBigEndian(v, b.data() + at);
}
inline void put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToBigEndian(v, b.data() + at);
}
inline void put64(QByteArray &b, qsizetype at, quint64 v)
{
    qToBigEndian(v, b.data() + at);
}
inline void putBytes(QByteArray &b, qsizetype at, const QByteArray &v)
{
    std::memcpy(b.data() + at, v.constData(), size_t(v.size()));
}

inline quint8 get8(const QByteArray &b, qsizetype at)
{
    return quint8(b.at(at));
}
inline quint16 get16(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint16>(b.constData() + at);
}
inline quint32 get32(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}
inline quint64 get64(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint64>(b.constData() + at);
}

// Appending writers for structures built front to back.
inline void append16(QByteArray &b, quint16 v)
{
    b.resize(b.size() + 2);
    put16(b, b.size() - 2, v);
}
inline void append32(QByteArray &b, quint32 v)
{
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}
inline void append64(QByteArray &b, quint64 v)
{
    b.resize(b.size() + 8);
    put64(b, b.size() - 8, v);
}

// Four-character codes ('slnk', 'koly', 'mish').
constexpr quint32 fourCC(const char (&s)[5])
{
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 |
           quint32(quint8(s[3]));
}

inline quint64 roundUp(quint64 value, quint64 unit)
{
    return (value + unit - 1) / unit * unit;
}

} // namespace tw::diskimage
