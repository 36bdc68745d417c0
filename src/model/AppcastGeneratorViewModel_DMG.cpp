/*
 * Keeps the DMG side of the view model in step with the settings store and the tools on disk. It
 * copies the DMG settings between the store and the DMG settings object through one table, and it
 * assembles the inputs for the native and external image builders. It also finds or installs the
 * create-dmg tool and lists code-signing identities. Each lookup that touches the disk or runs a
 * program goes through inBackground, and its continuation, passed to then, updates the tools
 * state, the DMG settings and the status messages. After every create-dmg detection,
 * maybeShowCreateDmgAlert decides whether to schedule the missing-tool alert.
 */
#include "AppcastGeneratorViewModel.h"
#include "core/PathNames.h"
#include "core/Preferences.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QFileInfo>
#include <variant>

namespace tw {
namespace {

// One text-valued DMG setting: its preference key and member-function pointers to read and write
// that field of DMGSettings. The key is held by reference, so the Preferences key it names must
// outlive every use of the table.
struct TextSetting
{
    const QString &key;
    // The getter type returns a const reference, so only DMGSettings getters with exactly this
    // signature can be stored here.
    const QString &(DMGSettings::*get)() const;
    void (DMGSettings::*set)(const QString &);
};

// One flag-valued DMG setting, laid out like TextSetting so the save loop can treat both alike.
struct BoolSetting
{
    const QString &key;
    bool (DMGSettings::*get)() const;
    void (DMGSettings::*set)(bool);
};

using DMGSetting = std::variant<TextSetting, BoolSetting>;

// Every DMG setting in the order it is read and written, with the field of the DMG settings it
// lives in; the keys and fallbacks are the preference table's.
const DMGSetting dmgSettings[] = {
    TextSetting{Preferences::dmgToolPath, &DMGSettings::createDmgPath, &DMGSettings::setCreateDmgPath},
    TextSetting{Preferences::dmgVolumeName, &DMGSettings::dmgVolumeName, &DMGSettings::setDmgVolumeName},
    TextSetting{Preferences::dmgWindowWidth, &DMGSettings::dmgWindowWidth, &DMGSettings::setDmgWindowWidth},
    TextSetting{Preferences::dmgWindowHeight, &DMGSettings::dmgWindowHeight,
                &DMGSettings::setDmgWindowHeight},
    TextSetting{Preferences::dmgIconSize, &DMGSettings::dmgIconSize, &DMGSettings::setDmgIconSize},
    TextSetting{Preferences::dmgBackgroundImagePath, &DMGSettings::dmgBackgroundImagePath,
                &DMGSettings::setDmgBackgroundImagePath},
    TextSetting{Preferences::dmgCustomVolumeIconPath, &DMGSettings::dmgCustomVolumeIconPath,
                &DMGSettings::setDmgCustomVolumeIconPath},
    BoolSetting{Preferences::dmgUseGenericVolumeIcon, &DMGSettings::dmgUseGenericVolumeIcon,
                &DMGSettings::setDmgUseGenericVolumeIcon},
    TextSetting{Preferences::dmgVolumeIconAppSizePercent, &DMGSettings::dmgVolumeIconAppSizePercent,
                &DMGSettings::setDmgVolumeIconAppSizePercent},
    TextSetting{Preferences::dmgBackgroundText, &DMGSettings::dmgBackgroundText,
                &DMGSettings::setDmgBackgroundText},
    TextSetting{Preferences::dmgBackgroundTextX, &DMGSettings::dmgBackgroundTextX,
                &DMGSettings::setDmgBackgroundTextX},
    TextSetting{Preferences::dmgBackgroundTextY, &DMGSettings::dmgBackgroundTextY,
                &DMGSettings::setDmgBackgroundTextY},
    TextSetting{Preferences::dmgBackgroundTextFontSize, &DMGSettings::dmgBackgroundTextFontSize,
                &DMGSettings::setDmgBackgroundTextFontSize},
    TextSetting{Preferences::dmgBackgroundTextFontWeight, &DMGSettings::dmgBackgroundTextFontWeight,
                &DMGSettings::setDmgBackgroundTextFontWeight},
    TextSetting{Preferences::dmgCodeSignIdentity, &DMGSettings::dmgCodeSignIdentity,
                &DMGSettings::setDmgCodeSignIdentity},
    BoolSetting{Preferences::dmgAlsoZip, &DMGSettings::dmgAlsoZip, &DMGSettings::setDmgAlsoZip},
    BoolSetting{Preferences::dmgIncludeVersionInFilename, &DMGSettings::dmgIncludeVersionInFilename,
                &DMGSettings::setDmgIncludeVersionInFilename},
    BoolSetting{Preferences::dmgEULAEnabled, &DMGSettings::dmgEULAEnabled, &DMGSettings::setDmgEULAEnabled},
    TextSetting{Preferences::dmgEULAPath, &DMGSettings::dmgEULAPath, &DMGSettings::setDmgEULAPath},
    TextSetting{Preferences::dmgEULAText, &DMGSettings::dmgEULAText, &DMGSettings::setDmgEULAText},
    TextSetting{Preferences::dmgFormat, &DMGSettings::dmgFormat, &DMGSettings::setDmgFormat},
};

// Merges several lambdas into one callable that has all their call operators, so std::visit picks
// the lambda whose parameter matches the alternative the variant holds.
template <typename... Visitors> struct Overloaded : Visitors...
{
    using Visitors::operator()...;
};
// Deduction guide: lets Overloaded{...} take its base classes from the lambdas it is built from.
template <typename... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace

// Walks the table in order and calls each entry's setter on dmg(). Text values come from
// dmgTextSetting and flags from dmgFlagSetting, each given the store and the entry's key.
void AppcastGeneratorViewModel::loadDMGSettingsFromDefaults()
{
    const SettingsStore &store = settings();
    for (const DMGSetting &entry : dmgSettings) {
        // Separate lambdas are needed here because text and flag values are read by different
        // helpers.
        std::visit(Overloaded{
                       [this, &store](const TextSetting &setting) {
                           (dmg().*setting.set)(dmgTextSetting(store, setting.key));
                       },
                       [this, &store](const BoolSetting &setting) {
                           (dmg().*setting.set)(dmgFlagSetting(store, setting.key));
                       },
                   },
                   entry);
    }
}

// Writes every table entry to the store, then flushes. The status shows success only when the
// flush succeeds, and shows the store's last error otherwise.
void AppcastGeneratorViewModel::saveDMGSettingsToDefaults()
{
    SettingsStore &store = settings();
    for (const DMGSetting &entry : dmgSettings) {
        std::visit(
            [this, &store](const auto &setting) {
                // One generic lambda serves both kinds because both structs have key and get. The
                // getter's QString or bool result goes straight into the QVariant.
                store.setValue(setting.key, QVariant((dmg().*setting.get)()));
            },
            entry);
    }
    // "Saved" only once the file on disk says so.
    if (!store.flush()) {
        status().setErrorMessage(QStringLiteral("Could not save the DMG settings: ") + store.lastError());
        // The setValue calls above are not undone here; only the success message is withheld.
        return;
    }
    status().setSuccessMessage(QStringLiteral("DMG settings saved"));
}

// Starts from the DMG settings' own inputs and replaces appPath with the form's original app URL,
// or an empty string when none is set.
NativeDMGInputs AppcastGeneratorViewModel::nativeDMGInputs() const
{
    NativeDMGInputs inputs = dmg().inputs();
    inputs.appPath = form().originalAppURL().value_or(QString());
    return inputs;
}

// Fills only the DMGSettingsInputs part of the external inputs from the native ones through the
// base-class reference. The createDmgPath field, which that part does not carry, is set separately
// below.
ExternalDMGInputs AppcastGeneratorViewModel::externalDMGInputs() const
{
    ExternalDMGInputs inputs;
    static_cast<DMGSettingsInputs &>(inputs) = nativeDMGInputs();
    inputs.createDmgPath = dmg().createDmgPath();
    return inputs;
}

// The stored engine text, or the preference table's fallback when nothing is stored.
QString AppcastGeneratorViewModel::dmgEngine() const
{
    return settings()
        .text(Preferences::dmgEngine)
        .value_or(Preferences::textFallback(Preferences::dmgEngine));
}

void AppcastGeneratorViewModel::setDmgEngine(const QString &engine)
{
    // An optional is compared with a string here, so when nothing is stored the test is unequal
    // and even the fallback value gets written. A stored value that already matches is not written
    // again.
    if (settings().text(Preferences::dmgEngine) != engine)
        settings().setValue(Preferences::dmgEngine, engine);
}

// Schedules the missing-tool alert only when create-dmg was not found and the engine is
// "external". With the native engine the tool is not needed, so no alert is shown.
void AppcastGeneratorViewModel::maybeShowCreateDmgAlert()
{
    const QString engine = dmgEngine();
    if (tools().createDmgFound())
        return;
    if (engine != QLatin1String("external"))
        return;
    clock().callAfter(createDmgAlertDelayMs, this, [this] { tools().setShowingCreateDmgAlert(true); });
}

// Searches for create-dmg on a worker: first the fixed places in their listed order, where the
// first one that exists wins, then the name through resolveExecutablePath. The continuation stores
// the outcome, runs the alert check and then calls completion. The combined future is kept in
// m_createDmgDetection and also returned.
QFuture<void> AppcastGeneratorViewModel::detectCreateDmgTool(std::function<void()> completion)
{
    auto search = inBackground([]() -> std::optional<QString> {
        // A plain existence test: a tool that cannot run shows up when the build starts it.
        for (const QString &place : createDmgFixedPlaces()) {
            if (QFileInfo::exists(place))
                return place;
        }
        return resolveExecutablePath(QStringLiteral("create-dmg"));
    });
    m_createDmgDetection = then(
        std::move(search), [this, completion = std::move(completion)](const std::optional<QString> &tool) {
            if (tool) {
                // A found tool replaces whatever path the DMG settings held before.
                dmg().setCreateDmgPath(*tool);
                tools().setCreateDmgFound(true);
            } else {
                // When nothing is found, the earlier createDmgPath is left as it was.
                tools().setCreateDmgFound(false);
            }
            // Runs after the found flag is updated, so the alert check sees this search's result.
            maybeShowCreateDmgAlert();
            // The completion is optional. installCreateDmgWith passes one so that its message
            // reflects the fresh found flag.
            if (completion)
                completion();
        });
    return m_createDmgDetection;
}

// With no path set, runs a full detection. Otherwise it only checks the set path, after tilde
// expansion, and counts it as found when it is a regular file that is executable. This branch
// schedules no alert.
void AppcastGeneratorViewModel::findCreateDmgTool()
{
    if (dmg().createDmgPath().isEmpty()) {
        // The returned future is not kept here, but detectCreateDmgTool stores it in
        // m_createDmgDetection.
        detectCreateDmgTool();
        return;
    }
    const QFileInfo tool(expandTilde(dmg().createDmgPath()));
    tools().setCreateDmgFound(tool.isFile() && tool.isExecutable());
}

QFuture<void> AppcastGeneratorViewModel::installCreateDmgViaHomebrew()
{
    // Finding brew runs a program ("env which"), so it is asked on the tool pool too.
    auto lookup = inBackground([] { return resolveExecutablePath(QStringLiteral("brew")); });
    // When brew is missing, the user is pointed to the project page and no install starts.
    // Otherwise the work continues in installCreateDmgWith with brew's resolved path.
    return then(std::move(lookup), [this](const std::optional<QString> &brew) -> QFuture<void> {
        if (!brew) {
            status().setErrorMessage(
                QStringLiteral("Homebrew not found. Install create-dmg manually with 'brew install "
                               "create-dmg', or download it from ") +
                createDmgProjectPage().toString());
            // An already finished future, so callers waiting on this call see it complete at once.
            return finishedFuture();
        }
        return installCreateDmgWith(*brew);
    });
}

// Runs "brew install create-dmg" on a worker with the processing flag on. A launch failure and an
// unsuccessful run get separate messages, and the second includes the command's output. After a
// successful run, detection is repeated to find the new tool.
QFuture<void> AppcastGeneratorViewModel::installCreateDmgWith(const QString &brew)
{
    clearMessages();
    status().setIsProcessing(true);
    status().setSuccessMessage(QStringLiteral("Installing create-dmg via Homebrew..."));
    auto install = inBackground([brew] {
        return ToolRun(brew, {QStringLiteral("install"), QStringLiteral("create-dmg")}).run();
    });
    return then(std::move(install), [this](const ToolRunResult &result) -> QFuture<void> {
        // Cleared before the result is checked, so every branch below ends with processing off.
        status().setIsProcessing(false);
        if (!result.launched) {
            status().setErrorMessage(QStringLiteral("Error running Homebrew: ") + result.launchError);
            return finishedFuture();
        }
        if (!result.succeeded()) {
            status().setErrorMessage(QStringLiteral("Failed to install create-dmg via Homebrew:\n") +
                                     result.output);
            return finishedFuture();
        }
        // The message waits for the new detection, because Homebrew can succeed while the tool
        // still isn't found in any searched place.
        return detectCreateDmgTool([this] {
            status().setSuccessMessage(tools().createDmgFound()
                                           ? QStringLiteral("create-dmg installed successfully!")
                                           : QStringLiteral("Homebrew finished, but create-dmg wasn't found "
                                                            "automatically. Set its path manually below."));
        });
    });
}

void AppcastGeneratorViewModel::openCreateDmgGitHubPage()
{
    desktop().openUrl(createDmgProjectPage());
}

// Runs security find-identity restricted to valid code-signing identities and parses its output
// with signingIdentitiesInOutput. The parsed list replaces the available identities. If no
// identity is set yet, the first one found becomes the DMG code-sign identity.
QFuture<void> AppcastGeneratorViewModel::detectSigningIdentities()
{
    // The outcome is logged on the GUI thread with the result, so nothing is logged for a model
    // that is gone by then.
    auto lookup = inBackground([]() -> Result<QStringList> {
        ToolRun security(SystemTools::path(QStringLiteral("/usr/bin/security")),
                         {QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"),
                          QStringLiteral("codesigning")});
        // Only standard output is captured, so only standard output reaches the parser.
        security.capture = OutputCapture::StandardOutputOnly;
        const ToolRunResult result = security.run();
        if (!result.launched)
            return Error{result.launchError};
        return signingIdentitiesInOutput(result.output);
    });
    m_signingIdentityDetection = then(std::move(lookup), [this](const Result<QStringList> &lookedUp) {
        if (!lookedUp)
            logLine(QStringLiteral("Error detecting signing identities: ") + lookedUp.errorDescription());
        // A failed lookup still replaces the list, with an empty one, so no stale identities
        // remain offered.
        const QStringList identities = lookedUp ? lookedUp.value() : QStringList();
        tools().setAvailableSigningIdentities(identities);
        // What the user typed or chose is never replaced.
        if (dmg().dmgCodeSignIdentity().isEmpty() && !identities.isEmpty())
            dmg().setDmgCodeSignIdentity(identities.first());
    });
    return m_signingIdentityDetection;
}

} // namespace tw
