/*
 * Provides the tool thread pool, a shutdown wait for both pools, a per-thread current Cancellation
 * that CancellationScope installs and restores, a wait that runs the event loop, and an already
 * finished future.
 */
#include "Async.h"

#include <QEventLoop>

namespace tw {

QThreadPool &toolPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool; // lives as long as the process, like the global pool
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return *pool;
}

void waitForBackgroundWork()
{
    toolPool().waitForDone();
    QThreadPool::globalInstance()->waitForDone();
}

namespace {
// One pointer per thread, so work on each pool thread sees only its own scope's cancellation.
thread_local const Cancellation *currentCancellation = nullptr;
}

const Cancellation *Cancellation::current()
{
    return currentCancellation;
}

CancellationScope::CancellationScope(Cancellation cancellation)
    : m_cancellation(std::move(cancellation)), m_previous(currentCancellation)
{
    // Each scope restores the pointer it found, so scopes on a thread must end in reverse order of
    // creation.
    currentCancellation = &m_cancellation;
}

CancellationScope::~CancellationScope()
{
    currentCancellation = m_previous;
}

void waitUntilFinished(const QFuture<void> &future)
{
    if (future.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

QFuture<void> finishedFuture()
{
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace tw
