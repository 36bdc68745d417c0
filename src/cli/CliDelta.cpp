/*
 * Runs the delta subcommand, which takes the action as its first word, then options and three or
 * one positional paths. Options are checked and gathered into CreateOptions, and the action then
 * calls readDeltaHeader, createDelta or applyDelta. Exit codes are 0 for success, 1 for a failed
 * operation and 2 for a usage error, which also prints the full help text on standard error.
 */
#include "CliDelta.h"

#include "delta/DeltaApply.h"
#include "delta/DeltaCreate.h"

#include <QFile>
#include <cstdio>

namespace tw::cli {

namespace {

const char *const deltaHelp =
    "Usage: tarnwick-cli delta create [--version=N] [--compression=NAME] [--compression-level=N] "
    "[--verbose]\n"
    "                                 OLD.app NEW.app PATCH.delta\n"
    "       tarnwick-cli delta apply [--verbose] OLD.app NEW.app PATCH.delta\n"
    "       tarnwick-cli delta version PATCH.delta\n"
    "\n"
    "Makes, applies and inspects the delta updates Sparkle clients install, with the arguments of\n"
    "Sparkle's BinaryDelta tool.\n"
    "\n"
    "  create   writes PATCH.delta, which turns OLD.app into NEW.app\n"
    "  apply    writes NEW.app (which must not exist) from OLD.app and PATCH.delta, checking the\n"
    "           trees' hashes before and after as clients do; OLD.app is never changed\n"
    "  version  prints the patch's format version (major.minor)\n"
    "\n"
    "  --version=N            format version: 4 (the default; Sparkle 2.7 and later) or 3 (Sparkle 2.1\n"
    "                         and later)\n"
    "  --compression=NAME     lzma (the default), zlib, bzip2 or none; lzfse and lz4 are not available\n"
    "  --compression-level=N  bzip2's block size, 1-9 (default 9)\n"
    "  --verbose              one line per item\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Returns 2, matching the usage exit code in the help text.
int usage(const QString &problem)
{
    std::fprintf(stderr, "tarnwick-cli delta: %s\n\n%s", qPrintable(problem), deltaHelp);
    return 2;
}

int failure(const QString &message)
{
    std::fprintf(stderr, "tarnwick-cli delta: %s\n", qPrintable(message));
    return 1;
}

} // namespace

// verbose may already be set by the caller; --verbose can turn it on but never off.
int runDeltaCommand(const QStringList &arguments, bool verbose)
{
    if (arguments.isEmpty())
        return usage(QStringLiteral("no action given (create, apply or version)."));
    // Help is checked before anything else, so it wins even with an unknown action or bad options.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(deltaHelp, stdout);
        return 0;
    }
    // The action is only validated after the options, so with an unknown action, a valued option
    // is reported as create-only first.
    const QString &action = arguments.first();
    QStringList positional;
    delta::CreateOptions createOptions;
    // BinaryDelta writes --name=value; --name value is taken too.
    for (int i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (argument == QLatin1String("--verbose")) {
            verbose = true;
            continue;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            positional << argument;
            continue;
        }
        QString value;
        // The option is split at its first '=': "--compression-level=5" gives
        // "--compression-level" and "5". Without '=', the next word is always taken as the value,
        // even if it begins with "--".
        if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0) {
            value = argument.mid(equals + 1);
            argument.truncate(equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments.at(++i);
        } else {
            return usage(argument + QStringLiteral(" needs a value."));
        }
        // Every valued option belongs to create, so any such option given with apply or version is
        // a usage error.
        if (action != QLatin1String("create"))
            return usage(QStringLiteral("%1 is an option of create only.").arg(argument));
        bool number = false;
        if (argument == QLatin1String("--version")) {
            createOptions.majorVersion = static_cast<std::uint16_t>(value.toUInt(&number));
            if (!number || !delta::isSupportedMajorVersion(createOptions.majorVersion))
                return usage(QStringLiteral("--version takes 3 or 4."));
        } else if (argument == QLatin1String("--compression")) {
            const auto compression = delta::compressionFromName(value);
            if (!compression)
                return usage(QStringLiteral("unknown compression %1.").arg(value));
            createOptions.compression = *compression;
        } else if (argument == QLatin1String("--compression-level")) {
            // The level is accepted in the range 0 to 9 inclusive.
            createOptions.compressionLevel = value.toInt(&number);
            if (!number || createOptions.compressionLevel < 0 || createOptions.compressionLevel > 9)
                return usage(QStringLiteral("--compression-level takes 0 to 9."));
        } else {
            return usage(QStringLiteral("unknown option %1.").arg(argument));
        }
    }
    // The lambda captures verbose after parsing, so it reflects a --verbose found anywhere in the
    // arguments.
    const auto log = [verbose](const QString &line) {
        if (verbose)
            std::fprintf(stderr, "%s\n", qPrintable(line));
    };

    if (action == QLatin1String("version")) {
        if (positional.size() != 1)
            return usage(QStringLiteral("version takes one PATCH."));
        const Result<delta::DeltaHeader> header =
            delta::readDeltaHeader(QFile::encodeName(positional.first()));
        if (!header)
            return failure(header.errorDescription());
        // Prints the header's major and minor numbers, for example "3.2".
        std::printf("%u.%u\n", unsigned(header->majorVersion), unsigned(header->minorVersion));
        return 0;
    }
    if (action != QLatin1String("create") && action != QLatin1String("apply"))
        return usage(QStringLiteral("unknown action %1.").arg(action));
    // create and apply both take exactly OLD, NEW and PATCH, in that order.
    if (positional.size() != 3)
        return usage(QStringLiteral("%1 takes OLD NEW PATCH.").arg(action));
    // Paths are converted to the local filesystem encoding because the delta functions take byte
    // paths.
    const QByteArray oldTree = QFile::encodeName(positional.at(0));
    const QByteArray newTree = QFile::encodeName(positional.at(1));
    const QByteArray patch = QFile::encodeName(positional.at(2));
    if (action == QLatin1String("create")) {
        createOptions.log = log;
        // The banner's minor version comes from minorVersionFor, the same value createDelta writes
        // for the chosen major version.
        if (verbose)
            std::fprintf(stderr, "Creating version %u.%u patch using %s compression...\n",
                         unsigned(createOptions.majorVersion),
                         unsigned(delta::minorVersionFor(createOptions.majorVersion)),
                         qPrintable(delta::compressionName(createOptions.compression)));
        const Status created = delta::createDelta(oldTree, newTree, patch, createOptions);
        return created ? 0 : failure(created.errorDescription());
    }
    // apply takes only the log callback; the create-only options were already rejected during
    // parsing.
    delta::ApplyOptions applyOptions;
    applyOptions.log = log;
    const Status applied = delta::applyDelta(oldTree, newTree, patch, applyOptions);
    return applied ? 0 : failure(applied.errorDescription());
}

} // namespace tw::cli
