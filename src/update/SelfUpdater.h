#pragma once

#include "Installation.h"
#include "UpdateOffer.h"
#include "model/SettingsBackedUpdater.h"
#include "platform/Result.h"
#include "platform/UserPrompts.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tw {

struct FeedChoice;

class Clock;
class SettingsStore;
class UpdaterDelegate;
struct DownloadedFile;

// Everything the self-updater works with, handed in so tests can replace each piece.
struct SelfUpdaterSetup
{
    QUrl feedURL;
    QString publicKey; // base64 of the Ed25519 key updates must be signed with
    QString currentVersion;
    Installation installation;
    SettingsStore &settings;
    UpdaterDelegate &delegate;
    UserPrompts &prompts;
    Clock &clock;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // Starts the given program and ends this one.
    std::function<void(const QString &executable)> relaunch;
    // Where a downloaded Debian package is kept for the user to install.
    QString downloadsFolder;
};

// Tarnwick's own updater: reads the feed, picks the best newer build for this installation,
// downloads it, proves its size and its signature before anything is unpacked, and puts it in
// place (a portable installation is swapped whole; a system installation gets the package and
// the command that installs it). Checks run on schedule, at start-up and on request.
class SelfUpdater final : public SettingsBackedUpdater
{
    Q_OBJECT

public:
    explicit SelfUpdater(SelfUpdaterSetup setup, QObject *parent = nullptr);
    ~SelfUpdater() override;

    bool canCheckForUpdates() const override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;
    std::optional<QUrl> feedURL() const override;

    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

    // True while a downloaded update waits to be put in place when the program quits.
    bool hasUpdateWaitingForQuit() const { return m_waitingForQuit != nullptr; }
    // Puts a waiting update in place now (the program is quitting). Nothing when none waits.
    Status installWaitingUpdate();

    // Scheduled checks never come closer together than this, whatever is stored.
    static constexpr double minimumCheckInterval = 3600.0;
    // Preference key of the time of the last check (ISO 8601, UTC).
    static QString lastCheckTimeKey();

private:
    enum class Mode
    {
        UserInitiated, // the user asked and is waiting: every outcome is shown
        Background,    // silent unless an update is found
    };
    struct Staged;
    struct TemporaryFile;

    bool isConfigured() const;
    void startCheck(Mode mode);
    void feedArrived(const Result<DownloadedFile> &download);
    void feedRead(const Result<FeedChoice> &choice);
    void offerUpdate(const UpdateOffer &update);
    void downloadUpdate(const UpdateOffer &update, bool installOnQuit);
    void archiveArrived(const UpdateOffer &update, bool installOnQuit,
                        const Result<DownloadedFile> &download);
    void archiveChecked(const UpdateOffer &update, bool installOnQuit,
                        const std::shared_ptr<TemporaryFile> &file, const Status &check);
    void portableUpdateUnpacked(const UpdateOffer &update, bool installOnQuit,
                                const std::shared_ptr<Staged> &staged);
    void keepPackageForUser(const UpdateOffer &update, const QString &archive);
    void fail(const QString &error, bool alreadyShown = false);
    void finish(const std::optional<QString> &error);
    // Tells the user without waiting; `then` runs once the alert is dismissed.
    void informUser(const QString &title, const QString &message, AlertStyle style,
                    std::function<void()> then);

    void scheduleNextCheck();
    QDateTime nextCheckDue() const;
    void scheduledCheckDue(quint64 generation);
    void settingChanged(const QString &key);

    SelfUpdaterSetup m_setup;
    QByteArray m_publicKey;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_busy = false;
    Mode m_mode = Mode::Background;
    bool m_userInvolved = false;
    QDateTime m_startedAt; // counts as the last check until there has been one
    quint64 m_scheduleGeneration = 0;
    std::shared_ptr<Staged> m_waitingForQuit;
    std::optional<UpdateOffer> m_waitingUpdate;
};

} // namespace tw
