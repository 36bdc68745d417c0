// tarnwick-dmg: builds a DMG of an app bundle with Tarnwick's own engine, for "tarnwick-cli dmg".
#include "DmgCommand.h"
#include "platform/Log.h"

#include <QGuiApplication>
#include <cstdio>

namespace {

QtMessageHandler toolkitHandler = nullptr;

// Without a desktop session (CI, ssh) the offscreen platform warns that XDG_RUNTIME_DIR is not
// set and uses a folder of its own; that changes nothing here and is no news to the user.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (toolkitHandler)
        toolkitHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char *argv[])
{
    // The artwork is painted, never shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    toolkitHandler = qInstallMessageHandler(quietHandler);
    const QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tarnwick-cli"));
    tw::setLogToStandardOutput(false);
    return tw::dmgtool::runDmgCommand(QGuiApplication::arguments().mid(1));
}
