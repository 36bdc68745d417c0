// xcrun (stand-in): only `xcrun -f SetFile`, which prints the path of our SetFile beside it.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (a != QStringList{QStringLiteral("-f"), QStringLiteral("SetFile")}) {
        std::fputs("usage: xcrun -f SetFile\n(this stand-in only finds SetFile)\n", stderr);
        return 64;
    }
    const QString setFile = QCoreApplication::applicationDirPath() + QStringLiteral("/SetFile");
    if (!QFileInfo(setFile).isExecutable()) {
        std::fputs("xcrun: error: unable to find utility \"SetFile\", not a developer tool or in PATH\n",
                   stderr);
        return 72;
    }
    std::printf("%s\n", qPrintable(setFile));
    return 0;
}
