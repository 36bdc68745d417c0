#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

namespace tw {

// A folder's entries as full paths, in the file system's own order, hidden ones included
// (no "." or ".."). The error is the system's description.
Result<QStringList> listFolder(const QString &folder);

// A file's size in bytes as the file system reports it (links followed).
Result<qint64> fileSizeOf(const QString &path);

} // namespace tw
