/*
 * Mirrors an Updater's state into cached fields for the windows, and sends the user's changes both
 * to the updater and to the settings store. The constructor connects before taking a first copy,
 * so a change raised in between still arrives later. Each setter then flushes the store and
 * records any failure in saveError().
 */
#include "UpdaterViewModel.h"

#include "Updater.h"
#include "platform/SettingsStore.h"

namespace tw {

UpdaterViewModel::UpdaterViewModel(Updater &updater, SettingsStore &settings, QObject *parent)
    : QObject(parent), m_updater(&updater), m_settings(settings)
{
    setupUpdaterObservation();
    updateProperties();
}

template <typename T> void UpdaterViewModel::assign(T &field, const T &value)
{
    // There are no per-field signals here: each field that differs emits changed() once, so one
    // copy may emit it up to five times.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void UpdaterViewModel::setupUpdaterObservation()
{
    // Changes are delivered on our thread; the connection dies with either object.
    connect(m_updater.data(), &Updater::propertiesChanged, this, &UpdaterViewModel::copyObservedProperties,
            Qt::QueuedConnection);
}

void UpdaterViewModel::copyObservedProperties()
{
    // The QPointer is null once the updater is destroyed; the cached values then stay as last
    // copied.
    if (!m_updater)
        return;
    assign(m_canCheckForUpdates, m_updater->canCheckForUpdates());
    assign(m_automaticallyChecksForUpdates, m_updater->automaticallyChecksForUpdates());
    assign(m_automaticallyDownloadsUpdates, m_updater->automaticallyDownloadsUpdates());
    assign(m_lastUpdateCheckDate, m_updater->lastUpdateCheckDate());
    assign(m_feedURL, m_updater->feedURL());
}

void UpdaterViewModel::updateProperties()
{
    copyObservedProperties();
    // The interval is copied only here and in setUpdateCheckInterval(), since propertiesChanged()
    // does not report it.
    if (m_updater)
        assign(m_updateCheckInterval, std::optional<double>(m_updater->updateCheckInterval()));
}

void UpdaterViewModel::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

void UpdaterViewModel::setAutomaticallyChecksForUpdates(bool enabled)
{
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(enabled);
    // The cached switch is not set here; it follows when the updater's queued propertiesChanged()
    // arrives. The store is still written when there is no updater.
    m_settings.setValue(UpdaterKeys::automaticChecks, enabled);
    save();
}

void UpdaterViewModel::setAutomaticallyDownloadsUpdates(bool enabled)
{
    if (m_updater)
        m_updater->setAutomaticallyDownloadsUpdates(enabled);
    m_settings.setValue(UpdaterKeys::automaticDownload, enabled);
    save();
}

void UpdaterViewModel::setUpdateCheckInterval(double seconds)
{
    if (m_updater)
        m_updater->setUpdateCheckInterval(seconds);
    // Example: setUpdateCheckInterval(3600) passes 3600 to the updater, caches it and emits
    // changed() if it differs, then writes and flushes the store.
    assign(m_updateCheckInterval, std::optional<double>(seconds));
    m_settings.setValue(UpdaterKeys::checkInterval, seconds);
    save();
}

void UpdaterViewModel::setPreference(const QString &key, bool on)
{
    m_settings.setValue(key, on);
    save();
}

void UpdaterViewModel::save()
{
    // A success clears any earlier message, so saveError() reflects only the latest save.
    if (m_settings.flush())
        assign(m_saveError, QString());
    else
        assign(m_saveError,
               QString(QStringLiteral("Could not save the update settings: ") + m_settings.lastError()));
}

} // namespace tw
