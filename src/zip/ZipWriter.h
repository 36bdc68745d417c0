#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>

namespace tw {

struct SourceItem;

struct ZipWriterOptions
{
    int threads = 0;              // compressing threads; 0: one per core
    qint64 pieceSize = 4ll << 20; // larger files are deflated in pieces of this size, in parallel
    int level = 6;                // libdeflate level
    bool alwaysZip64 = false;     // write ZIP64 records even where 32-bit fields would do
    bool fileTimes = true;        // the extended-timestamp field (seconds since 1970) on each entry
};

// Writes a folder as a ZIP archive whose top-level entry is the folder itself: folders as
// entries, symbolic links stored as links (the target as data, the link type in the Unix mode),
// permissions and modification times kept, UTF-8 names flagged, ZIP64 where sizes, offsets or the
// entry count need it. Entries are deflated on every core at once; the memory used depends on
// the piece size and thread count, never on the size of the files. Data that does not compress
// is stored. The archive appears at `archivePath` only when complete; on failure nothing is left
// there and an older archive at that path is untouched.
class ZipWriter
{
public:
    static Status writeFolder(const QString &folder, const QString &archivePath,
                              const ZipWriterOptions &options = {});

    // A flat archive of single files (no folders): each file's bytes under its own entry name.
    // Links are followed; anything but a regular file is refused. Same guarantees as above.
    struct FlatEntry
    {
        QString path; // on disk
        QString name; // in the archive
    };
    static Status writeFiles(const QList<FlatEntry> &files, const QString &archivePath,
                             const ZipWriterOptions &options = {});

private:
    static Status writeItems(const QList<SourceItem> &items, const QString &archivePath,
                             const ZipWriterOptions &options);
};

} // namespace tw
