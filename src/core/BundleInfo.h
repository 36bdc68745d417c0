#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace tw {

// What the form takes from an app's Info.plist; missing or non-text values fall back to
// "1.0", "1.0" and "Unknown App" (an empty text counts as a value).
struct BundleInfo
{
    QString version;
    QString shortVersion;
    QString name;
};
BundleInfo bundleInfoFromInfoPlist(const QVariantMap &info);

// CFBundleDisplayName, else CFBundleName (when text), else "Unknown App".
QString bundleDisplayName(const QVariantMap &info);
// SUPublicEDKey when it is text.
std::optional<QString> bundlePublicKey(const QVariantMap &info);

// Name and version from an installer's file name (without extension): "MyApp-1.2.3-setup" gives
// ("MyApp", "1.2.3"); a name without a dotted version gives (name, "1.0").
struct InstallerName
{
    QString name;
    QString version;
};
InstallerName parseWindowsInstallerName(const QString &name);

} // namespace tw
