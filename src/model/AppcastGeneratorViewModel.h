#pragma once

#include "core/URLPreset.h"
#include "platform/Result.h"
#include "platform/ScratchFolder.h"

#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tw {

class Desktop;
class SettingsStore;
class UserPrompts;

// What the model talks to besides the file system and its tools.
struct ModelEnvironment
{
    SettingsStore &settings;
    UserPrompts &prompts;
    Desktop &desktop;
};

// Every observable field, in its documented order: X(Type, name, Name, initial value...).
#define TW_GENERATOR_FIELDS(X)                                                                               \
    X(std::optional<QString>, selectedFile, SelectedFile)                                                    \
    X(bool, isProcessing, IsProcessing, false)                                                               \
    X(bool, isGeneratingAppcast, IsGeneratingAppcast, false)                                                 \
    X(std::optional<QString>, errorMessage, ErrorMessage)                                                    \
    X(std::optional<QString>, successMessage, SuccessMessage)                                                \
    X(bool, draggedOver, DraggedOver, false)                                                                 \
    X(bool, showingSparkleToolsAlert, ShowingSparkleToolsAlert, false)                                       \
    X(bool, sparkleToolsFound, SparkleToolsFound, false)                                                     \
    X(bool, showingCreateDmgAlert, ShowingCreateDmgAlert, false)                                             \
    X(bool, isWindowsApp, IsWindowsApp, false)                                                               \
    X(QString, appName, AppName)                                                                             \
    X(QString, title, Title)                                                                                 \
    X(QString, description, Description, defaultDescription)                                                 \
    X(QString, releaseNotesURL, ReleaseNotesURL)                                                             \
    X(QString, updateURL, UpdateURL)                                                                         \
    X(QString, version, Version)                                                                             \
    X(QString, shortVersion, ShortVersion)                                                                   \
    X(QString, sparkleToolsPath, SparkleToolsPath)                                                           \
    X(bool, useSparkleTools, UseSparkleTools, true)                                                          \
    X(QString, eddsaPublicKey, EddsaPublicKey)                                                               \
    X(QString, keyVerificationStatus, KeyVerificationStatus)                                                 \
    X(bool, eddsaKeysConfigured, EddsaKeysConfigured, false)                                                 \
    X(bool, isVerifying, IsVerifying, false)                                                                 \
    X(std::optional<QString>, verificationResult, VerificationResult)                                        \
    X(bool, isGeneratingKeys, IsGeneratingKeys, false)                                                       \
    X(QList<URLPreset>, savedURLPresets, SavedURLPresets)                                                    \
    X(std::optional<QString>, originalAppURL, OriginalAppURL)                                                \
    X(QString, createDmgPath, CreateDmgPath)                                                                 \
    X(bool, createDmgFound, CreateDmgFound, false)                                                           \
    X(bool, isCreatingDMG, IsCreatingDMG, false)                                                             \
    X(QString, dmgVolumeName, DmgVolumeName)                                                                 \
    X(QString, dmgWindowWidth, DmgWindowWidth, QStringLiteral("660"))                                        \
    X(QString, dmgWindowHeight, DmgWindowHeight, QStringLiteral("400"))                                      \
    X(QString, dmgIconSize, DmgIconSize, QStringLiteral("128"))                                              \
    X(QString, dmgBackgroundImagePath, DmgBackgroundImagePath)                                               \
    X(QString, dmgCustomVolumeIconPath, DmgCustomVolumeIconPath)                                             \
    X(bool, dmgUseGenericVolumeIcon, DmgUseGenericVolumeIcon, false)                                         \
    X(QString, dmgVolumeIconAppSizePercent, DmgVolumeIconAppSizePercent, QStringLiteral("50"))               \
    X(QString, dmgBackgroundText, DmgBackgroundText)                                                         \
    X(QString, dmgBackgroundTextX, DmgBackgroundTextX)                                                       \
    X(QString, dmgBackgroundTextY, DmgBackgroundTextY)                                                       \
    X(QString, dmgBackgroundTextFontSize, DmgBackgroundTextFontSize, QStringLiteral("14"))                   \
    X(QString, dmgBackgroundTextFontWeight, DmgBackgroundTextFontWeight, QStringLiteral("medium"))           \
    X(QString, dmgCodeSignIdentity, DmgCodeSignIdentity)                                                     \
    X(bool, dmgAlsoZip, DmgAlsoZip, true)                                                                    \
    X(bool, dmgIncludeVersionInFilename, DmgIncludeVersionInFilename, false)                                 \
    X(bool, dmgEULAEnabled, DmgEULAEnabled, false)                                                           \
    X(QString, dmgEULAPath, DmgEULAPath)                                                                     \
    X(QString, dmgEULAText, DmgEULAText)                                                                     \
    X(QStringList, availableSigningIdentities, AvailableSigningIdentities)

// The one object behind every window: the update being published, the form, the state of the
// signing tools and keys, the saved URL presets, the DMG settings and the two user messages.
// Lives on the GUI thread; every field write happens there and emits changed() when the value
// actually changes. Long work runs on worker threads and comes back through continuations.
class AppcastGeneratorViewModel final : public QObject
{
    Q_OBJECT

public:
    explicit AppcastGeneratorViewModel(ModelEnvironment environment, QObject *parent = nullptr);
    ~AppcastGeneratorViewModel() override;

    static inline const QString defaultDescription = QStringLiteral(
        "<h3>What's New</h3>\n<ul>\n    <li>Added a new feature</li>\n    <li>Fixed several bugs</li>\n"
        "    <li>Performance improvements</li>\n</ul>");

    // One enumerator per field, for views that redraw only what changed.
#define TW_FIELD_ENUMERATOR(Type, name, ...) name,
    enum class Field
    {
        TW_GENERATOR_FIELDS(TW_FIELD_ENUMERATOR)
    };
#undef TW_FIELD_ENUMERATOR

    // Getters named after the fields; setters compare, assign and notify.
#define TW_FIELD_ACCESSORS(Type, name, Name, ...)                                                            \
    const Type &name() const                                                                                 \
    {                                                                                                        \
        return m_##name;                                                                                     \
    }                                                                                                        \
    void set##Name(const Type &value)                                                                        \
    {                                                                                                        \
        if (m_##name == value)                                                                               \
            return;                                                                                          \
        m_##name = value;                                                                                    \
        notify(Field::name);                                                                                 \
    }
    TW_GENERATOR_FIELDS(TW_FIELD_ACCESSORS)
#undef TW_FIELD_ACCESSORS

    const QString urlPresetsDefaultsKey = QStringLiteral("SavedAppcastDownloadURLs");

public:
    // Change subscriptions held on the model's behalf; the model itself adds none.
    QList<QMetaObject::Connection> cancellables;

    // --- Messages -------------------------------------------------------------------------
    void clearMessages();
    void copyErrorToClipboard();

    // --- General preferences (a stored boolean is used; anything else counts as true) -------
    bool autoExtractAppInfo() const;
    bool preserveOriginalFileLocations() const;
    bool compressAppcastAndArchive() const;

    // --- Intake ----------------------------------------------------------------------------
    void selectFile();
    void handleSelectedURL(const QString &path);
    void showFileSelectionDialog(const QStringList &zips);
    void handleDroppedURL(const QString &path);
    void processFile(const QString &path);

    // --- Metadata extraction ----------------------------------------------------------------
    struct AppInfo
    {
        QString version;
        QString shortVersion;
        QString name;
        bool isWindows = false;
    };
    void extractInfoFromFile(const QString &path);
    static Result<AppInfo> extractAppInfo(const QString &path);

    // --- Packaging --------------------------------------------------------------------------
    void processAppBundle(const QString &path);
    void processWindowsInstaller(const QString &path);
    // Zips the bundle next to itself (asking before it replaces a file); runs on a worker.
    static Result<QString> zipAppBundle(const QString &appPath, UserPrompts &prompts);

    // --- Generation run ---------------------------------------------------------------------
    void generateAppcast();
    void importChangelog();

    // --- Signing-setup check ----------------------------------------------------------------
    struct AppBundleCheck
    {
        QString bundleName;
        std::optional<QString> publicKey;
        QString appLocation;
    };
    void validateSigningSetup(const QString &file);
    static Result<AppBundleCheck> validateAppBundle(const QString &file);
    static Result<QString> checkSparkleFramework(const QString &file);

    // --- Appcast text ---------------------------------------------------------------------
    Result<QString> generateAppcastXML(const QString &updateFilePath, const QString &signature,
                                       qint64 fileSize) const;

    // --- Signing --------------------------------------------------------------------------
    struct SignedUpdate
    {
        QString signature;
        qint64 fileSize = 0;
    };
    // The three fields signing depends on, read on the GUI thread and handed to the worker.
    struct SigningTools
    {
        bool useSparkleTools = false;
        bool sparkleToolsFound = false;
        QString sparkleToolsPath;
    };
    SigningTools signingTools() const
    {
        return {useSparkleTools(), sparkleToolsFound(), sparkleToolsPath()};
    }
    // Signs on a worker thread.
    QFuture<Result<SignedUpdate>> signUpdate(const QString &updateFile) const;
    static Result<SignedUpdate> signUpdate(const SigningTools &tools, const QString &updateFile);
    static Result<SignedUpdate> signWithSparkleTools(const QString &toolsFolder, const QString &updateFile);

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
    // Refreshes the key status. The tool run and the keyring query happen on a worker; `done`
    // runs on the GUI thread once the status is current.
    void verifyEdDSAKeys(std::function<void()> done = {});
    void checkEdDSAKeys()
    {
        verifyEdDSAKeys();
    }
    void generateEdDSAKeys();
    // Generates keys before an intake; `completion` runs exactly once, on the GUI thread.
    void autoGenerateKeys(std::function<void()> completion);

    // What the worker part of the key check found.
    struct KeyProbe
    {
        std::optional<QString> publicKey; // read from generate_keys
        bool keychainItemsPresent = false;
    };
    static KeyProbe extractPublicKeyFromKeychain(const QString &toolsFolder);
    static std::optional<QString> getPublicKeyFromGenerateKeys(const QString &toolsFolder);

    // --- Signature verification -------------------------------------------------------------
    void verifyFileSignature(const QString &file);
    static Result<QString> performSignatureVerification(const QString &toolsFolder, const QString &file);

    // --- Published-update check -----------------------------------------------------------
    // Downloads what the server serves at the Update File URL and compares it with the
    // selected file; the report goes to verificationResult.
    void verifyPublishedUpdate();
    QFuture<QString> publishedUpdateReport(const QString &localFile, const QUrl &url);
    // The shared network client (created on first use, on the GUI thread).
    QNetworkAccessManager &network();

    // --- URL presets -----------------------------------------------------------------------
    void loadURLPresets();
    void persistURLPresets();
    void addURLPreset(const QString &appName, const QString &url, const QString &releaseNotesURL);
    void updateURLPreset(const QUuid &id, const QString &appName, const QString &url,
                         const QString &releaseNotesURL);
    void setReleaseNotesURL(const QString &releaseNotesURL, const QUuid &id);
    void removeURLPreset(const URLPreset &preset);
    std::optional<URLPreset> matchingURLPreset(const QString &appName) const;
    void applyMatchingURLPreset(const QString &appName, const QString &fileName);

    // --- DMG settings and tools ------------------------------------------------------------
    void loadDMGSettingsFromDefaults();
    void saveDMGSettingsToDefaults();
    void maybeShowCreateDmgAlert();
    void detectCreateDmgTool(std::function<void()> completion = {});
    void detectSigningIdentities();

    SettingsStore &settings() const
    {
        return m_environment.settings;
    }
    UserPrompts &prompts() const
    {
        return m_environment.prompts;
    }
    Desktop &desktop() const
    {
        return m_environment.desktop;
    }

    // Delays of the scheduled alerts, in milliseconds.
    static constexpr int sparkleToolsAlertDelayMs = 500;
    static constexpr int createDmgAlertDelayMs = 900;
    static constexpr int multipleZipNoteDelayMs = 500;

signals:
    // Emitted after an observable field changed value: first fieldChanged for that field, then
    // changed() for views that simply redraw everything.
    void fieldChanged(tw::AppcastGeneratorViewModel::Field field);
    void changed();

private:
    // Intake's common start: checks the item, hands bundles and installers to packaging and
    // records the item. Nothing when intake ends here; a folder's ZIPs (or an empty list for a
    // single file) otherwise.
    std::optional<Result<QStringList>> beginIntake(const QString &path);
    // Checks the tools for a key generation and marks it as running; false when it cannot start.
    bool startKeyGeneration();
    // Runs generate_keys on a worker; back on this thread it clears the flags, then hands the
    // output to `succeeded`, or reports the failure and calls `failed`.
    void runKeyGeneration(std::function<void(const QString &)> succeeded, std::function<void()> failed = {});

    // An archive unpacked by unzip into a new scratch folder.
    enum class UnzipFailure
    {
        IsAnError,
        Ignored
    };
    static Result<ScratchFolder> unpackArchive(const QString &archive, UnzipFailure failure);
    // A folder's top-level entries in the file system's own order, hidden ones included.
    static Result<QStringList> listFolder(const QString &folder);
    static Result<QStringList> zipsInFolder(const QString &folder);
    static Result<QString> firstAppIn(const QString &folder);
    static Result<QVariantMap> readInfoPlist(const QString &bundle);
    // The tools folder as a path: a leading "~" is the home folder.
    QString toolsFolder() const;
    void setKeyStatus(const QString &status, std::optional<QString> publicKey, bool configured);

    ModelEnvironment m_environment;
    quint64 m_keyCheckGeneration = 0;
    std::unique_ptr<QNetworkAccessManager> m_network;

    void notify(Field field)
    {
        emit fieldChanged(field);
        emit changed();
    }

#define TW_FIELD_STORAGE(Type, name, Name, ...) Type m_##name = Type(__VA_ARGS__);
    TW_GENERATOR_FIELDS(TW_FIELD_STORAGE)
#undef TW_FIELD_STORAGE
};

} // namespace tw
