#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace tw {

// Tool runs and long file I/O get threads of their own: a tool that waits (a keyring asking for
// its password, a slow disk) must never hold up hashing and parsing on the global pool.
QThreadPool &toolPool();

template <typename Work> auto runTool(Work &&work)
{
    return QtConcurrent::run(&toolPool(), std::forward<Work>(work));
}

template <typename Work> auto runCompute(Work &&work)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), std::forward<Work>(work));
}

// Runs the calling thread's event loop until `future` has finished. For front ends without a
// window (the command line) and for tests; the application itself never waits like this.
void waitUntilFinished(const QFuture<void> &future);

// Waits until both thread pools are idle. A program calls it on its way out, once its models
// (which cancel their tool runs) are gone: a worker still running while the process tears down
// its statics can find them destroyed under it.
void waitForBackgroundWork();

// A finished future, for operations that end before any background work starts.
QFuture<void> finishedFuture();

// A flag shared by an owner and the work it started; the owner raises it when it goes away, and
// work that checks it (tool runs do) stops early.
class Cancellation
{
public:
    void cancel() { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

    // The cancellation of the work running on this thread, set by a CancellationScope.
    static const Cancellation *current();

private:
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

// Makes `cancellation` the current one on this thread for the scope's life: the tool runs of a
// piece of background work then stop when its owner goes, without passing the flag down by hand.
class CancellationScope
{
public:
    explicit CancellationScope(Cancellation cancellation);
    ~CancellationScope();
    CancellationScope(const CancellationScope &) = delete;
    CancellationScope &operator=(const CancellationScope &) = delete;

private:
    Cancellation m_cancellation;
    const Cancellation *m_previous;
};

// runTool for work owned by something that may go away first.
template <typename Work> auto runTool(const Cancellation &cancellation, Work work)
{
    return QtConcurrent::run(&toolPool(), [cancellation, work = std::move(work)]() mutable {
        const CancellationScope scope(cancellation);
        return work();
    });
}

namespace detail {
template <typename T> struct IsVoidFuture : std::false_type
{
};
template <> struct IsVoidFuture<QFuture<void>> : std::true_type
{
};
} // namespace detail

// Calls `handler` with the result of `future` on `receiver`'s thread once the future is done, but
// only while `receiver` exists: the watcher is the receiver's child and dies with it. Call it on
// the receiver's thread.
//
// The returned future finishes after the handler has run; when the handler itself returns a
// QFuture<void>, only once that one has finished too, so a caller can wait for a whole chain.
// When the receiver goes first, or the awaited future was cancelled, it finishes as cancelled:
// whoever waits is released either way.
template <typename T, typename Handler>
QFuture<void> whenDone(QObject *receiver, QFuture<T> future, Handler handler)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    auto *watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [receiver, watcher, promise, handler = std::move(handler)]() mutable {
                         watcher->deleteLater();
                         const QFuture<T> result = watcher->future();
                         const auto finish = [promise] { promise->finish(); };
                         if constexpr (std::is_void_v<T>) {
                             if (result.isCanceled())
                                 return; // the promise is cancelled when the watcher goes
                             if constexpr (detail::IsVoidFuture<std::invoke_result_t<Handler &>>::value)
                                 whenDone(receiver, handler(), finish);
                             else {
                                 handler();
                                 finish();
                             }
                         } else {
                             if (result.isCanceled() || result.resultCount() == 0)
                                 return;
                             using Returned = std::invoke_result_t<Handler &, const T &>;
                             if constexpr (detail::IsVoidFuture<Returned>::value)
                                 whenDone(receiver, handler(result.result()), finish);
                             else {
                                 handler(result.result());
                                 finish();
                             }
                         }
                     });
    watcher->setFuture(std::move(future));
    return done;
}

} // namespace tw
