#pragma once

#include "platform/Result.h"
#include "platform/ToolRun.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tw {

// Signing an update with the publisher's Sparkle tools: sign_update when the folder has it, else
// generate_appcast run over a scratch copy. Every function here blocks: call it on a worker.

struct SignedUpdate
{
    QString signature;
    qint64 fileSize = 0;
};

// What signing depends on, read on the GUI thread and handed to the worker.
struct SigningTools
{
    bool useSparkleTools = false;
    bool sparkleToolsFound = false;
    QString sparkleToolsPath;
    // Options put before the file and text fed to the tool's standard input, for a key that comes
    // from elsewhere than the keyring ("--ed-key-file -" and the key text).
    QStringList toolOptions;
    QByteArray toolInput;
};

// Whether these tools sign the appcasts they write: their folder has a sign_update.
bool canSignFeeds(const SigningTools &tools);
Result<SignedUpdate> signUpdate(const SigningTools &tools, const QString &updateFile);
Result<SignedUpdate> signWithSparkleTools(const QString &toolsFolder, const QString &updateFile,
                                          const QStringList &toolOptions = {},
                                          const QByteArray &toolInput = {});

// generate_appcast run over a scratch copy of `file` (signing falls back to it, and so does
// verification): the run, and the appcast it wrote when it succeeded and wrote valid UTF-8. An
// error when the copy cannot be made or the tool cannot be started.
struct ScratchAppcastRun
{
    ToolRunResult result;
    std::optional<QString> appcast;
};
Result<ScratchAppcastRun> generateAppcastOnCopy(const QString &tool, const QString &file,
                                                const QStringList &options = {},
                                                const QByteArray &input = {});

} // namespace tw
