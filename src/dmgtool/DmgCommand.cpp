/*
 * Implements the "dmg" subcommand: parses the arguments, reads the DMG settings from a private
 * copy of the user's preferences, turns them into native-engine inputs for the given .app, checks
 * for outputs that already exist, then builds the DMG and prints the outcome. The steps run in
 * that order. Every usage problem returns 2 before anything is created on disk. Every failure
 * after argument parsing returns 1.
 */
#include "DmgCommand.h"

#include "cli/CliOutput.h"
#include "core/DiskImageFormats.h"
#include "core/PathNames.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace tw::dmgtool {
namespace {

// The numeric values are the exit statuses promised in the help text, and main returns them
// unchanged.
enum Exit
{
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
};

const char *const help =
    "Usage: tarnwick-cli dmg ITEM.app [--replace] [--format UDZO|UDBZ|ULMO]\n"
    "\n"
    "Builds a compressed, drag-to-install DMG of ITEM.app next to it with Tarnwick's own engine:\n"
    "the app, a link to Applications, the window background, the volume icon and the window\n"
    "layout, plus the licence agreement, signature and .dmg.zip copy when the DMG settings ask for\n"
    "them. The DMG settings saved in the application are used; unsaved ones take their defaults.\n"
    "The volume is named after the app.\n"
    "\n"
    "  --replace    replace an existing DMG (and .dmg.zip); without it they are refused\n"
    "  --format F   the image's compression: UDZO (zlib), UDBZ (bzip2) or ULMO (LZMA; smallest);\n"
    "               the DMG settings' choice (UDZO unless set) without it\n"
    "\n"
    "Exit status: 0 when the DMG was created, 1 when the build failed, 2 usage error.\n";

void complain(const QString &message)
{
    cli::printErrorLine(QStringLiteral("tarnwick-cli: ") + message);
}

// Prints the reason first and then the full help, both on stderr, and returns ExitUsage so that
// callers can write "return usage(...)".
int usage(const QString &message)
{
    complain(message);
    std::fputs(help, stderr);
    return ExitUsage;
}

} // namespace

int runDmgCommand(const QStringList &arguments)
{
    QStringList positional;
    bool replace = false;
    std::optional<QString> format;
    // Options and the item may come in any order. "--help" stops parsing where it stands: the
    // arguments after it are never looked at, while an error in an earlier one has already
    // returned 2.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(help, stdout);
            return ExitOk;
        }
        if (arg == QLatin1String("--format") || arg.startsWith(QLatin1String("--format="))) {
            if (arg == QLatin1String("--format") && i + 1 == arguments.size())
                return usage(QStringLiteral("--format needs a value."));
            // "--format=" is 9 characters, so "--format=ULMO" gives "ULMO". The spaced form
            // consumes the next argument whatever it is. A later --format replaces an earlier one,
            // and each value is checked as soon as it is read.
            format = arg == QLatin1String("--format") ? arguments.at(++i) : arg.mid(9);
            if (const QString why = unbuildableFormatReason(*format); !why.isEmpty())
                return usage(why + QLatin1Char('.'));
        } else if (arg == QLatin1String("--replace"))
            replace = true;
        else if (arg == QLatin1String("--verbose"))
            setLogToStandardOutput(true);
        else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            return usage(QStringLiteral("unknown option ") + arg + QLatin1Char('.'));
        else
            positional << arg;
    }
    // A lone "-" is counted as an item, because only arguments longer than one character that
    // start with '-' are treated as options.
    if (positional.isEmpty())
        return usage(QStringLiteral("no ITEM given."));
    if (positional.size() > 1)
        return usage(QStringLiteral("unexpected argument ") + positional.at(1) + QLatin1Char('.'));
    // cleanPath resolves "." and ".." and drops a trailing slash, so "Foo.app/" is checked as
    // ".../Foo.app".
    const QString item = QDir::cleanPath(QFileInfo(positional.first()).absoluteFilePath());
    // Only the name is checked here. Whether the item exists is consulted only for the overwrite
    // check below.
    if (!isAppBundleName(item))
        return usage(positional.first() + QStringLiteral(" is not an .app bundle."));

    // Read from a private copy, as tarnwick-cli reads them: the user's own file is never touched
    // (not even moved aside when it is damaged).
    const auto scratch = ScratchFolder::create();
    if (!scratch) {
        complain(scratch.errorDescription());
        return ExitFailed;
    }
    // The preferences are copied into the scratch folder and read from there, so the SettingsStore
    // below works on the copy only.
    const QString copy = scratch->filePath(QStringLiteral("preferences.json"));
    if (const Status copied = SettingsStore::copyUserPreferences(copy); !copied) {
        complain(copied.errorDescription());
        return ExitFailed;
    }
    NativeDMGInputs inputs = dmgInputsFromSettings(SettingsStore(copy), item);
    // Clearing the volume name is what makes it follow the app's name, even when the settings
    // store one.
    inputs.volumeName.clear(); // named after the app, as when an app is dropped on the window
    // --format overrides the stored format only when it was given.
    if (format)
        inputs.format = *format;

    // Nothing is asked on a command line: --replace answers "Replace" to every question.
    OverwriteAnswers answers;
    // When the item does not exist, no outputs are planned or checked, and the empty answers go to
    // the build.
    if (QFileInfo::exists(item)) {
        const DMGOutputPlan plan = DMGCreator::plannedOutputs(item, inputs.includeVersionInFilename);
        const QStringList existing = plan.filesToConfirm(DMGEngine::native, inputs.alsoZip);
        // Without --replace, the first existing output is named and nothing is built. With it,
        // every planned file that would need confirmation is answered "Replace" in advance.
        if (!replace && !existing.isEmpty()) {
            complain(existing.first() + QStringLiteral(" already exists; pass --replace to replace it."));
            return ExitFailed;
        }
        answers = OverwriteAnswers::replaceAll(existing);
    }

    // Each progress step the engine reports is passed to logLine.
    const auto built =
        DMGCreator::buildDMGNative(inputs, answers, [](const QString &step) { logLine(step); });
    if (!built) {
        // The engine's error is wrapped by failureMessage and printed as one error line.
        cli::printErrorLine(DMGCreator::failureMessage(built.errorDescription()));
        return ExitFailed;
    }
    cli::printLine(DMGCreator::successMessage(built.value()));
    return ExitOk;
}

} // namespace tw::dmgtool
