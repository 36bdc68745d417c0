#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace tw {

// A private working folder in the user's temporary folder, named by a new UUID. It is removed
// with everything in it when its owner goes away, on every path; a failed removal is ignored.
//
// While it exists the folder is registered with a lock its process holds, so a run that was
// killed before it could clean up leaves a folder the next run recognises as stale and removes
// (the first create() of every process does that once). The registry lives in the session's
// runtime folder when there is one, and is removed with the last folder it lists.
class ScratchFolder
{
public:
    static Result<ScratchFolder> create();

    ScratchFolder(ScratchFolder &&other) noexcept;
    ScratchFolder &operator=(ScratchFolder &&other) noexcept;
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder();

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // Removes the scratch folders in the temporary folder whose runs are gone. Returns how many.
    static int removeStale();

    // Removes `path` and everything below it by the names' raw bytes (names that are not valid
    // UTF-8 included), without following links and lifting read-only folders out of the way.
    static bool removeTree(const QByteArray &path);

private:
    ScratchFolder(QString path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}
    void removeNow();

    QString m_path;
    QByteArray m_lockPath;
    int m_lockFd = -1; // locked while the folder exists; -1 when the folder is not registered
};

} // namespace tw
