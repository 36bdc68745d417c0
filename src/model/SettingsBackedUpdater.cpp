/*
 * Keeps the updater's settings as values in the settings store and reads them back with fixed
 * fallbacks. Setters only write; the store's change signal, caught in the constructor, is what
 * raises propertiesChanged(), so a write from anywhere else notifies too.
 */
#include "SettingsBackedUpdater.h"

#include "platform/SettingsStore.h"

namespace tw {

SettingsBackedUpdater::SettingsBackedUpdater(SettingsStore &settings, QObject *parent)
    : Updater(parent), m_settings(settings)
{
    // Only the two switches notify, because the check interval is not among the properties
    // propertiesChanged() reports.
    connect(&m_settings, &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == UpdaterKeys::automaticChecks || key == UpdaterKeys::automaticDownload)
            emit propertiesChanged();
    });
}

bool SettingsBackedUpdater::automaticallyChecksForUpdates() const
{
    return m_settings.boolOr(UpdaterKeys::automaticChecks, true);
}

void SettingsBackedUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_settings.setValue(UpdaterKeys::automaticChecks, enabled);
}

bool SettingsBackedUpdater::automaticallyDownloadsUpdates() const
{
    return m_settings.boolOr(UpdaterKeys::automaticDownload, false);
}

void SettingsBackedUpdater::setAutomaticallyDownloadsUpdates(bool enabled)
{
    m_settings.setValue(UpdaterKeys::automaticDownload, enabled);
}

double SettingsBackedUpdater::updateCheckInterval() const
{
    const QVariant stored = m_settings.value(UpdaterKeys::checkInterval);
    bool ok = false;
    const double seconds = stored.toDouble(&ok);
    // Only a positive number stored as a number counts. A stored string such as "3600" converts
    // but fails the type check, and a missing, zero or negative value gives the default of 86400
    // seconds.
    return ok && stored.typeId() != QMetaType::QString && seconds > 0 ? seconds : defaultCheckInterval;
}

void SettingsBackedUpdater::setUpdateCheckInterval(double seconds)
{
    m_settings.setValue(UpdaterKeys::checkInterval, seconds);
}

} // namespace tw
