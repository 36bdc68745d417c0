#include "zip/ArchiveFile.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {
constexpr qsizetype BufferSize = 1 << 20;

// The temporary file a signal handler removes; empty while none exists. Written only outside
// handlers, with the signals blocked, so a handler never sees half a name.
char partialArchive[PATH_MAX + 1];

void removePartialAndExit(int signalNumber)
{
    if (partialArchive[0] != '\0')
        ::unlink(partialArchive);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void rememberPartial(const QByteArray &path)
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, s);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const qsizetype length = std::min<qsizetype>(path.size(), PATH_MAX);
    std::memcpy(partialArchive, path.constData(), size_t(length));
    partialArchive[length] = '\0';
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr char partialMarker[] = ".partial-";
constexpr qsizetype partialRandomLength = 6; // the XXXXXX of createUniqueFile

bool isPartialName(const QByteArray &name)
{
    const qsizetype marker = name.size() - partialRandomLength - qsizetype(sizeof(partialMarker) - 1);
    return name.startsWith('.') && marker > 1 && name.mid(marker, sizeof(partialMarker) - 1) == partialMarker;
}

// Removes the partial archives that runs killed outright (kill -9, a power cut) left in `folder`.
// A writer holds a lock on its partial file for as long as it lives, so one whose lock can be
// taken belongs to no live run.
void removeDeadPartials(const QByteArray &folder)
{
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR *dir = ::fdopendir(::dup(folderFd));
    if (dir) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (!isPartialName(name))
                continue;
            const int fd =
                ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat info
            {
            };
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(folderFd, name.constData(), 0);
            ::close(fd);
        }
        ::closedir(dir);
    }
    ::close(folderFd);
}
} // namespace

ArchiveFile::~ArchiveFile()
{
    discard();
}

void ArchiveFile::removePartialArchiveOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removePartialAndExit;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

void ArchiveFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporaryPath.isEmpty()) {
        ::unlink(m_temporaryPath.constData());
        rememberPartial({});
    }
    m_temporaryPath.clear();
}

Status ArchiveFile::failure(const QString &what, int error)
{
    discard();
    return Error{what + QStringLiteral(": ") + systemError(error)};
}

Status ArchiveFile::create(const QString &finalPath)
{
    const QFileInfo info(finalPath);
    m_finalPath = QFile::encodeName(info.absoluteFilePath());
    QByteArray pattern = QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName());
    // Keep the temporary name within the usual 255-byte limit whatever the archive's name is.
    if (pattern.size() - QFile::encodeName(info.absolutePath()).size() > 200)
        pattern.truncate(QFile::encodeName(info.absolutePath()).size() + 200);
    pattern += partialMarker;
    pattern += QByteArray(partialRandomLength, 'X');
    removeDeadPartials(QFile::encodeName(info.absolutePath()));
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        QByteArray name = pattern;
        // The usual mode of a new file, as the umask says, without touching the umask.
        fd = createUniqueFile(name);
        if (fd < 0)
            return Error{QStringLiteral("cannot create a file in ") + info.absolutePath() +
                         QStringLiteral(": ") + systemError(errno)};
        // The lock marks the file as a live run's. Another run's clean-up may have taken the new
        // file for a dead one's before the lock was ours: then it is gone, and we make another.
        struct stat created
        {
        };
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &created) != 0 || created.st_nlink == 0) {
            if (created.st_nlink != 0)
                ::unlink(name.constData());
            ::close(fd);
            fd = -1;
            continue;
        }
        pattern = name;
    }
    if (fd < 0)
        return Error{QStringLiteral("cannot create a file in ") + info.absolutePath()};
    m_fd = fd;
    m_temporaryPath = pattern;
    rememberPartial(m_temporaryPath);
    m_buffer.reserve(BufferSize);
    m_position = 0;
    return Done{};
}

Status ArchiveFile::flush()
{
    const char *data = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failure(QStringLiteral("cannot write ") + QFile::decodeName(m_finalPath), errno);
        }
        data += written;
        left -= written;
    }
    m_buffer.clear();
    return Done{};
}

Status ArchiveFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return Error{QStringLiteral("the archive is not open")};
    m_position += size;
    if (m_buffer.size() + size <= BufferSize) {
        m_buffer.append(data, qsizetype(size));
        return Done{};
    }
    if (Status flushed = flush(); !flushed)
        return flushed;
    if (size < BufferSize) {
        m_buffer.append(data, qsizetype(size));
        return Done{};
    }
    m_buffer = QByteArray::fromRawData(data, qsizetype(size));
    Status flushed = flush();
    m_buffer = QByteArray();
    m_buffer.reserve(BufferSize);
    return flushed;
}

Status ArchiveFile::writeAt(qint64 offset, const QByteArray &data)
{
    if (m_fd < 0)
        return Error{QStringLiteral("the archive is not open")};
    const qint64 flushedEnd = m_position - m_buffer.size();
    if (offset >= flushedEnd) { // still in the buffer
        std::memcpy(m_buffer.data() + (offset - flushedEnd), data.constData(), size_t(data.size()));
        return Done{};
    }
    if (Status flushed = flush(); !flushed)
        return flushed;
    const ssize_t written = ::pwrite(m_fd, data.constData(), size_t(data.size()), off_t(offset));
    if (written != data.size())
        return failure(QStringLiteral("cannot write ") + QFile::decodeName(m_finalPath),
                       written < 0 ? errno : EIO);
    return Done{};
}

Status ArchiveFile::commit()
{
    if (m_fd < 0)
        return Error{QStringLiteral("the archive is not open")};
    if (Status flushed = flush(); !flushed)
        return flushed;
    const int fd = m_fd;
    m_fd = -1;
    // Some file systems only report a full disk or quota when the file is closed.
    if (::close(fd) != 0)
        return failure(QStringLiteral("cannot write ") + QFile::decodeName(m_finalPath), errno);
    if (::rename(m_temporaryPath.constData(), m_finalPath.constData()) != 0)
        return failure(
            QStringLiteral("cannot move the archive into place at ") + QFile::decodeName(m_finalPath), errno);
    m_temporaryPath.clear();
    rememberPartial({});
    return Done{};
}

} // namespace tw
