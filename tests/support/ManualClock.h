/*
 * Gives tests a Clock whose time only moves through advance(). callAfter records each action with
 * its due time. advance runs the due actions in time order, earliest first.
 */
#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QPointer>

namespace tw::test {

// A clock that only moves when told: delayed actions run inside advance(), in due order.
class ManualClock final : public Clock
{
public:
    void callAfter(int delayMs, QObject *receiver, std::function<void()> action) override
    {
        // The due time counts from the current manual time, not from the wall clock.
        m_pending.append({m_now + delayMs, receiver, std::move(action)});
    }

    void advance(qint64 ms)
    {
        const qint64 until = m_now + ms;
        for (;;) {
            qsizetype next = -1;
            for (qsizetype i = 0; i < m_pending.size(); ++i) {
                // The strict < keeps the earlier-added action first when two are due at the same
                // time. Each pass rescans the list, so actions scheduled by a running action also
                // run if they fall inside the window.
                if (m_pending[i].due <= until && (next < 0 || m_pending[i].due < m_pending[next].due))
                    next = i;
            }
            if (next < 0)
                break;
            const Pending due = m_pending.takeAt(next);
            // Setting the time before the action runs makes any callAfter inside it count from
            // that moment. For example, from 0, advance(120) runs an action due at 50 and then one
            // due at 100, and ends at 120.
            m_now = due.due;
            // An action whose receiver has been destroyed is removed from the list without
            // running.
            if (due.receiver)
                due.action();
        }
        m_now = until;
    }

    qsizetype pendingCount() const { return m_pending.size(); }

private:
    struct Pending
    {
        qint64 due;
        QPointer<QObject> receiver;
        std::function<void()> action;
    };
    qint64 m_now = 0;
    QList<Pending> m_pending;
};

} // namespace tw::test
