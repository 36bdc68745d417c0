#include "app/TarnwickApp.h"
#include "platform/Async.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScopeGuard>
#include <optional>

namespace {

// Reads the command line before any window exists: --help and --version answer and end the
// program; a file named on it is taken in as if it had been dropped on the window.
std::optional<QString> fileFromCommandLine(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarnwick: generate appcasts, sign updates and check publishing setups for Sparkle.\n"
                       "Without FILE the window opens empty; with it, FILE is taken in as a dropped item."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("An .app bundle, a Windows .exe, a ZIP archive or a folder of ZIPs."),
        QStringLiteral("[FILE]"));
    parser.process(core); // exits after --help, --version or an unknown option
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        parser.showHelp(2);
    if (files.isEmpty())
        return std::nullopt;
    return QDir::current().absoluteFilePath(files.constFirst());
}

} // namespace

int main(int argc, char *argv[])
{
    const std::optional<QString> file = fileFromCommandLine(argc, argv);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));

    // Scratch folders left by runs that were killed go first, off the GUI thread.
    tw::runTool([] { tw::ScratchFolder::removeStale(); });

    const auto drain = qScopeGuard([] { tw::waitForBackgroundWork(); }); // after the app object is gone
    tw::TarnwickApp tarnwick(std::make_unique<tw::SettingsStore>(tw::SettingsStore::defaultFilePath()));
    if (file)
        tarnwick.openFile(*file);
    return QApplication::exec();
}
