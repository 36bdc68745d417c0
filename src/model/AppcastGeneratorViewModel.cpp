/*
 * Sets up the model and holds its message helpers and preference getters. Construction forwards
 * every state part's change notice to the single changed() signal, detects the Sparkle tools, and
 * loads the URL presets and the DMG settings. It then runs the startup checks, now or when the
 * window asks, and schedules the missing-tools alert if needed.
 */
#include "AppcastGeneratorViewModel.h"

#include "core/Preferences.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/SettingsStore.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>

namespace tw {

AppcastGeneratorViewModel::AppcastGeneratorViewModel(ModelEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(environment)
{
    // Any field write in any of the six parts is re-emitted as this model's changed().
    for (ObservableState *part : std::initializer_list<ObservableState *>{&m_form, &m_status, &m_verification,
                                                                          &m_tools, &m_keys, &m_dmg})
        connect(part, &ObservableState::changed, this, &AppcastGeneratorViewModel::changed);
    detectSparkleTools();
    loadURLPresets();
    // Must run before runStartupChecks, which reads the loaded createDmgPath.
    loadDMGSettingsFromDefaults();
    if (!m_environment.startupChecksLater)
        runStartupChecks();
    // Depends on detectSparkleTools having run above; the alert is shown sparkleToolsAlertDelayMs
    // (500 ms) later.
    if (!tools().sparkleToolsFound()) {
        // Raised once the window is up, not while it is being built.
        clock().callAfter(sparkleToolsAlertDelayMs, this,
                          [this] { tools().setShowingSparkleToolsAlert(true); });
    }
}

void AppcastGeneratorViewModel::runStartupChecks()
{
    verifyEdDSAKeys();
    // A saved create-dmg path that still exists counts as found without searching; otherwise the
    // background search runs.
    if (!dmg().createDmgPath().isEmpty() && QFileInfo::exists(dmg().createDmgPath())) {
        tools().setCreateDmgFound(true);
        maybeShowCreateDmgAlert();
    } else {
        detectCreateDmgTool();
    }
    detectSigningIdentities();
}

AppcastGeneratorViewModel::~AppcastGeneratorViewModel()
{
    // Tool runs still going on our behalf are killed; their results are dropped unseen.
    m_cancellation.cancel();
}

Clock &AppcastGeneratorViewModel::clock() const
{
    // Uses the environment's clock when one was given, and the system clock otherwise.
    return m_environment.clock ? *m_environment.clock : Clock::system();
}

void AppcastGeneratorViewModel::clearMessages()
{
    status().setErrorMessage(std::nullopt);
    status().setSuccessMessage(std::nullopt);
}

void AppcastGeneratorViewModel::copyErrorToClipboard()
{
    // Does nothing when no error message is set.
    if (status().errorMessage())
        desktop().setClipboardText(*status().errorMessage());
}

bool AppcastGeneratorViewModel::autoExtractAppInfo() const
{
    // The fallback comes from Preferences for the same key, as in the two getters below.
    return settings().boolOr(Preferences::autoExtractAppInfo,
                             Preferences::boolFallback(Preferences::autoExtractAppInfo));
}

bool AppcastGeneratorViewModel::preserveOriginalFileLocations() const
{
    return settings().boolOr(Preferences::preserveOriginalFileLocations,
                             Preferences::boolFallback(Preferences::preserveOriginalFileLocations));
}

bool AppcastGeneratorViewModel::compressAppcastAndArchive() const
{
    return settings().boolOr(Preferences::compressAppcastAndArchive,
                             Preferences::boolFallback(Preferences::compressAppcastAndArchive));
}

} // namespace tw
