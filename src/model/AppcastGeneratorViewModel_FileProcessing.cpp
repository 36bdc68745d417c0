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
        status().setErrorMessage(QStringLiteral("File or folder not found."));
        return finishedFuture();
    }
    // Before the folder test: an app bundle is a folder too.
    if (hasPathExtension(path, QLatin1String("app")) || hasPathExtension(path, QLatin1String("exe")))
        return processAppBundle(path);
    form().setOriginalAppURL(path);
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
            status().setErrorMessage(zips.errorDescription());
        else if (zips->isEmpty())
            status().setErrorMessage(QStringLiteral("No ZIP files found in the selected folder."));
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
    // Asked without a modal loop of its own: the choice goes on when the user has answered.
    return then(prompts().answerLater(this, alert), [this, zips](const AlertAnswer &answer) {
        if (answer.button == 0 && answer.popUpIndex >= 0 && answer.popUpIndex < zips.size())
            return processFile(zips.at(answer.popUpIndex));
        return finishedFuture();
    });
}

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
    form().setOriginalAppURL(std::nullopt);
    status().setErrorMessage(QStringLiteral(
        "Invalid file type. Please select a ZIP file, or drag a folder containing ZIP files."));
    return finishedFuture();
}

QFuture<void> AppcastGeneratorViewModel::processFile(const QString &path)
{
    form().setSelectedFile(path);
    clearMessages();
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
    const bool verifyEntries = std::exchange(m_archiveJustMade, QString()) != path;
    return then(inBackground([path, verifyEntries] { return extractAppInfo(path, verifyEntries); }),
                [this, path](const Result<AppInfo> &result) -> QFuture<void> {
                    if (!result) {
                        status().setErrorMessage(result.errorDescription());
                        status().setIsProcessing(false);
                        // A refused item is not the selection: nothing may be built from it.
                        if (form().selectedFile() == path)
                            form().setSelectedFile(std::nullopt);
                        if (form().originalAppURL() == path)
                            form().setOriginalAppURL(std::nullopt);
                        return finishedFuture();
                    }
                    const AppInfo &info = result.value();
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
                    if (!(!form().updateURL().isEmpty() && !form().releaseNotesURL().isEmpty()) &&
                        info.name != QLatin1String("Unknown App"))
                        applyMatchingURLPreset(info.name, lastPathComponent(path));
                    // Extraction has checked the entries already.
                    return checkSigningSetup(path, false);
                });
}

Result<AppcastGeneratorViewModel::AppInfo> AppcastGeneratorViewModel::extractAppInfo(const QString &path,
                                                                                     bool verifyEntries)
{
    const auto fromInstallerName = [](const QString &file) {
        const InstallerName parsed = parseWindowsInstallerName(deletingPathExtension(file));
        // A name without a version leaves the version to the publisher, never a made-up "1.0".
        const QString version = parsed.versionFound ? parsed.version : QString();
        return AppInfo{version, version, parsed.name, true};
    };
    if (hasPathExtension(path, QLatin1String("exe")))
        return fromInstallerName(path);
    if (hasPathExtension(path, QLatin1String("dmg"))) {
        const auto app = diskimage::readDiskImageApp(path);
        if (!app)
            return app.error();
        const auto info = readPropertyListDictionary(app->infoPlist);
        if (!info)
            return Error(AppcastGeneratorError::invalidAppBundle());
        const auto bundle = bundleInfoFromInfoPlist(info.value());
        if (!bundle)
            return bundle.error();
        return AppInfo{bundle->version, bundle->shortVersion, bundle->name, false};
    }

    const auto archive = openUpdateArchive(path);
    if (!archive)
        return archive.error();
    const auto found = [&]() -> Result<AppInfo> {
        for (const QString &item : archive->items) {
            if (!hasPathExtension(item, QLatin1String("app")))
                continue;
            const auto info = readBundlePlist(archive.value(), item, QStringLiteral("Contents/Info.plist"));
            if (!info)
                return info.error();
            const auto bundle = bundleInfoFromInfoPlist(info.value());
            if (!bundle)
                return bundle.error();
            return AppInfo{bundle->version, bundle->shortVersion, bundle->name, false};
        }
        for (const QString &item : archive->items) {
            if (hasPathExtension(item, QLatin1String("exe")))
                return fromInstallerName(item);
        }
        return Error(AppcastGeneratorError::invalidAppBundle());
    }();
    if (!found || !verifyEntries)
        return found;
    if (const Status verified = verifyUpdateArchive(archive.value()); !verified)
        return verified.error();
    return found;
}

namespace {

Error unreadableMethod(const QString &name, quint16 method)
{
    return Error{
        name + QStringLiteral(" in the archive is packed with compression method ") +
        QString::number(method) +
        QStringLiteral(", which cannot be read here. Pack the update with deflate, as ditto and zip do.")};
}

bool isBundleOrInstaller(const QString &name)
{
    return hasPathExtension(name, QLatin1String("app")) || hasPathExtension(name, QLatin1String("exe"));
}

// Which app or installer comes first has always been the order in which a folder the archive was
// unpacked into lists them: hash order on some file systems, creation order on others. Making
// empty stand-ins for just these few names, in the order unpacking creates them (the archive's
// order), gives that same listing without unpacking anything.
Result<QStringList> inListingOrder(const QStringList &items)
{
    if (items.size() < 2)
        return items;
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    QStringList unmade;
    for (const QString &item : items) {
        if (!QDir().mkdir(scratch->filePath(item)))
            unmade << item; // a name the file system refuses would not have been unpacked either
    }
    auto listed = listFolder(scratch->path());
    if (!listed)
        return listed.error();
    QStringList ordered;
    for (const QString &entry : listed.value())
        ordered << lastPathComponent(entry);
    return ordered + unmade;
}

} // namespace

Result<AppcastGeneratorViewModel::UpdateArchive>
AppcastGeneratorViewModel::openUpdateArchive(const QString &archive)
{
    // The path is opened as it is: no program ever sees it, so nothing can take it for a pattern.
    auto reader = ZipReader::open(archive);
    if (!reader)
        return Error(AppcastGeneratorError::invalidFile());
    for (const ZipEntry &entry : reader->entries()) {
        // Nothing in an encrypted archive can be read without its password, and no client that
        // downloads the update would have it either.
        if (entry.isEncrypted)
            return Error{QStringLiteral("The archive is encrypted (password-protected). An update must be a "
                                        "ZIP archive that can be unpacked without a password.")};
    }
    QStringList items;
    for (const QString &name : reader->topLevelNames()) {
        // Unpacking drops "." and ".." (and the climb out of the folder they stand for).
        if (name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0)) &&
            isBundleOrInstaller(name))
            items << name;
    }
    auto ordered = inListingOrder(items);
    if (!ordered)
        return ordered.error();
    return UpdateArchive{std::make_shared<const ZipReader>(std::move(reader).value()), ordered.value()};
}

Status AppcastGeneratorViewModel::verifyUpdateArchive(const UpdateArchive &archive)
{
    const std::optional<EntryFault> fault = archive.reader->findDamagedEntry();
    if (!fault)
        return Done{};
    if (fault->kind == EntryFault::Kind::UnsupportedMethod)
        return unreadableMethod(fault->name, fault->method);
    // Encrypted entries were refused when the archive was opened; anything else is damage.
    return Error(AppcastGeneratorError::invalidFile());
}

Result<QString> AppcastGeneratorViewModel::resolveInBundle(const UpdateArchive &archive, const QString &app,
                                                           const QString &file)
{
    // The bundle itself may be a link within the archive; what it holds must stay inside it.
    const auto bundle = archive.reader->resolve(app);
    const auto target = archive.reader->resolve(app + QLatin1Char('/') + file);
    if (!bundle || !target || !target->startsWith(bundle.value() + QLatin1Char('/')))
        return Error(AppcastGeneratorError::invalidAppBundle());
    return target;
}

Result<QVariantMap> AppcastGeneratorViewModel::readBundlePlist(const UpdateArchive &archive,
                                                               const QString &app, const QString &file)
{
    const auto name = resolveInBundle(archive, app, file);
    if (!name)
        return name.error();
    const ZipEntry *entry = archive.reader->entry(name.value());
    if (!entry || entry->isFolder)
        return Error(AppcastGeneratorError::invalidAppBundle());
    // Checked before anything is inflated: a few hundred kilobytes of archive can declare gigabytes.
    if (entry->size > maxPropertyListBytes)
        return Error{app + QLatin1Char('/') + file + QStringLiteral(" in the archive declares ") +
                     QString::number(entry->size) +
                     QStringLiteral(" bytes unpacked; a property list may have ") +
                     QString::number(maxPropertyListBytes / (1024 * 1024)) +
                     QStringLiteral(" MB at most, so it was not read.")};
    // Deflate is what ditto and zip write; another method (bzip2, say) is named, not taken for damage.
    if (entry->method != zipformat::MethodStored && entry->method != zipformat::MethodDeflated)
        return unreadableMethod(app + QLatin1Char('/') + file, entry->method);
    const auto bytes = archive.reader->read(name.value(), maxPropertyListBytes);
    if (!bytes)
        return Error(AppcastGeneratorError::invalidFile()); // its data or checksum is damaged
    const auto plist = readPropertyListDictionary(bytes.value());
    if (!plist)
        return Error(AppcastGeneratorError::invalidAppBundle());
    return plist;
}

} // namespace tw
