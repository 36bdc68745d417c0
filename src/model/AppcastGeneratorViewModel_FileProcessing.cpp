#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "platform/UserPrompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>
#include <cerrno>
#include <cstring>
#include <dirent.h>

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

void AppcastGeneratorViewModel::selectFile()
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
    if (!chosen.isEmpty())
        handleSelectedURL(chosen.first());
}

std::optional<Result<QStringList>> AppcastGeneratorViewModel::beginIntake(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        setErrorMessage(QStringLiteral("File or folder not found."));
        return std::nullopt;
    }
    // Before the folder test: an app bundle is a folder too.
    if (hasPathExtension(path, QLatin1String("app")) || hasPathExtension(path, QLatin1String("exe"))) {
        processAppBundle(path);
        return std::nullopt;
    }
    setOriginalAppURL(path);
    if (QFileInfo(path).isDir())
        return zipsInFolder(path);
    return Result<QStringList>(QStringList{}); // a single file: no folder listing
}

void AppcastGeneratorViewModel::handleSelectedURL(const QString &path)
{
    const auto intake = beginIntake(path);
    if (!intake)
        return;
    if (QFileInfo(path).isDir()) {
        const Result<QStringList> &zips = *intake;
        if (!zips)
            setErrorMessage(zips.errorDescription());
        else if (zips->isEmpty())
            setErrorMessage(QStringLiteral("No ZIP files found in the selected folder."));
        else if (zips->size() == 1)
            processFile(zips->first());
        else
            showFileSelectionDialog(zips.value());
        return;
    }
    processFile(path);
}

void AppcastGeneratorViewModel::showFileSelectionDialog(const QStringList &zips)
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
        processFile(zips.at(answer.popUpIndex));
}

void AppcastGeneratorViewModel::handleDroppedURL(const QString &path)
{
    const auto intake = beginIntake(path);
    if (!intake)
        return;
    if (QFileInfo(path).isDir()) {
        const Result<QStringList> &zips = *intake;
        if (!zips) {
            setErrorMessage(zips.errorDescription());
        } else if (zips->isEmpty()) {
            setErrorMessage(QStringLiteral("No ZIP files found in the dropped folder."));
        } else {
            processFile(zips->first());
            if (zips->size() > 1) {
                const QString note = QStringLiteral("Found ") + QString::number(zips->size()) +
                                     QStringLiteral(" files. Using '") + lastPathComponent(zips->first()) +
                                     QStringLiteral("'. Check the folder for other files if needed.");
                QTimer::singleShot(multipleZipNoteDelayMs, this, [this, note] { setSuccessMessage(note); });
            }
        }
        return;
    }
    if (hasPathExtension(path, QLatin1String("zip")))
        processFile(path);
    else
        setErrorMessage(QStringLiteral(
            "Invalid file type. Please select a ZIP file, or drag a folder containing ZIP files."));
}

void AppcastGeneratorViewModel::processFile(const QString &path)
{
    setSelectedFile(path);
    clearMessages();
    setUpdateURL(QString());
    setReleaseNotesURL(QString());
    applyMatchingURLPreset(deletingPathExtension(path), lastPathComponent(path));

    if (sparkleToolsFound() && (eddsaPublicKey().isEmpty() || !eddsaKeysConfigured())) {
        logLine(QStringLiteral("No EdDSA keys found, starting auto-generation"));
        autoGenerateKeys([this, path] {
            logLine(QStringLiteral("Auto key generation complete, now extracting file info"));
            extractInfoFromFile(path);
        });
        return;
    }
    logLine(QStringLiteral("EdDSA keys already exist, proceeding with file extraction"));
    extractInfoFromFile(path);
}

void AppcastGeneratorViewModel::extractInfoFromFile(const QString &path)
{
    setIsProcessing(true);
    setErrorMessage(std::nullopt);
    QtConcurrent::run([path] {
        return extractAppInfo(path);
    }).then(this, [this, path](const Result<AppInfo> &result) {
        if (!result) {
            setErrorMessage(result.errorDescription());
            setIsProcessing(false);
            return;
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
        validateSigningSetup(path);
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

    const auto scratch = unpackArchive(path, UnzipFailure::IsAnError);
    if (!scratch)
        return scratch.error();
    const auto entries = listFolder(scratch->path());
    if (!entries)
        return entries.error();
    for (const QString &entry : entries.value()) {
        if (!hasPathExtension(entry, QLatin1String("app")))
            continue;
        const auto info = readInfoPlist(entry);
        if (!info)
            return Error(AppcastGeneratorError::invalidAppBundle());
        const BundleInfo bundle = bundleInfoFromInfoPlist(info.value());
        return AppInfo{bundle.version, bundle.shortVersion, bundle.name, false};
    }
    for (const QString &entry : entries.value()) {
        if (hasPathExtension(entry, QLatin1String("exe")))
            return fromInstallerName(entry);
    }
    return Error(AppcastGeneratorError::invalidAppBundle());
}

Result<ScratchFolder> AppcastGeneratorViewModel::unpackArchive(const QString &archive, UnzipFailure failure)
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
    if (!result.succeeded() && failure == UnzipFailure::IsAnError)
        return Error(AppcastGeneratorError::invalidFile());
    return scratch;
}

Result<QStringList> AppcastGeneratorViewModel::listFolder(const QString &folder)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return Error{QString::fromLocal8Bit(std::strerror(errno))};
    QStringList entries;
    while (const dirent *entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            entries << folder + QLatin1Char('/') + name;
    }
    ::closedir(directory);
    return entries;
}

Result<QVariantMap> AppcastGeneratorViewModel::readInfoPlist(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return Error{file.errorString()};
    return readPropertyListDictionary(file.readAll());
}

} // namespace tw
