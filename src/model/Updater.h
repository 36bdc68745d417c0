#pragma once

#include "core/Preferences.h" // UpdaterKeys

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <optional>

namespace tw {

// The self-update engine as the rest of the program sees it.
class Updater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool enabled) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool enabled) = 0;
    virtual double updateCheckInterval() const = 0; // seconds
    virtual void setUpdateCheckInterval(double seconds) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    virtual std::optional<QUrl> feedURL() const = 0;

    virtual void checkForUpdates() = 0;             // user-initiated, with its own dialogs
    virtual void checkForUpdatesInBackground() = 0; // silent unless an update is found

signals:
    // Any observed property (can-check, automatic checks, automatic downloads, last check
    // date, feed URL) may have changed.
    void propertiesChanged();
};

} // namespace tw
