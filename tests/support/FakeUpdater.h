/*
 * Stands in for the self-update engine with public fields that hold its state, so a test can set
 * what the model reads and count the checks the model starts. The getters return the fields
 * directly. The setters for automatic checks and downloads, and setCanCheck, also emit
 * propertiesChanged so that listeners refresh. setUpdateCheckInterval only stores the value.
 */
#pragma once

#include "model/Updater.h"

namespace tw::test {

// A self-update engine whose state the test sets, counting the checks it is asked for.
class FakeUpdater : public Updater
{
public:
    // Returned by canCheckForUpdates; change it through setCanCheck when listeners must be told.
    bool canCheck = false;
    bool automaticChecks = true;
    bool automaticDownloads = false;
    double interval = 86400;
    std::optional<QDateTime> lastCheck;
    std::optional<QUrl> feed;
    // Counts user-started checks; backgroundChecks counts checks started in the background.
    int userChecks = 0;
    int backgroundChecks = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool enabled) override
    {
        automaticChecks = enabled;
        emit propertiesChanged();
    }
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool enabled) override
    {
        automaticDownloads = enabled;
        emit propertiesChanged();
    }
    double updateCheckInterval() const override { return interval; }
    // Emits no propertiesChanged, unlike the other setters.
    void setUpdateCheckInterval(double seconds) override { interval = seconds; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    std::optional<QUrl> feedURL() const override { return feed; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }

    void setCanCheck(bool value)
    {
        canCheck = value;
        emit propertiesChanged();
    }
};

} // namespace tw::test
