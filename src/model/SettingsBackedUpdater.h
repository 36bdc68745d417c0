#pragma once

#include "Updater.h"

namespace tw {

class SettingsStore;

// An updater whose three user settings (automatic checks, automatic downloads, the check
// interval) live in the preference store, where the settings window and the next launch find
// them. propertiesChanged() follows the store, whoever writes to it.
class SettingsBackedUpdater : public Updater
{
    Q_OBJECT

public:
    explicit SettingsBackedUpdater(SettingsStore &settings, QObject *parent = nullptr);

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool enabled) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;
    double updateCheckInterval() const override;
    void setUpdateCheckInterval(double seconds) override;

    static constexpr double defaultCheckInterval = 86400.0;

protected:
    SettingsStore &settings() const { return m_settings; }

private:
    SettingsStore &m_settings;
};

} // namespace tw
