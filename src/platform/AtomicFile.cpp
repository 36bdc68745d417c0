/*
 * Writes files atomically on POSIX. A uniquely named temporary file is made beside the target,
 * given the old mode, written, synced and renamed over it, and then the folder is synced. Any
 * failure before the rename removes the temporary file and reports the errno text with the path.
 * fileBehindLink picks which file such a write should replace when the path is a symbolic link.
 */
#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {
namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// Each of up to 100 attempts fills the last six bytes from the 62 letters and digits. O_EXCL turns
// an existing name into EEXIST and a new try; any other error returns at once with errno left as
// open set it.
int createUniqueFile(QByteArray &pathTemplate)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr qsizetype randomPart = 6;
    if (!pathTemplate.endsWith("XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (qsizetype i = pathTemplate.size() - randomPart; i < pathTemplate.size(); ++i)
            pathTemplate[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(pathTemplate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

Result<QString> fileBehindLink(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    // Canonical paths resolve every link, and one comes back empty when something along it does
    // not exist. The added '/' keeps sibling folders out: with folder /srv/site, the target
    // /srv/site2/feed fails the prefix test.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString target = info.canonicalFilePath();
    // What the target is (a file, a FIFO) is the reader's and the writer's to judge.
    if (target.isEmpty() || folder.isEmpty() || !target.startsWith(folder + QLatin1Char('/')))
        return Error{path + QStringLiteral(" is a link to ") + info.symLinkTarget() +
                     QStringLiteral(
                         ", which is not a file in its folder; it was left as it is. Name the file itself.")};
    return target;
}

Status writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&](int code) {
        return Error{QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + systemError(code)};
    };
    struct stat existing
    {
    };
    // stat follows links, so a link to a regular file passes here, but the rename below replaces
    // the link itself.
    const QByteArray target = QFile::encodeName(path);
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return Error{QStringLiteral("Cannot write ") + path + QStringLiteral(": it is not a regular file.")};

    // The temporary file sits beside the target so the rename stays within one filesystem.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = createUniqueFile(temporary);
    if (fd < 0)
        return failure(errno);
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(code);
    };
    // A new file has the usual mode already; a replaced one keeps its own.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return abandon(errno);
    // Retries on EINTR and continues after short writes; a write of zero bytes becomes EIO, so the
    // loop cannot spin.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(n < 0 ? errno : EIO);
        written += n;
    }
    if (::fsync(fd) != 0)
        return abandon(errno);
    // After a failed close the descriptor is not closed again, so abandon is not used here.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return failure(code);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return failure(code);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Done{};
}

} // namespace tw
