#include "AppcastGeneratorViewModel.h"

#include "core/AppcastGeneratorError.h"
#include "core/AppcastXml.h"
#include "core/PathNames.h"
#include "core/SignatureText.h"
#include "platform/ScratchFolder.h"
#include "platform/ToolRun.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tw {

Result<QString> AppcastGeneratorViewModel::generateAppcastXML(const QString &updateFilePath,
                                                              const QString &signature, qint64 fileSize) const
{
    const AppcastItem item{title(),   description(), releaseNotesURL(), updateURL(),
                           version(), shortVersion(), isWindowsApp()};
    return tw::generateAppcastXML(item, updateFilePath, signature, fileSize, QDateTime::currentDateTimeUtc());
}

QFuture<Result<AppcastGeneratorViewModel::SignedUpdate>>
AppcastGeneratorViewModel::signUpdate(const QString &updateFile) const
{
    return QtConcurrent::run([tools = signingTools(), updateFile] { return signUpdate(tools, updateFile); });
}

Result<AppcastGeneratorViewModel::SignedUpdate> AppcastGeneratorViewModel::signUpdate(const SigningTools &tools,
                                                                                      const QString &updateFile)
{
    if (tools.useSparkleTools && tools.sparkleToolsFound && !tools.sparkleToolsPath.isEmpty())
        return signWithSparkleTools(expandTilde(tools.sparkleToolsPath), updateFile);
    return Error(AppcastGeneratorError::missingSparkleTools());
}

Result<AppcastGeneratorViewModel::SignedUpdate>
AppcastGeneratorViewModel::signWithSparkleTools(const QString &folder, const QString &updateFile)
{
    struct stat attributes{};
    if (::stat(QFile::encodeName(updateFile).constData(), &attributes) != 0)
        return Error{QString::fromLocal8Bit(std::strerror(errno))};
    const qint64 fileSize = attributes.st_size;

    const QFileInfo signTool(folder + QStringLiteral("/sign_update"));
    if (signTool.exists() && signTool.isExecutable() && signTool.isFile()) {
        const ToolRunResult result = ToolRun(signTool.filePath(), {QFileInfo(updateFile).absoluteFilePath()}).run();
        if (!result.launched)
            return Error{result.launchError};
        const QString output = result.output.trimmed();
        if (!result.succeeded())
            return Error(AppcastGeneratorError::signingFailed(output));
        const auto signature = validatedSignature(extractedEdSignature(output));
        if (!signature)
            return signature.error();
        return SignedUpdate{signature.value(), fileSize};
    }

    const QFileInfo fallback(folder + QStringLiteral("/generate_appcast"));
    if (!fallback.exists())
        return Error(AppcastGeneratorError::missingSparkleTools());
    if (!fallback.isExecutable() || !fallback.isFile())
        return Error(AppcastGeneratorError::toolNotExecutable());

    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    QFile source(updateFile);
    if (!source.copy(scratch->filePath(QFileInfo(updateFile).fileName())))
        return Error{source.errorString()};
    ToolRun run(fallback.filePath(), {scratch->path()});
    run.workingDirectory = scratch->path();
    const ToolRunResult result = run.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::signingFailed(result.output));

    QFile appcast(scratch->filePath(QStringLiteral("appcast.xml")));
    std::optional<QString> text;
    if (appcast.open(QIODevice::ReadOnly))
        text = decodeUtf8(appcast.readAll());
    if (!text)
        return Error(AppcastGeneratorError::signingFailed(
            result.output.isEmpty() ? QStringLiteral("generate_appcast did not produce an appcast.xml.") : result.output));
    const auto captured = edSignatureAttribute(*text);
    if (!captured)
        return Error(AppcastGeneratorError::signingFailed(
            QStringLiteral("Resulting appcast.xml has no sparkle:edSignature.\nOutput: ") + result.output));
    const auto signature = validatedSignature(*captured);
    if (!signature)
        return signature.error();
    return SignedUpdate{signature.value(), fileSize};
}

} // namespace tw
