/*
 * Keeps the one table of known preferences, each a key, a kind and a fallback value, and looks
 * fallbacks up in it by key. all() builds the table once, on its first call, and every later
 * lookup walks it. find() is the only search; textFallback() and boolFallback() convert what it
 * returns.
 */
#include "Preferences.h"

#include "Updater.h"

namespace tw::Preferences {
namespace {

Preference boolean(const QString &key, bool fallback)
{
    return {key, Preference::Kind::Boolean, fallback};
}

// Both strings are read as Latin-1, and an omitted fallback gives an empty string, so
// text("DMGToolPath") falls back to "".
Preference text(const char *key, const char *fallback = "")
{
    return {QString::fromLatin1(key), Preference::Kind::Text, QString::fromLatin1(fallback)};
}

} // namespace

const QList<Preference> &all()
{
    // Entries with no fallback hold an invalid QVariant, so textFallback() on them gives an empty
    // string and boolFallback() gives false. The updater fallbacks here match the ones the
    // updaters' getters pass to boolOr(), so keep them in step.
    static const QList<Preference> table = {
        boolean(autoExtractAppInfo, true),
        boolean(preserveOriginalFileLocations, true),
        boolean(compressAppcastAndArchive, true),
        boolean(showDetailedErrorMessages, true),
        {savedURLPresets, Preference::Kind::Data, QVariant()},
        text("DMGToolPath"),
        text("DMGVolumeName"),
        text("DMGWindowWidth", "660"),
        text("DMGWindowHeight", "400"),
        text("DMGIconSize", "128"),
        text("DMGBackgroundImagePath"),
        text("DMGCustomVolumeIconPath"),
        boolean(QStringLiteral("DMGUseGenericVolumeIcon"), false),
        text("DMGVolumeIconAppSizePercent", "50"),
        text("DMGBackgroundText"),
        text("DMGBackgroundTextX"),
        text("DMGBackgroundTextY"),
        text("DMGBackgroundTextFontSize", "14"),
        text("DMGBackgroundTextFontWeight", "medium"),
        text("DMGCodeSignIdentity"),
        boolean(QStringLiteral("DMGAlsoZip"), true),
        boolean(QStringLiteral("DMGIncludeVersionInFilename"), false),
        boolean(QStringLiteral("DMGEULAEnabled"), false),
        text("DMGEULAPath"),
        text("DMGEULAText"),
        {dmgEngine, Preference::Kind::Text, QStringLiteral("builtin")},
        boolean(UpdaterKeys::automaticChecks, true),
        boolean(UpdaterKeys::checkAtStartup, true),
        boolean(UpdaterKeys::showReleaseNotes, true),
        boolean(UpdaterKeys::automaticDownload, false),
        {UpdaterKeys::checkInterval, Preference::Kind::Number, QVariant()},
        {UpdaterKeys::lastCheckTime, Preference::Kind::Text, QString()},
    };
    return table;
}

const Preference &find(const QString &key)
{
    static const Preference none{QString(), Preference::Kind::Text, QVariant()};
    // A linear scan that returns the first entry with the key, so a duplicated key would hide its
    // later entry.
    for (const Preference &preference : all()) {
        if (preference.key == key)
            return preference;
    }
    // An unknown key stops debug builds here. Where assertions are compiled out, it gets the empty
    // entry, whose fallback reads as an empty string or false.
    Q_ASSERT_X(false, "Preferences::find", "a key that is not in the table");
    return none;
}

QString textFallback(const QString &key)
{
    // For example, DMGWindowWidth gives "660", and a boolean entry gives "true" or "false" as
    // QVariant converts the bool.
    return find(key).fallback.toString();
}

bool boolFallback(const QString &key)
{
    return find(key).fallback.toBool();
}

} // namespace tw::Preferences
