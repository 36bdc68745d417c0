#include "app/TarnwickApp.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tarnwick"), QIcon(QStringLiteral(":/tarnwick.svg"))));

    tw::TarnwickApp tarnwick(std::make_unique<tw::SettingsStore>(tw::SettingsStore::defaultFilePath()));
    return QApplication::exec();
}
