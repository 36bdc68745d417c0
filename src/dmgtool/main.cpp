// tarnwick-dmg: builds a DMG of an app bundle with Tarnwick's own engine, for "tarnwick-cli dmg".
#include "DmgCommand.h"
#include "platform/Log.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    // The artwork is painted, never shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tarnwick-cli"));
    tw::setLogToStandardOutput(false);
    return tw::dmgtool::runDmgCommand(QGuiApplication::arguments().mid(1));
}
