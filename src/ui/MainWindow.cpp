/*
 * Assembles the main window around a ContentView, with a fixed toolbar: the sidebar toggle, a
 * spacer, then the support and settings actions. The settings and create-dmg install actions are
 * callbacks supplied through setters. An empty settings callback disables the gear. An empty
 * install callback reduces the create-dmg alert to an OK button. ToolStatus change signals queue
 * presentToolAlerts, which shows one alert at a time, clears its flag and repeats until no flag is
 * set. Toolbar icons are rebuilt when the application palette changes.
 */
#include "MainWindow.h"

#include "ActionButtonsView.h"
#include "ContentView.h"
#include "Theme.h"
#include "WheelGuard.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Desktop.h"
#include "platform/SettingsStore.h"
#include "platform/UserPrompts.h"

#include <QAction>
#include <QCloseEvent>
#include <QTimer>
#include <QToolBar>

namespace tw {

MainWindow::MainWindow(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent)
    : QMainWindow(parent), m_model(model)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    installWheelGuard();

    m_content = new ContentView(model, updater, this);
    setCentralWidget(m_content);

    auto *toolbar = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setIconSize(QSize(18, 18));
    // Disabling the toggle action keeps the toolbar's context menu from hiding the toolbar.
    toolbar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, toolbar);

    m_sidebarAction = toolbar->addAction(QStringLiteral("Sidebar"));
    m_sidebarAction->setObjectName(QStringLiteral("toggleSidebarAction"));
    connect(m_sidebarAction, &QAction::triggered, m_content, &ContentView::toggleSidebar);
    connect(m_content, &ContentView::sidebarVisibilityChanged, this, &MainWindow::updateSidebarAction);
    // Sets the tooltip once for the current state. Later changes arrive through
    // sidebarVisibilityChanged.
    updateSidebarAction(m_content->isSidebarVisible());

    auto *spacer = new QWidget(toolbar);
    // The expanding spacer pushes the support and settings actions to the far end of the toolbar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    QAction *support = toolbar->addAction(QStringLiteral("Support Tarnwick"));
    m_supportAction = support;
    support->setObjectName(QStringLiteral("supportAction"));
    support->setToolTip(QStringLiteral("Support Tarnwick"));
    connect(support, &QAction::triggered, this, [this] {
        // An invalid URL makes the click do nothing, and supportPage's strict parsing turns a
        // malformed string into an invalid URL.
        if (const QUrl page = supportPage(); page.isValid())
            m_model.desktop().openUrl(page);
    });

    m_settingsAction = toolbar->addAction(QStringLiteral("Settings"));
    m_settingsAction->setObjectName(QStringLiteral("settingsAction"));
    connect(m_settingsAction, &QAction::triggered, this, [this] {
        // Guarded because m_settings may be empty; the action is also disabled in that case.
        if (m_settings)
            m_settings();
    });
    // Starts with no settings action, so the gear stays disabled until a caller supplies one.
    setSettingsAction({});
    // Must run after all three actions exist, since it dereferences each action pointer.
    updateToolbarIcons();
    // The DMG builder is part of the window program.
    m_content->actionButtons().setCreateDMGAction([this] { m_model.createDMG(); });
    // A default that callers may replace through setInstallCreateDmgAction.
    setInstallCreateDmgAction([this] { m_model.installCreateDmgViaHomebrew(); });
    theme::notifyOnPaletteChange(this);

    // A preference the user changed (here or in the settings window) that could not be written
    // is said where messages appear. A save the user asked for explicitly reports its own, more
    // specific, error right after this one.
    connect(&m_model.settings(), &SettingsStore::saveFailed, this,
            [this](const QString &message) { m_model.status().setErrorMessage(message); });
    // Shown from the event loop, so the model finishes its own notification first.
    const auto presentLater = [this] { QTimer::singleShot(0, this, &MainWindow::presentToolAlerts); };
    connect(&m_model.tools(), &ToolStatus::showingSparkleToolsAlertChanged, this, presentLater);
    connect(&m_model.tools(), &ToolStatus::showingCreateDmgAlertChanged, this, presentLater);
    // Also queued once at startup, so flags raised before the window existed still produce their
    // alert.
    presentLater();
}

QUrl MainWindow::supportPage()
{
    // Strict mode makes a malformed string yield an invalid QUrl rather than a guessed one.
    return QUrl(QStringLiteral("https://www.example.org/tarnwick/support"), QUrl::StrictMode);
}

void MainWindow::setSettingsAction(std::function<void()> action)
{
    m_settings = std::move(action);
    // An empty std::function converts to false, which both disables the gear and picks the
    // fallback tooltip.
    m_settingsAction->setEnabled(bool(m_settings));
    m_settingsAction->setToolTip(
        m_settings ? QStringLiteral("Settings")
                   : QStringLiteral("Settings (the settings window is not available in this build)"));
}

void MainWindow::setInstallCreateDmgAction(std::function<void()> action)
{
    m_installCreateDmg = std::move(action);
}

void MainWindow::updateSidebarAction(bool visible)
{
    m_sidebarAction->setToolTip(visible ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
}

void MainWindow::presentToolAlerts()
{
    // One alert at a time: one raised while another is up follows once that one is answered.
    if (m_presentingAlert)
        return;
    ToolStatus &tools = m_model.tools();
    AlertRequest request;
    request.style = AlertStyle::Warning;
    // Points at whichever ToolStatus setter clears the flag of the alert being shown.
    void (ToolStatus::*dismiss)(bool) = nullptr;
    std::function<void()> firstButton;
    // When both flags are set, the Sparkle tools alert goes first. The create-dmg alert follows on
    // the next pass.
    if (tools.showingSparkleToolsAlert()) {
        request.messageText = QStringLiteral("Sparkle Tools Not Found");
        request.informativeText =
            QStringLiteral("Sparkle's generate_appcast/generate_keys/sign_update tools weren't found "
                           "automatically. There's no Homebrew formula for these \u2014 download the Sparkle "
                           "release archive from GitHub (it includes a bin folder with the tools) and locate "
                           "it, or continue without automatic signing (for testing only).");
        request.buttons = {QStringLiteral("Locate Manually"), QStringLiteral("Cancel")};
        dismiss = &ToolStatus::setShowingSparkleToolsAlert;
        firstButton = [this] { m_model.locateSparkleManually(); };
    } else if (tools.showingCreateDmgAlert()) {
        request.messageText = QStringLiteral("create-dmg Not Found");
        request.informativeText =
            QStringLiteral("The External DMG engine is selected in Settings, but create-dmg wasn't found on "
                           "this Mac. Install it via Homebrew, or switch to the built-in DMG engine in "
                           "Settings, which doesn't need it at all.");
        // With no install action there is only OK, so index 0 maps to an empty firstButton, which
        // the check below skips.
        request.buttons = m_installCreateDmg
                              ? QStringList{QStringLiteral("Install via Homebrew"), QStringLiteral("Cancel")}
                              : QStringList{QStringLiteral("OK")};
        dismiss = &ToolStatus::setShowingCreateDmgAlert;
        firstButton = m_installCreateDmg;
    } else {
        return;
    }
    // While the alert call is pending, any other call to presentToolAlerts returns at once.
    m_presentingAlert = true;
    const AlertAnswer answer = m_model.prompts().alert(request);
    m_presentingAlert = false;
    (tools.*dismiss)(false);
    // Index 0 is the first button. Any other answer, Cancel included, only clears the flag.
    if (answer.button == 0 && firstButton)
        firstButton();
    // Runs again to show the other alert if its flag is still set. It stops once neither flag is
    // set.
    presentToolAlerts();
}

void MainWindow::updateToolbarIcons()
{
    m_sidebarAction->setIcon(
        theme::symbolIcon(QStringLiteral("sidebar.left"), theme::color(theme::Tint::Secondary)));
    m_supportAction->setIcon(
        theme::symbolIcon(QStringLiteral("heart.fill"), theme::color(theme::Tint::Pink)));
    m_settingsAction->setIcon(
        theme::symbolIcon(QStringLiteral("gear"), theme::color(theme::Tint::Secondary)));
}

// The icons are made with fixed colors, so an application palette change needs them rebuilt.
bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange)
        updateToolbarIcons();
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // closed is emitted only when the close was accepted, so an ignored close emits nothing.
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

} // namespace tw
