// tarnwick-cli generate: refuses, before any work, what would leave a half-made release behind,
// and never publishes an update that installed copies would reject.
#include "Cli.h"
#include "CliOutput.h"
#include "OutputFolderLock.h"
#include "ReleaseNotesFile.h"
#include "core/PathNames.h"
#include "core/SetupCheckReport.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace tw::cli {
namespace {

// The update URL a client will download from: an absolute http or https address.
bool isDownloadURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString refusal(const QString &path)
{
    return path + QStringLiteral(" already exists; pass --replace to replace it.");
}

// What a file looked like before the run, to tell whether the run wrote it.
struct FileState
{
    bool exists = false;
    QDateTime modified;
    // A missing file gets a null time and size -1, the same as a default FileState, so two
    // snapshots of an absent file compare equal.
    qint64 size = -1;
    static FileState of(const QString &path)
    {
        const QFileInfo info(path);
        return {info.exists(), info.exists() ? info.lastModified() : QDateTime(),
                info.exists() ? info.size() : -1};
    }
    // Memberwise: any change of existence, modification time or size counts as the run having
    // written the file.
    bool operator==(const FileState &) const = default;
};

} // namespace

// Works in two model passes, intake of the item and then generation, each awaited with
// waitUntilFinished; after each pass, the answers m_prompts recorded and the model's status decide
// the exit status: ExitUsage for bad options or a missing ZIP choice, ExitFailed for other
// refusals and errors, ExitOk on success.
int Cli::generate(const Arguments &args)
{
    AppcastGeneratorViewModel &m = m_model;
    // main accepts generate only with exactly one positional argument, so first() has an element;
    // the tilde is expanded before the path is made absolute and normalized.
    const QString item = normalizedPath(QFileInfo(expandTilde(args.positional.first())).absoluteFilePath());
    const QFileInfo itemInfo(item);
    if (!itemInfo.exists()) {
        complain(item + QStringLiteral(" does not exist."));
        return ExitFailed;
    }

    // Everything that can be refused is refused before anything is zipped or signed.
    const QString updateURL = args.value("--update-url").trimmed();
    if (updateURL.isEmpty()) {
        complain(QStringLiteral("generate needs --update-url URL: the address the update will be "
                                "downloaded from."));
        return ExitUsage;
    }
    if (!isDownloadURL(updateURL)) {
        complain(QStringLiteral("--update-url must be an absolute http:// or https:// address, not \"") +
                 updateURL + QStringLiteral("\"."));
        return ExitUsage;
    }
    const bool isApp = isAppBundleName(item);
    const bool isExe = hasPathExtension(item, QLatin1String("exe"));
    // A plain folder (of ZIPs) is its own update folder; a file, or an .app bundle even though it
    // is a directory, uses its parent, so /rel/My.app gives /rel.
    const QString updateFolder = itemInfo.isDir() && !isApp ? item : itemInfo.absolutePath();
    QString target = updateFolder;
    if (args.has("--output-dir")) {
        target = normalizedPath(QFileInfo(expandTilde(args.value("--output-dir"))).absoluteFilePath());
        if (QFileInfo(target).exists() && !QFileInfo(target).isDir()) {
            complain(target + QStringLiteral(" is not a folder."));
            return ExitFailed;
        }
        if (!QDir().mkpath(target)) {
            complain(QStringLiteral("cannot create the folder ") + target + QLatin1Char('.'));
            return ExitFailed;
        }
    }
    // A Windows .exe gets its own appcast name, so a Windows feed and a macOS feed can share one
    // output folder.
    const QString appcastName = isExe ? QStringLiteral("appcast-windows.xml") : QStringLiteral("appcast.xml");
    const QString appcastPath = QDir(target).filePath(appcastName);
    // Only an app bundle is zipped by this run, so only then is there an archive to refuse now or
    // to remove later.
    const QString zipPath = isApp ? zipPathFor(item) : QString();
    const bool replace = args.has("--replace");
    if (!replace) {
        for (const QString &path : {zipPath, appcastPath}) {
            if (!path.isEmpty() && QFileInfo::exists(path)) {
                complain(refusal(path));
                return ExitFailed;
            }
        }
    }
    // Taken after the cheap refusals and before anything is written; the local keeps the lock
    // until generate returns.
    auto lock = OutputFolderLock::acquire(target, appcastName);
    if (!lock) {
        complain(lock.errorDescription());
        return ExitFailed;
    }
    std::optional<QString> notes;
    if (args.has("--notes")) {
        const auto read = readReleaseNotes(expandTilde(args.value("--notes")));
        if (!read) {
            complain(read.errorDescription());
            return ExitFailed;
        }
        notes = read.value();
    }
    if (!useSigningKey(args))
        return ExitFailed;

    // From here on a failed run takes back the archive it made of the app.
    const bool zipExisted = !zipPath.isEmpty() && QFileInfo::exists(zipPath);
    // failed compares this with a fresh snapshot to tell whether the model has written the appcast
    // yet.
    const FileState appcastBefore = FileState::of(appcastPath);
    const auto failed = [&](const QString &message) {
        printErrorLine(message);
        // The archive is removed only when this run created it and the appcast is still unchanged;
        // once an appcast has been written, its archive stays with it.
        if (!zipPath.isEmpty() && !zipExisted && FileState::of(appcastPath) == appcastBefore)
            QFile::remove(zipPath);
        return ExitFailed;
    };

    // Set before intake, because the model asks the replace and multi-ZIP questions while it takes
    // in the item.
    m_prompts.replaceExisting = replace;
    if (args.has("--zip"))
        m_prompts.zipChoice = args.value("--zip");
    // Clears any earlier result, so the report read after intake belongs to this run.
    m.verification().setVerificationResult(std::nullopt);
    m.clearMessages();
    // Intake ends with an error, or with the setup check's report once extraction is done.
    waitUntilFinished(m.handleSelectedURL(item));
    // A choice counts only when it names a ZIP the question offered; when no such question was
    // asked, offeredZips is empty and --zip has no effect.
    const bool zipChosen = m_prompts.zipChoice && m_prompts.offeredZips.contains(*m_prompts.zipChoice);
    if (!m_prompts.offeredZips.isEmpty() && !zipChosen) {
        complain(item + QStringLiteral(" holds several ZIPs; choose one with --zip NAME:"));
        for (const QString &name : std::as_const(m_prompts.offeredZips))
            printErrorLine(QStringLiteral("  ") + name);
        return ExitUsage;
    }
    // Set when a replace question was answered Cancel; during intake the name is joined to the
    // update folder, and after generation to target.
    if (m_prompts.refusedFile)
        return failed(QStringLiteral("tarnwick-cli: ") +
                      refusal(QDir(updateFolder).filePath(*m_prompts.refusedFile)));
    if (m.status().errorMessage())
        return failed(*m.status().errorMessage());

    const QString report = m.verification().verificationResult().value_or(QString());
    QStringList shown;
    bool rejected = false;
    // Only [FAIL] and [WARN] lines are shown, each only once even when the report repeats it; a
    // shown line for which rejectingFindings returns anything marks the update as rejected.
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        if ((line.startsWith(QLatin1String("[FAIL] ")) || line.startsWith(QLatin1String("[WARN] "))) &&
            !shown.contains(line)) {
            shown << line;
            printErrorLine(line);
            rejected = rejected || !rejectingFindings(line).isEmpty();
        }
    }
    // With --allow-setup-failures the lines above are still printed, but generation goes on.
    if (rejected && !args.has("--allow-setup-failures"))
        return failed(QStringLiteral(
            "tarnwick-cli: installed copies could not check this update's signature (see the [FAIL] "
            "lines above), so they would reject it. Nothing was published; fix the app, or pass "
            "--allow-setup-failures to publish anyway."));

    m.form().setUpdateURL(args.value("--update-url"));
    if (args.has("--release-notes-url"))
        m.form().setReleaseNotesURL(args.value("--release-notes-url"));
    if (args.has("--bundle-version")) {
        // The given version becomes the short version as well, but only when intake left the short
        // version empty.
        const QString version = args.value("--bundle-version").trimmed();
        m.form().setVersion(version);
        if (m.form().shortVersion().trimmed().isEmpty())
            m.form().setShortVersion(version);
    }
    if (args.has("--title"))
        m.form().setTitle(args.value("--title"));
    // The form's sample text is for the window; a feed gets the given notes or none.
    m.form().setDescription(notes.value_or(QString()));

    // The target folder is chosen as the window's save panel would be.
    m.settings().setValue(QStringLiteral("PreserveOriginalFileLocations"), false);
    // savePanel joins this folder with the proposed file name, so generation writes into target.
    m_prompts.savePanelFolder = target;
    m.clearMessages();
    // Reset so the check below reacts only to a refusal raised during generation.
    m_prompts.refusedFile.reset();
    waitUntilFinished(m.generateAppcast());
    if (m_prompts.refusedFile)
        return failed(QStringLiteral("tarnwick-cli: ") +
                      refusal(QDir(target).filePath(*m_prompts.refusedFile)));
    // Success needs both no error and a success message; a run that ends with neither still fails
    // and takes back its archive.
    if (m.status().errorMessage() || !m.status().successMessage())
        return failed(
            m.status().errorMessage().value_or(QStringLiteral("tarnwick-cli: nothing was generated.")));
    printLine(*m.status().successMessage());
    return ExitOk;
}

} // namespace tw::cli
