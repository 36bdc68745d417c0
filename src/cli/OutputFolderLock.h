#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw::cli {

// An exclusive lock on the folder an appcast is written into, held for a whole run: two runs on
// the same folder would otherwise mix one run's appcast with the other's bundle. The lock is on
// the folder itself (the one generate_appcast takes), so nothing is left behind in it, and it
// goes with the process however that ends.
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
    explicit OutputFolderLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace tw::cli
