#pragma once

// Builders for the self-update tests: portable installations, their tar archives, and
// snapshots of a folder tree to prove an installation was or was not touched.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

namespace tw::test {

inline bool writeTextFile(const QString &path, const QByteArray &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                            QFileDevice::ExeOther);
    return true;
}

// A portable installation of the given version at `root`: the program (a script that prints its
// version), the resource folder with a tool and a link in it, and the marker.
inline bool makePortableInstallation(const QString &root, const QString &version, bool withMarker = true)
{
    bool ok =
        writeTextFile(root + "/bin/tarnwick", "#!/bin/sh\necho " + version.toUtf8() + "\n", true) &&
        writeTextFile(root + "/bin/tarnwick-cli", "#!/bin/sh\necho cli " + version.toUtf8() + "\n", true) &&
        writeTextFile(root + "/lib/tarnwick/Tools/sign_update", "tool " + version.toUtf8() + "\n", true);
    ok = ok && QFile::link("Tools/sign_update", root + "/lib/tarnwick/sign_update-link");
    if (withMarker)
        ok = ok && writeTextFile(root + "/tarnwick.portable", "portable\n");
    return ok;
}

// tar -czf ARCHIVE -C PARENT NAME..., the way the packaging makes the portable archive.
inline bool makeTarArchive(const QString &archive, const QString &parent, const QStringList &names)
{
    QProcess tar;
    tar.start("/usr/bin/tar", QStringList{"-czf", archive, "-C", parent} + names);
    return tar.waitForFinished(-1) && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0;
}

// Every entry below `root` (hidden ones included) with what identifies it: a file's digest and
// executable bit, a link's target, or "dir".
inline QMap<QString, QString> treeSnapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink()) {
            entries.insert(relative, "link " + QDir(root).relativeFilePath(info.symLinkTarget()));
        } else if (info.isDir()) {
            entries.insert(relative, "dir");
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entries.insert(relative,
                           QString::fromLatin1(
                               QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()) +
                               (info.isExecutable() ? " x" : ""));
        }
    }
    return entries;
}

} // namespace tw::test
