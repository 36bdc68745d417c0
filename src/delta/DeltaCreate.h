#pragma once

#include "DeltaFormat.h"
#include "platform/Result.h"

#include <QByteArray>
#include <functional>

namespace tw::delta {

struct CreateOptions
{
    Compression compression = Compression::Lzma;
    int compressionLevel = 0; // bzip2's block size, 1-9; 0 for its default (9)
    std::uint16_t majorVersion = defaultMajorVersion;
    double creationTime = 0; // recorded in version 4 patches; 0 keeps the installed bundle's date
    std::function<void(const QString &)> log; // one line per item, like BinaryDelta --verbose
};

// Writes a patch that turns the bundle oldTree into newTree. Only file metadata is kept for the
// whole trees; contents are read in pieces, and binary diffs are made one file pair at a time
// into a scratch folder. The patch is written to a hidden file beside patchFile and moved into
// place when complete.
Status createDelta(const QByteArray &oldTree, const QByteArray &newTree, const QByteArray &patchFile,
                   const CreateOptions &options = {});

} // namespace tw::delta
