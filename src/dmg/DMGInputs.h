#pragma once

// What a DMG build reads from the settings, and what the outside programs around it tell us.
// Qt Core only: the model fills these and asks the tools without linking the artwork's Qt Gui.

#include "core/Preferences.h"

#include <QString>
#include <QStringList>
#include <span>

namespace tw {

class SettingsStore;

// The settings both engines read, once, when a build starts; what is not set is the preference
// table's fallback.
struct DMGSettingsInputs
{
    QString appPath;
    QString volumeName;
    QString windowWidth = Preferences::textFallback(Preferences::dmgWindowWidth);
    QString windowHeight = Preferences::textFallback(Preferences::dmgWindowHeight);
    QString iconSize = Preferences::textFallback(Preferences::dmgIconSize);
    QString backgroundImagePath;
    QString customVolumeIconPath;
    QString volumeIconAppSizePercent = Preferences::textFallback(Preferences::dmgVolumeIconAppSizePercent);
    QString codeSignIdentity;
    bool alsoZip = Preferences::boolFallback(Preferences::dmgAlsoZip);
    bool includeVersionInFilename = Preferences::boolFallback(Preferences::dmgIncludeVersionInFilename);
    bool useGenericVolumeIcon = Preferences::boolFallback(Preferences::dmgUseGenericVolumeIcon);
    bool eulaEnabled = Preferences::boolFallback(Preferences::dmgEULAEnabled);
    QString eulaPath;
    QString eulaText;
    // The compressed image's format, as hdiutil names it: UDZO (zlib), UDBZ (bzip2), ULMO (LZMA).
    QString format = Preferences::textFallback(Preferences::dmgFormat);
};

// A build with our own engine also draws the background text.
struct NativeDMGInputs : DMGSettingsInputs
{
    QString backgroundText;
    QString backgroundTextX;
    QString backgroundTextY;
    QString backgroundTextFontSize = Preferences::textFallback(Preferences::dmgBackgroundTextFontSize);
    QString backgroundTextFontWeight = Preferences::textFallback(Preferences::dmgBackgroundTextFontWeight);
};

// A DMG setting as a build reads it: its preference key and the input it fills (a text or a
// flag).
struct DMGInputField
{
    const QString &key;
    QString NativeDMGInputs::*text = nullptr;
    bool DMGSettingsInputs::*flag = nullptr;
};

// Every DMG setting a build reads, in the order the settings are read and written (the tool path
// is no input of a build, so it is not here).
std::span<const DMGInputField> dmgInputFields();

// A stored DMG setting, or its fallback from the preference table. A missing text falls back;
// an empty one is used as it is.
QString dmgTextSetting(const SettingsStore &store, const QString &key);
bool dmgFlagSetting(const SettingsStore &store, const QString &key);

// The fallback of a numeric DMG setting (window size, icon size, font size), for a setting that
// holds no whole number.
int dmgNumberFallback(const QString &key);

// The inputs of a build of `appPath` with the settings saved in `store`, as the window would
// load them.
NativeDMGInputs dmgInputsFromSettings(const SettingsStore &store, const QString &appPath);

// A build through create-dmg also needs the program.
struct ExternalDMGInputs : DMGSettingsInputs
{
    QString createDmgPath;
};

// Which of the two unrelated programs called create-dmg answers at a path.
enum class CreateDmgVariant
{
    classic,     // the shell script driven by --volname, --window-size, ...
    alternative, // the one that takes an app and a destination folder
};

// Where create-dmg is looked for before the search path, in this order.
QStringList createDmgFixedPlaces();
// The names listed by "security find-identity -v -p codesigning": Developer ID Application
// identities when there are any, otherwise all of them.
QStringList signingIdentitiesInOutput(const QString &output);

} // namespace tw
