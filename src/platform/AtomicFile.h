#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace tw {

// Replaces `path` with `bytes` all at once: a temporary file beside it is written, flushed to
// disk and renamed over it, every step checked. On any failure (a full disk, say) the old file
// is left exactly as it was, the temporary file is removed, and the error names the file.
Status writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace tw
