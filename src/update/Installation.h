#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw {

// Where the running program lives, which decides how an update is put in place.
//
// A portable installation is the unpacked tar archive: a folder holding bin/ (the programs),
// the resource folder and the marker file, anywhere the user can write. Everything else (the
// Debian package under /usr, a build tree) is a system installation, which the program never
// rewrites itself.
struct Installation
{
    enum class Kind
    {
        Portable,
        System,
    };

    Kind kind = Kind::System;
    QString root;       // the portable folder; empty for a system installation
    QString executable; // the program to start again after an update

    // The file that marks a portable installation's top folder.
    static QString markerName();

    // Looks at the folders around `executablePath`: <root>/bin/<program> with the marker in
    // <root> makes a portable installation.
    static Installation detect(const QString &executablePath);
};

// The new installation unpacked from a verified update archive, waiting beside the one it will
// replace, in a hidden folder of the same parent (so the swap is a rename on one file system).
// Removed, with everything in it, when it goes away without being swapped in.
class StagedInstallation
{
public:
    // Unpacks `archivePath` (a tar archive, compressed or not) beside `installationRoot`. The
    // archive must hold one top folder with the marker and bin/`programName` in it.
    static Result<StagedInstallation> unpack(const QString &archivePath, const QString &installationRoot,
                                             const QString &programName);

    StagedInstallation(StagedInstallation &&other) noexcept;
    StagedInstallation &operator=(StagedInstallation &&other) noexcept;
    StagedInstallation(const StagedInstallation &) = delete;
    StagedInstallation &operator=(const StagedInstallation &) = delete;
    ~StagedInstallation();

    const QString &newRoot() const { return m_newRoot; }

    // Puts the new installation in place of the old one in a single step: afterwards the
    // installation's path holds either the complete old tree or the complete new one, never a
    // mixture. The old tree is removed only once the new one is in place. Used once.
    Status swapIn();

private:
    StagedInstallation(QString stagingFolder, QString newRoot, QString installationRoot)
        : m_stagingFolder(std::move(stagingFolder)), m_newRoot(std::move(newRoot)),
          m_installationRoot(std::move(installationRoot))
    {
    }
    void removeStagingFolder();

    QString m_stagingFolder;
    QString m_newRoot;
    QString m_installationRoot;
};

} // namespace tw
