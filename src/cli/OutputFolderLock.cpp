#include "OutputFolderLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace tw::cli {

Result<OutputFolderLock> OutputFolderLock::acquire(const QString &folder, const QString &appcastName)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error{QStringLiteral("cannot open ") + folder + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(errno))};
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Error{QStringLiteral("another run is writing ") + QDir(folder).filePath(appcastName) +
                         QStringLiteral("; run this one again when it has finished.")};
        return Error{QStringLiteral("cannot lock ") + folder + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(error))};
    }
    return OutputFolderLock(fd);
}

OutputFolderLock::OutputFolderLock(OutputFolderLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OutputFolderLock::~OutputFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace tw::cli
