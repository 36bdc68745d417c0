#include "SparkleController.h"

#include "model/StandaloneUpdater.h"
#include "model/UpdaterViewModel.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "ui/WidgetUserPrompts.h"
#include "update/BuiltInUpdateSettings.h"
#include "update/SelfUpdater.h"
#include "update/UpdaterDelegate.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tw {
namespace {

// The updater's questions go to whichever window is active when they are asked (an
// application-modal dialog when none is).
class ActiveWindowPrompts final : public UserPrompts
{
public:
    QStringList openPanel(const OpenPanelRequest &request) override
    {
        m_dialogs.setParentWindow(QApplication::activeWindow());
        return m_dialogs.openPanel(request);
    }
    std::optional<QString> savePanel(const SavePanelRequest &request) override
    {
        m_dialogs.setParentWindow(QApplication::activeWindow());
        return m_dialogs.savePanel(request);
    }
    AlertAnswer alert(const AlertRequest &request) override
    {
        m_dialogs.setParentWindow(QApplication::activeWindow());
        return m_dialogs.alert(request);
    }
    void ask(QObject *context, const AlertRequest &request, Answered answered) override
    {
        m_dialogs.setParentWindow(QApplication::activeWindow());
        m_dialogs.ask(context, request, std::move(answered));
    }

private:
    WidgetUserPrompts m_dialogs;
};

// Starts the updated program in the folder this one was started from. The working folder cannot
// simply be inherited: when it lay inside the installation, it went with the replaced tree, and
// the new program would start in a deleted folder. The same path in the new tree is used, or
// the home folder when the new tree has no such folder.
// When the new program cannot be started, this one keeps running (the update is installed and
// takes effect at the next start) and says so.
void relaunchProgram(const QString &executable, const QString &startFolder, UserPrompts &prompts)
{
    const QString folder = QFileInfo(startFolder).isDir() ? startFolder : QDir::homePath();
    if (QProcess::startDetached(executable, {}, folder)) {
        QCoreApplication::quit();
        return;
    }
    logLine(QStringLiteral("Could not relaunch ") + executable);
    AlertRequest alert;
    alert.messageText = QStringLiteral("Could not relaunch Tarnwick");
    alert.informativeText =
        QStringLiteral("The update is installed, but the new version could not be started (") + executable +
        QStringLiteral("). Quit Tarnwick and start it again to use it.");
    alert.buttons = {QStringLiteral("OK")};
    // This runs at the end of the update's continuation chain: tell without a modal loop.
    prompts.ask(QCoreApplication::instance(), alert, {});
}

} // namespace

SelfUpdateOptions SelfUpdateOptions::builtIn()
{
    SelfUpdateOptions options;
    options.feedURL = BuiltInUpdateSettings::feedURL();
    options.publicKey = BuiltInUpdateSettings::publicKey();
    options.currentVersion = BuiltInUpdateSettings::programVersion();
    options.executablePath = QCoreApplication::applicationFilePath();
    options.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return options;
}

SparkleController::SparkleController(SettingsStore &settings, QObject *parent)
    : QObject(parent), m_ownPrompts(std::make_unique<ActiveWindowPrompts>())
{
    createEngine(settings, *m_ownPrompts, SelfUpdateOptions::builtIn());
    start(settings);
}

SparkleController::SparkleController(SettingsStore &settings, UserPrompts &prompts,
                                     const SelfUpdateOptions &options, QObject *parent)
    : QObject(parent)
{
    createEngine(settings, prompts, options);
    start(settings);
}

SparkleController::SparkleController(std::unique_ptr<Updater> updater, SettingsStore &settings,
                                     QObject *parent)
    : QObject(parent), m_updater(std::move(updater))
{
    start(settings);
}

SparkleController::~SparkleController() = default;

void SparkleController::createEngine(SettingsStore &settings, UserPrompts &prompts,
                                     const SelfUpdateOptions &options)
{
    m_delegate = std::make_unique<LoggingUpdaterDelegate>(settings, prompts);
    if (options.feedURL.isEmpty()) {
        m_updater = std::make_unique<StandaloneUpdater>(settings);
        return;
    }
    std::function<void(const QString &)> relaunch = options.relaunch;
    if (!relaunch)
        relaunch = [startFolder = QDir::currentPath(), &prompts](const QString &executable) {
            relaunchProgram(executable, startFolder, prompts);
        };
    m_updater = std::make_unique<SelfUpdater>(SelfUpdaterSetup{
        .feedURL = options.feedURL,
        .publicKey = options.publicKey,
        .currentVersion = options.currentVersion,
        .installation = Installation::detect(options.executablePath),
        .settings = settings,
        .delegate = *m_delegate,
        .prompts = prompts,
        .clock = options.clock ? *options.clock : Clock::system(),
        .relaunch = std::move(relaunch),
        .downloadsFolder = options.downloadsFolder,
    });
}

void SparkleController::start(SettingsStore &settings)
{
    m_viewModel = std::make_unique<UpdaterViewModel>(*m_updater, settings);
    // An update downloaded in the background goes in place as the program quits.
    auto *selfUpdater = qobject_cast<SelfUpdater *>(m_updater.get());
    if (selfUpdater && QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, selfUpdater,
                [selfUpdater] { selfUpdater->installWaitingUpdate(); });
    if (settings.boolOr(UpdaterKeys::checkAtStartup, true) && m_updater->automaticallyChecksForUpdates())
        m_updater->checkForUpdatesInBackground();
}

} // namespace tw
