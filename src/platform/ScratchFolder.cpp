#include "ScratchFolder.h"

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tw {

Result<ScratchFolder> ScratchFolder::create()
{
    const QString path =
        QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkpath creates the intermediate folders; the last one must be new and ours alone.
    const QString parent = QDir::tempPath();
    if (!QDir().mkpath(parent))
        return Error{QStringLiteral("Could not create the folder ") + parent};
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Error{QStringLiteral("Could not create the folder ") + path + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(errno))};
    return ScratchFolder(path);
}

ScratchFolder::ScratchFolder(ScratchFolder &&other) noexcept : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

ScratchFolder &ScratchFolder::operator=(ScratchFolder &&other) noexcept
{
    if (this != &other) {
        removeNow();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

ScratchFolder::~ScratchFolder()
{
    removeNow();
}

void ScratchFolder::removeNow()
{
    if (m_path.isEmpty())
        return;
    QDir(m_path).removeRecursively(); // failures are ignored by design
    m_path.clear();
}

} // namespace tw
