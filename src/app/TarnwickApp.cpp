#include "TarnwickApp.h"

#include "AppDelegate.h"
#include "SparkleController.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "ui/MainWindow.h"
#include "ui/WidgetDesktop.h"
#include "ui/WidgetUserPrompts.h"

#include <QCoreApplication>
#include <QTimer>

namespace tw {

TarnwickApp::TarnwickApp(std::unique_ptr<SettingsStore> settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_prompts(std::make_unique<WidgetUserPrompts>()),
      m_desktop(std::make_unique<WidgetDesktop>())
{
    m_appDelegate = std::make_unique<AppDelegate>(*m_settings);
    m_appDelegate->willFinishLaunching();

    m_viewModel =
        std::make_unique<AppcastGeneratorViewModel>(ModelEnvironment{*m_settings, *m_prompts, *m_desktop});
    m_sparkleController = std::make_unique<SparkleController>(*m_settings);

    m_mainWindow = std::make_unique<MainWindow>(*m_viewModel, m_sparkleController->updaterViewModel());
    m_prompts->setParentWindow(m_mainWindow.get());
    // Closing the main window ends the program, whatever other windows are open.
    connect(m_mainWindow.get(), &MainWindow::closed, qApp, &QCoreApplication::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_appDelegate->willTerminate();
        logLine(QStringLiteral("App will terminate - performing cleanup"));
    });

    m_mainWindow->resize(1000, 780);
    m_mainWindow->show();
    QTimer::singleShot(0, m_appDelegate.get(), &AppDelegate::didFinishLaunching);
}

TarnwickApp::~TarnwickApp() = default;

void TarnwickApp::openFile(const QString &path)
{
    QTimer::singleShot(0, m_viewModel.get(), [this, path] { m_viewModel->handleDroppedURL(path); });
}

} // namespace tw
