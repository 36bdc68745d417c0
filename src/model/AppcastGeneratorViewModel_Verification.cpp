#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "core/SignatureText.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/ToolRun.h"
#include "platform/Utf8.h"

#include <QDir>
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
    return QStringLiteral("[OK] File is properly signed\nSignature: ") + signature.left(20) +
           QStringLiteral("...");
}

QString unableToVerify(const QString &output)
{
    return QStringLiteral("[FAIL] Unable to verify signature\nOutput: ") + output;
}

} // namespace

bool AppcastGeneratorViewModel::startKeyGeneration()
{
    if (!sparkleToolsFound())
        return false;
    if (!QFileInfo::exists(toolsFolder() + QStringLiteral("/generate_keys"))) {
        setErrorMessage(QStringLiteral("generate_keys tool not found in Sparkle tools directory"));
        return false;
    }
    setIsProcessing(true);
    setIsGeneratingKeys(true);
    return true;
}

void AppcastGeneratorViewModel::runKeyGeneration(std::function<void(const QString &)> succeeded,
                                                 std::function<void()> failed)
{
    QtConcurrent::run([folder = toolsFolder()] { return runGenerateKeys(folder); })
        .then(this, [this, succeeded = std::move(succeeded),
                     failed = std::move(failed)](const ToolRunResult &result) {
            setIsProcessing(false);
            setIsGeneratingKeys(false);
            if (result.succeeded()) {
                succeeded(result.output);
                return;
            }
            setErrorMessage(result.launched
                                ? QStringLiteral("Failed to generate keys: ") + result.output
                                : QStringLiteral("Error running generate_keys: ") + result.launchError);
            if (failed)
                failed();
        });
}

void AppcastGeneratorViewModel::generateEdDSAKeys()
{
    if (!startKeyGeneration())
        return;
    runKeyGeneration([this](const QString &output) {
        const QString detail = output.trimmed();
        setSuccessMessage(QStringLiteral("EdDSA keys generated successfully!") +
                          (detail.isEmpty() ? QString() : QLatin1Char('\n') + detail));
        verifyEdDSAKeys();
    });
}

void AppcastGeneratorViewModel::autoGenerateKeys(std::function<void()> completion)
{
    if (!startKeyGeneration()) {
        completion();
        return;
    }
    setSuccessMessage(QStringLiteral("Automatically generating EdDSA keys..."));
    runKeyGeneration(
        [this, completion](const QString &) {
            setSuccessMessage(QStringLiteral("EdDSA keys generated automatically!"));
            // The intake goes on once the new key's status is known (its setup check needs it).
            verifyEdDSAKeys([completion] {
                logLine(QStringLiteral("Keys generated successfully, proceeding with file processing"));
                completion();
            });
        },
        completion);
}

void AppcastGeneratorViewModel::verifyFileSignature(const QString &file)
{
    if (!sparkleToolsFound()) {
        setVerificationResult(QStringLiteral("[FAIL] Cannot verify: Sparkle tools not found"));
        return;
    }
    setIsVerifying(true);
    setVerificationResult(std::nullopt);
    QtConcurrent::run([folder = toolsFolder(), file] {
        return performSignatureVerification(folder, file);
    }).then(this, [this](const Result<QString> &result) {
        setVerificationResult(result ? result.value()
                                     : QStringLiteral("[FAIL] Verification failed: ") +
                                           result.errorDescription());
        setIsVerifying(false);
    });
}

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

namespace tw {
namespace {

QString shortenedKey(const QString &key)
{
    return key.left(20) + QStringLiteral("...");
}

} // namespace

Result<QString> AppcastGeneratorViewModel::firstAppIn(const QString &folder)
{
    const auto entries = listFolder(folder);
    if (!entries)
        return entries.error();
    for (const QString &entry : entries.value()) {
        if (pathExtension(entry) == QLatin1String("app")) // exactly, unlike intake's test
            return entry;
    }
    return Error(AppcastGeneratorError::invalidAppBundle());
}

void AppcastGeneratorViewModel::validateSigningSetup(const QString &file)
{
    if (hasPathExtension(file, QLatin1String("exe"))) {
        setVerificationResult(QStringLiteral("[OK] Windows installer selected. It is signed exactly as it is "
                                             "(no ZIP) — upload this same .exe file."));
        setIsVerifying(false);
        return;
    }
    setIsVerifying(true);
    setVerificationResult(std::nullopt);
    setVerificationResult(QStringLiteral("[INFO] Validating signing setup..."));

    struct Lists
    {
        QStringList issues;
        QStringList recommendations;
    };
    auto lists = std::make_shared<Lists>();
    if (eddsaPublicKey().isEmpty()) {
        lists->issues << QStringLiteral("[FAIL] No EdDSA public key found");
        lists->recommendations << QStringLiteral("• Run 'Generate Keys' to create EdDSA signing keys");
    }

    QtConcurrent::run([file] { return validateAppBundle(file); })
        .then(
            this,
            [this, file, lists](const Result<AppBundleCheck> &bundle) {
                if (!bundle) {
                    lists->issues << QStringLiteral("[FAIL] Failed to extract app bundle: ") +
                                         bundle.errorDescription();
                } else {
                    QString report = QStringLiteral("[OK] Valid app bundle found: ") + bundle->bundleName;
                    const QString expected = eddsaPublicKey(); // read now that the check reaches it
                    if (!bundle->publicKey) {
                        lists->issues << QStringLiteral("[FAIL] No SUPublicEDKey found in app's Info.plist");
                        lists->recommendations
                            << QStringLiteral("• Add SUPublicEDKey to your app's Info.plist")
                            << QStringLiteral("• Key value: ") + expected;
                    } else if (!expected.isEmpty() && *bundle->publicKey != expected) {
                        lists->issues << QStringLiteral(
                            "[FAIL] Key mismatch: App's SUPublicEDKey doesn't match generated key");
                        lists->recommendations
                            << QStringLiteral("• Update your app's Info.plist with the correct SUPublicEDKey")
                            << QStringLiteral("• Current app key: ") + shortenedKey(*bundle->publicKey)
                            << QStringLiteral("• Expected key: ") + shortenedKey(expected);
                    } else if (!expected.isEmpty()) {
                        report += QStringLiteral("\n[OK] SUPublicEDKey matches generated key");
                    }
                    setVerificationResult(report);
                }
                return QtConcurrent::run([file] { return checkSparkleFramework(file); });
            })
        .unwrap()
        .then(this, [this, lists](const Result<QString> &framework) {
            QString text = verificationResult().value_or(QString());
            if (framework)
                text += QLatin1Char('\n') + framework.value();
            else
                lists->recommendations
                    << QStringLiteral("• Ensure Sparkle framework is properly embedded in your app");
            if (!lists->issues.isEmpty())
                text +=
                    QStringLiteral("\n\n[ISSUES] Issues Found:\n") + lists->issues.join(QLatin1Char('\n'));
            if (!lists->recommendations.isEmpty())
                text += QStringLiteral("\n\n[TIP] Recommendations:\n") +
                        lists->recommendations.join(QLatin1Char('\n'));
            text += QStringLiteral("\n\n[HELP] For 'Improperly Signed' Errors:\n"
                                   "1. Ensure SUPublicEDKey in Info.plist matches generated key\n"
                                   "2. Check Sparkle framework version compatibility\n"
                                   "3. Test with a fresh build");
            setVerificationResult(text);
            setIsVerifying(false);
        });
}

Result<AppcastGeneratorViewModel::AppBundleCheck>
AppcastGeneratorViewModel::validateAppBundle(const QString &file)
{
    const auto scratch = unpackArchive(file, UnzipFailure::IsAnError);
    if (!scratch)
        return scratch.error();
    const auto app = firstAppIn(scratch->path());
    if (!app)
        return app.error();
    const auto info = readInfoPlist(app.value());
    if (!info)
        return Error(AppcastGeneratorError::invalidAppBundle());
    return AppBundleCheck{bundleDisplayName(info.value()), bundlePublicKey(info.value()), app.value()};
}

Result<QString> AppcastGeneratorViewModel::checkSparkleFramework(const QString &file)
{
    const auto scratch = unpackArchive(file, UnzipFailure::Ignored);
    if (!scratch)
        return scratch.error();
    const auto app = firstAppIn(scratch->path());
    if (!app)
        return app.error();
    const QString framework = app.value() + QStringLiteral("/Contents/Frameworks/Sparkle.framework");
    if (!QFileInfo(framework).isDir())
        return QStringLiteral("[FAIL] Sparkle framework not found in app bundle");
    QFile plist(framework + QStringLiteral("/Resources/Info.plist"));
    if (plist.open(QIODevice::ReadOnly)) {
        const auto info = readPropertyListDictionary(plist.readAll());
        if (info && info->value(QStringLiteral("CFBundleShortVersionString")).typeId() == QMetaType::QString)
            return QString(QStringLiteral("[OK] Sparkle framework v") +
                           info->value(QStringLiteral("CFBundleShortVersionString")).toString() +
                           QStringLiteral(" found"));
    }
    return QStringLiteral("[OK] Sparkle framework found");
}

} // namespace tw
