#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tw::tools {

enum class ArchiveKind
{
    Zip,
    Tar, // .tar.gz, .tar.xz, .tar.bz2
    DiskImage,
    AppleArchive, // .aar: named so that it gets a clear refusal, not silence
    WindowsInstaller
};

// The kind of update archive a file name names, or nothing for other files.
std::optional<ArchiveKind> archiveKind(const QString &fileName);
// The file name without its archive suffix ("App 2.0.tar.gz" gives "App 2.0").
QString archiveBaseName(const QString &fileName);

struct ArchiveReport
{
    std::optional<QVariantMap> info; // the Info.plist of the app inside, when it could be read
    QStringList warnings;            // why the versions are missing, when they are
};

// Checks that an archive is whole (a damaged, truncated, empty or encrypted one is an error:
// signing it would publish an update nobody can install) and reads the Info.plist of the app
// at its top (or one folder down) where the format allows. Only the Info.plist is unpacked, to
// memory and never past the size a property list may have, whatever the archive declares. An
// app whose Info.plist is reached through a link that leaves the bundle, or that is not a
// regular file, is refused as the CLI refuses it.
Result<ArchiveReport> inspectArchive(const QString &path, ArchiveKind kind);

// unzip reads its archive argument as a wildcard pattern: this makes the file name literal.
QString literalUnzipArchive(const QString &path);

} // namespace tw::tools
