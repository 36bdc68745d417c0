// Our own engine: a read-write image of the app, laid out by the Finder through a script, then
// compressed. Only the system's disk-image, scripting and file-type programs are used.
#include "DMGCreator.h"
#include "DMGWorkspace.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/Log.h"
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

} // namespace

QString DMGCreator::appleScriptEscaped(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return escaped;
}

QString DMGCreator::finderScript(const QString &volumeName, int width, int height, int iconSize,
                                 const QString &backgroundFile, const QString &appName)
{
    const QString w = QString::number(width);
    const QString h = QString::number(height);
    return QStringLiteral("tell application \"Finder\"\n    tell disk \"") + appleScriptEscaped(volumeName) +
           QStringLiteral(
               "\"\n        open\n        delay 1\n        set current view of container window to icon "
               "view\n        set toolbar visible of container window to false\n        set statusbar "
               "visible of container window to false\n        set sidebar width of container window to "
               "0\n        set the bounds of container window to {400, 100, 400 + ") +
           w + QStringLiteral(", 100 + ") + h +
           QStringLiteral(
               "}\n        set theViewOptions to the icon view options of container window\n        set "
               "arrangement of theViewOptions to not arranged\n        set icon size of theViewOptions "
               "to ") +
           QString::number(iconSize) + QStringLiteral("\n        ") +
           QStringLiteral("set background picture of theViewOptions to POSIX file \"") +
           appleScriptEscaped(backgroundFile) + QStringLiteral("\"") +
           QStringLiteral("\n        set position of item \"") + appleScriptEscaped(appName) +
           QStringLiteral(
               "\" of container window to {160, 190}\n        set position of item \"Applications\" of "
               "container window to {") +
           QString::number(width - 160) +
           QStringLiteral(
               ", 190}\n        close\n        open\n        set sidebar width of container window to "
               "0\n        set the bounds of container window to {400, 100, 400 + ") +
           w + QStringLiteral(", 100 + ") + h +
           QStringLiteral("}\n        update without registering applications\n        delay 2\n        "
                          "close\n    end tell\nend tell");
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
    return {QStringLiteral("UDZO"), QStringLiteral("UDBZ"), QStringLiteral("ULMO")};
}

Result<QString> DMGCreator::buildDMGNative(const NativeDMGInputs &inputs, const OverwriteAnswers &answers,
                                           const DMGProgress &progress)
{
    const QString app = QDir::cleanPath(inputs.appPath);
    if (!QFileInfo::exists(app))
        return Error(AppcastGeneratorError::fileNotFound());
    const DMGOutputPlan plan = plannedOutputs(app, inputs.includeVersionInFilename);
    if (!answers.allows(plan.dmgPath))
        return failure(QStringLiteral("User cancelled operation to prevent overwrite."));
    // An empty setting is the default; LZFSE (ULFO) has no library on this system.
    const QString format = inputs.format.trimmed().isEmpty() ? QStringLiteral("UDZO") : inputs.format.trimmed();
    if (!DMGCreator::imageFormats().contains(format))
        return failure(QStringLiteral("Unknown DMG format \"%1\" (use %2).")
                           .arg(format, DMGCreator::imageFormats().join(QStringLiteral(", "))));

    const QString appName = lastPathComponent(app);
    const QString volumeName = inputs.volumeName.isEmpty() ? plan.baseName : inputs.volumeName;
    const QString tempImage = plan.folder + QStringLiteral("/temp_") + plan.baseName + QStringLiteral(".dmg");
    QFile::remove(tempImage);
    QFile::remove(plan.dmgPath);

    // A volume of the same name left mounted by an earlier build that failed half-way.
    const QString staleVolume = SystemTools::path(QStringLiteral("/Volumes")) + QLatin1Char('/') + volumeName;
    if (QFileInfo::exists(staleVolume))
        runQuietly(hdiutil(), {QStringLiteral("detach"), staleVolume, QStringLiteral("-force")});

    report(progress, QStringLiteral("Creating the disk image"));
    const ToolRunResult created = runQuietly(
        hdiutil(),
        {QStringLiteral("create"), QStringLiteral("-srcfolder"), app, QStringLiteral("-volname"), volumeName,
         QStringLiteral("-fs"), QStringLiteral("HFS+"), QStringLiteral("-fsargs"),
         QStringLiteral("-c c=64,a=16,e=16"), QStringLiteral("-format"), QStringLiteral("UDRW"), tempImage});
    if (!created.launched)
        return Error{created.launchError};
    if (!created.succeeded())
        return failure(QStringLiteral("Failed to create base DMG."));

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

    report(progress, QStringLiteral("Laying out the window"));
    QFile::link(QStringLiteral("/Applications"), mountPoint + QStringLiteral("/Applications"));
    const QString backgroundFolder = mountPoint + QStringLiteral("/.background");
    QDir().mkpath(backgroundFolder);
    const QString backgroundFile = backgroundFolder + QStringLiteral("/background.png");
    const QString chosenBackground = expandTilde(inputs.backgroundImagePath);
    if (!chosenBackground.isEmpty() && QFileInfo::exists(chosenBackground)) {
        // Keeps its own format under the PNG name; the Finder reads it by content.
        QFile::copy(chosenBackground, backgroundFile);
    } else {
        const BackgroundText text{inputs.backgroundText, inputs.backgroundTextX, inputs.backgroundTextY,
                                  inputs.backgroundTextFontSize, inputs.backgroundTextFontWeight};
        createDMGBackground(width, height, text).save(backgroundFile, "PNG");
    }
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
        {QStringLiteral("-e"), finderScript(volumeName, width, height, iconSize, backgroundFile, appName)});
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

    const ToolRunResult detached =
        runQuietly(hdiutil(), {QStringLiteral("detach"), mountPoint, QStringLiteral("-force")});
    if (!detached.launched)
        return Error{detached.launchError};

    report(progress, QStringLiteral("Compressing the disk image"));
    QStringList convertArguments = {QStringLiteral("convert"), tempImage, QStringLiteral("-format"), format};
    if (format == QLatin1String("UDZO"))
        convertArguments << QStringLiteral("-imagekey") << QStringLiteral("zlib-level=9");
    convertArguments << QStringLiteral("-o") << plan.dmgPath;
    const ToolRunResult converted = runQuietly(hdiutil(), convertArguments);
    if (!converted.launched)
        return Error{converted.launchError};
    QFile::remove(tempImage);
    if (!converted.succeeded())
        return failure(QStringLiteral("Failed to convert DMG to compressed format."));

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
    return plan.dmgPath;
}

} // namespace tw
