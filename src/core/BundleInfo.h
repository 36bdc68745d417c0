#pragma once

#include "platform/Result.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace tw {

// The update framework inside an app bundle: its folder's name, and where apps keep it.
inline const QString sparkleFrameworkName = QStringLiteral("Sparkle.framework");
inline const QString sparkleFrameworkPath = QStringLiteral("Contents/Frameworks/") + sparkleFrameworkName;

// What the form takes from an app's Info.plist. Clients compare updates by CFBundleVersion, so
// an app without one (as text, not blank) is refused rather than published as a made-up "1.0"
// that every later release would repeat; a missing CFBundleShortVersionString is the build
// version, as clients show it; a missing name is "Unknown App".
struct BundleInfo
{
    QString version;
    QString shortVersion;
    QString name;
};
Result<BundleInfo> bundleInfoFromInfoPlist(const QVariantMap &info);

// The refusal of an app without CFBundleVersion, as every caller words it.
QString missingBundleVersionMessage();

// CFBundleDisplayName, else CFBundleName (when text), else "Unknown App".
QString bundleDisplayName(const QVariantMap &info);
// SUPublicEDKey when it is text.
std::optional<QString> bundlePublicKey(const QVariantMap &info);

// Name and version from an installer's file name (without extension): "MyApp-1.2.3-setup" gives
// ("MyApp", "1.2.3"). A name without a version gives (name, "1.0") with versionFound false:
// callers that publish must not take that "1.0" for a version.
struct InstallerName
{
    QString name;
    QString version;
    bool versionFound = false;
};
InstallerName parseWindowsInstallerName(const QString &fileName);

} // namespace tw
