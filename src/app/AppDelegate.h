#pragma once

#include <QObject>

namespace tw {

class SettingsStore;

// Application lifecycle hooks: preferences registered before anything reads them, flushed on
// the way out.
class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(SettingsStore &settings, QObject *parent = nullptr);

    // The most recently created delegate.
    static AppDelegate *shared();

    void willFinishLaunching();
    void didFinishLaunching();
    void willTerminate();

private:
    SettingsStore &m_settings;
};

} // namespace tw
