#include "SystemTools.h"

#include "ResourceFolder.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace tw {
namespace {

QMutex &tableMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, QString> &overrides()
{
    static QHash<QString, QString> table;
    return table;
}

// Programs that exist on Debian under another path.
QString debianProgram(const QString &macPath)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("/usr/bin/unzip"), QStringLiteral("/usr/bin/unzip")},
        {QStringLiteral("/usr/bin/zip"), QStringLiteral("/usr/bin/zip")},
        {QStringLiteral("/usr/bin/env"), QStringLiteral("/usr/bin/env")},
        {QStringLiteral("/bin/sync"), QStringLiteral("/bin/sync")},
    };
    return table.value(macPath);
}

// Nothing is mounted by the kernel here: our hdiutil unpacks an attached image into a folder
// under this root, which stands for /Volumes.
QString volumesRoot()
{
    const QString configured = qEnvironmentVariable("TARNWICK_VOLUMES_ROOT");
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir(configured).absolutePath());
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/tarnwick/Volumes");
}

} // namespace

QString SystemTools::path(const QString &macPath)
{
    {
        const QMutexLocker lock(&tableMutex());
        const auto it = overrides().constFind(macPath);
        if (it != overrides().cend())
            return *it;
    }
#ifdef Q_OS_MACOS
    return macPath;
#else
    if (const QString debian = debianProgram(macPath); !debian.isEmpty())
        return debian;
    if (macPath == QLatin1String("/Volumes"))
        return volumesRoot();
    // Everything else is one of ours, named after the macOS program.
    const QString name = macPath.section(QLatin1Char('/'), -1);
    const QString standIn = ResourceFolder::standInProgram(name);
    return standIn.isEmpty() ? macPath : standIn;
#endif
}

void SystemTools::setOverride(const QString &macPath, const QString &program)
{
    const QMutexLocker lock(&tableMutex());
    overrides().insert(macPath, program);
}

void SystemTools::clearOverrides()
{
    const QMutexLocker lock(&tableMutex());
    overrides().clear();
}

} // namespace tw
