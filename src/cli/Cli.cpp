/*
 * Runs the validate, verify, verify-upload and keys commands on the same generator model the
 * window uses, one blocking step at a time. Each command sets model state, starts a model
 * operation and waits for it with waitUntilFinished. It then reads the model's verification text,
 * prints it and turns "[OK] " or "[FAIL] " markers into an exit code. useSigningKey is the shared
 * step that picks the key from --ed-key-file or the keyring and records it in the model's key
 * state before anything is signed or checked. App bundle folders are zipped into a scratch folder
 * and read back exactly like an update archive.
 */
#include "Cli.h"

#include "AppcastSignature.h"
#include "CliOutput.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "core/SetupCheckReport.h"
#include "platform/ScratchFolder.h"
#include "signing/EdDSA.h"
#include "zip/ZipWriter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tw::cli {
namespace {

QString absolutePath(const QString &path)
{
    // The tilde is expanded before QFileInfo sees the path, because QFileInfo would otherwise
    // treat "~" as a folder name relative to the current directory.
    return normalizedPath(QFileInfo(expandTilde(path)).absoluteFilePath());
}

bool hasFailLine(const QString &report)
{
    // Splitting on '\n' lets the very first line count too, which a search for "\n[FAIL] " would
    // miss. The trailing space is required, so a line that only starts with "[FAIL]" followed by
    // other text does not count.
    const QStringList lines = report.split(QLatin1Char('\n'));
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QString &line) { return line.startsWith(QLatin1String("[FAIL] ")); });
}

// The help steps for "improperly signed" errors only help when something failed.
QString withoutHelpUnlessFailed(const QString &report)
{
    // The help block is found by the blank line before it. For "[OK] a\n\n[HELP] b" the result is
    // "[OK] a", and both newlines are cut with the block.
    const qsizetype help = report.indexOf(QLatin1String("\n\n[HELP] "));
    if (help < 0 || hasFailLine(report))
        return report;
    return report.left(help);
}

// The signing-setup report of an app bundle folder, checked where it lies.
QString bundleSetupReport(const QString &app, const QString &expectedKey)
{
    // expectedKey lets the report compare the bundle's SUPublicEDKey against the key this run
    // uses; it may be empty when no key was found.
    SetupCheckFindings findings;
    findings.expectedKey = expectedKey;
    // Checked exactly as the archive made of it would be: zipped into a scratch folder, then read.
    const auto fail = [&findings](const Error &error) {
        findings.bundle = error;
        findings.framework = error;
        return setupCheckReport(findings);
    };
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return fail(scratch.error());
    // The archive lives inside the scratch folder, which stays alive until this function returns.
    const QString zip = scratch->filePath(QStringLiteral("bundle.zip"));
    // cleanPath removes redundant separators and "." or ".." segments, so differently written
    // paths to the same bundle produce the same archive.
    if (const Status written =
            ZipWriter::writeFolder(QDir::cleanPath(QFileInfo(app).absoluteFilePath()), zip);
        !written)
        return fail(written.error());
    const auto archive = openUpdateArchive(zip);
    if (!archive)
        return fail(archive.error());
    // Only a successful check fills the version and policy fields; on failure they stay unset and
    // only the bundle's error is recorded.
    if (const auto checked = validateAppBundle(archive.value())) {
        findings.bundle = std::pair(checked->bundleName, checked->publicKey);
        findings.version = checked->version;
        findings.shortVersion = checked->shortVersion;
        findings.requiresSignedFeed = checked->requiresSignedFeed;
        findings.verifiesBeforeExtraction = checked->verifiesBeforeExtraction;
        findings.requiresFeedBundleIdentifier = checked->requiresFeedBundleIdentifier;
    } else {
        findings.bundle = checked.error();
    }
    // The framework is checked whatever the bundle check found, so the report covers both in one
    // run.
    findings.framework = checkSparkleFramework(archive.value());
    return setupCheckReport(findings);
}

} // namespace

void complain(const QString &message)
{
    printErrorLine(QStringLiteral("tarnwick-cli: ") + message);
}

// m_prompts and m_desktop are declared before m_model, so they are constructed before the model
// receives references to them.
Cli::Cli(SettingsStore &settings)
    : m_model(ModelEnvironment{settings, m_prompts, m_desktop, nullptr, /*readOnlyKeys=*/true})
{
    // The model starts its (read-only) key check when it is made: wait for that one instead of
    // running the check a second time.
    waitUntilFinished(m_model.keyCheck());
}

// Used only to point the user at the tools folder in the missing-key message.
QString Cli::toolsFolder() const
{
    return expandTilde(m_model.tools().sparkleToolsPath());
}

// The order of precedence is: an explicit key file, then a valid public key already held by the
// model, then an error that tells a missing toolset apart from a missing keyring key. Both success
// paths mark the model's keys as configured.
std::optional<SigningKeySource> Cli::useSigningKey(const Arguments &args)
{
    std::optional<SigningKeySource> key;
    if (args.has("--ed-key-file")) {
        auto fromFile = keyFromFile(args.value("--ed-key-file"));
        if (!fromFile) {
            complain(fromFile.errorDescription());
            return std::nullopt;
        }
        key = std::move(fromFile).value();
        // The model gets the file's secret text so that later signing by the model uses this key
        // and not the keyring's.
        m_model.setSigningKeyText(*key->secret);
    } else if (isPublicKey(m_model.keys().eddsaPublicKey())) {
        // A keyring key carries only its public half here; the secret stays wherever the tools
        // keep it.
        key = SigningKeySource{m_model.keys().eddsaPublicKey(), std::nullopt};
    } else if (!m_model.tools().sparkleToolsFound()) {
        complain(QStringLiteral("the signing tools (sign_update, generate_keys) were not found."));
        return std::nullopt;
    } else {
        complain(missingKeyringKeyMessage(toolsFolder()));
        return std::nullopt;
    }
    m_model.keys().setEddsaPublicKey(key->publicKey);
    m_model.keys().setEddsaKeysConfigured(true);
    m_model.keys().setKeyVerificationStatus(QStringLiteral("EdDSA keys configured"));
    return key;
}

int Cli::validate(const Arguments &args)
{
    // Assumes at least one positional word; the caller must have checked the argument count.
    const QString file = absolutePath(args.positional.first());
    const QFileInfo info(file);
    if (!info.exists()) {
        complain(file + QStringLiteral(" does not exist."));
        return ExitFailed;
    }
    // An app is a directory with an app-bundle name. An archive is a regular file ending in zip,
    // dmg or exe, so a directory named "x.zip" is rejected.
    const bool isApp = info.isDir() && isAppBundleName(file);
    const bool isArchive = info.isFile() && (hasPathExtension(file, QLatin1String("zip")) ||
                                             hasPathExtension(file, QLatin1String("dmg")) ||
                                             hasPathExtension(file, QLatin1String("exe")));
    if (!isApp && !isArchive) {
        complain(file + QStringLiteral(" is not something validate can check: give the update's ZIP "
                                       "archive or disk image, the .app bundle itself, or a Windows .exe "
                                       "installer."));
        return ExitFailed;
    }
    // Without a key the report says so itself; a key file that cannot be read is an error.
    if (!useSigningKey(args) && args.has("--ed-key-file"))
        return ExitFailed;

    QString report;
    if (isApp) {
        report = bundleSetupReport(file, m_model.keys().eddsaPublicKey());
    } else {
        // An archive goes through the model's own setup check. If there is no result, an empty
        // string is printed, and because it has no [FAIL] line it counts as success.
        waitUntilFinished(m_model.validateSigningSetup(file));
        report = m_model.verification().verificationResult().value_or(QString());
    }
    printLine(withoutHelpUnlessFailed(report));
    // The exit code is decided on the full report; the help block is only ever dropped when there
    // is no [FAIL] line, so removing it cannot change the outcome.
    return hasFailLine(report) ? ExitFailed : ExitOk;
}

// With neither --signature nor --appcast, the model's own file check decides, and only a report
// starting with "[OK] " succeeds. Otherwise the public key comes from --public-key, else the --app
// bundle's Info.plist, else useSigningKey. The signature is then checked against the memory-mapped
// file.
int Cli::verify(const Arguments &args)
{
    const QString file = absolutePath(args.positional.first());
    if (!args.has("--signature") && !args.has("--appcast")) {
        waitUntilFinished(m_model.verifyFileSignature(file));
        const QString report = m_model.verification().verificationResult().value_or(QString());
        printLine(report);
        return report.startsWith(QLatin1String("[OK] ")) ? ExitOk : ExitFailed;
    }

    // A client's check: the signature against a public key, no private key involved.
    QString publicKeyText;
    if (args.has("--public-key")) {
        publicKeyText = args.value("--public-key").trimmed();
    } else if (args.has("--app")) {
        const QString app = absolutePath(args.value("--app"));
        const auto info = readPropertyListDictionaryFile(app + QStringLiteral("/Contents/Info.plist"));
        if (!info) {
            complain(QStringLiteral("cannot read the Info.plist of ") + app + QStringLiteral(": ") +
                     info.errorDescription());
            return ExitFailed;
        }
        const auto key = bundlePublicKey(info.value());
        if (!key) {
            complain(app + QStringLiteral(" has no SUPublicEDKey in its Info.plist."));
            return ExitFailed;
        }
        publicKeyText = key->trimmed();
    } else {
        const auto key = useSigningKey(args);
        if (!key)
            return ExitFailed;
        publicKeyText = key->publicKey;
    }
    const auto publicKey = eddsa::publicKeyFromBase64(publicKeyText);
    if (!publicKey) {
        // A key that cannot be decoded is reported as a [FAIL] verdict on standard output rather
        // than as a complaint on standard error.
        printLine(QStringLiteral("[FAIL] ") + publicKey.errorDescription());
        return ExitFailed;
    }
    // Without --signature this is an empty string; --appcast then replaces it, and if both are
    // given --appcast wins.
    QString signatureText = args.value("--signature").trimmed();
    if (args.has("--appcast")) {
        const auto fromAppcast =
            signatureFromAppcast(absolutePath(args.value("--appcast")), QFileInfo(file).fileName());
        if (!fromAppcast) {
            complain(fromAppcast.errorDescription());
            return ExitFailed;
        }
        signatureText = fromAppcast->trimmed();
    }
    const auto signature = eddsa::signatureFromBase64(signatureText);
    if (!signature) {
        printLine(QStringLiteral("[FAIL] ") + signature.errorDescription());
        return ExitFailed;
    }
    const auto mapped = eddsa::MappedFile::open(file);
    if (!mapped) {
        complain(QStringLiteral("cannot read ") + file + QStringLiteral(": ") + mapped.errorDescription());
        return ExitFailed;
    }
    if (!eddsa::verify(mapped->data(), mapped->size(), *signature, *publicKey)) {
        printLine(QStringLiteral("[FAIL] The signature does not match ") + file +
                  QStringLiteral(" and the public key ") + publicKeyText + QLatin1Char('.'));
        return ExitFailed;
    }
    printLine(QStringLiteral("[OK] The signature of ") + file +
              QStringLiteral(" is valid for the public key ") + publicKeyText + QLatin1Char('.'));
    return ExitOk;
}

// The published-update check reads the selected file and URL from the model's form, so both are
// set before the operation starts.
int Cli::verifyUpload(const QString &file, const QString &url)
{
    m_model.form().setSelectedFile(absolutePath(file));
    m_model.form().setUpdateURL(url);
    waitUntilFinished(m_model.verifyPublishedUpdate());
    const QString report = m_model.verification().verificationResult().value_or(QString());
    printLine(report);
    // Success needs this exact phrase somewhere in the report; any other wording counts as
    // failure.
    return report.contains(QLatin1String("[OK] The server serves a byte-identical copy")) ? ExitOk
                                                                                          : ExitFailed;
}

// There are three modes: load a key file, generate keys, or, with neither flag, only report the
// current key state. The exit code follows whether keys ended up configured.
int Cli::keys(const Arguments &args)
{
    if (args.has("--ed-key-file")) {
        const auto key = useSigningKey(args);
        if (!key)
            return ExitFailed;
    } else if (args.has("--generate")) {
        waitUntilFinished(m_model.generateEdDSAKeys());
        if (m_model.status().errorMessage()) {
            printErrorLine(*m_model.status().errorMessage());
            return ExitFailed;
        }
        // This is checked after generation, so an error message from the model takes precedence
        // over the missing-tools message.
        if (!m_model.tools().sparkleToolsFound()) {
            printErrorLine(QStringLiteral("No Sparkle tools found"));
            return ExitFailed;
        }
    }
    printLine(QStringLiteral("Key status: ") + m_model.keys().keyVerificationStatus());
    if (!m_model.keys().eddsaPublicKey().isEmpty())
        printLine(QStringLiteral("Public key: ") + m_model.keys().eddsaPublicKey());
    // The keyring hint is given only when the tools exist; without them, this command prints no
    // hint.
    if (!m_model.keys().eddsaKeysConfigured() && m_model.tools().sparkleToolsFound())
        complain(missingKeyringKeyMessage(toolsFolder()));
    return m_model.keys().eddsaKeysConfigured() ? ExitOk : ExitFailed;
}

} // namespace tw::cli
