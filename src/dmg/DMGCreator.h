#pragma once

#include "DMGInputs.h"
#include "platform/Result.h"

#include <QFont>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tw {

// The answers the user gave, before the build started, to "replace the existing file?". A worker
// never asks: the caller plans the outputs (DMGCreator::plannedOutputs), asks about every file that
// exists on the GUI thread, and passes the paths the user agreed to replace.
struct OverwriteAnswers
{
    QSet<QString> approved;

    // True when nothing is at `path` or the user agreed to replace it.
    bool allows(const QString &path) const;
    // Every question answered "Replace".
    static OverwriteAnswers replaceAll(const QStringList &paths);
};

// Which engine builds the image.
enum class DMGEngine
{
    native,   // "builtin", and any stored text other than exactly "external"
    external, // create-dmg
};

// Where a build writes its files.
struct DMGOutputPlan
{
    QString folder;                 // the folder holding the app bundle
    QString baseName;               // the bundle's name without ".app"
    std::optional<QString> version; // only looked up when the name carries it
    QString dmgPath;                // folder/baseName[ version].dmg
    QString zipPath;                // the same with ".dmg.zip"
    QString plainDmgPath;           // folder/baseName.dmg, where create-dmg writes its image

    // The files the user must be asked about before the build, each only when it exists now: the
    // DMG; for create-dmg also the unversioned image it writes first, which would otherwise be
    // lost without a word; and the zip when one is wanted.
    QStringList filesToConfirm(DMGEngine engine, bool alsoZip) const;
};

// A finished image, and what went wrong on the way without stopping the build (a window
// layout that was not applied, a missing background): the user reads both.
struct DMGBuild
{
    QString path;
    QStringList warnings;
};

// Reports what a build is doing, as one short English line per step. Called on the worker.
using DMGProgress = std::function<void(const QString &step)>;

// The text drawn on a generated window background, as the settings hold it.
struct BackgroundText
{
    QString text;
    QString x;
    QString y;
    QString fontSize = Preferences::textFallback(Preferences::dmgBackgroundTextFontSize);
    QString fontWeight = Preferences::textFallback(Preferences::dmgBackgroundTextFontWeight);
};

// The badge artworks we ship, in the order the settings show them.
enum class DefaultDMGIcon
{
    spacegray,
    darkmetal,
    whiteceramic,
};

struct DefaultDMGIcons
{
    static QList<DefaultDMGIcon> all();
    static QString displayName(DefaultDMGIcon icon);  // "Space Gray"
    static QString resourceName(DefaultDMGIcon icon); // "dmg-icon-spacegray"
    // The shipped .icns, or nothing when it is missing.
    static std::optional<QString> filePath(DefaultDMGIcon icon);
};

// Builds disk images. Every operation is type-level, holds no state, never asks the user
// anything and may run on any thread; all but the pure helpers block while programs run.
class DMGCreator
{
public:
    DMGCreator() = delete;

    // --- the build --------------------------------------------------------------------------
    static DMGEngine engineForSetting(const QString &dmgEngine);
    // Why a build cannot start, as the user reads it, or nothing when it can.
    static std::optional<QString> preflightError(bool hasAppBundle, DMGEngine engine, bool createDmgFound,
                                                 const QString &createDmgPath);
    static QString successMessage(const QString &dmgPath); // "DMG created at: " + path
    // The same, followed by one "Warning: …" line per warning.
    static QString successMessage(const DMGBuild &build);
    static QString failureMessage(const QString &description); // "DMG creation failed: " + description
    // The output names for an app bundle; reads the version only when the name carries it.
    static DMGOutputPlan plannedOutputs(const QString &appPath, bool includeVersionInFilename);
    // The compressed formats our engine writes, the default first (the disk image format table's
    // buildable rows).
    static QStringList imageFormats();
    // With our own engine. Scratch files live in a scratch folder of its own; what killed runs
    // left attached is detached first.
    static Result<DMGBuild> buildDMGNative(const NativeDMGInputs &inputs, const OverwriteAnswers &answers,
                                           const DMGProgress &progress = {});
    // Through create-dmg.
    static Result<DMGBuild> buildDMG(const ExternalDMGInputs &inputs, const OverwriteAnswers &answers,
                                     const DMGProgress &progress = {});

    // --- finishing steps ----------------------------------------------------------------------
    // CFBundleShortVersionString, else CFBundleVersion; nothing when absent or only blanks.
    static std::optional<QString> appVersion(const QString &appPath);
    static Status signDMG(const QString &dmgPath, const QString &identity);
    static Status zipDMG(const QString &dmgPath, const OverwriteAnswers &answers);

    // --- licence agreement --------------------------------------------------------------------
    // Gives the image a licence that must be accepted before it mounts; does nothing when there
    // is no licence text and no licence file (or an empty one). A licence file that is there
    // but cannot be read fails, with the reason.
    static Status embedEULA(const QString &dmgPath, const QString &licencePath, const QString &licenceText);
    // The licence resources for `content` (plain text, or RTF when `richText`) as the property
    // list "hdiutil udifrez -xml" takes.
    static Result<QByteArray> licenceResourceList(const QByteArray &content, bool richText);
    // The agreement text offered as a starting point.
    static QString eulaTemplate();

    // --- artwork ------------------------------------------------------------------------------
    static double appIconScaleFraction(const QString &percent);
    // The volume icon: the badge (custom .icns, else ours) with the app's icon on it, 1024 square.
    static QImage resolvedVolumeIcon(const QString &customIconPath, const QString &appPath,
                                     const QString &percent);
    static QImage createCompositeVolumeIcon(const QImage &appIcon, const std::optional<QImage> &baseIcon,
                                            double scale, QSize size);
    // The icon an app bundle shows: its own .icns, else a generic application icon.
    static QImage appBundleIcon(const QString &appPath);
    static Status writeICNS(const QImage &image, const QString &destination);
    static QFont::Weight resolvedFontWeight(const QString &keyword);
    static double resolvedTextX(const QString &keyword, int width, double textWidth);
    static double resolvedTextY(const QString &keyword, int height, double textHeight);
    // The generated window background of width x height points. Its text needs a QGuiApplication
    // (the offscreen platform will do).
    static QImage createDMGBackground(int width, int height, const BackgroundText &text);

    // --- tool support -----------------------------------------------------------------------
    // PATH with the places Homebrew and MacPorts install to, for every create-dmg run.
    static QString createDmgSearchPath(const QString &ownPath);
    static CreateDmgVariant variantFromHelpText(const QString &helpText);
    static CreateDmgVariant probeCreateDmgVariant(const QString &toolPath);
    static QStringList createDmgCommandLine(CreateDmgVariant variant, const ExternalDMGInputs &inputs,
                                            const QString &plainDmgPath, const QString &volumeIconPath);

    // --- our own engine's pieces --------------------------------------------------------------
    static QString finderScript(const QString &volumeName, int width, int height, int iconSize,
                                const QString &backgroundFile, const QString &appName);
    // A whole decimal number with an optional sign and nothing else, or nothing.
    static std::optional<int> wholeNumber(const QString &text);
    static std::optional<QString> resolveSetFilePath();
};

} // namespace tw
