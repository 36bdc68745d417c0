#pragma once

#include <QMainWindow>
#include <functional>

class QAction;

namespace tw {

class AppcastGeneratorViewModel;
class ContentView;
class UpdaterViewModel;

// The program's one main window: the content view, the toolbar, and the two "tool not found"
// alerts raised by the model.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent = nullptr);

    ContentView &contentView() const { return *m_content; }

    // The donation page the heart opens.
    static QUrl supportPage();

    // What the gear opens; without it the gear is disabled.
    void setSettingsAction(std::function<void()> action);
    // What "Install via Homebrew" in the create-dmg alert runs; without it the alert only informs.
    void setInstallCreateDmgAction(std::function<void()> action);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Asks the Sparkle tools and create-dmg questions the tool status has raised.
    void presentToolAlerts();
    void updateSidebarAction(bool visible);
    void updateToolbarIcons();

    AppcastGeneratorViewModel &m_model;
    ContentView *m_content = nullptr;
    QAction *m_sidebarAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_supportAction = nullptr;
    std::function<void()> m_settings;
    std::function<void()> m_installCreateDmg;
    bool m_presentingAlert = false;
};

} // namespace tw
