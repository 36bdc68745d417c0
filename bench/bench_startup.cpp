// Start-up time to the first painted window: either the Tarnwick window, built the way main()
// builds it, or a bare Qt window showing one label. Prints the milliseconds from the launch
// time given on the command line (CLOCK_REALTIME nanoseconds, taken by the calling script just
// before it started this process) to the end of the window's first paint, then exits at once.
//   bench_startup tarnwick|bare LAUNCH_NS
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#ifdef TARNWICK_STARTUP
#include "app/TarnwickApp.h"
#include "platform/Async.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"
#include "ui/MainWindow.h"

#endif

namespace {

long long nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Waits for the first paint of `window` and reports once that paint and its flush are done.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QWidget *window, long long launchNs) : m_window(window), m_launchNs(launchNs) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            // The whole window paints in this pass; the report waits until it is flushed.
            QTimer::singleShot(0, [launch = m_launchNs] {
                std::printf("%.1f\n", double(nowNs() - launch) / 1e6);
                std::fflush(stdout);
                std::_Exit(0); // the time to tear down is not start-up time
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    long long m_launchNs;
    bool m_seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_startup tarnwick|bare LAUNCH_NS\n");
        return 2;
    }
    const long long launch = std::atoll(argv[2]);
#ifdef TARNWICK_STARTUP
    {
        // main() reads its command line with a core application first.
        QCoreApplication core(argc, argv);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    tw::runTool([] { tw::ScratchFolder::removeStale(); });
    const bool phases = qEnvironmentVariableIsSet("TARNWICK_BENCH_PHASES");
    if (phases)
        std::fprintf(stderr, "application: %.1f ms\n", double(nowNs() - launch) / 1e6);
    tw::TarnwickApp tarnwick(std::make_unique<tw::SettingsStore>(tw::SettingsStore::defaultFilePath()));
    if (phases)
        std::fprintf(stderr, "window built: %.1f ms\n", double(nowNs() - launch) / 1e6);
    QWidget *window = &tarnwick.mainWindow();
#else
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("TARNWICK_BENCH_PHASES"))
        std::fprintf(stderr, "application: %.1f ms\n", double(nowNs() - launch) / 1e6);
    QLabel label(QStringLiteral("Tarnwick"));
    label.resize(1000, 780);
    label.show();
    QWidget *window = &label;
#endif
    FirstPaint watcher(window, launch);
    application.installEventFilter(&watcher);
    return QApplication::exec();
}
