/*
 * Holds the one table of preference keys, kinds and fallbacks, built on the first call to all(),
 * and answers fallback lookups by a linear search of it. A key missing from the table trips an
 * assertion in debug builds and otherwise yields an entry with an invalid fallback, so
 * textFallback then gives an empty text and boolFallback false.
 */
#include "Preferences.h"

#include "DiskImageFormats.h"

namespace tw::Preferences {
namespace {

Preference boolean(const QString &key, bool fallback)
{
    return {key, Preference::Kind::Boolean, fallback};
}

// Text fallbacks are given as Latin-1 literals; the default argument makes the fallback an empty
// text.
Preference text(const QString &key, const char *fallback = "")
{
    return {key, Preference::Kind::Text, QString::fromLatin1(fallback)};
}

} // namespace

const QList<Preference> &all()
{
    // dmgFormat falls back to defaultDiskImageFormat, so an empty setting and the format table
    // agree; savedURLPresets and checkInterval have invalid fallbacks, meaning nothing counts when
    // they are absent, while lastCheckTime falls back to an empty text.
    static const QList<Preference> table = {
        boolean(autoExtractAppInfo, true),
        boolean(preserveOriginalFileLocations, true),
        boolean(compressAppcastAndArchive, true),
        boolean(showDetailedErrorMessages, true),
        {savedURLPresets, Preference::Kind::Data, QVariant()},
        text(dmgToolPath),
        text(dmgVolumeName),
        text(dmgWindowWidth, "660"),
        text(dmgWindowHeight, "400"),
        text(dmgIconSize, "128"),
        text(dmgBackgroundImagePath),
        text(dmgCustomVolumeIconPath),
        boolean(dmgUseGenericVolumeIcon, false),
        text(dmgVolumeIconAppSizePercent, "50"),
        text(dmgBackgroundText),
        text(dmgBackgroundTextX),
        text(dmgBackgroundTextY),
        text(dmgBackgroundTextFontSize, "14"),
        text(dmgBackgroundTextFontWeight, "medium"),
        text(dmgCodeSignIdentity),
        boolean(dmgAlsoZip, true),
        boolean(dmgIncludeVersionInFilename, false),
        boolean(dmgEULAEnabled, false),
        text(dmgEULAPath),
        text(dmgEULAText),
        text(dmgFormat, defaultDiskImageFormat),
        text(dmgEngine, "builtin"),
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
    // Static, so the reference returned for an unknown key stays valid after the call.
    static const Preference none{QString(), Preference::Kind::Text, QVariant()};
    for (const Preference &preference : all()) {
        if (preference.key == key)
            return preference;
    }
    // Q_ASSERT_X does nothing in release builds, where the lookup quietly returns the empty entry.
    Q_ASSERT_X(false, "Preferences::find", "a key that is not in the table");
    return none;
}

QString textFallback(const QString &key)
{
    // Meant for Text entries; calling it on a Boolean entry gives QVariant's text "true" or
    // "false".
    return find(key).fallback.toString();
}

bool boolFallback(const QString &key)
{
    // Meant for Boolean entries; an invalid fallback converts to false.
    return find(key).fallback.toBool();
}

} // namespace tw::Preferences
