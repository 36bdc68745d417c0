#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <sys/types.h>

namespace tw {

// One item below the folder being archived, in archive order (a folder before its contents,
// names sorted bytewise). Paths and names are raw file-system bytes: a name that is not valid
// UTF-8 is archived as it is rather than lost.
struct SourceItem
{
    enum class Kind
    {
        Folder,
        File,
        Link,
    };
    Kind kind = Kind::File;
    QByteArray path;       // on disk
    QByteArray name;       // in the archive; folders end in '/'
    QByteArray linkTarget; // links only
    mode_t mode = 0;       // st_mode with its type bits
    qint64 size = 0;       // files only
    qint64 modified = 0;   // seconds since 1970
};

// Lists `folder` itself and everything below it without following links. Anything other than
// folders, regular files and links (sockets, FIFOs, devices) is an error: archiving would either
// hang on it or drop it silently.
Result<QList<SourceItem>> listSourceTree(const QByteArray &folder);

} // namespace tw
