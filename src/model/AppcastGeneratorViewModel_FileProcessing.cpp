/*
 * Turns a path that was picked or dropped into filled-in form fields. beginIntake hands app
 * bundles and .exe files to packaging, records other paths as the original app URL and lists the
 * ZIPs in a folder. The picker and drop handlers then choose a ZIP, ask the user or report an
 * error. processFile resets the URL fields and waits for any running key check. continueIntake
 * generates keys when needed, and extractInfoFromFile reads the app info on a worker, fills the
 * form and ends in checkSigningSetup. form().selectedFile() marks the current item, and work for
 * any other path is dropped.
 */
#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "diskimage/DiskImageApps.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/UserPrompts.h"
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <utility>

namespace tw {

// Lists the folder and keeps the entries with a zip extension, in the order listFolder returns
// them. A listing failure becomes an error that keeps the underlying description.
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

// Offers a single-item panel that accepts files or folders. A cancelled panel returns an empty
// list and ends at once.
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

// A returned future means the path has been fully handled: either an error was shown or the path
// went to packaging. std::nullopt means the caller goes on with the path. zips is filled only for
// folders; for any other path it keeps the caller's empty list.
std::optional<QFuture<void>> AppcastGeneratorViewModel::beginIntake(const QString &path,
                                                                    Result<QStringList> &zips)
{
    if (!QFileInfo::exists(path)) {
        status().setErrorMessage(QStringLiteral("File or folder not found."));
        return finishedFuture();
    }
    // Before the folder test: an app bundle is a folder too.
    if (isAppBundleName(path) || hasPathExtension(path, QLatin1String("exe")))
        return processAppBundle(path);
    // Recorded for both folders and files. The drop path clears it again for a file type it
    // refuses.
    form().setOriginalAppURL(path);
    if (QFileInfo(path).isDir())
        zips = zipsInFolder(path);
    return std::nullopt;
}

QFuture<void> AppcastGeneratorViewModel::handleSelectedURL(const QString &selected)
{
    const QString path = normalizedPath(selected);
    // Starts as a successful empty list, so a path that isn't a folder never reads as an error.
    Result<QStringList> zips = QStringList{};
    if (const auto handedOn = beginIntake(path, zips))
        return *handedOn;
    // A folder with one ZIP goes straight on. With several the user chooses, and a folder with
    // none or an unreadable folder only reports the problem.
    if (QFileInfo(path).isDir()) {
        if (!zips)
            status().setErrorMessage(zips.errorDescription());
        else if (zips->isEmpty())
            status().setErrorMessage(QStringLiteral("No ZIP files found in the selected folder."));
        else if (zips->size() == 1)
            return processFile(zips->first());
        else
            return showFileSelectionDialog(zips.value());
        return finishedFuture();
    }
    // Any other file, whatever its extension, goes to processFile, and extraction decides whether
    // it is usable.
    return processFile(path);
}

// Lists the ZIPs by file name in a pop-up. The chosen index maps back into zips because the items
// were added in the same order.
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
    // Asked without a modal loop of its own: the choice goes on when the user has answered.
    return then(prompts().answerLater(this, alert), [this, zips](const AlertAnswer &answer) {
        // Button 0 is "Select". The index is range-checked, so a missing or out-of-range choice
        // ends with nothing processed, as Cancel does.
        if (answer.button == 0 && answer.popUpIndex >= 0 && answer.popUpIndex < zips.size())
            return processFile(zips.at(answer.popUpIndex));
        return finishedFuture();
    });
}

// Works like handleSelectedURL, except that with several ZIPs it takes the first rather than
// asking, and it refuses dropped files that are not ZIPs.
QFuture<void> AppcastGeneratorViewModel::handleDroppedURL(const QString &dropped)
{
    const QString path = normalizedPath(dropped);
    Result<QStringList> zips = QStringList{};
    if (const auto handedOn = beginIntake(path, zips))
        return *handedOn;
    if (QFileInfo(path).isDir()) {
        if (!zips) {
            status().setErrorMessage(zips.errorDescription());
        } else if (zips->isEmpty()) {
            status().setErrorMessage(QStringLiteral("No ZIP files found in the dropped folder."));
        } else {
            QFuture<void> intake = processFile(zips->first());
            if (zips->size() > 1) {
                // For example, with three ZIPs the note reads "Found 3 files. Using 'a.zip'..."
                // when a.zip is first in the list.
                const QString note = QStringLiteral("Found ") + QString::number(zips->size()) +
                                     QStringLiteral(" files. Using '") + lastPathComponent(zips->first()) +
                                     QStringLiteral("'. Check the folder for other files if needed.");
                clock().callAfter(multipleZipNoteDelayMs, this,
                                  [this, note] { status().setSuccessMessage(note); });
            }
            return intake;
        }
        return finishedFuture();
    }
    if (hasPathExtension(path, QLatin1String("zip")))
        return processFile(path);
    // Undoes the original app URL that beginIntake recorded, so nothing is built from the refused
    // file.
    form().setOriginalAppURL(std::nullopt);
    status().setErrorMessage(QStringLiteral(
        "Invalid file type. Please select a ZIP file, or drag a folder containing ZIP files."));
    return finishedFuture();
}

QFuture<void> AppcastGeneratorViewModel::processFile(const QString &path)
{
    // Set first, because continueIntake and the extraction result compare against it to see
    // whether this path is still current.
    form().setSelectedFile(path);
    clearMessages();
    // Both URLs are emptied so the preset, and the later check in extractInfoFromFile, start from
    // blank fields.
    form().setUpdateURL(QString());
    form().setReleaseNotesURL(QString());
    applyMatchingURLPreset(deletingPathExtension(path), lastPathComponent(path));

    // Whether a key exists is only known once the key check in flight (the one started at
    // launch, say) is in: deciding earlier would generate a second key over the first.
    if (m_keyCheck.isRunning())
        return then(m_keyCheck, [this, path] { return continueIntake(path); });
    return continueIntake(path);
}

QFuture<void> AppcastGeneratorViewModel::continueIntake(const QString &path)
{
    if (form().selectedFile() != path)
        return finishedFuture(); // a later drop took over while the key check ran
    // Keys are generated only when the Sparkle tools are present and the public key is empty or
    // the keys are not configured. Without the tools, extraction runs directly.
    if (tools().sparkleToolsFound() && (keys().eddsaPublicKey().isEmpty() || !keys().eddsaKeysConfigured())) {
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
    status().setIsProcessing(true);
    status().setErrorMessage(std::nullopt);
    // verifyEntries is false only for the ZIP that processAppBundle just created. std::exchange
    // clears m_archiveJustMade either way, so the skip applies once. For example, a bundle zipped
    // to X.zip leads to processFile(X.zip) with no verification, and a later intake of X.zip
    // verifies it.
    const bool verifyEntries = std::exchange(m_archiveJustMade, QString()) != path;
    return then(inBackground([path, verifyEntries] { return extractAppInfo(path, verifyEntries); }),
                [this, path](const Result<AppInfo> &result) -> QFuture<void> {
                    if (!result) {
                        status().setErrorMessage(result.errorDescription());
                        status().setIsProcessing(false);
                        // A refused item is not the selection: nothing may be built from it.
                        if (form().selectedFile() == path)
                            form().setSelectedFile(std::nullopt);
                        // Cleared only when they still name this path, so a newer selection made
                        // meanwhile is kept.
                        if (form().originalAppURL() == path)
                            form().setOriginalAppURL(std::nullopt);
                        return finishedFuture();
                    }
                    const AppInfo &info = result.value();
                    // Set whether or not auto-extraction is on; the version fields below are
                    // overwritten only when it is.
                    form().setIsWindowsApp(info.isWindows);
                    if (autoExtractAppInfo()) {
                        form().setVersion(info.version);
                        form().setShortVersion(info.shortVersion);
                        form().setAppName(info.name);
                        form().setTitle(QStringLiteral("Version ") + info.shortVersion);
                        if (form().description().isEmpty())
                            form().setDescription(QStringLiteral("Update to version ") + info.shortVersion);
                    }
                    status().setIsProcessing(false);
                    // The preset is applied again by app name, unless both URLs are already filled
                    // or the name is "Unknown App".
                    if (!(!form().updateURL().isEmpty() && !form().releaseNotesURL().isEmpty()) &&
                        info.name != QLatin1String("Unknown App"))
                        applyMatchingURLPreset(info.name, lastPathComponent(path));
                    // Extraction has checked the entries already.
                    return checkSigningSetup(path, false);
                });
}

} // namespace tw
