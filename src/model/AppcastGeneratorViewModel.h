#pragma once

#include "bundle/AppArchive.h"
#include "bundle/UpdateItem.h"
#include "core/Preferences.h"
#include "core/URLPreset.h"
#include "dmg/DMGInputs.h"
#include "model/DMGSettings.h"
#include "model/SigningKeyStatus.h"
#include "model/ToolStatus.h"
#include "model/UpdateForm.h"
#include "model/VerificationState.h"
#include "model/WorkStatus.h"
#include "platform/Async.h"
#include "platform/Result.h"
#include "platform/ToolRun.h"
#include "sparkletools/SparkleTools.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tw {

class Clock;
class Desktop;
class SettingsStore;
class UserPrompts;

// What the model talks to besides the file system and its tools.
struct ModelEnvironment
{
    SettingsStore &settings;
    UserPrompts &prompts;
    Desktop &desktop;
    Clock *clock = nullptr; // the system clock when not given
    // The key check only reads the key (generate_keys -p) and never creates one: for front ends
    // that must not sign with a key no installed copy knows.
    bool readOnlyKeys = false;
    // The checks that start programs (the key, create-dmg, signing identities) wait for
    // runStartupChecks(): a window starts them once it has painted, so that on a small machine
    // they do not compete with it for the processor.
    bool startupChecksLater = false;
};

// The one object behind every window: the update being published, the form, the state of the
// signing tools and keys, the saved URL presets, the DMG settings and the two user messages.
// Lives on the GUI thread; every field write happens there and notifies when the value actually
// changes. Long work runs on worker threads and its results come back through whenDone(), which
// drops them once the model is gone. Operations that start background work return a future that
// finishes when the whole operation, with everything it chains, has settled.
class AppcastGeneratorViewModel final : public QObject
{
    Q_OBJECT

public:
    explicit AppcastGeneratorViewModel(ModelEnvironment environment, QObject *parent = nullptr);
    ~AppcastGeneratorViewModel() override;

    // Checks the signing key, looks for create-dmg and lists the signing identities, each in the
    // background. Run by the constructor unless the environment asks for them later.
    void runStartupChecks();

    // The state, by concern. Views bind to the part they show; the model coordinates them.
    UpdateForm &form() { return m_form; }
    const UpdateForm &form() const { return m_form; }
    WorkStatus &status() { return m_status; }
    const WorkStatus &status() const { return m_status; }
    VerificationState &verification() { return m_verification; }
    const VerificationState &verification() const { return m_verification; }
    ToolStatus &tools() { return m_tools; }
    const ToolStatus &tools() const { return m_tools; }
    SigningKeyStatus &keys() { return m_keys; }
    const SigningKeyStatus &keys() const { return m_keys; }
    DMGSettings &dmg() { return m_dmg; }
    const DMGSettings &dmg() const { return m_dmg; }

    const QString urlPresetsDefaultsKey = Preferences::savedURLPresets;

public:
    // --- Messages -------------------------------------------------------------------------
    void clearMessages();
    void copyErrorToClipboard();

    // --- General preferences (a stored boolean is used; anything else counts as true) -------
    bool autoExtractAppInfo() const;
    bool preserveOriginalFileLocations() const;
    bool compressAppcastAndArchive() const;

    // --- Intake ----------------------------------------------------------------------------
    QFuture<void> selectFile();
    QFuture<void> handleSelectedURL(const QString &path);
    QFuture<void> showFileSelectionDialog(const QStringList &zips);
    QFuture<void> handleDroppedURL(const QString &path);
    QFuture<void> processFile(const QString &path);

    // --- Metadata extraction ----------------------------------------------------------------
    QFuture<void> extractInfoFromFile(const QString &path);
    // --- Packaging --------------------------------------------------------------------------
    QFuture<void> processAppBundle(const QString &path);
    QFuture<void> processWindowsInstaller(const QString &path);

    // --- Generation run ---------------------------------------------------------------------
    // `acceptedSetupFailures`: the setup check's rejecting findings the publisher chose to
    // publish with; the report names them.
    QFuture<void> generateAppcast(const QStringList &acceptedSetupFailures = {});
    void importChangelog();

    // --- Signing-setup check ----------------------------------------------------------------
    QFuture<void> validateSigningSetup(const QString &file);
    // The newest setup check's findings that make every installed copy reject the update.
    const QStringList &setupRejections() const { return m_setupRejections; }
    // The newest version offered by the appcast beside `file`, when there is one.
    static std::optional<QString> newestPublishedVersionBeside(const QString &file);

    // --- Appcast text ---------------------------------------------------------------------
    Result<QString> generateAppcastXML(const QString &updateFilePath, const QString &signature,
                                       qint64 fileSize) const;

    // --- Signing --------------------------------------------------------------------------
    SigningTools signingTools() const
    {
        return {tools().useSparkleTools(), tools().sparkleToolsFound(), tools().sparkleToolsPath(),
                m_signingToolOptions, m_signingToolInput};
    }
    // Signs with the key text `secretKey` (as a key file holds it) instead of the keyring's key.
    void setSigningKeyText(const QByteArray &secretKey);
    // Signs on a worker thread.
    QFuture<Result<SignedUpdate>> signUpdate(const QString &updateFile) const;

    // --- Tool discovery -------------------------------------------------------------------
    void detectSparkleTools();
    void findSparkleTools();
    void locateSparkleManually();
    // Makes `folder` the tools folder (the settings window's folder chooser uses it too).
    void adoptSparkleToolsFolder(const QString &folder);
    void openSparkleReleasesPage();
    static std::optional<QString> resolveExecutablePath(const QString &name);
    static QUrl sparkleReleasesPage()
    {
        return QUrl(QStringLiteral("https://github.com/sparkle-project/Sparkle/releases"));
    }

    // --- Keys ------------------------------------------------------------------------------
    // Refreshes the key status. The tool run and the keyring query happen on a worker; the future
    // finishes once the status is current.
    QFuture<void> verifyEdDSAKeys();
    void checkEdDSAKeys() { verifyEdDSAKeys(); }
    QFuture<void> generateEdDSAKeys();
    // The newest key check (the one construction starts, until another is made).
    QFuture<void> keyCheck() const { return m_keyCheck; }
    // Generates keys before an intake; the future finishes when that is over, whatever the outcome.
    QFuture<void> autoGenerateKeys();

    // What the worker part of the key check found.
    struct KeyProbe
    {
        std::optional<QString> publicKey; // read from generate_keys
        bool keychainItemsPresent = false;
    };
    static KeyProbe extractPublicKeyFromKeychain(const QString &toolsFolder, bool readOnly = false);
    // The public key generate_keys shows; with `readOnly` it runs "generate_keys -p", which
    // never creates a key.
    static std::optional<QString> getPublicKeyFromGenerateKeys(const QString &toolsFolder,
                                                               bool readOnly = false);

    // --- Signature verification -------------------------------------------------------------
    QFuture<void> verifyFileSignature(const QString &file);
    static Result<QString> performSignatureVerification(const QString &toolsFolder, const QString &file);

    // --- Published-update check -----------------------------------------------------------
    // Downloads what the server serves at the Update File URL and compares it with the
    // selected file; the report goes to verificationResult.
    QFuture<void> verifyPublishedUpdate();
    QFuture<QString> publishedUpdateReport(const QString &localFile, const QUrl &url);
    // The shared network client (created on first use, on the GUI thread).
    QNetworkAccessManager &network();

    // --- URL presets -----------------------------------------------------------------------
    void loadURLPresets();
    void persistURLPresets();
    void addURLPreset(const QString &appName, const QString &url, const QString &releaseNotesURL);
    void updateURLPreset(const QUuid &id, const QString &appName, const QString &url,
                         const QString &releaseNotesURL);
    // Sets the release notes address of the saved preset `id` (an empty text removes it).
    void setPresetReleaseNotesURL(const QString &releaseNotesURL, const QUuid &id);
    void removeURLPreset(const URLPreset &preset);
    std::optional<URLPreset> matchingURLPreset(const QString &appName) const;
    void applyMatchingURLPreset(const QString &appName, const QString &fileName);

    // --- DMG settings and tools ------------------------------------------------------------
    void loadDMGSettingsFromDefaults();
    void saveDMGSettingsToDefaults();
    void maybeShowCreateDmgAlert();
    // The engine choice lives only in the store: read when needed, written at once.
    QString dmgEngine() const;
    void setDmgEngine(const QString &engine);
    // Looks for create-dmg at the usual places, then on the search path, on a worker.
    QFuture<void> detectCreateDmgTool(std::function<void()> completion = {});
    // Re-checks the path the user typed or picked, here and now.
    void findCreateDmgTool();
    QFuture<void> installCreateDmgViaHomebrew();
    void openCreateDmgGitHubPage();
    static QUrl createDmgProjectPage()
    {
        return QUrl(QStringLiteral("https://github.com/create-dmg/create-dmg"));
    }
    QFuture<void> detectSigningIdentities();
    // The newest create-dmg and identity detections (construction starts one of each).
    QFuture<void> createDmgDetection() const { return m_createDmgDetection; }
    QFuture<void> signingIdentityDetection() const { return m_signingIdentityDetection; }
    // The settings as the two engines take them.
    NativeDMGInputs nativeDMGInputs() const;
    ExternalDMGInputs externalDMGInputs() const;

    // --- DMG build (library tarnwick_model_dmg: it draws, so it needs Qt Gui) ----------------
    // Builds a DMG from originalAppURL with the engine the store names; the questions about
    // existing files come first, on this thread, then the build runs on the tool pool.
    QFuture<void> createDMG();

    SettingsStore &settings() const { return m_environment.settings; }
    UserPrompts &prompts() const { return m_environment.prompts; }
    Desktop &desktop() const { return m_environment.desktop; }

    // Delays of the scheduled alerts, in milliseconds.
    static constexpr int sparkleToolsAlertDelayMs = 500;
    static constexpr int createDmgAlertDelayMs = 900;
    static constexpr int multipleZipNoteDelayMs = 500;

signals:
    // Emitted after any field of any part changed value, for views that simply redraw everything.
    void changed();

private:
    // Intake's common start: checks the item, hands bundles and installers to packaging and
    // records the item. The future of the rest when the intake is handed on or ends here;
    // nothing when it goes on with the folder's ZIPs in `zips` (or a single file).
    std::optional<QFuture<void>> beginIntake(const QString &path, Result<QStringList> &zips);
    // Delivers `future`'s result to `handler` on this thread while the model exists.
    template <typename T, typename Handler> QFuture<void> then(QFuture<T> future, Handler handler)
    {
        return whenDone(this, std::move(future), std::move(handler));
    }
    // Runs `handler` on a later turn of the event loop.
    template <typename Handler> QFuture<void> later(Handler handler)
    {
        return then(finishedFuture(), std::move(handler));
    }
    // Runs `work` on the tool pool; its tool runs are killed when the model goes.
    template <typename Work> auto inBackground(Work work) const
    {
        return runTool(m_cancellation, std::move(work));
    }
    Clock &clock() const;

    // The setup check of `file`; its entries are checked again only when `verifyEntries` is set.
    QFuture<void> checkSigningSetup(const QString &file, bool verifyEntries);
    // The intake after the key check in flight (if any) has settled.
    QFuture<void> continueIntake(const QString &path);
    // Checks the tools for a key generation and marks it as running; false when it cannot start.
    bool startKeyGeneration();
    // Runs generate_keys on a worker; back on this thread it clears the flags, then hands the
    // output to `succeeded` and waits for what that returns, or reports the failure.
    QFuture<void> runKeyGeneration(std::function<QFuture<void>(const QString &)> succeeded);
    // Runs "brew install create-dmg" with the brew found, then looks for create-dmg again.
    QFuture<void> installCreateDmgWith(const QString &brew);

    static Result<QStringList> zipsInFolder(const QString &folder);
    // The tools folder as a path: a leading "~" is the home folder.
    QString toolsFolder() const;
    void setKeyStatus(const QString &status, std::optional<QString> publicKey, bool configured);

    ModelEnvironment m_environment;
    Cancellation m_cancellation;
    quint64 m_keyCheckGeneration = 0;
    QFuture<void> m_keyCheck; // the newest key check
    // The archive this model has just made of an app bundle: its intake need not check it again.
    QString m_archiveJustMade;
    QStringList m_setupRejections;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QStringList m_signingToolOptions;
    QByteArray m_signingToolInput;
    QFuture<void> m_createDmgDetection = finishedFuture();
    QFuture<void> m_signingIdentityDetection = finishedFuture();

    UpdateForm m_form;
    WorkStatus m_status;
    VerificationState m_verification;
    ToolStatus m_tools;
    SigningKeyStatus m_keys;
    DMGSettings m_dmg;
};

} // namespace tw
