/*
 * Holds the program's lifecycle hooks over a settings store. At launch it registers defaults for
 * four updater preferences, which leaves any stored values as they are. Once launch is done it
 * logs a line, and on termination it flushes the store. The most recently constructed delegate can
 * be reached through a process-wide QPointer.
 */
#include "AppDelegate.h"

#include "model/Updater.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"

#include <QPointer>

namespace tw {
namespace {
QPointer<AppDelegate> &sharedSlot()
{
    static QPointer<AppDelegate> slot;
    return slot;
}
} // namespace

AppDelegate::AppDelegate(SettingsStore &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    // A QPointer clears itself when its object is destroyed, so shared() then returns null rather
    // than a dangling pointer.
    sharedSlot() = this;
}

AppDelegate *AppDelegate::shared()
{
    return sharedSlot().data();
}

void AppDelegate::willFinishLaunching()
{
    m_settings.registerIfAbsent(UpdaterKeys::automaticChecks, true);
    m_settings.registerIfAbsent(UpdaterKeys::checkAtStartup, true);
    m_settings.registerIfAbsent(UpdaterKeys::showReleaseNotes, true);
    m_settings.registerIfAbsent(UpdaterKeys::automaticDownload, false);
}

void AppDelegate::didFinishLaunching()
{
    logLine(QStringLiteral("Tarnwick launched successfully"));
}

void AppDelegate::willTerminate()
{
    m_settings.flush();
}

} // namespace tw
