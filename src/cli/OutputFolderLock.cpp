#include "OutputFolderLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw::cli {
namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The session's runtime folder when it has a usable one (the user's own, emptied at logout);
// the temporary folder otherwise. The lock file is removed when the run ends either way.
QByteArray lockFileFor(const QString &appcastPath)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info
    {
    };
    const bool useRuntime = runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 &&
                            S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    const QByteArray folder = useRuntime ? runtime : QFile::encodeName(QDir::tempPath());
    const QByteArray key =
        QCryptographicHash::hash(QFile::encodeName(appcastPath), QCryptographicHash::Sha256);
    return folder + "/.tarnwick-output-" + key.toHex().left(32) + ".lock";
}

// Takes an exclusive lock without waiting: -1 and EWOULDBLOCK when another holds it.
int tryLock(int fd)
{
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked;
}

QString busy(const QString &appcastPath)
{
    return QStringLiteral("another run is writing ") + appcastPath +
           QStringLiteral("; run this one again when it has finished.");
}

} // namespace

Result<OutputFolderLock> OutputFolderLock::acquire(const QString &folder, const QString &appcastName)
{
    const QString appcastPath = QDir(folder).filePath(appcastName);
    OutputFolderLock lock;
    if (appcastName == QLatin1String("appcast.xml")) {
        lock.m_folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock.m_folderFd < 0)
            return Error{QStringLiteral("cannot open ") + folder + QStringLiteral(": ") + systemError(errno)};
        if (tryLock(lock.m_folderFd) != 0)
            return Error{errno == EWOULDBLOCK ? busy(appcastPath)
                                              : QStringLiteral("cannot lock ") + folder +
                                                    QStringLiteral(": ") + systemError(errno)};
    }

    const QByteArray path = lockFileFor(QFileInfo(appcastPath).absoluteFilePath());
    // A lock file is removed by the run that ends holding it; one opened just before that must
    // not count, so the lock is only ours once the name still leads to the file we locked.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error{QStringLiteral("cannot lock ") + appcastPath + QStringLiteral(": ") +
                         systemError(errno)};
        if (tryLock(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return Error{error == EWOULDBLOCK ? busy(appcastPath)
                                              : QStringLiteral("cannot lock ") + appcastPath +
                                                    QStringLiteral(": ") + systemError(error)};
        }
        struct stat opened
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            lock.m_fileFd = fd;
            lock.m_lockPath = path;
            return lock;
        }
        ::close(fd);
    }
    return Error{QStringLiteral("cannot lock ") + appcastPath};
}

OutputFolderLock::OutputFolderLock(OutputFolderLock &&other) noexcept
    : m_folderFd(std::exchange(other.m_folderFd, -1)), m_fileFd(std::exchange(other.m_fileFd, -1)),
      m_lockPath(std::exchange(other.m_lockPath, {}))
{
}

OutputFolderLock::~OutputFolderLock()
{
    if (m_fileFd >= 0) {
        ::unlink(m_lockPath.constData()); // while still locked, so no other run is using it
        ::close(m_fileFd);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

} // namespace tw::cli
