/*
 * Constants and byte-order helpers for ZIP records: signatures, extra-field tags, method numbers,
 * flag bits and fixed record sizes. Integers are written little-endian, either appended to a
 * QByteArray (put*) or overwritten in bytes already in place (set*), and read back from raw bytes
 * (get*). Writer and reader both go through these, so each field's byte layout is defined in one
 * place.
 */
#pragma once

// Record layouts and little-endian helpers shared by the archive writer and reader.
#include <QByteArray>
#include <cstdint>
#include <cstring>

namespace tw::zipformat {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndOfCentralSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;

constexpr uint16_t Zip64ExtraTag = 0x0001;
constexpr uint16_t TimestampExtraTag = 0x5455; // "UT": modification time in seconds since 1970, UTC

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagStrongEncryption = 0x0040;
constexpr uint16_t FlagDataDescriptor = 0x0008; // CRC and sizes follow the data instead
constexpr uint16_t FlagUtf8Names = 0x0800;

constexpr uint8_t HostUnix = 3;

// Fixed parts of each record, before any name, extra field or comment; reader and writer add those
// variable lengths on top.
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndOfCentralSize = 22;
constexpr int Zip64EndSize = 56;
constexpr int Zip64LocatorSize = 20;

// A 32-bit or 16-bit field holding these all-ones values means the real value is kept in a ZIP64
// record or extra field.
constexpr uint32_t Max32 = 0xffffffffu;
constexpr uint16_t Max16 = 0xffffu;

inline void put16(QByteArray &out, uint16_t v)
{
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    out.append(b, 2);
}

inline void put32(QByteArray &out, uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    out.append(b, 4);
}

inline void put64(QByteArray &out, uint64_t v)
{
    // Low 32 bits first, then the high 32, so all eight bytes stay little-endian.
    put32(out, uint32_t(v & Max32));
    put32(out, uint32_t(v >> 32));
}

inline void set32(char *at, uint32_t v)
{
    // Overwrites four bytes at `at`, which must already exist; unlike put32 it never grows a
    // buffer.
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    std::memcpy(at, b, 4);
}

inline void set64(char *at, uint64_t v)
{
    set32(at, uint32_t(v & Max32));
    set32(at + 4, uint32_t(v >> 32));
}

inline uint16_t get16(const char *p)
{
    // Bytes are read as unsigned so that a byte of 0x80 or more does not sign-extend into the
    // upper bits.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint16_t(u[0] | (u[1] << 8));
}

inline uint32_t get32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

inline uint64_t get64(const char *p)
{
    return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32);
}

} // namespace tw::zipformat
