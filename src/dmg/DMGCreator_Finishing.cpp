// What both engines share: the output names, the version read from the bundle, and the finishing
// steps after the image exists (signing, the .dmg.zip companion).
#include "DMGCreator.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tw {

bool OverwriteAnswers::allows(const QString &path) const
{
    // A path that does not exist is always allowed; an existing one only when it appears, spelled
    // exactly the same, among the approved paths.
    return !QFileInfo::exists(path) || approved.contains(path);
}

OverwriteAnswers OverwriteAnswers::replaceAll(const QStringList &paths)
{
    // Every listed path is approved; duplicates collapse in the set.
    return OverwriteAnswers{QSet<QString>(paths.cbegin(), paths.cend())};
}

QStringList DMGOutputPlan::filesToConfirm(DMGEngine engine, bool alsoZip) const
{
    QStringList files;
    // Only files that already exist are listed, so an empty list means nothing needs confirming.
    if (QFileInfo::exists(dmgPath))
        files.append(dmgPath);
    // The plain image is a separate file to confirm only for the external engine and only when the
    // version makes the final name differ.
    if (engine == DMGEngine::external && plainDmgPath != dmgPath && QFileInfo::exists(plainDmgPath))
        files.append(plainDmgPath);
    if (alsoZip && QFileInfo::exists(zipPath))
        files.append(zipPath);
    return files;
}

DMGEngine DMGCreator::engineForSetting(const QString &dmgEngine)
{
    // Any value other than exactly "external", including an empty one, selects the native engine.
    return dmgEngine == QLatin1String("external") ? DMGEngine::external : DMGEngine::native;
}

std::optional<QString> DMGCreator::preflightError(bool hasAppBundle, DMGEngine engine, bool createDmgFound,
                                                  const QString &createDmgPath)
{
    if (!hasAppBundle)
        return QStringLiteral("No app bundle available. Drop or select a .app to create a DMG.");
    // The external engine needs both a found tool and a non-empty path; nullopt means the build
    // may start.
    if (engine == DMGEngine::external && (!createDmgFound || createDmgPath.isEmpty()))
        return AppcastGeneratorError::missingCreateDmgTool().description();
    return std::nullopt;
}

QString DMGCreator::successMessage(const QString &dmgPath)
{
    return QStringLiteral("DMG created at: ") + dmgPath;
}

QString DMGCreator::successMessage(const DMGBuild &build)
{
    QString message = successMessage(build.path);
    // Each warning goes on its own line after the success sentence.
    for (const QString &warning : build.warnings)
        message += QStringLiteral("\nWarning: ") + warning;
    return message;
}

QString DMGCreator::failureMessage(const QString &description)
{
    return QStringLiteral("DMG creation failed: ") + description;
}

DMGOutputPlan DMGCreator::plannedOutputs(const QString &appPath, bool includeVersionInFilename)
{
    const QString app = QDir::cleanPath(appPath);
    DMGOutputPlan plan;
    // Example: "/Apps/Foo.app" with version "1.2" gives "/Apps/Foo 1.2.dmg", "/Apps/Foo
    // 1.2.dmg.zip" and plain "/Apps/Foo.dmg"; without a version, dmgPath and plainDmgPath are
    // equal.
    plan.folder = QFileInfo(app).absolutePath();
    plan.baseName = deletingPathExtension(lastPathComponent(app));
    if (includeVersionInFilename)
        plan.version = appVersion(app);
    const QString name = plan.version ? plan.baseName + QLatin1Char(' ') + *plan.version : plan.baseName;
    plan.dmgPath = plan.folder + QLatin1Char('/') + name + QStringLiteral(".dmg");
    plan.zipPath = plan.folder + QLatin1Char('/') + name + QStringLiteral(".dmg.zip");
    plan.plainDmgPath = plan.folder + QLatin1Char('/') + plan.baseName + QStringLiteral(".dmg");
    return plan;
}

std::optional<QString> DMGCreator::appVersion(const QString &appPath)
{
    // The read is size-bounded; an unreadable or oversized plist, or one that is not a dictionary,
    // yields no version.
    const BoundedRead plist =
        readFile(appPath + QStringLiteral("/Contents/Info.plist"), maxPropertyListBytes);
    if (!plist.ok())
        return std::nullopt;
    const auto info = readPropertyListDictionary(plist.bytes);
    if (!info)
        return std::nullopt;
    QString version;
    const QVariant shortVersion = info->value(QStringLiteral("CFBundleShortVersionString"));
    const QVariant buildVersion = info->value(QStringLiteral("CFBundleVersion"));
    // The short version wins whenever it is a string, even a blank one; the build version is
    // consulted only when the short one is missing or not a string, so a blank short version gives
    // no version.
    if (shortVersion.typeId() == QMetaType::QString)
        version = shortVersion.toString();
    else if (buildVersion.typeId() == QMetaType::QString)
        version = buildVersion.toString();
    else
        return std::nullopt;
    // A version of blanks is no version; otherwise it is used exactly as written.
    if (version.trimmed().isEmpty())
        return std::nullopt;
    return version;
}

Status DMGCreator::signDMG(const QString &dmgPath, const QString &identity)
{
    // --force replaces any signature the image already carries.
    const ToolRunResult result = ToolRun(SystemTools::path(QStringLiteral("/usr/bin/codesign")),
                                         {QStringLiteral("--force"), QStringLiteral("--sign"), identity,
                                          QStringLiteral("--timestamp"), dmgPath})
                                     .run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::dmgSigningFailed(result.output));
    return Done{};
}

Status DMGCreator::zipDMG(const QString &dmgPath, const OverwriteAnswers &answers)
{
    const QString extension = pathExtension(dmgPath);
    // Example: "/Apps/Foo 1.2.dmg" becomes "/Apps/Foo 1.2.dmg.zip"; a path without an extension
    // simply gets ".dmg.zip" appended.
    const QString zipPath =
        (extension.isEmpty() ? dmgPath : dmgPath.chopped(extension.size() + 1)) + QStringLiteral(".dmg.zip");
    // Unlike the native build's own check, a declined overwrite here is returned as an error.
    if (!answers.allows(zipPath))
        return Error(AppcastGeneratorError::dmgZipFailed(
            QStringLiteral("Operation cancelled by user (file exists).")));
    // The older zip is removed first, so ditto writes a fresh archive.
    QFile::remove(zipPath);
    const ToolRunResult result =
        ToolRun(SystemTools::path(QStringLiteral("/usr/bin/ditto")),
                {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                 QStringLiteral("--keepParent"), dmgPath, zipPath})
            .run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::dmgZipFailed(result.output));
    return Done{};
}

} // namespace tw
