#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>

namespace tw {

class SettingsStore;
class Updater;

// The windows' view of the self-update engine: copies its state, follows its changes and
// records the user's choices in the preferences store.
class UpdaterViewModel final : public QObject
{
    Q_OBJECT

public:
    UpdaterViewModel(Updater &updater, SettingsStore &settings, QObject *parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    bool automaticallyDownloadsUpdates() const { return m_automaticallyDownloadsUpdates; }
    std::optional<double> updateCheckInterval() const { return m_updateCheckInterval; }
    std::optional<QDateTime> lastUpdateCheckDate() const { return m_lastUpdateCheckDate; }
    std::optional<QUrl> feedURL() const { return m_feedURL; }
    // Why the user's last change of these settings could not be saved; empty once one is saved.
    QString saveError() const { return m_saveError; }

    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool enabled);
    void setAutomaticallyDownloadsUpdates(bool enabled);
    void setUpdateCheckInterval(double seconds);
    // The switches the self-update engine only reads (check at startup, show release notes).
    void setPreference(const QString &key, bool on);

signals:
    void changed();

private:
    void setupUpdaterObservation();
    void copyObservedProperties();
    void updateProperties();
    template <typename T> void assign(T &field, const T &value);
    // Writes the user's change now, so a failure is told where it was made.
    void save();

    QPointer<Updater> m_updater;
    SettingsStore &m_settings;
    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecksForUpdates = true;
    bool m_automaticallyDownloadsUpdates = false;
    std::optional<double> m_updateCheckInterval;
    std::optional<QDateTime> m_lastUpdateCheckDate;
    std::optional<QUrl> m_feedURL;
    QString m_saveError;
};

} // namespace tw
