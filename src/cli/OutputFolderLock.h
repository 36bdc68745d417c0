#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace tw::cli {

// An exclusive lock on the appcast a run writes, held for the whole run: two runs writing the
// same appcast would otherwise mix one run's appcast with the other's bundle. Runs writing
// different appcasts into one folder (appcast.xml and appcast-windows.xml) do not wait for each
// other. The lock is a file in the session's runtime folder named after the appcast's path,
// removed when the run ends; the kernel drops the lock itself however the process ends. A run
// writing appcast.xml also locks the folder itself, as generate_appcast does before it writes
// the same file.
class OutputFolderLock
{
public:
    // Fails at once, without waiting, when another run holds the lock.
    static Result<OutputFolderLock> acquire(const QString &folder, const QString &appcastName);

    OutputFolderLock(OutputFolderLock &&other) noexcept;
    OutputFolderLock(const OutputFolderLock &) = delete;
    OutputFolderLock &operator=(const OutputFolderLock &) = delete;
    OutputFolderLock &operator=(OutputFolderLock &&) = delete;
    ~OutputFolderLock();

private:
    OutputFolderLock() = default;
    int m_folderFd = -1;
    int m_fileFd = -1;
    QByteArray m_lockPath;
};

} // namespace tw::cli
