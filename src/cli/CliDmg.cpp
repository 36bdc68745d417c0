/*
 * Replaces the current process with the tarnwick-dmg program beside this executable, using execv
 * with that program's path as argv[0] and the given arguments after it unchanged.
 */
#include "CliDmg.h"

#include "Cli.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace tw::cli {

int execDmgTool(const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnwick-dmg");
    const QByteArray programPath = QFile::encodeName(program);
    // Owns the bytes that argv points into, so it has to stay alive until execv.
    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(arguments.size()) + 1);
    encoded.push_back(programPath);
    for (const QString &argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    argv.reserve(encoded.size() + 1);
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Buffered output would be lost when execv replaces the process image, so both streams are
    // flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(programPath.constData(), argv.data());
    // execv returns only when it fails, so reaching this line means the builder never started;
    // errno still holds the reason.
    complain(QStringLiteral("cannot start the DMG builder ") + program + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(errno)));
    return ExitFailed;
}

} // namespace tw::cli
