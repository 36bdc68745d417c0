/*
 * Finds the resource folder: an override set through setOverride wins, otherwise the folder at a
 * build-time relative path from the executable's directory; the helpers append their subpaths to
 * whichever is found.
 */
#include "ResourceFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace tw {
namespace {
QMutex &overrideMutex()
{
    static QMutex mutex;
    return mutex;
}
// An empty outer optional means no override; an engaged slot holding nothing or an empty text
// means tests asked for no folder.
std::optional<std::optional<QString>> &overrideSlot()
{
    static std::optional<std::optional<QString>> slot;
    return slot;
}
} // namespace

std::optional<QString> ResourceFolder::path()
{
    {
        const QMutexLocker lock(&overrideMutex());
        if (overrideSlot()) {
            const std::optional<QString> &folder = *overrideSlot();
            // An override that names no existing folder gives nothing rather than falling back to
            // the folder beside the executable.
            if (folder && !folder->isEmpty() && QFileInfo(*folder).isDir())
                return QDir::cleanPath(*folder);
            return std::nullopt;
        }
    }
    const QString candidate = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                              QStringLiteral(TARNWICK_RESOURCE_FROM_BIN));
    if (QFileInfo(candidate).isDir())
        return candidate;
    return std::nullopt;
}

QString ResourceFolder::toolsFolder()
{
    const auto folder = path();
    return folder ? *folder + QStringLiteral("/Tools") : QString();
}

QString ResourceFolder::standInProgram(const QString &name)
{
    const auto folder = path();
    return folder ? *folder + QStringLiteral("/bin/") + name : QString();
}

void ResourceFolder::setOverride(std::optional<QString> folder)
{
    const QMutexLocker lock(&overrideMutex());
    overrideSlot() = std::move(folder);
}

} // namespace tw
