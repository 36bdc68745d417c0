/*
 * Gets an EdDSA signature for an update file by running external signing tools from a configured
 * folder. signUpdate checks the settings and calls signWithSparkleTools. That function prefers
 * sign_update and reads the signature from its output; otherwise it runs generate_appcast through
 * generateAppcastOnCopy on a copy of the file in a scratch folder and takes the edSignature
 * attribute from the appcast it writes. Either way, the result pairs the validated signature with
 * the file's size, measured before signing.
 */
#include "SparkleTools.h"

#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/SignatureText.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>

namespace tw {

// Only sign_update counts here; a folder that has generate_appcast alone cannot sign feeds.
bool canSignFeeds(const SigningTools &tools)
{
    if (!tools.useSparkleTools || !tools.sparkleToolsFound || tools.sparkleToolsPath.isEmpty())
        return false;
    const QFileInfo signTool(expandTilde(tools.sparkleToolsPath) + QStringLiteral("/sign_update"));
    return signTool.isFile() && signTool.isExecutable();
}

Result<SignedUpdate> signUpdate(const SigningTools &tools, const QString &updateFile)
{
    // Checks the same three settings as canSignFeeds but not the tool itself; signWithSparkleTools
    // picks the tool.
    if (tools.useSparkleTools && tools.sparkleToolsFound && !tools.sparkleToolsPath.isEmpty())
        return signWithSparkleTools(expandTilde(tools.sparkleToolsPath), updateFile, tools.toolOptions,
                                    tools.toolInput);
    return Error(AppcastGeneratorError::missingSparkleTools());
}

Result<SignedUpdate> signWithSparkleTools(const QString &folder, const QString &updateFile,
                                          const QStringList &toolOptions, const QByteArray &toolInput)
{
    // The size is read first, so a missing file fails before any tool runs.
    const auto size = fileSizeOf(updateFile);
    if (!size)
        return size.error();
    const qint64 fileSize = size.value();

    const QFileInfo signTool(folder + QStringLiteral("/sign_update"));
    if (signTool.exists() && signTool.isExecutable() && signTool.isFile()) {
        // The update is passed as an absolute path after the caller's options.
        ToolRun sign(signTool.filePath(),
                     toolOptions + QStringList{QFileInfo(updateFile).absoluteFilePath()});
        sign.standardInput = toolInput;
        const ToolRunResult result = sign.run();
        if (!result.launched)
            return Error{result.launchError};
        // The trimmed output serves both as the error text and as the source of the signature.
        const QString output = result.output.trimmed();
        if (!result.succeeded())
            return Error(AppcastGeneratorError::signingFailed(output));
        const auto signature = validatedSignature(extractedEdSignature(output));
        if (!signature)
            return signature.error();
        return SignedUpdate{signature.value(), fileSize};
    }

    // A missing generate_appcast and a present but unusable one give different errors.
    const QFileInfo fallback(folder + QStringLiteral("/generate_appcast"));
    if (!fallback.exists())
        return Error(AppcastGeneratorError::missingSparkleTools());
    if (!fallback.isExecutable() || !fallback.isFile())
        return Error(AppcastGeneratorError::toolNotExecutable());

    const auto run = generateAppcastOnCopy(fallback.filePath(), updateFile, toolOptions, toolInput);
    if (!run)
        return run.error();
    const ToolRunResult &result = run->result;
    // Here the output is passed on untrimmed.
    if (!result.succeeded())
        return Error(AppcastGeneratorError::signingFailed(result.output));
    const std::optional<QString> &text = run->appcast;
    if (!text)
        return Error(AppcastGeneratorError::signingFailed(
            result.output.isEmpty() ? QStringLiteral("generate_appcast did not produce an appcast.xml.")
                                    : result.output));
    // The appcast must carry a sparkle:edSignature attribute; its value is validated like
    // sign_update's.
    const auto captured = edSignatureAttribute(*text);
    if (!captured)
        return Error(AppcastGeneratorError::signingFailed(
            QStringLiteral("Resulting appcast.xml has no sparkle:edSignature.\nOutput: ") + result.output));
    const auto signature = validatedSignature(*captured);
    if (!signature)
        return signature.error();
    return SignedUpdate{signature.value(), fileSize};
}

Result<ScratchAppcastRun> generateAppcastOnCopy(const QString &tool, const QString &file,
                                                const QStringList &options, const QByteArray &input)
{
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    QFile source(file);
    // The copy keeps the file's name, since the tool is given the folder rather than the file.
    if (!source.copy(scratch->filePath(QFileInfo(file).fileName())))
        return Error{source.errorString()};
    // The scratch folder is both the last argument and the working directory.
    ToolRun run(tool, options + QStringList{scratch->path()});
    run.workingDirectory = scratch->path();
    run.standardInput = input;
    // appcast stays empty unless a successful run leaves a readable appcast.xml.
    ScratchAppcastRun outcome{run.run(), std::nullopt};
    if (!outcome.result.launched)
        return Error{outcome.result.launchError};
    if (outcome.result.succeeded()) {
        // The read is bounded by maxAppcastFeedBytes; a failed read, or text that is not valid
        // UTF-8, leaves appcast empty.
        const BoundedRead appcast =
            readFile(scratch->filePath(QStringLiteral("appcast.xml")), maxAppcastFeedBytes);
        if (appcast.ok())
            outcome.appcast = decodeUtf8(appcast.bytes);
    }
    return outcome;
}

} // namespace tw
