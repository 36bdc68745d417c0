#pragma once

#include "model/AppcastGeneratorViewModel.h"
#include "platform/ResourceFolder.h"
#include "platform/SettingsStore.h"
#include "support/RecordingDesktop.h"
#include "support/ScriptedUserPrompts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>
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
    std::unique_ptr<AppcastGeneratorViewModel> model;

    AppcastGeneratorViewModel &make()
    {
        model = std::make_unique<AppcastGeneratorViewModel>(ModelEnvironment{settings, prompts, desktop});
        return *model;
    }
};

// Waits until an intake has run its course: it ended in an error, or extraction and the
// signing-setup check that follows it are done. False when that takes longer than `timeoutMs`.
inline bool waitUntilIntakeSettled(const AppcastGeneratorViewModel &m, int timeoutMs = 20000)
{
    const auto ended = [&m] {
        const QString report = m.verificationResult().value_or(QString());
        return m.errorMessage() || report.contains(QStringLiteral("[HELP]")) ||
               report.startsWith(QStringLiteral("[OK] Windows"));
    };
    return QTest::qWaitFor(ended, timeoutMs) &&
           QTest::qWaitFor([&m] { return !m.isProcessing() && !m.isVerifying(); }, timeoutMs);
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
