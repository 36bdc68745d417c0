#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tw {

// Apple's disk image (UDIF) formats, as hdiutil names them, and what Tarnwick does with each.
// The settings pop-up, tarnwick-dmg, the hdiutil stand-in, the image reader and writer all take
// their lists and names from this one table.
struct DiskImageFormat
{
    const char *name;        // "UDZO"
    const char *compression; // what its chunks are compressed with, as people name it
    quint32 chunkType;       // the chunk type of its data in a block table
    bool read;               // our image reader decodes its chunks
    bool written;            // our image writer makes it
    bool final;              // a compressed, read-only image a DMG build can end with
    const char *menuText;    // its entry in the settings pop-up; nullptr: not offered there
};

inline constexpr DiskImageFormat diskImageFormats[] = {
    {"UDRW", "none", 0x00000001, true, true, false, nullptr},
    // Apple's oldest compression: no reader for it here, and no reason to write it.
    {"UDCO", "ADC", 0x80000004, false, false, true, nullptr},
    {"UDZO", "zlib", 0x80000005, true, true, true, "zlib (UDZO, default)"},
    {"UDBZ", "bzip2", 0x80000006, true, true, true, "bzip2 (UDBZ, smaller)"},
    // Debian has no LZFSE library: such images are named, and refused with that reason.
    {"ULFO", "LZFSE", 0x80000007, false, false, true, nullptr},
    {"ULMO", "LZMA", 0x80000008, true, true, true, "LZMA (ULMO, smallest; macOS 10.15 and later)"},
};

// The format a build uses when the setting is empty: hdiutil's and create-dmg's default.
inline constexpr const char *defaultDiskImageFormat = "UDZO";
// The read-write format a build lays its volume out in before it is compressed.
inline constexpr const char *readWriteDiskImageFormat = "UDRW";

// The row for `name` (exact, as hdiutil takes it), or nullptr.
const DiskImageFormat *diskImageFormatNamed(QStringView name);
// The row whose data chunks have `chunkType`, or nullptr.
constexpr const DiskImageFormat *diskImageFormatWithChunkType(quint32 chunkType)
{
    for (const DiskImageFormat &format : diskImageFormats) {
        if (format.chunkType == chunkType)
            return &format;
    }
    return nullptr;
}

// Whether the table has a row for `chunkType` (for compile-time checks of a reader's chunk types).
constexpr bool hasDiskImageChunkType(quint32 chunkType)
{
    // A loop of its own: comparing the lookup's pointer with null is not a constant expression
    // in every build (the sanitizer build refuses it).
    for (const DiskImageFormat &format : diskImageFormats) {
        if (format.chunkType == chunkType)
            return true;
    }
    return false;
}

// The formats our reader decodes, compressed ones only: "UDZO, UDBZ or ULMO", for messages that
// say what to convert an image to.
QString readableCompressedFormatsText();

// The formats a build can end with here, the default first: "UDZO", "UDBZ", "ULMO".
QStringList buildableDiskImageFormats();

// Why `name` cannot be the format of a build here ("ULFO needs LZFSE compression, which is not
// available on this system"), or an empty text when it can.
QString unbuildableFormatReason(QStringView name);

} // namespace tw
