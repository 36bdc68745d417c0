#include "DmgCommand.h"

#include "CliOutput.h"
#include "model/Preferences.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace tw::dmgtool {
namespace {

enum Exit
{
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
};

const char *const help =
    "Usage: tarnwick-cli dmg ITEM.app [--replace]\n"
    "\n"
    "Builds a compressed, drag-to-install DMG of ITEM.app next to it with Tarnwick's own engine:\n"
    "the app, a link to Applications, the window background, the volume icon and the window\n"
    "layout, plus the licence agreement, signature and .dmg.zip copy when the DMG settings ask for\n"
    "them. The DMG settings saved in the application are used; unsaved ones take their defaults.\n"
    "The volume is named after the app.\n"
    "\n"
    "  --replace    replace an existing DMG (and .dmg.zip); without it they are refused\n"
    "\n"
    "Exit status: 0 when the DMG was created, 1 when the build failed, 2 usage error.\n";

void complain(const QString &message)
{
    cli::printErrorLine(QStringLiteral("tarnwick-cli: ") + message);
}

int usage(const QString &message)
{
    complain(message);
    std::fputs(help, stderr);
    return ExitUsage;
}

QString text(const SettingsStore &settings, const QString &key)
{
    return settings.text(key).value_or(Preferences::textFallback(key));
}

bool flag(const SettingsStore &settings, const QString &key)
{
    return settings.boolOr(key, Preferences::boolFallback(key));
}

} // namespace

NativeDMGInputs nativeInputsFromSettings(const SettingsStore &settings, const QString &appPath)
{
    NativeDMGInputs in;
    in.appPath = appPath;
    in.windowWidth = text(settings, QStringLiteral("DMGWindowWidth"));
    in.windowHeight = text(settings, QStringLiteral("DMGWindowHeight"));
    in.iconSize = text(settings, QStringLiteral("DMGIconSize"));
    in.backgroundImagePath = text(settings, QStringLiteral("DMGBackgroundImagePath"));
    in.customVolumeIconPath = text(settings, QStringLiteral("DMGCustomVolumeIconPath"));
    in.useGenericVolumeIcon = flag(settings, QStringLiteral("DMGUseGenericVolumeIcon"));
    in.volumeIconAppSizePercent = text(settings, QStringLiteral("DMGVolumeIconAppSizePercent"));
    in.backgroundText = text(settings, QStringLiteral("DMGBackgroundText"));
    in.backgroundTextX = text(settings, QStringLiteral("DMGBackgroundTextX"));
    in.backgroundTextY = text(settings, QStringLiteral("DMGBackgroundTextY"));
    in.backgroundTextFontSize = text(settings, QStringLiteral("DMGBackgroundTextFontSize"));
    in.backgroundTextFontWeight = text(settings, QStringLiteral("DMGBackgroundTextFontWeight"));
    in.codeSignIdentity = text(settings, QStringLiteral("DMGCodeSignIdentity"));
    in.alsoZip = flag(settings, QStringLiteral("DMGAlsoZip"));
    in.includeVersionInFilename = flag(settings, QStringLiteral("DMGIncludeVersionInFilename"));
    // The licence switch is read the store's own way (a stored "YES" text counts), as the
    // window reads it.
    in.eulaEnabled = settings.boolValue(QStringLiteral("DMGEULAEnabled"));
    in.eulaPath = text(settings, QStringLiteral("DMGEULAPath"));
    in.eulaText = text(settings, QStringLiteral("DMGEULAText"));
    return in;
}

int runDmgCommand(const QStringList &arguments)
{
    QStringList positional;
    bool replace = false;
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(help, stdout);
            return ExitOk;
        }
        if (arg == QLatin1String("--replace"))
            replace = true;
        else if (arg == QLatin1String("--verbose"))
            setLogToStandardOutput(true);
        else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            return usage(QStringLiteral("unknown option ") + arg + QLatin1Char('.'));
        else
            positional << arg;
    }
    if (positional.isEmpty())
        return usage(QStringLiteral("no ITEM given."));
    if (positional.size() > 1)
        return usage(QStringLiteral("unexpected argument ") + positional.at(1) + QLatin1Char('.'));
    const QString item = QDir::cleanPath(QFileInfo(positional.first()).absoluteFilePath());
    if (QFileInfo(item).suffix().toLower() != QLatin1String("app"))
        return usage(positional.first() + QStringLiteral(" is not an .app bundle."));

    // Read from a private copy, as tarnwick-cli reads them: the user's own file is never touched
    // (not even moved aside when it is damaged).
    const auto scratch = ScratchFolder::create();
    if (!scratch) {
        complain(scratch.errorDescription());
        return ExitFailed;
    }
    const QString copy = scratch->filePath(QStringLiteral("preferences.json"));
    QFile::copy(SettingsStore::defaultFilePath(), copy);
    const NativeDMGInputs inputs = nativeInputsFromSettings(SettingsStore(copy), item);

    // Nothing is asked on a command line: --replace answers "Replace" to every question.
    OverwriteAnswers answers;
    if (QFileInfo::exists(item)) {
        const DMGOutputPlan plan = DMGCreator::plannedOutputs(item, inputs.includeVersionInFilename);
        const QStringList existing = plan.filesToConfirm(DMGEngine::native, inputs.alsoZip);
        if (!replace && !existing.isEmpty()) {
            complain(existing.first() + QStringLiteral(" already exists; pass --replace to replace it."));
            return ExitFailed;
        }
        answers = OverwriteAnswers::replaceAll(existing);
    }

    const auto built =
        DMGCreator::buildDMGNative(inputs, answers, [](const QString &step) { logLine(step); });
    if (!built) {
        cli::printErrorLine(DMGCreator::failureMessage(built.errorDescription()));
        return ExitFailed;
    }
    cli::printLine(DMGCreator::successMessage(built.value()));
    return ExitOk;
}

} // namespace tw::dmgtool
