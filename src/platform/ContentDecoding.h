#pragma once

#include "Result.h"

#include <QString>

namespace tw {

// Whether an HTTP Content-Encoding value is one a download client undoes on its own
// ("gzip", "x-gzip", "deflate"; any letter case, surrounding blanks ignored).
bool isDecodableContentEncoding(const QString &encoding);

// Undoes `encoding` on the file at `path`, streaming, into a new file in the temporary folder,
// whose path is returned (the caller removes it). Fails, leaving nothing behind, when the bytes
// are not data of that encoding or end early.
Result<QString> decodeContentEncoding(const QString &path, const QString &encoding);

} // namespace tw
