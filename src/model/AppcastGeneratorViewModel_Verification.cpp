/*
 * Generates EdDSA keys, checks a file's signature and checks an update file's signing setup. In
 * each case the blocking work runs on a background task and the state updates run in the
 * continuation. startKeyGeneration checks the tool and sets the busy flags. runKeyGeneration then
 * runs generate_keys, clears the flags and chains the caller's continuation. Signature checks
 * prefer sign_update and otherwise run generate_appcast on a copy. Setup checks open a disk image
 * or archive once, combine bundle and framework findings with the stored key and the newest
 * version from a nearby appcast.xml, and keep the report's rejecting findings.
 */
#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "core/SetupCheckReport.h"
#include "core/SignatureText.h"
#include "diskimage/DiskImageApps.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/ToolRun.h"
#include "platform/Utf8.h"
#include "zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tw {
namespace {

// generate_keys with no arguments: creates the key pair when there is none.
ToolRunResult runGenerateKeys(const QString &folder)
{
    return ToolRun(folder + QStringLiteral("/generate_keys")).run();
}

// Shows only the first 20 characters: an 88-character signature appears as 20 characters followed
// by "...".
QString verifiedText(const QString &signature)
{
    return QStringLiteral("[OK] File is properly signed\nSignature: ") + signature.left(20) +
           QStringLiteral("...");
}

QString unableToVerify(const QString &output)
{
    return QStringLiteral("[FAIL] Unable to verify signature\nOutput: ") + output;
}

} // namespace

// Returns false without a message when no tools were found. When it returns true, both busy flags
// are set, and runKeyGeneration must follow so that they are cleared.
bool AppcastGeneratorViewModel::startKeyGeneration()
{
    if (!tools().sparkleToolsFound())
        return false;
    if (!QFileInfo::exists(toolsFolder() + QStringLiteral("/generate_keys"))) {
        status().setErrorMessage(QStringLiteral("generate_keys tool not found in Sparkle tools directory"));
        return false;
    }
    status().setIsProcessing(true);
    keys().setIsGeneratingKeys(true);
    return true;
}

QFuture<void>
AppcastGeneratorViewModel::runKeyGeneration(std::function<QFuture<void>(const QString &)> succeeded)
{
    // The flags are cleared before branching, so success and failure both end the busy state. The
    // error shows the tool's output if it ran, or the launch error if it did not.
    return then(inBackground([folder = toolsFolder()] { return runGenerateKeys(folder); }),
                [this, succeeded = std::move(succeeded)](const ToolRunResult &result) -> QFuture<void> {
                    status().setIsProcessing(false);
                    keys().setIsGeneratingKeys(false);
                    if (result.succeeded())
                        return succeeded(result.output);
                    status().setErrorMessage(result.launched
                                                 ? QStringLiteral("Failed to generate keys: ") + result.output
                                                 : QStringLiteral("Error running generate_keys: ") +
                                                       result.launchError);
                    return finishedFuture();
                });
}

// The trimmed tool output, if any, is appended to the message. The returned future finishes only
// after the keys are checked again.
QFuture<void> AppcastGeneratorViewModel::generateEdDSAKeys()
{
    if (!startKeyGeneration())
        return finishedFuture();
    return runKeyGeneration([this](const QString &output) {
        const QString detail = output.trimmed();
        status().setSuccessMessage(QStringLiteral("EdDSA keys generated successfully!") +
                                   (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail));
        return verifyEdDSAKeys();
    });
}

// Same flow as generateEdDSAKeys, but the returned future resolves after the new key status is
// known and logged.
QFuture<void> AppcastGeneratorViewModel::autoGenerateKeys()
{
    if (!startKeyGeneration())
        return finishedFuture();
    status().setSuccessMessage(QStringLiteral("Automatically generating EdDSA keys..."));
    return runKeyGeneration([this](const QString &) {
        status().setSuccessMessage(QStringLiteral("EdDSA keys generated automatically!"));
        // The intake goes on once the new key's status is known (its setup check needs it).
        return then(verifyEdDSAKeys(), [] {
            logLine(QStringLiteral("Keys generated successfully, proceeding with file processing"));
        });
    });
}

// The early return leaves isVerifying as it is. On the normal path, the old result is cleared
// before the background run so that no stale verdict stays on screen.
QFuture<void> AppcastGeneratorViewModel::verifyFileSignature(const QString &file)
{
    if (!tools().sparkleToolsFound()) {
        verification().setVerificationResult(QStringLiteral("[FAIL] Cannot verify: Sparkle tools not found"));
        return finishedFuture();
    }
    verification().setIsVerifying(true);
    verification().setVerificationResult(std::nullopt);
    return then(
        inBackground([folder = toolsFolder(), file] { return performSignatureVerification(folder, file); }),
        [this](const Result<QString> &result) {
            verification().setVerificationResult(result ? result.value()
                                                        : QStringLiteral("[FAIL] Verification failed: ") +
                                                              result.errorDescription());
            verification().setIsVerifying(false);
        });
}

// sign_update is used only when it is an executable regular file, and it is given the file's
// absolute path. A failed run or empty output counts as unable to verify.
Result<QString> AppcastGeneratorViewModel::performSignatureVerification(const QString &folder,
                                                                        const QString &file)
{
    const QFileInfo signTool(folder + QStringLiteral("/sign_update"));
    if (signTool.exists() && signTool.isExecutable() && signTool.isFile()) {
        const ToolRunResult result = ToolRun(signTool.filePath(), {QFileInfo(file).absoluteFilePath()}).run();
        if (!result.launched)
            return Error{result.launchError};
        const QString output = result.output.trimmed();
        if (!result.succeeded() || output.isEmpty())
            return unableToVerify(output);
        return verifiedText(extractedEdSignature(output));
    }

    // Fallback order: no appcast text means unable to verify; no edSignature text gives [WARN]; a
    // readable attribute gives [OK] with the signature; anything else gives a plain [OK].
    const auto run = generateAppcastOnCopy(folder + QStringLiteral("/generate_appcast"), file);
    if (!run)
        return run.error();
    const ToolRunResult &result = run->result;
    if (!result.succeeded())
        return unableToVerify(result.output);
    const std::optional<QString> &text = run->appcast;
    if (!text)
        return unableToVerify(result.output);
    if (!text->contains(QLatin1String("sparkle:edSignature")))
        return QStringLiteral("[WARN] File exists but no EdDSA signature found");
    if (const auto signature = edSignatureAttribute(*text))
        return verifiedText(*signature);
    return QStringLiteral("[OK] File signature verified");
}

QFuture<void> AppcastGeneratorViewModel::validateSigningSetup(const QString &file)
{
    return checkSigningSetup(file, true);
}

QFuture<void> AppcastGeneratorViewModel::checkSigningSetup(const QString &file, bool verifyEntries)
{
    // Rejections are cleared first, so a .exe check or a failed check never leaves old ones
    // behind.
    m_setupRejections.clear();
    // A .exe is reported at once and nothing is opened. A warning is added when no version can be
    // read from its name.
    if (hasPathExtension(file, QLatin1String("exe"))) {
        QString report = QStringLiteral("[OK] Windows installer selected. It is signed exactly as it is "
                                        "(no ZIP) — upload this same .exe file.");
        if (!parseWindowsInstallerName(deletingPathExtension(lastPathComponent(file))).versionFound)
            report += QStringLiteral("\n[WARN] The installer's name carries no version: enter the Bundle "
                                     "Version before generating (clients compare updates by it).");
        verification().setVerificationResult(report);
        verification().setIsVerifying(false);
        return finishedFuture();
    }
    verification().setIsVerifying(true);
    verification().setVerificationResult(std::nullopt);
    verification().setVerificationResult(setupCheckInProgress());

    struct Checked
    {
        Result<AppBundleCheck> bundle;
        Result<QString> framework;
        std::optional<QString> newestPublishedVersion;
    };
    // One opened archive serves both checks.
    auto checks = inBackground([file, verifyEntries]() -> Checked {
        // The published version is read before either branch, so error results carry it too.
        const std::optional<QString> published = newestPublishedVersionBeside(file);
        if (hasPathExtension(file, QLatin1String("dmg"))) {
            const auto app = diskimage::readDiskImageApp(file);
            // An unreadable disk image fails both the bundle check and the framework check with
            // the same error.
            if (!app)
                return {app.error(), app.error(), published};
            return {validateAppBundle(app.value()), checkSparkleFramework(app.value()), published};
        }
        const auto archive = openUpdateArchive(file);
        if (!archive)
            return {archive.error(), archive.error(), published};
        // A damaged entry fails the bundle check; the framework is still looked for in the
        // listing, so the report neither drops its line nor recommends embedding one it has.
        if (verifyEntries) {
            if (const Status verified = verifyUpdateArchive(archive.value()); !verified)
                return {verified.error(), checkSparkleFramework(archive.value()), published};
        }
        return {validateAppBundle(archive.value()), checkSparkleFramework(archive.value()), published};
    });
    return then(checks, [this](const Checked &checked) {
        SetupCheckFindings findings;
        findings.expectedKey = keys().eddsaPublicKey();
        findings.newestPublishedVersion = checked.newestPublishedVersion;
        if (checked.bundle) {
            findings.bundle = std::pair(checked.bundle->bundleName, checked.bundle->publicKey);
            findings.version = checked.bundle->version;
            findings.shortVersion = checked.bundle->shortVersion;
            findings.requiresSignedFeed = checked.bundle->requiresSignedFeed;
            findings.verifiesBeforeExtraction = checked.bundle->verifiesBeforeExtraction;
            findings.requiresFeedBundleIdentifier = checked.bundle->requiresFeedBundleIdentifier;
        } else
            findings.bundle = checked.bundle.error();
        findings.signsFeed = canSignFeeds(signingTools());
        findings.framework = checked.framework;
        const QString report = setupCheckReport(findings);
        // The rejecting findings are taken from the report text itself.
        m_setupRejections = rejectingFindings(report);
        verification().setVerificationResult(report);
        verification().setIsVerifying(false);
    });
}

// Reads at most maxAppcastFeedBytes. A failed read or bytes that are not UTF-8 give no version.
std::optional<QString> AppcastGeneratorViewModel::newestPublishedVersionBeside(const QString &file)
{
    // The appcast a run would write next to this update, if one is there already.
    const BoundedRead appcast =
        readFile(QFileInfo(file).absolutePath() + QStringLiteral("/appcast.xml"), maxAppcastFeedBytes);
    if (!appcast.ok())
        return std::nullopt;
    const auto text = decodeUtf8(appcast.bytes);
    return text ? newestVersionInAppcast(*text) : std::nullopt;
}

} // namespace tw
