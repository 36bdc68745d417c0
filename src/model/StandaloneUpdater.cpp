/*
 * Reads and writes the updater settings straight in the settings store, with fallbacks of true for
 * automatic checks and false for automatic downloads. Each switch setter raises
 * propertiesChanged() itself after writing.
 */
#include "StandaloneUpdater.h"

#include "platform/SettingsStore.h"

namespace tw {

StandaloneUpdater::StandaloneUpdater(SettingsStore &settings, QObject *parent)
    : Updater(parent), m_settings(settings)
{
}

bool StandaloneUpdater::automaticallyChecksForUpdates() const
{
    return m_settings.boolOr(UpdaterKeys::automaticChecks, true);
}

void StandaloneUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_settings.setValue(UpdaterKeys::automaticChecks, enabled);
    // The notice is sent here, right after the write, rather than coming from the store.
    emit propertiesChanged();
}

bool StandaloneUpdater::automaticallyDownloadsUpdates() const
{
    return m_settings.boolOr(UpdaterKeys::automaticDownload, false);
}

void StandaloneUpdater::setAutomaticallyDownloadsUpdates(bool enabled)
{
    m_settings.setValue(UpdaterKeys::automaticDownload, enabled);
    emit propertiesChanged();
}

double StandaloneUpdater::updateCheckInterval() const
{
    const QVariant stored = m_settings.value(UpdaterKeys::checkInterval);
    bool ok = false;
    const double seconds = stored.toDouble(&ok);
    // Only a positive value stored as a number counts; a string, a missing value or one at or
    // below zero gives the default.
    return ok && stored.typeId() != QMetaType::QString && seconds > 0 ? seconds : defaultCheckInterval;
}

void StandaloneUpdater::setUpdateCheckInterval(double seconds)
{
    // No notice here, because the interval is not one of the properties propertiesChanged()
    // reports.
    m_settings.setValue(UpdaterKeys::checkInterval, seconds);
}

} // namespace tw
