#pragma once

#include "Result.h"

#include <QString>

namespace tw {

// The file's SHA-256 digest as 64 lower-case hexadecimal characters, read in 4 MiB chunks so
// memory stays the same whatever the file's size.
Result<QString> sha256Hex(const QString &filePath);

} // namespace tw
