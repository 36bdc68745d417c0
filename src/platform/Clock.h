#pragma once

#include <QObject>
#include <functional>

namespace tw {

// Delayed actions go through a clock, so tests can move time on instead of waiting for it.
class Clock
{
public:
    virtual ~Clock() = default;
    // Runs `action` on `receiver`'s thread after `delayMs`, unless `receiver` is gone by then.
    virtual void callAfter(int delayMs, QObject *receiver, std::function<void()> action) = 0;

    // Real time, through the event loop's timers.
    static Clock &system();
};

} // namespace tw
