#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace tw {

// Replaces `path` with `bytes` all at once: a temporary file beside it is written, flushed to
// disk and renamed over it, every step checked. On any failure (a full disk, say) the old file
// is left exactly as it was, the temporary file is removed, and the error names the file.
Status writeFileAtomically(const QString &path, const QByteArray &bytes);

// The file a write to `path` must replace so that what is served changes: `path` itself, or,
// when it is a symbolic link, the file it leads to, provided that lies inside the link's own
// folder. A link leading anywhere else (or nowhere) is refused: replacing the link would leave
// the served file as it was, and following it would write outside the folder.
Result<QString> fileBehindLink(const QString &path);

// Creates a new file for writing whose name is `pathTemplate` with its trailing "XXXXXX" replaced
// by random letters (the template is updated to the name used), with the permissions any new
// file gets (0666 less the umask), never replacing an existing file. A file descriptor
// (close-on-exec), or -1 with errno set. Unlike mkstemp, which makes the file owner-only, it
// needs no change of the process's umask to give the usual mode.
int createUniqueFile(QByteArray &pathTemplate);

} // namespace tw
