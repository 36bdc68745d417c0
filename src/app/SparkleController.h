#pragma once

#include <QObject>
#include <memory>

namespace tw {

class SettingsStore;
class Updater;
class UpdaterViewModel;

// Owns the self-update engine and the view model the windows observe.
class SparkleController final : public QObject
{
    Q_OBJECT

public:
    explicit SparkleController(SettingsStore &settings, QObject *parent = nullptr);
    // For tests: drive a given engine.
    SparkleController(std::unique_ptr<Updater> updater, SettingsStore &settings, QObject *parent = nullptr);
    ~SparkleController() override;

    Updater &updaterController() const { return *m_updater; }
    UpdaterViewModel &updaterViewModel() const { return *m_viewModel; }

private:
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<UpdaterViewModel> m_viewModel;
};

} // namespace tw
