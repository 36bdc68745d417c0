// ditto (stand-in): only the archiving form Tarnwick uses,
//   ditto -c -k --sequesterRsrc --keepParent SOURCE ARCHIVE
// writes a ZIP whose top-level entry is the SOURCE folder itself, with symbolic links stored as
// links and permissions kept. The archive appears at ARCHIVE only when it is complete.
#include "platform/ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>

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
    if (!source.isDir() || source.isSymLink())
        return fail(args.at(4) + QStringLiteral(": not a folder"));
    if (!QFileInfo(QFileInfo(archive).absolutePath()).isDir())
        return fail(QFileInfo(archive).absolutePath() + QStringLiteral(": No such file or directory"));

    // Written next to the target under a temporary name, then renamed into place.
    QTemporaryFile partial(archive + QStringLiteral(".partial-XXXXXX"));
    if (!partial.open())
        return fail(QStringLiteral("cannot create ") + archive + QStringLiteral(": ") +
                    partial.errorString());
    partial.close();
    QFile::remove(partial.fileName()); // zip wants to create the archive itself

    // zip -r: recurse; -y: store links as links; -nw: names are literal, never patterns;
    // -q: quiet. Run from the source's parent so the folder itself is the top entry.
    QString entry = source.fileName();
    if (entry.startsWith(QLatin1Char('-')))
        entry.prepend(QStringLiteral("./"));
    ToolRun zip(QStringLiteral("/usr/bin/zip"),
                {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-nw"), QStringLiteral("-q"),
                 partial.fileName(), entry});
    zip.workingDirectory = source.absolutePath();
    const ToolRunResult result = zip.run();
    if (!result.succeeded()) {
        QFile::remove(partial.fileName());
        if (!result.launched)
            return fail(QStringLiteral("cannot run zip: ") + result.launchError);
        return fail(QStringLiteral("zip failed (exit code %1): ").arg(result.exitCode) +
                    result.output.trimmed());
    }
    if (::rename(QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(archive).constData()) !=
        0) {
        QFile::remove(partial.fileName());
        return fail(QStringLiteral("cannot move the archive into place at ") + archive);
    }
    partial.setAutoRemove(false);
    return 0;
}
