// Runs the published-update check of LOCAL against URL, as the window does, and prints the report.
#include "model/PublishedUpdateCheck.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <cstdio>

// Exit status starts at 1 and becomes 0 only if the report's continuation runs and finds the exact
// byte-identical OK sentence.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_published_check LOCAL URL\n");
        return 64;
    }
    QNetworkAccessManager network;
    int status = 1;
    tw::publishedUpdateReport(network, &app, QString::fromLocal8Bit(argv[1]),
                              QUrl(QString::fromLocal8Bit(argv[2])))
        .then(&app, [&status](const QString &report) {
            std::printf("%s\n", qPrintable(report));
            // Any other report gives status 1, warnings included; quitting ends exec() so main
            // returns it.
            status = report.contains(QStringLiteral("[OK] The server serves a byte-identical copy")) ? 0 : 1;
            QCoreApplication::quit();
        });
    QCoreApplication::exec();
    return status;
}
