#pragma once

#include "ui/settings/SettingsView.h"

#include <QObject>
#include <memory>

namespace tw {

class AppDelegate;
class AppMenus;
class AppcastGeneratorViewModel;
class Desktop;
class MainWindow;
class SettingsStore;
class SparkleController;
class UserPrompts;

// The application object: everything that lives from launch to quit, created in order. The
// generator model and the self-update model exist once and are shared by the main window and
// the settings window, so a change made in one shows at once in the other.
class TarnwickApp final : public QObject
{
    Q_OBJECT

public:
    explicit TarnwickApp(std::unique_ptr<SettingsStore> settings, QObject *parent = nullptr);
    // With other dialogs and desktop services than the real ones (tests).
    TarnwickApp(std::unique_ptr<SettingsStore> settings, std::unique_ptr<UserPrompts> prompts,
                std::unique_ptr<Desktop> desktop, QObject *parent = nullptr);
    ~TarnwickApp() override;

    AppcastGeneratorViewModel &viewModel() const { return *m_viewModel; }
    SparkleController &sparkleController() const { return *m_sparkleController; }
    MainWindow &mainWindow() const { return *m_mainWindow; }
    AppMenus &menus() const { return *m_menus; }

    // The version this build reports.
    static ApplicationVersion version();

    // The settings window, made on first use; shown and raised.
    SettingsView &openSettings();
    // The settings window when it has been made.
    SettingsView *settingsWindow() const { return m_settingsWindow.get(); }

    // Takes `path` in as if it had been dropped on the window, once the event loop runs.
    void openFile(const QString &path);

private:
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<UserPrompts> m_prompts;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<AppcastGeneratorViewModel> m_viewModel;
    std::unique_ptr<SparkleController> m_sparkleController;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<AppMenus> m_menus;
    std::unique_ptr<SettingsView> m_settingsWindow;
};

} // namespace tw
