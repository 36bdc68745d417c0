#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/AppcastXml.h"
#include "core/GenerationReport.h"
#include "core/PathNames.h"
#include "core/SetupCheckReport.h"
#include "core/SignatureText.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/FileOverwriteManager.h"
#include "platform/FileSystem.h"
#include "platform/ScratchFolder.h"
#include "platform/Sha256.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "platform/UserPrompts.h"
#include "platform/Utf8.h"
#include "zip/ZipWriter.h"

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
    SignedUpdate signedUpdate;
    QString sha256;
    QString appcastPath;
    std::optional<QString> releaseBundlePath;
    QStringList acceptedSetupFailures;
    QString unsignedFeedNote; // why the appcast carries no signature, when it does not
};

// Every write, the flush and the rename are checked: a full disk leaves the older appcast as it
// was and reports the error instead of an empty file and a success.
Status writeUtf8Atomically(const QString &path, const QString &text)
{
    return writeFileAtomically(path, text.toUtf8());
}

// The appcast text signed in place by the publisher's sign_update, as apps that require signed
// feeds (SURequireSignedFeed) read it. Tools that cannot sign feeds leave the text as it was and
// say why in `unsignedNote`.
struct FeedText
{
    QString text;
    QString unsignedNote;
};

Result<FeedText> signFeedText(const SigningTools &tools, const QString &appcastName, const QString &text)
{
    const QString notSigned = QStringLiteral(
        "\nThe appcast is not signed: %1. Apps that set SURequireSignedFeed reject unsigned feeds.");
    if (!canSignFeeds(tools))
        return FeedText{text, notSigned.arg(QStringLiteral("no sign_update in the Sparkle tools folder"))};
    const QFileInfo signTool(expandTilde(tools.sparkleToolsPath) + QStringLiteral("/sign_update"));
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    const QString path = scratch->filePath(appcastName);
    if (const Status written = writeUtf8Atomically(path, text); !written)
        return written.error();
    ToolRun sign(signTool.filePath(), tools.toolOptions + QStringList{path});
    sign.standardInput = tools.toolInput;
    const ToolRunResult result = sign.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::signingFailed(result.output.trimmed()));
    const BoundedRead signedFeed = readFile(path, maxAppcastFeedBytes);
    if (!signedFeed.ok())
        return Error{path + QStringLiteral(": ") + signedFeed.reason};
    const auto signedText = decodeUtf8(signedFeed.bytes);
    if (!signedText)
        return Error{path + QStringLiteral(": sign_update left text that is not UTF-8")};
    // An older sign_update prints a signature for the file instead of signing the feed.
    if (!signedText->contains(QLatin1String("<!-- sparkle-signatures:")))
        return FeedText{text, notSigned.arg(QStringLiteral("this sign_update does not sign appcasts"))};
    return FeedText{signedText.value(), QString()};
}

// One component of a file name taken from the update's own metadata (its name, its version):
// separators, control characters and a leading dot become "_", so a crafted CFBundleName can
// neither climb out of the folder nor hide the file, and the length stays well inside what a file
// system takes for one name.
QString safeNameComponent(const QString &text)
{
    // Two of these and "_Release.zip" stay well under the 255 bytes a file name may have.
    constexpr qsizetype maximumBytes = 100;
    QString safe;
    qsizetype bytes = 0;
    const QString trimmed = text.trimmed();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t u = trimmed.at(i).unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        // A surrogate pair is one character: kept or dropped whole.
        const qsizetype length = QChar::isHighSurrogate(u) && i + 1 < trimmed.size() ? 2 : 1;
        const QString piece =
            (control || u == u'/' || u == u'\\') ? QStringLiteral("_") : trimmed.mid(i, length);
        bytes += piece.toUtf8().size();
        if (bytes > maximumBytes)
            break;
        safe += piece;
        i += length - 1;
    }
    if (safe.startsWith(QLatin1Char('.')))
        safe[0] = QLatin1Char('_');
    return safe;
}

// Where the release bundle goes: inside the target folder, never over the update file itself
// (an update named like its bundle would otherwise be destroyed while the appcast still carries
// its signature).
Result<QString> releaseBundlePathFor(const QString &targetFolder, const QString &appName,
                                     const QString &version, const QString &updateFile)
{
    const QString folder = QFileInfo(targetFolder).absoluteFilePath();
    QString name = releaseBundleName(safeNameComponent(appName), safeNameComponent(version));
    QString path = QDir(folder).filePath(name);
    if (QFileInfo(path).absoluteFilePath() == QFileInfo(updateFile).absoluteFilePath()) {
        name = deletingPathExtension(name) + QStringLiteral("_bundle.zip");
        path = QDir(folder).filePath(name);
    }
    if (QFileInfo(path).absolutePath() != folder || name.contains(QLatin1Char('/')))
        return Error{QStringLiteral("The release bundle name ") + name +
                     QStringLiteral(" does not stay inside ") + folder + QLatin1Char('.')};
    return path;
}

// The release bundle: a flat archive of the appcast text and the update file, each under its own
// name, without extra file attributes. Written beside its final name and moved into place only
// when complete. It is made before the appcast is replaced, so a failure here (a full disk) leaves
// the published appcast as it was.
Status writeReleaseBundle(const QString &bundle, const QString &appcastName, const QString &appcastText,
                          const QString &updateFile)
{
    const auto failed = [&bundle](const QString &why) {
        return Error{QStringLiteral("Could not create the release bundle ") + bundle + QStringLiteral(": ") +
                     why};
    };
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return failed(scratch.errorDescription());
    const QString appcast = scratch->filePath(appcastName);
    if (const Status written = writeUtf8Atomically(appcast, appcastText); !written)
        return failed(written.errorDescription());
    ZipWriterOptions options;
    options.fileTimes = false;
    const Status written = ZipWriter::writeFiles(
        {{appcast, appcastName}, {updateFile, QFileInfo(updateFile).fileName()}}, bundle, options);
    if (!written)
        return failed(written.errorDescription());
    return Done{};
}

} // namespace

QFuture<void> AppcastGeneratorViewModel::generateAppcast(const QStringList &acceptedSetupFailures)
{
    if (!form().selectedFile())
        return finishedFuture();
    const QString trimmedURL = form().updateURL().trimmed();
    if (trimmedURL.isEmpty()) {
        status().setErrorMessage(QStringLiteral(
            "Update File URL is mandatory. Please provide the URL where the update will be hosted."));
        return finishedFuture();
    }
    if (form().version().trimmed().isEmpty()) {
        // An item without a version makes clients reject the whole feed.
        status().setErrorMessage(QStringLiteral("Bundle Version is mandatory: clients compare updates by it. "
                                                "Please enter the update's version."));
        return finishedFuture();
    }
    auto run = std::make_shared<GenerationRun>();
    run->updateFile = *form().selectedFile();
    run->appcastName =
        form().isWindowsApp() ? QStringLiteral("appcast-windows.xml") : QStringLiteral("appcast.xml");
    run->targetFolder = QFileInfo(run->updateFile).absolutePath();
    run->trimmedUpdateURL = trimmedURL;
    run->acceptedSetupFailures = acceptedSetupFailures;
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
    status().setIsProcessing(true);
    status().setIsGeneratingAppcast(true);
    clearMessages();

    const auto fail = [this](const QString &description) {
        status().setErrorMessage(description);
        status().setIsProcessing(false);
        status().setIsGeneratingAppcast(false);
    };

    const auto succeed = [this, run] {
        GenerationOutcome outcome{
            run->appcastPath,
            run->updateFile,
            run->sha256,
            run->signedUpdate.fileSize,
            run->releaseBundlePath,
            uploadNameNote(run->trimmedUpdateURL, QFileInfo(run->updateFile).fileName()) +
                run->unsignedFeedNote};
        QString report = generationReport(outcome);
        if (!run->acceptedSetupFailures.isEmpty())
            report += QLatin1Char('\n') + acceptedRejectionsHeading() + QLatin1Char('\n') +
                      run->acceptedSetupFailures.join(QLatin1Char('\n'));
        status().setSuccessMessage(report);
        status().setIsProcessing(false);
        status().setIsGeneratingAppcast(false);
        verifyEdDSAKeys();
    };

    // Writes the finished feed text: the appcast, and first the release bundle when one is made.
    const auto writeFeed = [this, run, fail, succeed](const QString &feedText) -> QFuture<void> {
        if (!compressAppcastAndArchive()) {
            if (const Status written = writeUtf8Atomically(run->appcastPath, feedText); !written) {
                fail(written.errorDescription());
                return finishedFuture();
            }
            succeed();
            return finishedFuture();
        }
        const auto bundlePath =
            releaseBundlePathFor(run->targetFolder, form().appName(), form().version(), run->updateFile);
        if (!bundlePath) {
            fail(bundlePath.errorDescription());
            return finishedFuture();
        }
        run->releaseBundlePath = bundlePath.value();
        // The bundle copies the whole update file: off the GUI thread, so the window stays alive.
        return then(inBackground([run, text = feedText] {
                        return writeReleaseBundle(*run->releaseBundlePath, run->appcastName, text,
                                                  run->updateFile);
                    }),
                    [run, text = feedText, fail, succeed](const Status &done) {
                        if (!done) {
                            fail(done.errorDescription());
                            return;
                        }
                        if (const Status written = writeUtf8Atomically(run->appcastPath, text); !written) {
                            // A bundle whose appcast was never published would only mislead.
                            QFile::remove(*run->releaseBundlePath);
                            fail(written.errorDescription());
                            return;
                        }
                        succeed();
                    });
    };

    // Sign and hash on a worker; everything that touches the form or asks the user on this thread.
    // The digest is computed while the signing tool reads the same file, so the file comes from
    // the disk once.
    auto prepared = inBackground([run, tools = signingTools()]() -> Status {
        QFuture<Result<QString>> digest = runCompute([file = run->updateFile] { return sha256Hex(file); });
        const auto signedUpdate = tw::signUpdate(tools, run->updateFile);
        digest.waitForFinished();
        if (!signedUpdate)
            return signedUpdate.error();
        run->signedUpdate = signedUpdate.value();
        if (!digest.result())
            return digest.result().error();
        run->sha256 = digest.result().value();
        return Done{};
    });
    return then(prepared, [this, run, fail, writeFeed](const Status &prepared) -> QFuture<void> {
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
        // The feed is signed before anything is written: the bundle and the appcast hold the same
        // signed text.
        return then(inBackground([tools = signingTools(), name = run->appcastName, text = xml.value()] {
                        return signFeedText(tools, name, text);
                    }),
                    [run, fail, writeFeed](const Result<FeedText> &feed) -> QFuture<void> {
                        if (!feed) {
                            fail(feed.errorDescription());
                            return finishedFuture();
                        }
                        run->unsignedFeedNote = feed->unsignedNote;
                        return writeFeed(feed->text);
                    });
    });
}

void AppcastGeneratorViewModel::setSigningKeyText(const QByteArray &secretKey)
{
    m_signingToolOptions = {QStringLiteral("--ed-key-file"), QStringLiteral("-")};
    m_signingToolInput = secretKey + '\n';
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
    const BoundedRead changelog = readFile(chosen.first(), maxReleaseNotesBytes);
    if (!changelog.ok()) {
        status().setErrorMessage(QStringLiteral("Failed to read changelog: ") +
                                 (changelog.problem == ReadProblem::TooLarge
                                      ? QStringLiteral("The file is larger than ") +
                                            sizeLimitText(maxReleaseNotesBytes) + QLatin1Char('.')
                                      : changelog.reason));
        return;
    }
    const auto text = decodeUtf8(changelog.bytes);
    if (!text) {
        status().setErrorMessage(QStringLiteral("Failed to read changelog: ") +
                                 QStringLiteral("The file is not valid UTF-8 text."));
        return;
    }
    form().setDescription(*text);
    status().setSuccessMessage(QStringLiteral("Changelog imported successfully."));
}

Result<QString> AppcastGeneratorViewModel::generateAppcastXML(const QString &updateFilePath,
                                                              const QString &signature, qint64 fileSize) const
{
    const AppcastForm item{form().title(),       form().description(), form().releaseNotesURL(),
                           form().updateURL(),   form().version(),     form().shortVersion(),
                           form().isWindowsApp()};
    return tw::generateAppcastXML(item, updateFilePath, signature, fileSize, QDateTime::currentDateTimeUtc());
}

QFuture<Result<SignedUpdate>> AppcastGeneratorViewModel::signUpdate(const QString &updateFile) const
{
    return inBackground([tools = signingTools(), updateFile] { return tw::signUpdate(tools, updateFile); });
}

} // namespace tw
