/*
 * Checks how the update settings model follows an engine whose state changes on another thread. A
 * change emitted from a worker reaches the model only once the GUI thread processes it. A model
 * destroyed while such a change is still queued never reads the engine for it. Setters that cannot
 * write the settings file leave a message in saveError until a later write succeeds.
 * ThreadedUpdater answers every getter with a fixed value, except canCheckForUpdates, which reads
 * the atomic flag that its worker sets.
 */
#include "model/Updater.h"
#include "model/UpdaterViewModel.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <functional>

using namespace tw;

namespace {

// An engine that says when its state changes from whatever thread the test chooses, and counts
// how often it is read.
class ThreadedUpdater final : public Updater
{
public:
    // Atomic because the worker thread writes it while the GUI thread reads it through
    // canCheckForUpdates.
    std::atomic<bool> canCheck = false;
    // Mutable so the const getter can count its calls; the test after the model is destroyed
    // compares this count before and after events run, to prove nothing read the engine.
    mutable std::atomic<int> reads = 0;

    bool canCheckForUpdates() const override
    {
        ++reads;
        return canCheck;
    }
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    double updateCheckInterval() const override { return 3600; }
    void setUpdateCheckInterval(double) override {}
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    std::optional<QUrl> feedURL() const override { return std::nullopt; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}

    // Changes the state and says so from a thread of its own, as an engine's worker would.
    void changeFromWorker(bool value)
    {
        // The lambda runs on the new thread, so propertiesChanged is emitted from a thread other
        // than the one that owns the model.
        QThread *worker = QThread::create([this, value] {
            canCheck = value;
            emit propertiesChanged();
        });
        worker->start();
        // Waiting means the signal has already been emitted when changeFromWorker returns, while
        // delivery to the model is still only queued for the GUI thread.
        worker->wait();
        // Deleted only after wait, once the thread has finished.
        delete worker;
    }
};

} // namespace

class TestUpdaterViewModel : public QObject
{
    Q_OBJECT

private slots:
    void changesFromAWorkerArriveOnTheGuiThread();
    void changesAfterTheModelIsGoneAreDropped();
    void aChangeThatCannotBeSavedSaysSo();
};

void TestUpdaterViewModel::changesFromAWorkerArriveOnTheGuiThread()
{
    SettingsStore settings(QDir::tempPath() + QStringLiteral("/updater-model-1.json"));
    ThreadedUpdater engine;
    UpdaterViewModel model(engine, settings);
    // Records the thread that ran the changed handler, so the last check can prove the update
    // arrived on the application's main thread.
    QThread *assignedOn = nullptr;
    connect(&model, &UpdaterViewModel::changed, this,
            [&assignedOn] { assignedOn = QThread::currentThread(); });
    // Returns with the worker finished and its signal emitted, but no events processed yet.
    engine.changeFromWorker(true);
    QVERIFY(!model.canCheckForUpdates()); // not before the GUI thread takes it
    // QTRY_VERIFY keeps processing events until the condition holds or the wait times out, which
    // lets the queued change arrive.
    QTRY_VERIFY(model.canCheckForUpdates());
    // The application object lives on the main thread, so this shows the handler ran there and not
    // on the worker.
    QCOMPARE(assignedOn, QCoreApplication::instance()->thread());
}

void TestUpdaterViewModel::changesAfterTheModelIsGoneAreDropped()
{
    SettingsStore settings(QDir::tempPath() + QStringLiteral("/updater-model-2.json"));
    ThreadedUpdater engine;
    auto model = std::make_unique<UpdaterViewModel>(engine, settings);
    // Leaves a queued notification aimed at the model, which the next line destroys before it is
    // delivered.
    engine.changeFromWorker(true);
    model.reset();
    // Snapshot taken after the model is gone, so any later read could only come from the stale
    // notification.
    const int readsBefore = engine.reads;
    // Delivers the posted events, then processEvents runs anything they posted in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // An unchanged count means the queued change was dropped with the model instead of reading the
    // engine.
    QCOMPARE(engine.reads.load(), readsBefore);
}

void TestUpdaterViewModel::aChangeThatCannotBeSavedSaysSo()
{
    // A folder where the file must go: no write can succeed.
    const QString blocked = QDir::tempPath() + QStringLiteral("/blocked/preferences.json");
    // A folder created at the file's own path makes every write to that path fail.
    QVERIFY(QDir().mkpath(blocked));
    SettingsStore store(blocked);
    ThreadedUpdater updater;
    UpdaterViewModel model(updater, store);
    // A store that has not been written yet reports no error.
    QCOMPARE(model.saveError(), QString());

    QSignalSpy changed(&model, &UpdaterViewModel::changed);
    // One change through each setter, so each of them has to report the failed save itself.
    const std::function<void()> changes[] = {
        [&] { model.setAutomaticallyChecksForUpdates(false); },
        [&] { model.setAutomaticallyDownloadsUpdates(true); },
        [&] { model.setUpdateCheckInterval(7200); },
        [&] { model.setPreference(UpdaterKeys::checkAtStartup, false); },
    };
    for (const auto &change : changes) {
        change();
        // The message carries a fixed prefix followed by the store's own text; the failure output
        // shows the full message.
        QVERIFY2(
            model.saveError().startsWith(QStringLiteral("Could not save the update settings: Could not save "
                                                        "preferences to ")),
            qPrintable(model.saveError()));
    }
    // At least one changed signal, without pinning how many the four failing changes emit.
    QVERIFY(changed.count() >= 1);

    // Once the file can be written again, the next change clears the message.
    QVERIFY(QDir(blocked).removeRecursively());
    // The folder is gone, so this write can succeed and should clear the earlier message.
    model.setPreference(UpdaterKeys::showReleaseNotes, false);
    QCOMPARE(model.saveError(), QString());
    // A new store on the same path reads the file back from disk, proving the value was written
    // there.
    QCOMPARE(SettingsStore(blocked).storedBool(UpdaterKeys::showReleaseNotes), std::optional<bool>(false));
}

TW_TEST_GUILESS_MAIN(TestUpdaterViewModel)
#include "tst_UpdaterViewModel.moc"
