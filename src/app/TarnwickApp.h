#pragma once

#include <QObject>
#include <memory>

namespace tw {

class AppDelegate;
class AppcastGeneratorViewModel;
class MainWindow;
class SettingsStore;
class SparkleController;
class WidgetDesktop;
class WidgetUserPrompts;

// The application object: everything that lives from launch to quit, created in order.
class TarnwickApp final : public QObject
{
    Q_OBJECT

public:
    explicit TarnwickApp(std::unique_ptr<SettingsStore> settings, QObject *parent = nullptr);
    ~TarnwickApp() override;

    AppcastGeneratorViewModel &viewModel() const { return *m_viewModel; }
    SparkleController &sparkleController() const { return *m_sparkleController; }
    MainWindow &mainWindow() const { return *m_mainWindow; }

    // Takes `path` in as if it had been dropped on the window, once the event loop runs.
    void openFile(const QString &path);

private:
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<WidgetUserPrompts> m_prompts;
    std::unique_ptr<WidgetDesktop> m_desktop;
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<AppcastGeneratorViewModel> m_viewModel;
    std::unique_ptr<SparkleController> m_sparkleController;
    std::unique_ptr<MainWindow> m_mainWindow;
};

} // namespace tw
