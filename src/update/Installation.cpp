/*
 * Works out whether the running program is a portable installation and, for one, stages and swaps
 * in a new tree. detect looks for <root>/bin/<program> with the marker file in <root>.
 * StagedInstallation::unpack extracts the archive with tar into a fresh hidden folder beside the
 * root, checks that it holds one installation folder, and returns an object that owns that folder.
 * swapIn exchanges the two trees by renaming. The destructor deletes whatever the staging folder
 * still holds: the old tree after a swap, or the unused new one otherwise.
 */
#include "Installation.h"

#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace tw {
namespace {

// The tar program is given by absolute path, so which tar runs does not depend on PATH.
const QString tarProgram = QStringLiteral("/usr/bin/tar");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString Installation::markerName()
{
    return QStringLiteral("tarnwick.portable");
}

Installation Installation::detect(const QString &executablePath)
{
    Installation found;
    const QFileInfo executable(executablePath);
    found.executable = executable.absoluteFilePath();
    const QDir binFolder = executable.absoluteDir();
    // Only a parent folder named exactly "bin" counts. Any other layout stays a system
    // installation with an empty root.
    if (binFolder.dirName() != QLatin1String("bin"))
        return found;
    // cleanPath resolves the "..", so an executable in /opt/app/bin gives the root /opt/app.
    const QString root = QDir::cleanPath(binFolder.absolutePath() + QStringLiteral("/.."));
    if (!QFileInfo(root + QLatin1Char('/') + markerName()).isFile())
        return found;
    found.kind = Kind::Portable;
    found.root = root;
    return found;
}

Result<StagedInstallation> StagedInstallation::unpack(const QString &archivePath,
                                                      const QString &installationRoot,
                                                      const QString &programName)
{
    const QFileInfo rootInfo(installationRoot);
    const QString parent = rootInfo.absolutePath();
    // Example: the root /home/u/app gives /home/u/.app.update-<uuid>. It sits in the same parent
    // so the later rename stays on one file system, and the random part keeps two updates from
    // sharing a folder.
    const QString staging = parent + QStringLiteral("/.") + rootInfo.fileName() + QStringLiteral(".update-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkdir(staging))
        return Error{QStringLiteral("Could not write beside the installation in ") + parent +
                     QStringLiteral(": the folder is not writable.")};
    // From here on the staging folder is ours and goes on every path.
    StagedInstallation staged(staging, QString(), QFileInfo(installationRoot).absoluteFilePath());

    // --no-same-owner makes the extracted files belong to the running user rather than to the
    // owners recorded in the archive.
    ToolRun tar(tarProgram, {QStringLiteral("-x"), QStringLiteral("-f"), archivePath, QStringLiteral("-C"),
                             staging, QStringLiteral("--no-same-owner")});
    const ToolRunResult run = tar.run();
    if (!run.launched)
        return Error{QStringLiteral("Could not unpack the update: ") + run.launchError};
    if (!run.succeeded())
        return Error{QStringLiteral("Could not unpack the update: ") + run.output.trimmed()};

    const Result<QStringList> entries = listFolder(staging);
    if (!entries)
        return Error{QStringLiteral("Could not unpack the update: ") + entries.errorDescription()};
    const QString notAnInstallation =
        QStringLiteral("The update archive does not hold a portable Tarnwick installation.");
    // Exactly one top-level entry is accepted. An archive with several entries, or none, is not an
    // installation.
    if (entries->size() != 1)
        return Error{notAnInstallation};
    const QString newRoot = entries->constFirst();
    const QFileInfo program(newRoot + QStringLiteral("/bin/") + programName);
    // The single entry must be a real folder rather than a symbolic link, and it must hold the
    // marker file and an executable bin/<programName>. On every early return, the local staged
    // object removes the staging folder as it goes out of scope.
    if (!QFileInfo(newRoot).isDir() || QFileInfo(newRoot).isSymLink() ||
        !QFileInfo(newRoot + QLatin1Char('/') + Installation::markerName()).isFile() || !program.isFile() ||
        !program.isExecutable())
        return Error{notAnInstallation};
    // m_newRoot is set only after every check passes, and swapIn refuses to run while it is empty.
    staged.m_newRoot = newRoot;
    return staged;
}

// The moved-from object is left with empty paths, so its destructor deletes nothing and only one
// owner ever removes the staging folder.
StagedInstallation::StagedInstallation(StagedInstallation &&other) noexcept
    : m_stagingFolder(std::exchange(other.m_stagingFolder, QString())),
      m_newRoot(std::exchange(other.m_newRoot, QString())),
      m_installationRoot(std::exchange(other.m_installationRoot, QString()))
{
}

StagedInstallation &StagedInstallation::operator=(StagedInstallation &&other) noexcept
{
    if (this != &other) {
        // The staging folder this object already owned is deleted before it takes over the other
        // object's folder.
        removeStagingFolder();
        m_stagingFolder = std::exchange(other.m_stagingFolder, QString());
        m_newRoot = std::exchange(other.m_newRoot, QString());
        m_installationRoot = std::exchange(other.m_installationRoot, QString());
    }
    return *this;
}

StagedInstallation::~StagedInstallation()
{
    removeStagingFolder();
}

void StagedInstallation::removeStagingFolder()
{
    if (!m_stagingFolder.isEmpty())
        ScratchFolder::removeTree(QFile::encodeName(m_stagingFolder));
    // Clearing the path makes later calls, including the one from the destructor, do nothing.
    m_stagingFolder.clear();
}

Status StagedInstallation::swapIn()
{
    if (m_newRoot.isEmpty() || m_stagingFolder.isEmpty())
        return Error{QStringLiteral("The update is no longer ready to be installed.")};
    const QByteArray from = QFile::encodeName(m_newRoot);
    const QByteArray to = QFile::encodeName(m_installationRoot);

    // One exchange of the two names: the old tree lands where the new one was unpacked.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        // errno is saved at once, because the calls that follow may overwrite it.
        const int error = errno;
        // Only the errors that say the exchange is unsupported lead to the fallback. Any other
        // failure is reported with nothing moved.
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
            return Error{QStringLiteral("Could not replace the installation: ") + systemError(error)};
        // A file system without the exchange: move the old tree aside, the new one in, and the
        // old one back should the second step fail. The path never holds a partial tree.
        const QByteArray aside = QFile::encodeName(m_stagingFolder + QStringLiteral("/previous"));
        // The old tree moves into the staging folder, which has the same parent as the root, so
        // this is also a rename on one file system.
        if (std::rename(to.constData(), aside.constData()) != 0)
            return Error{QStringLiteral("Could not replace the installation: ") + systemError(errno)};
        if (std::rename(from.constData(), to.constData()) != 0) {
            const int moveError = errno;
            // This tries to move the old tree back to its path before the original error is
            // reported.
            std::rename(aside.constData(), to.constData());
            return Error{QStringLiteral("Could not replace the installation: ") + systemError(moveError)};
        }
    }
    // Either way, the staging folder now holds the old tree. Clearing m_newRoot makes any second
    // call to swapIn fail at its first check.
    m_newRoot.clear();
    removeStagingFolder(); // now holds the old installation
    return Done{};
}

} // namespace tw
