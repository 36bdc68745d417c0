#include "AppcastGeneratorViewModel.h"

#include "core/SignatureText.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/ToolRun.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

namespace tw {
namespace {

// generate_keys with no arguments: creates the key pair when there is none.
ToolRunResult runGenerateKeys(const QString &folder)
{
    return ToolRun(folder + QStringLiteral("/generate_keys")).run();
}

QString verifiedText(const QString &signature)
{
    return QStringLiteral("[OK] File is properly signed\nSignature: ") + signature.left(20) + QStringLiteral("...");
}

QString unableToVerify(const QString &output)
{
    return QStringLiteral("[FAIL] Unable to verify signature\nOutput: ") + output;
}

} // namespace

void AppcastGeneratorViewModel::generateEdDSAKeys()
{
    if (!sparkleToolsFound())
        return;
    if (!QFileInfo::exists(toolsFolder() + QStringLiteral("/generate_keys"))) {
        setErrorMessage(QStringLiteral("generate_keys tool not found in Sparkle tools directory"));
        return;
    }
    setIsProcessing(true);
    setIsGeneratingKeys(true);
    QtConcurrent::run([folder = toolsFolder()] { return runGenerateKeys(folder); })
        .then(this, [this](const ToolRunResult &result) {
            setIsProcessing(false);
            setIsGeneratingKeys(false);
            if (!result.launched) {
                setErrorMessage(QStringLiteral("Error running generate_keys: ") + result.launchError);
            } else if (!result.succeeded()) {
                setErrorMessage(QStringLiteral("Failed to generate keys: ") + result.output);
            } else {
                const QString detail = result.output.trimmed();
                setSuccessMessage(QStringLiteral("EdDSA keys generated successfully!") +
                                  (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail));
                verifyEdDSAKeys();
            }
        });
}

void AppcastGeneratorViewModel::autoGenerateKeys(std::function<void()> completion)
{
    if (!sparkleToolsFound()) {
        completion();
        return;
    }
    if (!QFileInfo::exists(toolsFolder() + QStringLiteral("/generate_keys"))) {
        setErrorMessage(QStringLiteral("generate_keys tool not found in Sparkle tools directory"));
        completion();
        return;
    }
    setIsProcessing(true);
    setIsGeneratingKeys(true);
    setSuccessMessage(QStringLiteral("Automatically generating EdDSA keys..."));
    QtConcurrent::run([folder = toolsFolder()] { return runGenerateKeys(folder); })
        .then(this, [this, completion = std::move(completion)](const ToolRunResult &result) {
            setIsProcessing(false);
            setIsGeneratingKeys(false);
            if (!result.launched) {
                setErrorMessage(QStringLiteral("Error running generate_keys: ") + result.launchError);
            } else if (!result.succeeded()) {
                setErrorMessage(QStringLiteral("Failed to generate keys: ") + result.output);
            } else {
                setSuccessMessage(QStringLiteral("EdDSA keys generated automatically!"));
                // The intake goes on once the new key's status is known (its setup check needs it).
                verifyEdDSAKeys([completion] {
                    logLine(QStringLiteral("Keys generated successfully, proceeding with file processing"));
                    completion();
                });
                return;
            }
            completion();
        });
}

void AppcastGeneratorViewModel::verifyFileSignature(const QString &file)
{
    if (!sparkleToolsFound()) {
        setVerificationResult(QStringLiteral("[FAIL] Cannot verify: Sparkle tools not found"));
        return;
    }
    setIsVerifying(true);
    setVerificationResult(std::nullopt);
    QtConcurrent::run([folder = toolsFolder(), file] { return performSignatureVerification(folder, file); })
        .then(this, [this](const Result<QString> &result) {
            setVerificationResult(result ? result.value()
                                         : QStringLiteral("[FAIL] Verification failed: ") + result.errorDescription());
            setIsVerifying(false);
        });
}

Result<QString> AppcastGeneratorViewModel::performSignatureVerification(const QString &folder, const QString &file)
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

    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    const QString copy = scratch->filePath(QFileInfo(file).fileName());
    QFile source(file);
    if (!source.copy(copy))
        return Error{source.errorString()};
    ToolRun run(folder + QStringLiteral("/generate_appcast"), {scratch->path()});
    run.workingDirectory = scratch->path();
    const ToolRunResult result = run.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return unableToVerify(result.output);
    QFile appcast(scratch->filePath(QStringLiteral("appcast.xml")));
    if (!appcast.open(QIODevice::ReadOnly))
        return unableToVerify(result.output);
    const auto text = decodeUtf8(appcast.readAll());
    if (!text)
        return unableToVerify(result.output);
    if (!text->contains(QLatin1String("sparkle:edSignature")))
        return QStringLiteral("[WARN] File exists but no EdDSA signature found");
    if (const auto signature = edSignatureAttribute(*text))
        return verifiedText(*signature);
    return QStringLiteral("[OK] File signature verified");
}

} // namespace tw
