#include "BoundedRead.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

QString sizeLimitText(qint64 bytes)
{
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QString::number(bytes >> 20) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes >> 10) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

BoundedRead readDevice(QIODevice &device, qint64 maxBytes)
{
    BoundedRead read;
    // One byte past the limit tells a file at the limit from a larger one.
    const qint64 wanted = maxBytes < 0 ? 0 : maxBytes + 1;
    QByteArray bytes;
    while (bytes.size() < wanted) {
        const QByteArray piece = device.read(std::min<qint64>(wanted - bytes.size(), 1 << 20));
        if (piece.isEmpty()) {
            if (device.atEnd())
                break;
            read.problem = ReadProblem::ReadFailed;
            read.reason = device.errorString();
            return read;
        }
        bytes += piece;
    }
    if (bytes.size() > maxBytes) {
        read.problem = ReadProblem::TooLarge;
        read.reason = QStringLiteral("it is larger than ") + sizeLimitText(maxBytes);
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
}

BoundedRead readFile(const QString &path, qint64 maxBytes, FileKind kind)
{
    BoundedRead read;
    const auto refuse = [&read](ReadProblem problem, const QString &reason) {
        read.problem = problem;
        read.reason = reason;
        return read;
    };
    const auto tooLarge = [&] {
        return refuse(ReadProblem::TooLarge, QStringLiteral("it is larger than ") + sizeLimitText(maxBytes));
    };
    if (kind == FileKind::RegularOnly) {
        // Opening without blocking, then asking the open file what it is: a FIFO swapped in after a
        // look at the path can neither stall the read nor pass for a file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return refuse(ReadProblem::CannotOpen, QString::fromLocal8Bit(std::strerror(errno)));
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return refuse(ReadProblem::NotRegular, QStringLiteral("it is not a regular file"));
        }
        if (info.st_size > maxBytes) {
            ::close(fd);
            return tooLarge();
        }
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return refuse(ReadProblem::CannotOpen, file.errorString());
        }
        return readDevice(file, maxBytes);
    }
    const QFileInfo info(path);
    if (info.isDir())
        return refuse(ReadProblem::CannotOpen, QStringLiteral("it is a folder"));
    // A regular file is known to be too large before a byte is read.
    if (info.isFile() && info.size() > maxBytes)
        return tooLarge();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(ReadProblem::CannotOpen, file.errorString());
    // The size can change between the look and the read: the limit holds for what is read.
    return readDevice(file, maxBytes);
}

QString cannotReadMessage(const QString &path, const BoundedRead &read)
{
    return QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + read.reason + QLatin1Char('.');
}

} // namespace tw
