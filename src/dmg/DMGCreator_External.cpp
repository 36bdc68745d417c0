// The build through the outside create-dmg program, in whichever of its two variants is installed.
#include "DMGCreator.h"
#include "core/AppcastGeneratorError.h"
#include "core/DiskImageFormats.h"
#include "core/PathNames.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tw {
namespace {

// The format asked for; create-dmg's own default is UDZO, so that is never passed (older
// versions of the script know no --format).
QString askedFormat(const ExternalDMGInputs &inputs)
{
    const QString format = inputs.format.trimmed();
    return format == QLatin1String(defaultDiskImageFormat) ? QString() : format;
}

QString trimmedVolumeName(const ExternalDMGInputs &inputs, const QString &baseName)
{
    // A blank or whitespace-only setting falls back to the bundle's base name, so the volume
    // always gets a non-empty title.
    const QString name = inputs.volumeName.trimmed();
    return name.isEmpty() ? baseName : name;
}

void report(const DMGProgress &progress, const QString &step)
{
    // The progress callback may be empty; every step report goes through here so callers can pass
    // none.
    if (progress)
        progress(step);
}

// Removes the temporary volume icon however the build ends.
struct TemporaryFile
{
    // Empty means no icon was written; because buildDMG holds this as a local, the file is removed
    // on every return path, including the early errors.
    QString path;
    ~TemporaryFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

// The two variants take different argument shapes: the alternative one gets '='-style options,
// then the app and its folder as positional arguments, and ignores format, window, icon and
// background settings; the classic one gets flag-value pairs and ends with output path, then
// source.
QStringList DMGCreator::createDmgCommandLine(CreateDmgVariant variant, const ExternalDMGInputs &inputs,
                                             const QString &plainDmgPath, const QString &volumeIconPath)
{
    const QString app = QDir::cleanPath(inputs.appPath);
    const QString baseName = deletingPathExtension(lastPathComponent(app));
    const QString volumeName = trimmedVolumeName(inputs, baseName);
    QStringList arguments;
    if (variant == CreateDmgVariant::alternative) {
        const QString identity = inputs.codeSignIdentity.trimmed();
        arguments << QStringLiteral("--overwrite") << QStringLiteral("--no-version-in-filename")
                  << QStringLiteral("--dmg-title=") + volumeName;
        // An empty identity must be stated explicitly here; buildDMG still runs its own signing
        // step afterwards with the same identity in either variant.
        if (identity.isEmpty())
            arguments << QStringLiteral("--no-code-sign");
        else
            arguments << QStringLiteral("--identity=") + identity;
        // The app's folder is where buildDMG then looks for the image, at the plan's plainDmgPath.
        arguments << app << QFileInfo(app).absolutePath();
        return arguments;
    }

    arguments << QStringLiteral("--volname") << volumeName;
    if (const QString format = askedFormat(inputs); !format.isEmpty())
        arguments << QStringLiteral("--format") << format;
    const auto width = wholeNumber(inputs.windowWidth);
    const auto height = wholeNumber(inputs.windowHeight);
    // The window size is passed only when both dimensions give a number; one alone is dropped.
    if (width && height)
        arguments << QStringLiteral("--window-size") << QString::number(*width) << QString::number(*height);
    if (const auto iconSize = wholeNumber(inputs.iconSize))
        arguments << QStringLiteral("--icon-size") << QString::number(*iconSize);
    const QString background = expandTilde(inputs.backgroundImagePath);
    // A background path that does not exist is left out silently rather than failing the run.
    if (!background.isEmpty() && QFileInfo::exists(background))
        arguments << QStringLiteral("--background") << background;
    if (!volumeIconPath.isEmpty())
        arguments << QStringLiteral("--volicon") << volumeIconPath;
    // The fixed positions place the app at 180,170 and the Applications link at 480,170; the icon
    // is addressed by baseName plus ".app".
    arguments << QStringLiteral("--icon") << baseName + QStringLiteral(".app") << QStringLiteral("180")
              << QStringLiteral("170");
    arguments << QStringLiteral("--app-drop-link") << QStringLiteral("480") << QStringLiteral("170");
    arguments << plainDmgPath << app;
    return arguments;
}

Result<DMGBuild> DMGCreator::buildDMG(const ExternalDMGInputs &inputs, const OverwriteAnswers &answers,
                                      const DMGProgress &progress)
{
    const QString app = QDir::cleanPath(inputs.appPath);
    // A missing app fails before the tool is probed or any file is touched.
    if (!QFileInfo::exists(app))
        return Error(AppcastGeneratorError::fileNotFound());
    const DMGOutputPlan plan = plannedOutputs(app, inputs.includeVersionInFilename);
    const QString &plainDmg = plan.plainDmgPath;
    const QString tool = expandTilde(inputs.createDmgPath);

    report(progress, QStringLiteral("Checking create-dmg"));
    // The variant decides both the argument shape and whether a volume icon is drawn, so it is
    // probed before anything is removed.
    const CreateDmgVariant variant = probeCreateDmgVariant(tool);

    // The unversioned image create-dmg writes first is somebody's file too when it is already there.
    if (!answers.allows(plan.dmgPath) || !answers.allows(plainDmg))
        return Error(AppcastGeneratorError::dmgCreationFailed(
            QStringLiteral("Operation cancelled by user (file exists).")));
    // Both old images go only after approval; otherwise a leftover plain image would pass the
    // existence check below as this run's output.
    QFile::remove(plan.dmgPath);
    QFile::remove(plainDmg);

    TemporaryFile volumeIcon;
    // Only the classic variant receives --volicon, so the icon is drawn only for it.
    if (variant == CreateDmgVariant::classic && !inputs.useGenericVolumeIcon) {
        report(progress, QStringLiteral("Drawing the volume icon"));
        const QString path = QDir::tempPath() + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QStringLiteral(".icns");
        const QImage icon =
            resolvedVolumeIcon(inputs.customVolumeIconPath, app, inputs.volumeIconAppSizePercent);
        // Without an icon the image simply keeps the standard one.
        if (writeICNS(icon, path).ok())
            volumeIcon.path = path;
        else
            QFile::remove(path);
    }

    report(progress, QStringLiteral("Running create-dmg"));
    // If writing the icon failed, the path is still empty and no --volicon is passed.
    ToolRun createDmg(tool, createDmgCommandLine(variant, inputs, plainDmg, volumeIcon.path));
    createDmg.workingDirectory = plan.folder;
    // The changed PATH applies to the child process only; this process's environment stays as it
    // was.
    createDmg.environmentChanges.insert(QStringLiteral("PATH"),
                                        createDmgSearchPath(QString::fromLocal8Bit(qgetenv("PATH"))));
    const ToolRunResult result = createDmg.run();
    if (!result.launched)
        return Error{result.launchError};
    // Its exit status says little: whether the image is there says everything.
    if (!QFileInfo::exists(plainDmg))
        return Error(AppcastGeneratorError::dmgCreationFailed(result.output));

    // The two paths differ only when the version is in the file name, e.g. "Foo.dmg" is renamed to
    // "Foo 1.2.dmg", replacing an approved older file first.
    if (plan.dmgPath != plainDmg) {
        QFile::remove(plan.dmgPath);
        QFile plain(plainDmg);
        if (!plain.rename(plan.dmgPath))
            return Error{plain.errorString()};
    }

    // The licence is added before signing, so the signature covers the image as finally written.
    if (inputs.eulaEnabled) {
        report(progress, QStringLiteral("Adding the licence agreement"));
        if (const Status status = embedEULA(plan.dmgPath, inputs.eulaPath, inputs.eulaText); !status)
            return status.error();
    }
    const QString identity = inputs.codeSignIdentity.trimmed();
    if (!identity.isEmpty()) {
        report(progress, QStringLiteral("Signing the DMG"));
        if (const Status status = signDMG(plan.dmgPath, identity); !status)
            return status.error();
    }
    if (inputs.alsoZip) {
        report(progress, QStringLiteral("Zipping the DMG"));
        // zipDMG checks the zip's overwrite answer itself; here a declined zip fails the whole
        // build.
        if (const Status status = zipDMG(plan.dmgPath, answers); !status)
            return status.error();
    }
    QStringList warnings;
    // askedFormat is empty for the default format, so only a non-default request that this variant
    // could not honour produces the warning.
    if (variant == CreateDmgVariant::alternative && !askedFormat(inputs).isEmpty())
        warnings << QStringLiteral("This create-dmg has no option for the image format: the image is in its "
                                   "own format, not %1. Use the built-in engine or the create-dmg script "
                                   "for %1.")
                        .arg(askedFormat(inputs));
    return DMGBuild{plan.dmgPath, warnings};
}

} // namespace tw
