/*
 * Builds the application's long-lived objects in dependency order: the settings store, prompts and
 * desktop services come in owned, then the launch delegate, the generator model and the
 * self-update controller, then the main window and menus that observe those models. Startup checks
 * and the themed icon wait until the window has first painted, the settings window is made on
 * first use and kept, and the destructor takes the windows down before the models.
 */
#include "TarnwickApp.h"

#include "AppDelegate.h"
#include "AppMenus.h"
#include "MenuNotifications.h"
#include "SparkleController.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "ui/ContentView.h"
#include "ui/FieldFrameStyle.h"
#include "ui/FirstPaint.h"
#include "ui/MainWindow.h"
#include "ui/WidgetDesktop.h"
#include "ui/WidgetUserPrompts.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

namespace tw {

// The real dialogs and desktop services; all set-up happens in the four-argument constructor.
TarnwickApp::TarnwickApp(std::unique_ptr<SettingsStore> settings, QObject *parent)
    : TarnwickApp(std::move(settings), std::make_unique<WidgetUserPrompts>(),
                  std::make_unique<WidgetDesktop>(), parent)
{
}

TarnwickApp::TarnwickApp(std::unique_ptr<SettingsStore> settings, std::unique_ptr<UserPrompts> prompts,
                         std::unique_ptr<Desktop> desktop, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_prompts(std::move(prompts)),
      m_desktop(std::move(desktop))
{
    // Field borders and check boxes stay visible whatever the palette.
    FieldFrameStyle::install();
    // The icon shipped inside the program, until the window has painted; then the icon theme's,
    // should it have one of its own (looking it up takes longer than the first picture should).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarnwick.svg")));
    m_appDelegate = std::make_unique<AppDelegate>(*m_settings);
    // The delegate hears willFinishLaunching before any model or window exists; didFinishLaunching
    // is queued at the end so it runs only once the event loop starts.
    m_appDelegate->willFinishLaunching();

    // startupChecksLater keeps the model from checking on construction; the checks run from the
    // after-first-paint callback below instead.
    m_viewModel = std::make_unique<AppcastGeneratorViewModel>(ModelEnvironment{
        .settings = *m_settings, .prompts = *m_prompts, .desktop = *m_desktop, .startupChecksLater = true});
    m_sparkleController = std::make_unique<SparkleController>(*m_settings);

    m_mainWindow = std::make_unique<MainWindow>(*m_viewModel, m_sparkleController->updaterViewModel());
    // Only the widget prompts take a parent window; other UserPrompts implementations are left as
    // given.
    if (auto *dialogs = dynamic_cast<WidgetUserPrompts *>(m_prompts.get()))
        dialogs->setParentWindow(m_mainWindow.get());
    m_mainWindow->setSettingsAction([this] { openSettings(); });
    // Both the window's action and the menus call openSettings, so they share one settings window.
    m_menus = std::make_unique<AppMenus>(*m_mainWindow, m_sparkleController->updaterViewModel(), *m_desktop,
                                         version(), [this] { openSettings(); });
    ContentView &content = m_mainWindow->contentView();
    connect(&MenuNotifications::center(), &MenuNotifications::selectFileFromMenu, &content,
            &ContentView::selectFileFromMenu);
    connect(&MenuNotifications::center(), &MenuNotifications::toggleSidebar, &content,
            &ContentView::toggleSidebar);

    // Closing the main window ends the program, whatever other windows are open.
    connect(m_mainWindow.get(), &MainWindow::closed, qApp, &QCoreApplication::quit);
    // aboutToQuit fires as the event loop ends, before the app object is destroyed, so the
    // delegate still exists here.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_appDelegate->willTerminate();
        logLine(QStringLiteral("App will terminate - performing cleanup"));
    });

    m_mainWindow->resize(1000, 780);
    m_mainWindow->show();
    // The startup checks wait for the first paint so they do not hold up the first picture.
    afterFirstPaint(*m_mainWindow, [model = m_viewModel.get()] {
        model->runStartupChecks();
        if (QIcon::hasThemeIcon(QStringLiteral("tarnwick")))
            QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tarnwick")));
    });
    QTimer::singleShot(0, m_appDelegate.get(), &AppDelegate::didFinishLaunching);
}

TarnwickApp::~TarnwickApp()
{
    // The windows go before the models they observe.
    m_settingsWindow.reset();
    // Reverse declaration order would give the same sequence; the explicit resets keep it if
    // members are reordered. Menus hold the main window, so they go before it.
    m_menus.reset();
    m_mainWindow.reset();
}

ApplicationVersion TarnwickApp::version()
{
    const auto known = [](const char *text) {
        const QString value = QString::fromUtf8(text);
        // An empty build string becomes nullopt, so a build defined without a version reports none
        // rather than an empty text.
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    return {known(TARNWICK_VERSION), known(TARNWICK_BUILD_VERSION)};
}

SettingsView &TarnwickApp::openSettings()
{
    // Made on the first call and kept until the app object ends; later calls show the same window.
    if (!m_settingsWindow)
        m_settingsWindow =
            std::make_unique<SettingsView>(*m_viewModel, m_sparkleController->updaterViewModel(), version());
    m_settingsWindow->show();
    m_settingsWindow->raise();
    // Show, raise and activate together bring an already open window to the front and give it
    // focus.
    m_settingsWindow->activateWindow();
    return *m_settingsWindow;
}

void TarnwickApp::openFile(const QString &path)
{
    // Queued with zero delay so the file is taken in once the event loop runs; with the model as
    // context, the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, m_viewModel.get(), [this, path] { m_viewModel->handleDroppedURL(path); });
}

} // namespace tw
