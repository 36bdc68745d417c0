#pragma once

#include "model/AppcastGeneratorViewModel.h"
#include "platform/ResourceFolder.h"
#include "platform/SettingsStore.h"
#include "support/ManualClock.h"
#include "support/RecordingDesktop.h"
#include "support/ScriptedUserPrompts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <memory>

namespace tw::test {

// A generator model with a fresh preferences file, scripted dialogs and a recording desktop.
struct ModelFixture
{
    SettingsStore settings{QDir::tempPath() + QStringLiteral("/prefs-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json")};
    ScriptedUserPrompts prompts;
    RecordingDesktop desktop;
    ManualClock clock; // delayed alerts and notes wait for clock.advance()
    std::unique_ptr<AppcastGeneratorViewModel> model;

    AppcastGeneratorViewModel &make()
    {
        model =
            std::make_unique<AppcastGeneratorViewModel>(ModelEnvironment{settings, prompts, desktop, &clock});
        return *model;
    }

    // The model as it starts on a machine without Sparkle's tools: no resource folder while it
    // looks for them. The stand-in programs are back for what the test does next.
    AppcastGeneratorViewModel &makeWithoutSparkleTools()
    {
        ResourceFolder::setOverride(QDir::tempPath() + QStringLiteral("/no-resources"));
        make();
        ResourceFolder::setOverride(builtResourceFolder());
        return *model;
    }
};

// Runs the event loop until `future` has finished; false when that takes longer than
// `timeoutMs` (a limit against hangs, not a wait for work).
inline bool finishes(const QFuture<void> &future, int timeoutMs = 30000)
{
    if (future.isFinished())
        return true;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.isFinished();
}

// Waits until an intake has run its course: it ended in an error, or extraction and the
// signing-setup check that follows it are done. False when that takes longer than `timeoutMs`.
inline bool waitUntilIntakeSettled(const AppcastGeneratorViewModel &m, int timeoutMs = 20000)
{
    const auto ended = [&m] {
        const QString report = m.verification().verificationResult().value_or(QString());
        return m.status().errorMessage() || report.contains(QStringLiteral("[HELP]")) ||
               report.startsWith(QStringLiteral("[OK] Windows"));
    };
    return QTest::qWaitFor(ended, timeoutMs) &&
           QTest::qWaitFor([&m] { return !m.status().isProcessing() && !m.verification().isVerifying(); },
                           timeoutMs);
}

// Points the resource folder somewhere else for one scope.
struct ResourceFolderScope
{
    explicit ResourceFolderScope(std::optional<QString> folder)
    {
        ResourceFolder::setOverride(std::move(folder));
    }
    ~ResourceFolderScope() { ResourceFolder::setOverride(builtResourceFolder()); }
};

} // namespace tw::test
