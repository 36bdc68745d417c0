#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace tw {

// The archive being written: a temporary file next to its final name, buffered, every write and
// the close checked. commit() renames it into place; destroying an uncommitted one removes it, so
// a failed or abandoned run leaves neither a partial archive nor a temporary file, and an older
// archive at the final name survives until the new one is complete. The temporary file stays
// locked while it is written; create() removes the unlocked ones that killed runs left behind.
class ArchiveFile
{
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    Status create(const QString &finalPath);
    Status write(const char *data, qint64 size);
    Status write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // Overwrites bytes already written (a local header whose sizes were unknown before its data).
    Status writeAt(qint64 offset, const QByteArray &data);
    qint64 position() const { return m_position; }
    Status commit();

    // Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of the archive being written
    // before the process ends, so an interrupted run leaves nothing behind either. For programs
    // whose whole job is writing one archive.
    static void removePartialArchiveOnSignals();

private:
    Status flush();
    Status failure(const QString &what, int error);
    void discard();

    int m_fd = -1;
    QByteArray m_temporaryPath;
    QByteArray m_finalPath;
    QByteArray m_buffer;
    qint64 m_position = 0;
};

} // namespace tw
