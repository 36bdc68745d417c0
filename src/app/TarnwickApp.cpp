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
#include "ui/MainWindow.h"
#include "ui/WidgetDesktop.h"
#include "ui/WidgetUserPrompts.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <utility>

namespace tw {
namespace {

// Calls `work` once `window` has been exposed and painted for the first time, or after a while
// should it never be (a window mapped on another workspace is not exposed until the user goes
// there).
class FirstPaintWatch final : public QObject
{
public:
    FirstPaintWatch(QWidget &window, std::function<void()> work)
        : QObject(&window), m_window(window.windowHandle()), m_work(std::move(work))
    {
        constexpr int latestMs = 500;
        if (m_window)
            m_window->installEventFilter(this);
        QTimer::singleShot(latestMs, this, &FirstPaintWatch::run);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window paints while it handles its expose event; the work follows that.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, &FirstPaintWatch::run);
        return false;
    }

private:
    void run()
    {
        if (auto work = std::exchange(m_work, nullptr)) {
            work();
            deleteLater();
        }
    }

    QWindow *m_window;
    std::function<void()> m_work;
};

void afterFirstPaint(QWidget &window, std::function<void()> work)
{
    new FirstPaintWatch(window, std::move(work));
}

} // namespace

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
    m_appDelegate = std::make_unique<AppDelegate>(*m_settings);
    m_appDelegate->willFinishLaunching();

    m_viewModel = std::make_unique<AppcastGeneratorViewModel>(ModelEnvironment{
        .settings = *m_settings, .prompts = *m_prompts, .desktop = *m_desktop, .startupChecksLater = true});
    m_sparkleController = std::make_unique<SparkleController>(*m_settings);

    m_mainWindow = std::make_unique<MainWindow>(*m_viewModel, m_sparkleController->updaterViewModel());
    if (auto *dialogs = dynamic_cast<WidgetUserPrompts *>(m_prompts.get()))
        dialogs->setParentWindow(m_mainWindow.get());
    m_mainWindow->setSettingsAction([this] { openSettings(); });
    m_menus = std::make_unique<AppMenus>(*m_mainWindow, m_sparkleController->updaterViewModel(), *m_desktop,
                                         version(), [this] { openSettings(); });
    ContentView &content = m_mainWindow->contentView();
    connect(&MenuNotifications::center(), &MenuNotifications::selectFileFromMenu, &content,
            &ContentView::selectFileFromMenu);
    connect(&MenuNotifications::center(), &MenuNotifications::toggleSidebar, &content,
            &ContentView::toggleSidebar);

    // Closing the main window ends the program, whatever other windows are open.
    connect(m_mainWindow.get(), &MainWindow::closed, qApp, &QCoreApplication::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_appDelegate->willTerminate();
        logLine(QStringLiteral("App will terminate - performing cleanup"));
    });

    m_mainWindow->resize(1000, 780);
    m_mainWindow->show();
    afterFirstPaint(*m_mainWindow, [model = m_viewModel.get()] { model->runStartupChecks(); });
    QTimer::singleShot(0, m_appDelegate.get(), &AppDelegate::didFinishLaunching);
}

TarnwickApp::~TarnwickApp()
{
    // The windows go before the models they observe.
    m_settingsWindow.reset();
    m_menus.reset();
    m_mainWindow.reset();
}

ApplicationVersion TarnwickApp::version()
{
    const auto known = [](const char *text) {
        const QString value = QString::fromUtf8(text);
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    return {known(TARNWICK_VERSION), known(TARNWICK_BUILD_VERSION)};
}

SettingsView &TarnwickApp::openSettings()
{
    if (!m_settingsWindow)
        m_settingsWindow =
            std::make_unique<SettingsView>(*m_viewModel, m_sparkleController->updaterViewModel(), version());
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return *m_settingsWindow;
}

void TarnwickApp::openFile(const QString &path)
{
    QTimer::singleShot(0, m_viewModel.get(), [this, path] { m_viewModel->handleDroppedURL(path); });
}

} // namespace tw
