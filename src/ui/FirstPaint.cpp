#include "FirstPaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <utility>

namespace tw {
namespace {

class FirstPaintWatch final : public QObject
{
public:
    FirstPaintWatch(QWidget &window, std::function<void()> work)
        : QObject(&window), m_window(window.windowHandle()), m_work(std::move(work))
    {
        constexpr int latestMs = 500;
        if (m_window)
            m_window->installEventFilter(this);
        QTimer::singleShot(latestMs, this, &FirstPaintWatch::run);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window paints while it handles its expose event. The work waits one more turn of
        // the event loop, so that what the paint itself queued (the flush to the screen) goes first.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &FirstPaintWatch::run); });
        return false;
    }

private:
    void run()
    {
        if (auto work = std::exchange(m_work, nullptr)) {
            work();
            deleteLater();
        }
    }

    QPointer<QWindow> m_window;
    std::function<void()> m_work;
};

} // namespace

void afterFirstPaint(QWidget &window, std::function<void()> work)
{
    new FirstPaintWatch(*window.window(), std::move(work));
}

} // namespace tw
