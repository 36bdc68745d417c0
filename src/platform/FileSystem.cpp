/*
 * Lists a folder and sizes a file through POSIX calls on the paths' encoded bytes, turning each
 * failure into an Error that carries strerror's text for the current errno.
 */
#include "FileSystem.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace tw {
namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
Error systemError()
{
    return Error{QString::fromLocal8Bit(std::strerror(errno))};
}

} // namespace

Result<QStringList> listFolder(const QString &folder)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return systemError();
    QStringList entries;
    while (const dirent *entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        // Each entry is joined to `folder` as given, so a relative folder yields relative paths.
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries << folder + QLatin1Char('/') + name;
    }
    ::closedir(directory);
    return entries;
}

Result<qint64> fileSizeOf(const QString &path)
{
    struct stat attributes
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        return systemError();
    return qint64(attributes.st_size);
}

} // namespace tw
