#pragma once

#include "SettingsBackedUpdater.h"

namespace tw {

// An updater without an update engine: it keeps its settings in the preferences store and can
// never check.
class StandaloneUpdater final : public SettingsBackedUpdater
{
    Q_OBJECT

public:
    using SettingsBackedUpdater::SettingsBackedUpdater;

    bool canCheckForUpdates() const override { return false; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    std::optional<QUrl> feedURL() const override { return std::nullopt; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}
};

} // namespace tw
