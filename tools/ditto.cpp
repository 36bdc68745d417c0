// ditto (stand-in): only the archiving form Tarnwick uses,
//   ditto -c -k --sequesterRsrc --keepParent SOURCE ARCHIVE
// writes a ZIP whose top-level entry is the SOURCE folder itself, with symbolic links stored as
// links and permissions kept, deflated on every core. The archive appears at ARCHIVE only when it
// is complete.
#include "zip/ArchiveFile.h"
#include "zip/ZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tw;

namespace {

const char *const usage = "usage: ditto -c -k --sequesterRsrc --keepParent SOURCE ARCHIVE\n"
                          "(this stand-in only creates ZIP archives of a folder)\n";

int fail(const QString &message, int status = 1)
{
    std::fprintf(stderr, "ditto: %s\n", qPrintable(message));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    const pid_t parent = ::getppid();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 1 &&
        (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    const QStringList expected = {QStringLiteral("-c"), QStringLiteral("-k"),
                                  QStringLiteral("--sequesterRsrc"), QStringLiteral("--keepParent")};
    if (args.size() != 6 || args.mid(0, 4) != expected) {
        std::fputs(usage, stderr);
        return 64;
    }
    const QFileInfo source(args.at(4));
    const QString archive = QFileInfo(args.at(5)).absoluteFilePath();
    if (!source.exists())
        return fail(args.at(4) + QStringLiteral(": No such file or directory"));
    // A folder (an app bundle) or a single file (a finished disk image) is archived under its
    // own name at the top.
    if (source.isSymLink() || !(source.isDir() || source.isFile()))
        return fail(args.at(4) + QStringLiteral(": not a file or folder"));
    if (!QFileInfo(QFileInfo(archive).absolutePath()).isDir())
        return fail(QFileInfo(archive).absolutePath() + QStringLiteral(": No such file or directory"));

    // Dying with the program that started us: an archive finished after it is gone would land
    // unasked-for; the signal handler removes the partial file instead.
    ArchiveFile::removePartialArchiveOnSignals();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) // it ended before the request above took effect
        return fail(QStringLiteral("the program that started ditto has ended"));

    // ZipWriter writes under a temporary name next to the target and renames it into place only
    // when the archive is complete; an older archive there survives a failure.
    if (const Status written = ZipWriter::writeFolder(QDir::cleanPath(source.absoluteFilePath()), archive);
        !written)
        return fail(written.errorDescription());
    return 0;
}
