#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tw {

class Clock;
class LoggingUpdaterDelegate;
class SettingsStore;
class Updater;
class UpdaterViewModel;
class UserPrompts;

// How this copy of the program updates itself. An empty feed address means it cannot.
struct SelfUpdateOptions
{
    QUrl feedURL;
    QString publicKey;
    QString currentVersion;
    QString executablePath;  // the running program, which tells a portable installation apart
    QString downloadsFolder; // where a downloaded Debian package is kept
    Clock *clock = nullptr;  // nullptr: real time
    // Starts the updated program and ends this one; empty: the real thing.
    std::function<void(const QString &executable)> relaunch;

    // The settings this build was made with, for the running program.
    static SelfUpdateOptions builtIn();
};

// Owns the self-update engine and the view model the windows observe. The engine is Tarnwick's
// own updater when the build names a feed, the stand-alone one (which can never check)
// otherwise.
class SparkleController final : public QObject
{
    Q_OBJECT

public:
    // The running program: the build's own settings; questions go to the active window.
    explicit SparkleController(SettingsStore &settings, QObject *parent = nullptr);
    SparkleController(SettingsStore &settings, UserPrompts &prompts, const SelfUpdateOptions &options,
                      QObject *parent = nullptr);
    // For tests: drive a given engine.
    SparkleController(std::unique_ptr<Updater> updater, SettingsStore &settings, QObject *parent = nullptr);
    ~SparkleController() override;

    Updater &updaterController() const { return *m_updater; }
    UpdaterViewModel &updaterViewModel() const { return *m_viewModel; }

private:
    void createEngine(SettingsStore &settings, UserPrompts &prompts, const SelfUpdateOptions &options);
    void start(SettingsStore &settings);

    std::unique_ptr<UserPrompts> m_ownPrompts;
    std::unique_ptr<LoggingUpdaterDelegate> m_delegate;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<UpdaterViewModel> m_viewModel;
};

} // namespace tw
