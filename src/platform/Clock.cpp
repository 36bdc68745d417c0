/*
 * The real clock: one process-wide SystemClock whose callAfter passes the action to a
 * receiver-bound QTimer single shot.
 */
#include "Clock.h"

#include <QTimer>

namespace tw {
namespace {

class SystemClock final : public Clock
{
public:
    void callAfter(int delayMs, QObject *receiver, std::function<void()> action) override
    {
        QTimer::singleShot(delayMs, receiver, std::move(action));
    }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace tw
