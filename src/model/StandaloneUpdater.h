#pragma once

#include "Updater.h"

namespace tw {

class SettingsStore;

// An updater without an update engine: it keeps its settings in the preferences store and can
// never check.
class StandaloneUpdater final : public Updater
{
    Q_OBJECT

public:
    explicit StandaloneUpdater(SettingsStore &settings, QObject *parent = nullptr);

    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;
    double updateCheckInterval() const override;
    void setUpdateCheckInterval(double seconds) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    std::optional<QUrl> feedURL() const override { return std::nullopt; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}

    static constexpr double defaultCheckInterval = 86400.0;

private:
    SettingsStore &m_settings;
};

} // namespace tw
