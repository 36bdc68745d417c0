#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The container of Sparkle's binary delta patches (the ".delta" files its BinaryDelta tool and
// generate_appcast write, major versions 3 and 4). All integers are little-endian, as the Macs
// that read them store them.
//
//   "spk!"  compression (1 byte)  metadata (1 byte: bits 0-3 level, bit 7 file-system compression)
//   then, through the compression stream:
//   major (u16) minor (u16) before-tree hash (20) after-tree hash (20) [v4: creation time, f64]
//   path table size (u64), NUL-terminated relative paths ("/Contents/Info.plist")
//   one command record per item, a 0 byte, then the data of every extract and diff item in order.
namespace tw::delta {

inline constexpr char containerMagic[] = "spk!";
inline constexpr int treeHashLength = 20;

enum class Compression : std::uint8_t
{
    None = 0,
    Bzip2 = 1,
    Lzma = 2, // the default: an xz stream, LZMA2 at preset 6
    Lzfse = 3,
    Lz4 = 4,
    Zlib = 5, // raw DEFLATE at level 5, without a zlib header
};

// The names Sparkle's tools take for --compression ("default" is LZMA).
std::optional<Compression> compressionFromName(const QString &name);
QString compressionName(Compression compression);
// Why a compression cannot be written or read here, or an empty string when it can.
QString compressionUnsupportedReason(Compression compression);

// What each item of a patch asks the applier to do (a bit set).
enum Command : std::uint8_t
{
    CommandEnd = 0,
    CommandDelete = 1U << 0,
    CommandExtract = 1U << 1,
    CommandModifyPermissions = 1U << 2,
    CommandBinaryDiff = 1U << 3,
    CommandClone = 1U << 4,
};

inline constexpr std::uint16_t majorVersion3 = 3; // Sparkle 2.1 and later
inline constexpr std::uint16_t majorVersion4 = 4; // Sparkle 2.7 and later: CRC-32 tree hash, creation date
inline constexpr std::uint16_t defaultMajorVersion = majorVersion4;
// The minor version each major version is written with.
std::uint16_t minorVersionFor(std::uint16_t majorVersion);
bool isSupportedMajorVersion(std::uint16_t majorVersion);

inline constexpr std::uint16_t permissionBits = 07777;
inline constexpr std::uint16_t symbolicLinkPermissions = 0755;

struct DeltaHeader
{
    Compression compression = Compression::Lzma;
    std::uint8_t compressionLevel = 0;
    bool fileSystemCompression = false;
    std::uint16_t majorVersion = defaultMajorVersion;
    std::uint16_t minorVersion = 0;
    QByteArray beforeTreeHash; // treeHashLength bytes
    QByteArray afterTreeHash;
    double creationTime = 0; // seconds since 2001-01-01 UTC; 0 leaves the bundle's date alone
};

} // namespace tw::delta
