/*
 * Logs each updater event as one line of text and, for a failed download, also raises a warning
 * alert through the user prompts without blocking the updater. The updater calls these methods in
 * the order its cycle runs; none of them changes the update itself except willInstallUpdateOnQuit,
 * whose answer decides who installs a waiting update, and willRelaunchApplication, which saves
 * settings before the process is replaced.
 */
#include "UpdaterDelegate.h"

#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "platform/UserPrompts.h"

namespace tw {

LoggingUpdaterDelegate::LoggingUpdaterDelegate(SettingsStore &settings, UserPrompts &prompts, QObject *parent)
    : QObject(parent), m_settings(settings), m_prompts(prompts)
{
}

void LoggingUpdaterDelegate::didFinishLoadingAppcast(int itemCount)
{
    logLine(QStringLiteral("Appcast loaded successfully with ") + QString::number(itemCount) +
            QStringLiteral(" items"));
}

void LoggingUpdaterDelegate::didFindValidUpdate(const UpdateOffer &update)
{
    logLine(QStringLiteral("Found valid update: ") + update.displayVersion);
    // The second line appears only when the feed gave a release notes address for this offer.
    if (update.releaseNotesURL)
        logLine(QStringLiteral("Release notes available at: ") + update.releaseNotesURL->toString());
}

void LoggingUpdaterDelegate::didNotFindUpdate()
{
    logLine(QStringLiteral("No update available - app is current"));
}

void LoggingUpdaterDelegate::willInstallUpdate(const UpdateOffer &update)
{
    logLine(QStringLiteral("Will install update: ") + update.displayVersion);
}

void LoggingUpdaterDelegate::didFailToDownloadUpdate(const UpdateOffer &, const QString &error)
{
    logLine(QStringLiteral("Failed to download update: ") + error);
    // The updater's call returns first; the alert comes on a later turn of the event loop, and
    // does not block it.
    AlertRequest alert;
    alert.messageText = QStringLiteral("Update Download Failed");
    alert.informativeText = QStringLiteral("Failed to download the update: ") + error;
    alert.style = AlertStyle::Warning;
    alert.buttons = {QStringLiteral("OK")};
    // This message repeats the error already written to the log, so the user sees the same reason
    // the log records.
    m_prompts.ask(this, alert, {});
}

void LoggingUpdaterDelegate::didExtractUpdate(const UpdateOffer &update)
{
    logLine(QStringLiteral("Update extracted successfully: ") + update.displayVersion);
}

bool LoggingUpdaterDelegate::willInstallUpdateOnQuit(const UpdateOffer &update)
{
    logLine(QStringLiteral("Update will be installed on quit: ") + update.displayVersion);
    // Returning false always leaves the install-on-quit work to the updater itself; this delegate
    // only records the event.
    return false;
}

void LoggingUpdaterDelegate::didAbortWithError(const QString &error)
{
    logLine(QStringLiteral("Update process aborted with error: ") + error);
}

void LoggingUpdaterDelegate::didFinishUpdateCycle(const std::optional<QString> &error)
{
    if (error)
        logLine(QStringLiteral("Update cycle finished with error: ") + *error);
    else
        logLine(QStringLiteral("Update cycle finished successfully"));
}

void LoggingUpdaterDelegate::willRelaunchApplication()
{
    logLine(QStringLiteral("App will relaunch after update installation"));
    // Relaunching ends this process, so settings still held in memory are written out now or they
    // would be lost.
    m_settings.flush();
}

} // namespace tw
