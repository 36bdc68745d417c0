#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/AppcastXml.h"
#include "core/GenerationReport.h"
#include "core/PathNames.h"
#include "core/SignatureText.h"
#include "platform/AtomicFile.h"
#include "platform/FileOverwriteManager.h"
#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"
#include "platform/Sha256.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "platform/UserPrompts.h"
#include "platform/Utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tw {
namespace {

// What the generation run carries from one step to the next.
struct GenerationRun
{
    QString updateFile;
    QString targetFolder;
    QString appcastName;
    QString trimmedUpdateURL;
    AppcastGeneratorViewModel::SignedUpdate signedUpdate;
    QString sha256;
    QString appcastPath;
    std::optional<QString> releaseBundlePath;
};

// Every write, the flush and the rename are checked: a full disk leaves the older appcast as it
// was and reports the error instead of an empty file and a success.
Status writeUtf8Atomically(const QString &path, const QString &text)
{
    return writeFileAtomically(path, text.toUtf8());
}

// The release bundle: a flat archive of the appcast and the update file, no extra attributes.
Status writeReleaseBundle(const QString &bundle, const QString &appcast, const QString &updateFile)
{
    QFile::remove(bundle);
    ToolRun zip(
        SystemTools::path(QStringLiteral("/usr/bin/zip")),
        {QStringLiteral("-j"), QStringLiteral("-X"), QStringLiteral("-q"), bundle, appcast, updateFile});
    zip.capture = OutputCapture::None;
    const ToolRunResult result = zip.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::zipCreationFailed(
            QStringLiteral("Could not create the release bundle (zip exit code %1).")
                .arg(result.crashed ? -1 : result.exitCode)));
    return Done{};
}

} // namespace

QFuture<void> AppcastGeneratorViewModel::generateAppcast()
{
    if (!selectedFile())
        return finishedFuture();
    const QString trimmedURL = updateURL().trimmed();
    if (trimmedURL.isEmpty()) {
        setErrorMessage(QStringLiteral(
            "Update File URL is mandatory. Please provide the URL where the update will be hosted."));
        return finishedFuture();
    }
    auto run = std::make_shared<GenerationRun>();
    run->updateFile = *selectedFile();
    run->appcastName = isWindowsApp() ? QStringLiteral("appcast-windows.xml") : QStringLiteral("appcast.xml");
    run->targetFolder = QFileInfo(run->updateFile).absolutePath();
    run->trimmedUpdateURL = trimmedURL;
    if (!preserveOriginalFileLocations()) {
        SavePanelRequest panel;
        panel.title = QStringLiteral("Choose where to save ") + run->appcastName;
        panel.nameFieldValue = run->appcastName;
        panel.directory = run->targetFolder;
        const auto chosen = prompts().savePanel(panel);
        if (!chosen)
            return finishedFuture();
        run->targetFolder = QFileInfo(*chosen).absolutePath(); // the appcast keeps its own name
    }
    setIsProcessing(true);
    setIsGeneratingAppcast(true);
    clearMessages();

    const auto fail = [this](const QString &description) {
        setErrorMessage(description);
        setIsProcessing(false);
        setIsGeneratingAppcast(false);
    };

    const auto succeed = [this, run] {
        GenerationOutcome outcome{
            run->appcastPath,
            run->updateFile,
            run->sha256,
            run->signedUpdate.fileSize,
            run->releaseBundlePath,
            uploadNameNote(run->trimmedUpdateURL, QFileInfo(run->updateFile).fileName())};
        setSuccessMessage(generationReport(outcome));
        setIsProcessing(false);
        setIsGeneratingAppcast(false);
        verifyEdDSAKeys();
    };

    // Sign and hash on a worker; everything that touches the form or asks the user on this thread.
    auto prepared = inBackground([run, tools = signingTools()]() -> Status {
        const auto signedUpdate = signUpdate(tools, run->updateFile);
        if (!signedUpdate)
            return signedUpdate.error();
        run->signedUpdate = signedUpdate.value();
        const auto digest = sha256Hex(run->updateFile);
        if (!digest)
            return digest.error();
        run->sha256 = digest.value();
        return Done{};
    });
    return then(prepared, [this, run, fail, succeed](const Status &prepared) -> QFuture<void> {
        if (!prepared) {
            fail(prepared.errorDescription());
            return finishedFuture();
        }
        const auto xml =
            generateAppcastXML(run->updateFile, run->signedUpdate.signature, run->signedUpdate.fileSize);
        if (!xml) {
            fail(xml.errorDescription());
            return finishedFuture();
        }
        run->appcastPath = QDir(run->targetFolder).filePath(run->appcastName);
        if (!FileOverwriteManager::canOverwrite(run->appcastPath, prompts())) {
            fail(QStringLiteral("Operation cancelled by user (") + run->appcastName +
                 QStringLiteral(" exists)."));
            return finishedFuture();
        }
        if (const Status written = writeUtf8Atomically(run->appcastPath, xml.value()); !written) {
            fail(written.errorDescription());
            return finishedFuture();
        }
        if (!compressAppcastAndArchive()) {
            succeed();
            return finishedFuture();
        }
        run->releaseBundlePath = QDir(run->targetFolder).filePath(releaseBundleName(appName(), version()));
        // zip reads the whole update file: off the GUI thread, so the window stays alive.
        return then(inBackground([run] {
                        return writeReleaseBundle(*run->releaseBundlePath, run->appcastPath, run->updateFile);
                    }),
                    [fail, succeed](const Status &done) {
                        if (done)
                            succeed();
                        else
                            fail(done.errorDescription());
                    });
    });
}

void AppcastGeneratorViewModel::importChangelog()
{
    OpenPanelRequest panel;
    panel.title = QStringLiteral("Select Changelog File");
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowsMultipleSelection = false;
    panel.canCreateDirectories = false;
    panel.allowedTypes = {
        {QStringLiteral("Plain text"), {QStringLiteral("txt"), QStringLiteral("text")}, false},
        {QStringLiteral("Markdown"), {QStringLiteral("md"), QStringLiteral("markdown")}, false}};
    const QStringList chosen = prompts().openPanel(panel);
    if (chosen.isEmpty())
        return;
    QFile file(chosen.first());
    if (!file.open(QIODevice::ReadOnly)) {
        setErrorMessage(QStringLiteral("Failed to read changelog: ") + file.errorString());
        return;
    }
    const auto text = decodeUtf8(file.readAll());
    if (!text) {
        setErrorMessage(QStringLiteral("Failed to read changelog: ") +
                        QStringLiteral("The file is not valid UTF-8 text."));
        return;
    }
    setDescription(*text);
    setSuccessMessage(QStringLiteral("Changelog imported successfully."));
}

Result<QString> AppcastGeneratorViewModel::generateAppcastXML(const QString &updateFilePath,
                                                              const QString &signature, qint64 fileSize) const
{
    const AppcastItem item{title(),   description(),  releaseNotesURL(), updateURL(),
                           version(), shortVersion(), isWindowsApp()};
    return tw::generateAppcastXML(item, updateFilePath, signature, fileSize, QDateTime::currentDateTimeUtc());
}

QFuture<Result<AppcastGeneratorViewModel::SignedUpdate>>
AppcastGeneratorViewModel::signUpdate(const QString &updateFile) const
{
    return inBackground([tools = signingTools(), updateFile] { return signUpdate(tools, updateFile); });
}

Result<AppcastGeneratorViewModel::SignedUpdate>
AppcastGeneratorViewModel::signUpdate(const SigningTools &tools, const QString &updateFile)
{
    if (tools.useSparkleTools && tools.sparkleToolsFound && !tools.sparkleToolsPath.isEmpty())
        return signWithSparkleTools(expandTilde(tools.sparkleToolsPath), updateFile);
    return Error(AppcastGeneratorError::missingSparkleTools());
}

Result<AppcastGeneratorViewModel::SignedUpdate>
AppcastGeneratorViewModel::signWithSparkleTools(const QString &folder, const QString &updateFile)
{
    const auto size = fileSizeOf(updateFile);
    if (!size)
        return size.error();
    const qint64 fileSize = size.value();

    const QFileInfo signTool(folder + QStringLiteral("/sign_update"));
    if (signTool.exists() && signTool.isExecutable() && signTool.isFile()) {
        const ToolRunResult result =
            ToolRun(signTool.filePath(), {QFileInfo(updateFile).absoluteFilePath()}).run();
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
            result.output.isEmpty() ? QStringLiteral("generate_appcast did not produce an appcast.xml.")
                                    : result.output));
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
