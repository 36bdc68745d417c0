#include "SparkleController.h"

#include "model/StandaloneUpdater.h"
#include "model/UpdaterViewModel.h"
#include "platform/SettingsStore.h"

namespace tw {

SparkleController::SparkleController(SettingsStore &settings, QObject *parent)
    : SparkleController(std::make_unique<StandaloneUpdater>(settings), settings, parent)
{
}

SparkleController::SparkleController(std::unique_ptr<Updater> updater, SettingsStore &settings,
                                     QObject *parent)
    : QObject(parent), m_updater(std::move(updater))
{
    m_viewModel = std::make_unique<UpdaterViewModel>(*m_updater, settings);
    if (settings.boolOr(UpdaterKeys::checkAtStartup, true) && m_updater->automaticallyChecksForUpdates())
        m_updater->checkForUpdatesInBackground();
}

SparkleController::~SparkleController() = default;

} // namespace tw
