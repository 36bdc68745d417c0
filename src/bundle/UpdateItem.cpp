#include "UpdateItem.h"

#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "diskimage/DiskImageApps.h"
#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"
#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

#include <QDir>

namespace tw {
namespace {

// The framework check's line once the framework folder is found, from its Info.plist if read.
QString frameworkFoundLine(const Result<QVariantMap> &info)
{
    if (info && info->value(QStringLiteral("CFBundleShortVersionString")).typeId() == QMetaType::QString)
        return QStringLiteral("[OK] Sparkle framework v") +
               info->value(QStringLiteral("CFBundleShortVersionString")).toString() +
               QStringLiteral(" found");
    return QStringLiteral("[OK] Sparkle framework found");
}

QString frameworkMissingLine()
{
    return QStringLiteral("[FAIL] Sparkle framework not found in app bundle");
}

// A yes/no key as property lists write it: a boolean, or a string or number in older plists.
bool plistFlag(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
               value.toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
               value.toString().trimmed() == QLatin1String("1");
    return value.toBool();
}

std::optional<QString> textValue(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

Error unreadableMethod(const QString &name, quint16 method)
{
    return Error{
        name + QStringLiteral(" in the archive is packed with compression method ") +
        QString::number(method) +
        QStringLiteral(", which cannot be read here. Pack the update with deflate, as ditto and zip do.")};
}

bool isBundleOrInstaller(const QString &name)
{
    return isAppBundleName(name) || hasPathExtension(name, QLatin1String("exe"));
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

Result<AppInfo> extractAppInfo(const QString &path, bool verifyEntries)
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
            if (!isAppBundleName(item))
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

Result<UpdateArchive> openUpdateArchive(const QString &archive)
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

Status verifyUpdateArchive(const UpdateArchive &archive)
{
    const std::optional<EntryFault> fault = archive.reader->findDamagedEntry();
    if (!fault)
        return Done{};
    if (fault->kind == EntryFault::Kind::UnsupportedMethod)
        return unreadableMethod(fault->name, fault->method);
    // Encrypted entries were refused when the archive was opened; anything else is damage.
    return Error(AppcastGeneratorError::invalidFile());
}

Result<QString> resolveInBundle(const UpdateArchive &archive, const QString &app, const QString &file)
{
    // The bundle itself may be a link within the archive; what it holds must stay inside it.
    const auto bundle = archive.reader->resolve(app);
    const auto target = archive.reader->resolve(app + QLatin1Char('/') + file);
    if (!bundle || !target || !target->startsWith(bundle.value() + QLatin1Char('/')))
        return Error(AppcastGeneratorError::invalidAppBundle());
    return target;
}

Result<QVariantMap> readBundlePlist(const UpdateArchive &archive, const QString &app, const QString &file)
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

Result<QString> firstAppIn(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (isAppBundleName(entry))
            return entry;
    }
    return Error(AppcastGeneratorError::invalidAppBundle());
}

Result<AppBundleCheck> validateAppBundle(const UpdateArchive &archive)
{
    const auto app = firstAppIn(archive.items);
    if (!app)
        return app.error();
    const auto info = readBundlePlist(archive, app.value(), QStringLiteral("Contents/Info.plist"));
    if (!info)
        return info.error();
    const auto location = archive.reader->resolve(app.value());
    return AppBundleCheck{bundleDisplayName(info.value()),
                          bundlePublicKey(info.value()),
                          location ? location.value() : app.value(),
                          textValue(info.value(), QStringLiteral("CFBundleVersion")),
                          textValue(info.value(), QStringLiteral("CFBundleShortVersionString")),
                          plistFlag(info.value(), QStringLiteral("SURequireSignedFeed")),
                          plistFlag(info.value(), QStringLiteral("SUVerifyUpdateBeforeExtraction")),
                          plistFlag(info.value(), QStringLiteral("SURequireFeedBundleIdentifier"))};
}

Result<AppBundleCheck> validateAppBundle(const diskimage::DiskImageApp &app)
{
    const auto info = readPropertyListDictionary(app.infoPlist);
    if (!info)
        return Error(AppcastGeneratorError::invalidAppBundle());
    return AppBundleCheck{bundleDisplayName(info.value()),
                          bundlePublicKey(info.value()),
                          app.name,
                          textValue(info.value(), QStringLiteral("CFBundleVersion")),
                          textValue(info.value(), QStringLiteral("CFBundleShortVersionString")),
                          plistFlag(info.value(), QStringLiteral("SURequireSignedFeed")),
                          plistFlag(info.value(), QStringLiteral("SUVerifyUpdateBeforeExtraction")),
                          plistFlag(info.value(), QStringLiteral("SURequireFeedBundleIdentifier"))};
}

QString checkSparkleFramework(const diskimage::DiskImageApp &app)
{
    if (!app.hasSparkleFramework)
        return frameworkMissingLine();
    if (!app.sparkleInfoPlist)
        return frameworkFoundLine(Error{});
    return frameworkFoundLine(readPropertyListDictionary(*app.sparkleInfoPlist));
}

Result<QString> checkSparkleFramework(const UpdateArchive &archive)
{
    const auto app = firstAppIn(archive.items);
    if (!app)
        return app.error();
    const QString &framework = sparkleFrameworkPath;
    // A framework that is only a link out of the bundle is not embedded in it.
    const auto found = resolveInBundle(archive, app.value(), framework);
    if (!found || !archive.reader->isFolder(found.value()))
        return frameworkMissingLine();
    return frameworkFoundLine(
        readBundlePlist(archive, app.value(), framework + QStringLiteral("/Resources/Info.plist")));
}

} // namespace tw
