#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace tw {

// Every preference Tarnwick keeps in the store, in one table: its key, the kind of value it is
// stored as, and the value that counts when nothing is stored. Readers look the fallback up
// here instead of spelling it again.
struct Preference
{
    enum class Kind
    {
        Boolean,
        Text,
        Number,
        Data,
    };
    QString key;
    Kind kind;
    QVariant fallback; // invalid: nothing counts when absent (data, the saved URLs)
};

// The preference keys the self-update engine owns.
namespace UpdaterKeys {
inline const QString automaticChecks = QStringLiteral("SUEnableAutomaticChecks");
inline const QString checkAtStartup = QStringLiteral("SUCheckAtStartup");
inline const QString showReleaseNotes = QStringLiteral("SUShowReleaseNotes");
inline const QString automaticDownload = QStringLiteral("SUAutomaticallyUpdate");
inline const QString checkInterval = QStringLiteral("SUScheduledCheckInterval");
inline const QString lastCheckTime = QStringLiteral("SULastCheckTime"); // ISO 8601 text
} // namespace UpdaterKeys

namespace Preferences {

inline const QString autoExtractAppInfo = QStringLiteral("AutoExtractAppInfo");
inline const QString preserveOriginalFileLocations = QStringLiteral("PreserveOriginalFileLocations");
inline const QString compressAppcastAndArchive = QStringLiteral("CompressAppcastAndArchive");
inline const QString showDetailedErrorMessages = QStringLiteral("ShowDetailedErrorMessages");
inline const QString savedURLPresets = QStringLiteral("SavedAppcastDownloadURLs");
inline const QString dmgEngine = QStringLiteral("dmgEngine");

// The DMG settings, in the order they are read and written.
inline const QString dmgToolPath = QStringLiteral("DMGToolPath");
inline const QString dmgVolumeName = QStringLiteral("DMGVolumeName");
inline const QString dmgWindowWidth = QStringLiteral("DMGWindowWidth");
inline const QString dmgWindowHeight = QStringLiteral("DMGWindowHeight");
inline const QString dmgIconSize = QStringLiteral("DMGIconSize");
inline const QString dmgBackgroundImagePath = QStringLiteral("DMGBackgroundImagePath");
inline const QString dmgCustomVolumeIconPath = QStringLiteral("DMGCustomVolumeIconPath");
inline const QString dmgUseGenericVolumeIcon = QStringLiteral("DMGUseGenericVolumeIcon");
inline const QString dmgVolumeIconAppSizePercent = QStringLiteral("DMGVolumeIconAppSizePercent");
inline const QString dmgBackgroundText = QStringLiteral("DMGBackgroundText");
inline const QString dmgBackgroundTextX = QStringLiteral("DMGBackgroundTextX");
inline const QString dmgBackgroundTextY = QStringLiteral("DMGBackgroundTextY");
inline const QString dmgBackgroundTextFontSize = QStringLiteral("DMGBackgroundTextFontSize");
inline const QString dmgBackgroundTextFontWeight = QStringLiteral("DMGBackgroundTextFontWeight");
inline const QString dmgCodeSignIdentity = QStringLiteral("DMGCodeSignIdentity");
inline const QString dmgAlsoZip = QStringLiteral("DMGAlsoZip");
inline const QString dmgIncludeVersionInFilename = QStringLiteral("DMGIncludeVersionInFilename");
inline const QString dmgEULAEnabled = QStringLiteral("DMGEULAEnabled");
inline const QString dmgEULAPath = QStringLiteral("DMGEULAPath");
inline const QString dmgEULAText = QStringLiteral("DMGEULAText");
inline const QString dmgFormat = QStringLiteral("DMGFormat");

// The whole table, general preferences first, then the saved URLs, the DMG settings in the order
// they are read and written, the engine choice and the self-update engine's keys.
const QList<Preference> &all();
// The entry for `key`; a programming error (and an empty entry) when there is none.
const Preference &find(const QString &key);
// The fallback of a text preference.
QString textFallback(const QString &key);
// The fallback of a boolean preference.
bool boolFallback(const QString &key);

} // namespace Preferences

} // namespace tw
