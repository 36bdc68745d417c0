#pragma once

#include "core/PropertyList.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tw::test {

// A program run with its two streams kept apart (the stand-in tools' contract cares which is which).
struct ProgramRun
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// How a program is run. The calling thread's event loop keeps turning while the program runs, so a
// test server living on that thread answers it.
struct ProgramOptions
{
    QByteArray input;                   // written to standard input, which is then closed
    QMap<QString, QString> environment; // added to the test's own environment
    QString workingFolder;              // empty: the test's
    qint64 fileSizeLimit = 0;           // bytes; writes beyond it fail as on a full disk
    bool mergeChannels = false;         // standard error into `out`
    int deadlineMs = 300000;            // then the program is killed (and counts as crashed)
};

// The one program runner of the tests. A program that cannot be started gives exit code -1.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const ProgramOptions &options);
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                      const QMap<QString, QString> &environment = {});

// One of the stand-in tools built into the resource folder's Tools/.
QString builtTool(const QString &name);

// Writes `parent/name` as a minimal app bundle with the given Info.plist and returns its path.
QString makeAppBundle(const QString &parent, const QString &name, const QVariantMap &info,
                      PropertyListFormat format = PropertyListFormat::Binary);

// Adds Contents/Frameworks/Sparkle.framework to the bundle with the versioned layout a real
// framework has: Versions/A holds the files, Versions/Current -> A, and top-level links.
void addSparkleFramework(const QString &bundle, const QString &shortVersion);

// Checks an Ed25519 signature with OpenSSL alone (the raw public key wrapped as
// SubjectPublicKeyInfo), independently of the program's own code. Base64 texts in.
bool opensslVerifies(const QString &file, const QString &signatureBase64, const QString &publicKeyBase64);

// Zips `folder/item` into `zipPath` with Debian's zip, links stored as links.
void zipItem(const QString &folder, const QString &item, const QString &zipPath);

// Damages the archive the way a bad disk or a cut transfer does: the CRC the central directory
// records for `entryName` no longer matches its data (Debian's unzip -t then fails).
void damageZipEntryCrc(const QString &zipPath, const QString &entryName);

} // namespace tw::test
