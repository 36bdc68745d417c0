// Measures how long the GUI thread's event loop stalls while the main window takes in an app
// bundle (zipped with ditto), signs it and writes the appcast.
//   bench_gui_stall APP_BUNDLE
// Prints the longest gap between two turns of the event loop and a few percentiles. A 1 ms
// precise timer stands for the event loop's turns; any work on the GUI thread delays it.

#include "app/TarnwickApp.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/SettingsStore.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Runs the event loop until `done` holds, checking whenever the model changes. (QTest's waiting
// sleeps between its turns, which would count as stalls here.)
bool runUntil(tw::AppcastGeneratorViewModel &model, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QObject::connect(&model, &tw::AppcastGeneratorViewModel::changed, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_gui_stall APP_BUNDLE\n");
        return 2;
    }
    const QString app = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QFile::remove(QFileInfo(app).absolutePath() + QLatin1Char('/') + QFileInfo(app).completeBaseName() +
                  QStringLiteral(".zip"));
    QFile::remove(QFileInfo(app).absolutePath() + QStringLiteral("/appcast.xml"));

    tw::TarnwickApp tarnwick(std::make_unique<tw::SettingsStore>(tw::SettingsStore::defaultFilePath()));
    tw::AppcastGeneratorViewModel &model = tarnwick.viewModel();
    if (!QTest::qWaitForWindowExposed(&tarnwick.mainWindow()))
        return 1;
    if (!QTest::qWaitFor([&] { return !model.keys().keyVerificationStatus().isEmpty(); }, 60000))
        return 1;
    model.addURLPreset(QFileInfo(app).completeBaseName(),
                       QStringLiteral("https://downloads.example.com/bench/"), QString());

    QList<qint64> gaps;
    qint64 longestAt = 0;
    qint64 longest = 0;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps << now - last;
        if (now - last > longest) {
            longest = now - last;
            longestAt = now;
        }
        last = now;
    });
    clock.start();
    tick.start();

    QElapsedTimer total;
    total.start();
    model.handleDroppedURL(app);
    const bool taken = runUntil(
        model,
        [&] {
            return model.status().errorMessage() || (model.form().selectedFile() && !model.status().isProcessing() &&
                                            !model.verification().isVerifying() && model.verification().verificationResult());
        },
        600000);
    if (!taken || model.status().errorMessage()) {
        std::fprintf(stderr, "intake failed: %s\n",
                     qPrintable(model.status().errorMessage().value_or(QStringLiteral("timeout"))));
        return 1;
    }
    const qint64 intakeMs = total.elapsed();
    model.generateAppcast();
    const bool generated = runUntil(
        model,
        [&] { return !model.status().isGeneratingAppcast() && (model.status().successMessage() || model.status().errorMessage()); },
        600000);
    tick.stop();
    if (!generated || model.status().errorMessage()) {
        std::fprintf(stderr, "generation failed: %s\n",
                     qPrintable(model.status().errorMessage().value_or(QStringLiteral("timeout"))));
        return 1;
    }

    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return ns / 1e6; };
    const auto percentile = [&](double p) {
        return ms(gaps.at(qMin<qsizetype>(gaps.size() - 1, gaps.size() * p)));
    };
    std::printf("intake (zip + extraction + setup check): %.2f s\n", intakeMs / 1000.0);
    std::printf("whole run: %.2f s, %lld event-loop turns\n", total.elapsed() / 1000.0,
                static_cast<long long>(gaps.size()));
    std::printf("event-loop gap: median %.2f ms, p99 %.2f ms, p99.9 %.2f ms, longest %.2f ms\n",
                percentile(0.5), percentile(0.99), percentile(0.999), ms(gaps.constLast()));
    std::printf("longest stall: %.1f ms, ending %.2f s into the run (goal < 50 ms)\n", ms(gaps.constLast()),
                longestAt / 1e9);
    tarnwick.mainWindow().close();
    return 0;
}
