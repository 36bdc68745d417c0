#pragma once

// What a DMG build reads from the settings, and what the outside programs around it tell us.
// Qt Core only: the model fills these and asks the tools without linking the artwork's Qt Gui.

#include <QString>
#include <QStringList>

namespace tw {

// The settings both engines read, once, when a build starts.
struct DMGSettingsInputs
{
    QString appPath;
    QString volumeName;
    QString windowWidth = QStringLiteral("660");
    QString windowHeight = QStringLiteral("400");
    QString iconSize = QStringLiteral("128");
    QString backgroundImagePath;
    QString customVolumeIconPath;
    QString volumeIconAppSizePercent = QStringLiteral("50");
    QString codeSignIdentity;
    bool alsoZip = true;
    bool includeVersionInFilename = false;
    bool useGenericVolumeIcon = false;
    bool eulaEnabled = false;
    QString eulaPath;
    QString eulaText;
};

// A build with our own engine also draws the background text.
struct NativeDMGInputs : DMGSettingsInputs
{
    QString backgroundText;
    QString backgroundTextX;
    QString backgroundTextY;
    QString backgroundTextFontSize = QStringLiteral("14");
    QString backgroundTextFontWeight = QStringLiteral("medium");
    // The compressed image's format, as hdiutil names it: UDZO (zlib), UDBZ (bzip2), ULMO (LZMA).
    QString format = QStringLiteral("UDZO");
};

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
