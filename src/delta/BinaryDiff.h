#pragma once

#include "platform/Result.h"

#include <QByteArray>

// The per-file binary diff inside delta patches: bsdiff's algorithm and its "BSDIFN40" layout,
// whose three blocks are stored uncompressed because the patch container compresses them.
//
//   "BSDIFN40"  control length (8)  diff length (8)  new file size (8)
//   control block: triples (diff bytes, extra bytes, seek in old file)
//   diff block: bytes added to the old file's;  extra block: bytes copied as they are
// Numbers are 64-bit little-endian sign-and-magnitude (the top bit is the sign).
namespace tw::delta {

// Writes the diff from oldFile to newFile into patchFile. Holds both files (mapped) and a suffix
// array of the old one (4 bytes a byte below 2 GiB): one pair at a time.
Status createBinaryDiff(const QByteArray &oldFile, const QByteArray &newFile, const QByteArray &patchFile);

// Writes oldFile patched by patchFile (BSDIFN40, or bzip2-compressed BSDIFF40 as older patches
// carry) into newFile, checking every length against the header before it is used.
Status applyBinaryDiff(const QByteArray &oldFile, const QByteArray &patchFile, const QByteArray &newFile);

} // namespace tw::delta
