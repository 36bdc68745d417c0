#pragma once

#include "UpdateOffer.h"

#include <QObject>
#include <optional>

namespace tw {

class SettingsStore;
class UserPrompts;

// What the updater tells its owner as an update cycle goes on. Every call arrives on the
// updater's (the GUI) thread.
class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;

    virtual void didFinishLoadingAppcast(int itemCount) = 0;
    virtual void didFindValidUpdate(const UpdateOffer &update) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void willInstallUpdate(const UpdateOffer &update) = 0;
    virtual void didFailToDownloadUpdate(const UpdateOffer &update, const QString &error) = 0;
    virtual void didExtractUpdate(const UpdateOffer &update) = 0;
    // True when the delegate installs the update itself; false leaves it to the updater.
    virtual bool willInstallUpdateOnQuit(const UpdateOffer &update) = 0;
    virtual void didAbortWithError(const QString &error) = 0;
    virtual void didFinishUpdateCycle(const std::optional<QString> &error) = 0;
    virtual void willRelaunchApplication() = 0;
};

// The program's delegate: one line on standard output per event; a failed download is also
// shown to the user, once the updater's own call has returned.
class LoggingUpdaterDelegate final : public QObject, public UpdaterDelegate
{
    Q_OBJECT

public:
    LoggingUpdaterDelegate(SettingsStore &settings, UserPrompts &prompts, QObject *parent = nullptr);

    void didFinishLoadingAppcast(int itemCount) override;
    void didFindValidUpdate(const UpdateOffer &update) override;
    void didNotFindUpdate() override;
    void willInstallUpdate(const UpdateOffer &update) override;
    void didFailToDownloadUpdate(const UpdateOffer &update, const QString &error) override;
    void didExtractUpdate(const UpdateOffer &update) override;
    bool willInstallUpdateOnQuit(const UpdateOffer &update) override;
    void didAbortWithError(const QString &error) override;
    void didFinishUpdateCycle(const std::optional<QString> &error) override;
    void willRelaunchApplication() override;

private:
    SettingsStore &m_settings;
    UserPrompts &m_prompts;
};

} // namespace tw
