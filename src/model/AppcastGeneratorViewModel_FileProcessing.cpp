#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "platform/UserPrompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace tw {

Result<QStringList> AppcastGeneratorViewModel::zipsInFolder(const QString &folder)
{
    const auto entries = listFolder(folder);
    if (!entries)
        return Error{QStringLiteral("Error reading folder contents: ") + entries.errorDescription()};
    QStringList zips;
    for (const QString &entry : entries.value()) {
        if (hasPathExtension(entry, QLatin1String("zip")))
            zips << entry;
    }
    return zips;
}

QFuture<void> AppcastGeneratorViewModel::selectFile()
{
    OpenPanelRequest panel;
    panel.title = QStringLiteral("Select a .app bundle, .exe, ZIP file, or folder containing updates");
    panel.message =
        QStringLiteral("Choose the app bundle, an update archive, or a folder containing update files");
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.allowedTypes = {{QStringLiteral("ZIP archive"), {QStringLiteral("zip")}, false},
                          {QStringLiteral("Folder"), {}, true},
                          {QStringLiteral("Application bundle"), {QStringLiteral("app")}, false},
                          {QStringLiteral("Windows executable"), {QStringLiteral("exe")}, false}};
    const QStringList chosen = prompts().openPanel(panel);
    if (chosen.isEmpty())
        return finishedFuture();
    return handleSelectedURL(chosen.first());
}

std::optional<QFuture<void>> AppcastGeneratorViewModel::beginIntake(const QString &path,
                                                                    Result<QStringList> &zips)
{
    if (!QFileInfo::exists(path)) {
        setErrorMessage(QStringLiteral("File or folder not found."));
        return finishedFuture();
    }
    // Before the folder test: an app bundle is a folder too.
    if (hasPathExtension(path, QLatin1String("app")) || hasPathExtension(path, QLatin1String("exe")))
        return processAppBundle(path);
    setOriginalAppURL(path);
    if (QFileInfo(path).isDir())
        zips = zipsInFolder(path);
    return std::nullopt;
}

QFuture<void> AppcastGeneratorViewModel::handleSelectedURL(const QString &selected)
{
    const QString path = normalizedPath(selected);
    Result<QStringList> zips = QStringList{};
    if (const auto handedOn = beginIntake(path, zips))
        return *handedOn;
    if (QFileInfo(path).isDir()) {
        if (!zips)
            setErrorMessage(zips.errorDescription());
        else if (zips->isEmpty())
            setErrorMessage(QStringLiteral("No ZIP files found in the selected folder."));
        else if (zips->size() == 1)
            return processFile(zips->first());
        else
            return showFileSelectionDialog(zips.value());
        return finishedFuture();
    }
    return processFile(path);
}

QFuture<void> AppcastGeneratorViewModel::showFileSelectionDialog(const QStringList &zips)
{
    AlertRequest alert;
    alert.messageText = QStringLiteral("Multiple Update Files Found");
    alert.informativeText = QStringLiteral("Select which file to use for generating the appcast:");
    alert.style = AlertStyle::Informational;
    alert.buttons = {QStringLiteral("Select"), QStringLiteral("Cancel")};
    for (const QString &zip : zips)
        alert.popUpItems << lastPathComponent(zip);
    alert.accessorySize = QSize(300, 25);
    const AlertAnswer answer = prompts().alert(alert);
    if (answer.button == 0 && answer.popUpIndex >= 0 && answer.popUpIndex < zips.size())
        return processFile(zips.at(answer.popUpIndex));
    return finishedFuture();
}

QFuture<void> AppcastGeneratorViewModel::handleDroppedURL(const QString &dropped)
{
    const QString path = normalizedPath(dropped);
    Result<QStringList> zips = QStringList{};
    if (const auto handedOn = beginIntake(path, zips))
        return *handedOn;
    if (QFileInfo(path).isDir()) {
        if (!zips) {
            setErrorMessage(zips.errorDescription());
        } else if (zips->isEmpty()) {
            setErrorMessage(QStringLiteral("No ZIP files found in the dropped folder."));
        } else {
            QFuture<void> intake = processFile(zips->first());
            if (zips->size() > 1) {
                const QString note = QStringLiteral("Found ") + QString::number(zips->size()) +
                                     QStringLiteral(" files. Using '") + lastPathComponent(zips->first()) +
                                     QStringLiteral("'. Check the folder for other files if needed.");
                clock().callAfter(multipleZipNoteDelayMs, this, [this, note] { setSuccessMessage(note); });
            }
            return intake;
        }
        return finishedFuture();
    }
    if (hasPathExtension(path, QLatin1String("zip")))
        return processFile(path);
    setErrorMessage(QStringLiteral(
        "Invalid file type. Please select a ZIP file, or drag a folder containing ZIP files."));
    return finishedFuture();
}

QFuture<void> AppcastGeneratorViewModel::processFile(const QString &path)
{
    setSelectedFile(path);
    clearMessages();
    setUpdateURL(QString());
    setReleaseNotesURL(QString());
    applyMatchingURLPreset(deletingPathExtension(path), lastPathComponent(path));

    // Whether a key exists is only known once the key check in flight (the one started at
    // launch, say) is in: deciding earlier would generate a second key over the first.
    if (m_keyCheck.isRunning())
        return then(m_keyCheck, [this, path] { return continueIntake(path); });
    return continueIntake(path);
}

QFuture<void> AppcastGeneratorViewModel::continueIntake(const QString &path)
{
    if (selectedFile() != path)
        return finishedFuture(); // a later drop took over while the key check ran
    if (sparkleToolsFound() && (eddsaPublicKey().isEmpty() || !eddsaKeysConfigured())) {
        logLine(QStringLiteral("No EdDSA keys found, starting auto-generation"));
        return then(autoGenerateKeys(), [this, path] {
            logLine(QStringLiteral("Auto key generation complete, now extracting file info"));
            return extractInfoFromFile(path);
        });
    }
    logLine(QStringLiteral("EdDSA keys already exist, proceeding with file extraction"));
    return extractInfoFromFile(path);
}

QFuture<void> AppcastGeneratorViewModel::extractInfoFromFile(const QString &path)
{
    setIsProcessing(true);
    setErrorMessage(std::nullopt);
    return then(inBackground([path] { return extractAppInfo(path); }),
                [this, path](const Result<AppInfo> &result) -> QFuture<void> {
                    if (!result) {
                        setErrorMessage(result.errorDescription());
                        setIsProcessing(false);
                        return finishedFuture();
                    }
                    const AppInfo &info = result.value();
                    setIsWindowsApp(info.isWindows);
                    if (autoExtractAppInfo()) {
                        setVersion(info.version);
                        setShortVersion(info.shortVersion);
                        setAppName(info.name);
                        setTitle(QStringLiteral("Version ") + info.shortVersion);
                        if (description().isEmpty())
                            setDescription(QStringLiteral("Update to version ") + info.shortVersion);
                    }
                    setIsProcessing(false);
                    if (!(!updateURL().isEmpty() && !releaseNotesURL().isEmpty()) &&
                        info.name != QLatin1String("Unknown App"))
                        applyMatchingURLPreset(info.name, lastPathComponent(path));
                    return validateSigningSetup(path);
                });
}

Result<AppcastGeneratorViewModel::AppInfo> AppcastGeneratorViewModel::extractAppInfo(const QString &path)
{
    const auto fromInstallerName = [](const QString &file) {
        const InstallerName parsed = parseWindowsInstallerName(deletingPathExtension(file));
        return AppInfo{parsed.version, parsed.version, parsed.name, true};
    };
    if (hasPathExtension(path, QLatin1String("exe")))
        return fromInstallerName(path);

    const auto unpacked = unpackArchive(path);
    if (!unpacked)
        return unpacked.error();
    if (!unpacked->complete)
        return Error(AppcastGeneratorError::invalidFile());
    for (const QString &entry : unpacked->entries) {
        if (!hasPathExtension(entry, QLatin1String("app")))
            continue;
        const auto info = readInfoPlist(entry);
        if (!info)
            return Error(AppcastGeneratorError::invalidAppBundle());
        const BundleInfo bundle = bundleInfoFromInfoPlist(info.value());
        return AppInfo{bundle.version, bundle.shortVersion, bundle.name, false};
    }
    for (const QString &entry : unpacked->entries) {
        if (hasPathExtension(entry, QLatin1String("exe")))
            return fromInstallerName(entry);
    }
    return Error(AppcastGeneratorError::invalidAppBundle());
}

Result<AppcastGeneratorViewModel::UnpackedArchive>
AppcastGeneratorViewModel::unpackArchive(const QString &archive)
{
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    // unzip refuses entries that climb out with "../" or start at "/"; its chatter is not ours
    // to print (standard output carries the program's log lines only).
    ToolRun unzip(SystemTools::path(QStringLiteral("/usr/bin/unzip")),
                  {QStringLiteral("-q"), archive, QStringLiteral("-d"), scratch->path()});
    unzip.capture = OutputCapture::None;
    const ToolRunResult result = unzip.run();
    if (!result.launched)
        return Error{result.launchError};
    auto entries = listFolder(scratch->path());
    if (!entries)
        return entries.error();
    return UnpackedArchive{std::move(scratch.value()), result.succeeded(), entries.value()};
}

Result<QVariantMap> AppcastGeneratorViewModel::readInfoPlist(const QString &bundle)
{
    return readPlistFile(bundle + QStringLiteral("/Contents/Info.plist"));
}

Result<QVariantMap> AppcastGeneratorViewModel::readPlistFile(const QString &path)
{
    // Real Info.plist files are a few kilobytes; anything near this is not one.
    constexpr qint64 maximumPlistBytes = 8 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{file.errorString()};
    const QByteArray bytes = file.read(maximumPlistBytes + 1);
    if (bytes.size() > maximumPlistBytes)
        return Error{QStringLiteral("The property list is larger than 8 MB.")};
    return readPropertyListDictionary(bytes);
}

} // namespace tw
