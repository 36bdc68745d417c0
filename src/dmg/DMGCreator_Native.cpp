// Our own engine: a read-write image of the app, laid out by the Finder through a script, then
// compressed. Only the system's disk-image, scripting and file-type programs are used.
#include "DMGCreator.h"
#include "DMGWorkspace.h"
#include "core/AppcastGeneratorError.h"
#include "core/DiskImageFormats.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "diskimage/FinderScript.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tw {
namespace {

QString hdiutil()
{
    return SystemTools::path(QStringLiteral("/usr/bin/hdiutil"));
}

ToolRunResult runQuietly(const QString &program, const QStringList &arguments,
                         OutputCapture capture = OutputCapture::None)
{
    ToolRun run(program, arguments);
    run.capture = capture;
    return run.run();
}

// The first "mount-point" among the attached image's "system-entities", or empty.
QString mountPointFromAttachOutput(const QByteArray &output)
{
    const auto answer = readPropertyListDictionary(output);
    if (!answer)
        return {};
    const QVariant entities = answer->value(QStringLiteral("system-entities"));
    if (entities.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = entities.toList();
    for (const QVariant &entity : list) {
        if (entity.typeId() != QMetaType::QVariantMap)
            return {};
    }
    for (const QVariant &entity : list) {
        const QVariant mountPoint = entity.toMap().value(QStringLiteral("mount-point"));
        if (mountPoint.typeId() == QMetaType::QString)
            return mountPoint.toString();
    }
    return {};
}

Error failure(const QString &sentence)
{
    return Error(AppcastGeneratorError::codesignFailed(sentence));
}

void report(const DMGProgress &progress, const QString &step)
{
    if (progress)
        progress(step);
}

// The scratch image's name: fixed, so that it never grows with the app's name and so that the
// images of killed runs can be told from everything else attached.
const QString stagingImageName = QStringLiteral("tarnwick-staging.dmg");

// `sentence`, followed by what the tool said about why (its last line), when it said anything.
QString withReason(const QString &sentence, const QString &toolOutput)
{
    const QStringList lines = toolOutput.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? sentence : sentence + QLatin1Char(' ') + lines.last().trimmed();
}

// Detaches the scratch images that runs killed before they could detach left attached: ours by
// name, in a scratch folder of the temporary folder, and gone (a killed run's scratch folder is
// removed by the next run's first scratch folder). A live run's image still exists.
void detachStaleStagingVolumes()
{
    const ToolRunResult info = runQuietly(hdiutil(), {QStringLiteral("info"), QStringLiteral("-plist")},
                                          OutputCapture::StandardOutputOnly);
    if (!info.succeeded())
        return;
    const auto answer = readPropertyListDictionary(info.rawOutput);
    if (!answer)
        return;
    // The tool names images by their real paths; the temporary folder may be reached by a link.
    const QStringList temporary{QDir::tempPath() + QLatin1Char('/'),
                                QFileInfo(QDir::tempPath()).canonicalFilePath() + QLatin1Char('/')};
    const QVariantList images = answer->value(QStringLiteral("images")).toList();
    for (const QVariant &image : images) {
        const QVariantMap entry = image.toMap();
        const QString path = entry.value(QStringLiteral("image-path")).toString();
        const bool inTemporary = path.startsWith(temporary.first()) || path.startsWith(temporary.last());
        if (!inTemporary || QFileInfo(path).fileName() != stagingImageName || QFileInfo::exists(path))
            continue;
        for (const QVariant &entity : entry.value(QStringLiteral("system-entities")).toList()) {
            const QString mountPoint = entity.toMap().value(QStringLiteral("mount-point")).toString();
            if (!mountPoint.isEmpty())
                runQuietly(hdiutil(), {QStringLiteral("detach"), mountPoint, QStringLiteral("-force")});
        }
    }
}

} // namespace

QString DMGCreator::finderScript(const QString &volumeName, int width, int height, int iconSize,
                                 const QString &backgroundFile, const QString &appName)
{
    diskimage::FinderScript script;
    script.diskName = volumeName;
    script.width = width;
    script.height = height;
    script.iconSize = iconSize;
    script.backgroundPath = backgroundFile;
    // The Finder names an item whose POSIX name has ':' with '/'.
    script.appName = QString(appName).replace(QLatin1Char(':'), QLatin1Char('/'));
    return script.text();
}

std::optional<QString> DMGCreator::resolveSetFilePath()
{
    for (const char *candidate :
         {"/Library/Developer/CommandLineTools/usr/bin/SetFile",
          "/Applications/Xcode.app/Contents/Developer/usr/bin/SetFile", "/usr/bin/SetFile"}) {
        const QString path = SystemTools::path(QString::fromLatin1(candidate));
        if (QFileInfo::exists(path))
            return path;
    }
    const ToolRunResult lookup =
        runQuietly(SystemTools::path(QStringLiteral("/usr/bin/xcrun")),
                   {QStringLiteral("-f"), QStringLiteral("SetFile")}, OutputCapture::StandardOutputOnly);
    if (!lookup.launched) {
        logLine(QStringLiteral("Tarnwick: failed to resolve SetFile via xcrun — ") + lookup.launchError);
        return std::nullopt;
    }
    const QString path = lookup.output.trimmed();
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

QStringList DMGCreator::imageFormats()
{
    return buildableDiskImageFormats();
}

Result<DMGBuild> DMGCreator::buildDMGNative(const NativeDMGInputs &inputs, const OverwriteAnswers &answers,
                                            const DMGProgress &progress)
{
    const QString app = QDir::cleanPath(inputs.appPath);
    if (!QFileInfo::exists(app))
        return Error(AppcastGeneratorError::fileNotFound());
    // An item that is a symbolic link is followed: copied as it stands, the image would hold
    // only a link to a path on this machine.
    const QString source = QFileInfo(app).isSymLink() ? QFileInfo(app).canonicalFilePath() : app;
    const DMGOutputPlan plan = plannedOutputs(app, inputs.includeVersionInFilename);
    if (!answers.allows(plan.dmgPath))
        return failure(QStringLiteral("User cancelled operation to prevent overwrite."));
    // An empty setting is the default.
    const QString format = inputs.format.trimmed().isEmpty() ? QString::fromLatin1(defaultDiskImageFormat)
                                                             : inputs.format.trimmed();
    if (!DMGCreator::imageFormats().contains(format))
        return failure(QStringLiteral("Unknown DMG format \"%1\" (use %2).")
                           .arg(format, DMGCreator::imageFormats().join(QStringLiteral(", "))));

    // The read-write image lives in a scratch folder of its own, under a name that does not
    // grow with the app's; creating it clears the folders of runs that were killed.
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return Error{scratch.errorDescription()};
    const QString tempImage = scratch->filePath(stagingImageName);
    detachStaleStagingVolumes();

    const QString appName = lastPathComponent(source);
    const QString volumeName = inputs.volumeName.isEmpty() ? plan.baseName : inputs.volumeName;
    // A volume of the same name still attached (an image the user opened, say) would take the
    // name the layout script addresses.
    // HFS+ keeps the name decomposed, so its folder may be either form of what we call it.
    const QString mountName = QString(volumeName).replace(QLatin1Char('/'), QLatin1Char(':'));
    QStringList staleVolumes;
    for (const QString &name : {mountName, mountName.normalized(QString::NormalizationForm_D)}) {
        const QString staleVolume = SystemTools::path(QStringLiteral("/Volumes")) + QLatin1Char('/') + name;
        if (QFileInfo::exists(staleVolume) && !staleVolumes.contains(staleVolume))
            staleVolumes << staleVolume;
    }
    for (const QString &staleVolume : std::as_const(staleVolumes))
        runQuietly(hdiutil(), {QStringLiteral("detach"), staleVolume, QStringLiteral("-force")});

    report(progress, QStringLiteral("Creating the disk image"));
    const ToolRunResult created =
        runQuietly(hdiutil(),
                   {QStringLiteral("create"), QStringLiteral("-srcfolder"), source,
                    QStringLiteral("-volname"), volumeName, QStringLiteral("-fs"), QStringLiteral("HFS+"),
                    QStringLiteral("-fsargs"), QStringLiteral("-c c=64,a=16,e=16"), QStringLiteral("-format"),
                    QString::fromLatin1(readWriteDiskImageFormat), tempImage},
                   OutputCapture::Combined);
    if (!created.launched)
        return Error{created.launchError};
    if (!created.succeeded())
        return failure(withReason(QStringLiteral("Failed to create base DMG."), created.output));

    const ToolRunResult attached =
        runQuietly(hdiutil(),
                   {QStringLiteral("attach"), tempImage, QStringLiteral("-noautoopen"),
                    QStringLiteral("-noverify"), QStringLiteral("-plist")},
                   OutputCapture::StandardOutputOnly);
    if (!attached.launched)
        return Error{attached.launchError};
    const QString mountPoint = mountPointFromAttachOutput(attached.rawOutput);
    if (mountPoint.isEmpty())
        return failure(QStringLiteral("Failed to find mount point for attached DMG."));

    const int width =
        wholeNumber(inputs.windowWidth).value_or(dmgNumberFallback(Preferences::dmgWindowWidth));
    const int height =
        wholeNumber(inputs.windowHeight).value_or(dmgNumberFallback(Preferences::dmgWindowHeight));
    const int iconSize = wholeNumber(inputs.iconSize).value_or(dmgNumberFallback(Preferences::dmgIconSize));
    const std::optional<QString> setFile = resolveSetFilePath();
    const std::shared_ptr<DMGWorkspace> workspace = DMGWorkspace::current();
    QStringList warnings;

    // The layout steps below decorate an image that already works: a failure in one of them
    // leaves a plainer window, not a broken installer, so the build goes on and the user is
    // told in the result's warnings instead of losing the whole image.
    report(progress, QStringLiteral("Laying out the window"));
    if (!QFile::link(QStringLiteral("/Applications"), mountPoint + QStringLiteral("/Applications")))
        warnings << QStringLiteral("The link to Applications could not be added.");
    const QString backgroundFolder = mountPoint + QStringLiteral("/.background");
    const QString backgroundFile = backgroundFolder + QStringLiteral("/background.png");
    const QString chosenBackground = expandTilde(inputs.backgroundImagePath);
    bool backgroundWritten = QDir().mkpath(backgroundFolder);
    if (!chosenBackground.isEmpty() && QFileInfo::exists(chosenBackground)) {
        // Keeps its own format under the PNG name; the Finder reads it by content.
        backgroundWritten = backgroundWritten && QFile::copy(chosenBackground, backgroundFile);
    } else {
        const BackgroundText text{inputs.backgroundText, inputs.backgroundTextX, inputs.backgroundTextY,
                                  inputs.backgroundTextFontSize, inputs.backgroundTextFontWeight};
        backgroundWritten =
            backgroundWritten && createDMGBackground(width, height, text).save(backgroundFile, "PNG");
    }
    if (!backgroundWritten)
        warnings << QStringLiteral("The window background could not be written.");
    workspace->setHidden(backgroundFolder);

    // The same picture serves the volume and the finished file.
    std::optional<QImage> volumeIcon;
    const auto icon = [&]() -> const QImage & {
        if (!volumeIcon)
            volumeIcon =
                resolvedVolumeIcon(inputs.customVolumeIconPath, app, inputs.volumeIconAppSizePercent);
        return *volumeIcon;
    };

    const ToolRunResult laidOut = runQuietly(
        SystemTools::path(QStringLiteral("/usr/bin/osascript")),
        {QStringLiteral("-e"), finderScript(volumeName, width, height, iconSize, backgroundFile, appName)},
        OutputCapture::Combined);
    if (!laidOut.succeeded())
        warnings << withReason(QStringLiteral("The window layout was not applied."),
                               laidOut.launched ? laidOut.output : laidOut.launchError);
    if (laidOut.launched) {
        if (!inputs.useGenericVolumeIcon) {
            report(progress, QStringLiteral("Adding the volume icon"));
            const QString iconFile = mountPoint + QStringLiteral("/.VolumeIcon.icns");
            writeICNS(icon(), iconFile);
            if (setFile)
                runQuietly(*setFile, {QStringLiteral("-c"), QStringLiteral("icnC"), iconFile});
            workspace->setCustomIcon(icon(), mountPoint);
            if (setFile)
                runQuietly(*setFile, {QStringLiteral("-a"), QStringLiteral("C"), mountPoint});
        }
        QDir(mountPoint + QStringLiteral("/.fseventsd")).removeRecursively();
        runQuietly(SystemTools::path(QStringLiteral("/bin/sync")), {});
    }

    const ToolRunResult detached = runQuietly(
        hdiutil(), {QStringLiteral("detach"), mountPoint, QStringLiteral("-force")}, OutputCapture::Combined);
    if (!detached.launched)
        return Error{detached.launchError};
    if (!detached.succeeded())
        return failure(withReason(QStringLiteral("Failed to detach the disk image."), detached.output));

    report(progress, QStringLiteral("Compressing the disk image"));
    // Compressed in the scratch folder too: whatever the tool writes on the way (and its names,
    // which may outgrow the app's) stays out of the user's folder. The older image goes only
    // once the new one is complete.
    const QString compressed = scratch->filePath(QStringLiteral("tarnwick-image.dmg"));
    QStringList convertArguments = {QStringLiteral("convert"), tempImage, QStringLiteral("-format"), format};
    if (format == QLatin1String(defaultDiskImageFormat))
        convertArguments << QStringLiteral("-imagekey") << QStringLiteral("zlib-level=9");
    convertArguments << QStringLiteral("-o") << compressed;
    const ToolRunResult converted = runQuietly(hdiutil(), convertArguments, OutputCapture::Combined);
    if (!converted.launched)
        return Error{converted.launchError};
    if (!converted.succeeded())
        return failure(
            withReason(QStringLiteral("Failed to convert DMG to compressed format."), converted.output));
    QFile::remove(plan.dmgPath);
    // A rename, or a copy when the scratch folder is on another file system.
    if (QFile finished(compressed); !finished.rename(plan.dmgPath))
        return failure(QStringLiteral("Failed to move the DMG into place: ") + finished.errorString());

    if (!inputs.useGenericVolumeIcon)
        workspace->setCustomIcon(icon(), plan.dmgPath);

    if (inputs.eulaEnabled) {
        report(progress, QStringLiteral("Adding the licence agreement"));
        if (const Status status = embedEULA(plan.dmgPath, inputs.eulaPath, inputs.eulaText); !status)
            return status.error();
    }
    if (!inputs.codeSignIdentity.isEmpty()) {
        report(progress, QStringLiteral("Signing the DMG"));
        const ToolRunResult signedImage = runQuietly(
            SystemTools::path(QStringLiteral("/usr/bin/codesign")),
            {QStringLiteral("--sign"), inputs.codeSignIdentity, QStringLiteral("--timestamp"), plan.dmgPath});
        if (!signedImage.launched)
            return Error{signedImage.launchError};
        if (!signedImage.succeeded())
            return failure(QStringLiteral("Failed to codesign the DMG."));
    }
    // Declining to replace an older zip keeps it and still counts as success.
    if (inputs.alsoZip && answers.allows(plan.zipPath)) {
        report(progress, QStringLiteral("Zipping the DMG"));
        QFile::remove(plan.zipPath);
        if (const Status status = zipDMG(plan.dmgPath, answers); !status)
            return status.error();
    }
    return DMGBuild{plan.dmgPath, warnings};
}

} // namespace tw
