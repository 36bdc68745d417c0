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
    detectSparkleTools();
    verifyEdDSAKeys();
    loadURLPresets();
    loadDMGSettingsFromDefaults();
    if (!createDmgPath().isEmpty() && QFileInfo::exists(createDmgPath())) {
        setCreateDmgFound(true);
        maybeShowCreateDmgAlert();
    } else {
        detectCreateDmgTool();
    }
    detectSigningIdentities();
    if (!sparkleToolsFound()) {
        // Raised once the window is up, not while it is being built.
        clock().callAfter(sparkleToolsAlertDelayMs, this, [this] { setShowingSparkleToolsAlert(true); });
    }
}

AppcastGeneratorViewModel::~AppcastGeneratorViewModel()
{
    // Tool runs still going on our behalf are killed; their results are dropped unseen.
    m_cancellation.cancel();
}

Clock &AppcastGeneratorViewModel::clock() const
{
    return m_environment.clock ? *m_environment.clock : Clock::system();
}

void AppcastGeneratorViewModel::clearMessages()
{
    setErrorMessage(std::nullopt);
    setSuccessMessage(std::nullopt);
}

void AppcastGeneratorViewModel::copyErrorToClipboard()
{
    if (errorMessage())
        desktop().setClipboardText(*errorMessage());
}

bool AppcastGeneratorViewModel::autoExtractAppInfo() const
{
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
