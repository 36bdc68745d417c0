#include "BundleInfo.h"

#include <QRegularExpression>

namespace tw {
namespace {

std::optional<QString> text(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

} // namespace

QString bundleDisplayName(const QVariantMap &info)
{
    if (const auto display = text(info, QStringLiteral("CFBundleDisplayName")))
        return *display;
    return text(info, QStringLiteral("CFBundleName")).value_or(QStringLiteral("Unknown App"));
}

std::optional<QString> bundlePublicKey(const QVariantMap &info)
{
    return text(info, QStringLiteral("SUPublicEDKey"));
}

BundleInfo bundleInfoFromInfoPlist(const QVariantMap &info)
{
    return {text(info, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("1.0")),
            text(info, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("1.0")),
            bundleDisplayName(info)};
}

namespace {

// Platform, architecture and packaging words, as whole words: a separator or the end follows
// ("2.0-winter" has none of them).
const QString platformWords =
    QStringLiteral("(setup|installer|install|windows|win32|win64|win|x86_64|x64|x86|"
                   "amd64|arm64|aarch64|ia32|i386|i686|64-?bit|32-?bit)(?=[-_\\s.]|$)");

// Removes what follows a version in an installer's name from the first platform word on:
// "1.2.3-win64" and "1.2.3_x86_64-setup" give "1.2.3".
QString withoutPlatformSuffix(QString version)
{
    static const QRegularExpression suffix(QStringLiteral("(?i)[-_\\s.]+") + platformWords +
                                           QStringLiteral(".*$"));
    version.remove(suffix);
    return version;
}

// A program name with its platform words taken out: "x64-Tool-setup" gives "Tool".
QString withoutPlatformWords(QString name)
{
    static const QRegularExpression word(QStringLiteral("(?i)(^|[-_\\s.]+)") + platformWords);
    static const QRegularExpression edges(QStringLiteral("^[-_\\s.]+|[-_\\s.]+$"));
    name.remove(word);
    name.remove(edges);
    return name;
}

} // namespace

InstallerName parseWindowsInstallerName(const QString &name)
{
    // Name, separators (the letter v among them), then a dotted version: "MyApp_v2.0.1_x64".
    static const QRegularExpression separated(QStringLiteral("^(.*?)[-_vV\\s]+([0-9]+(?:\\.[0-9]+)+.*)$"));
    // The version first: "2.0.1-MyApp-setup".
    static const QRegularExpression leading(
        QStringLiteral("^[vV]?([0-9]+(?:\\.[0-9]+)+)(?:[-_\\s.]+(.*))?$"));
    // The version after a dot: "npp.8.6.2.Installer.x64".
    static const QRegularExpression dotted(QStringLiteral("^(.*?)\\.([0-9]+(?:\\.[0-9]+)+.*)$"));

    if (const QRegularExpressionMatch match = separated.match(name); match.hasMatch())
        return {match.captured(1), withoutPlatformSuffix(match.captured(2))};
    if (const QRegularExpressionMatch match = leading.match(name); match.hasMatch()) {
        // What follows the version names the program.
        return {withoutPlatformWords(match.captured(2)), match.captured(1)};
    }
    if (const QRegularExpressionMatch match = dotted.match(name); match.hasMatch())
        return {match.captured(1), withoutPlatformSuffix(match.captured(2))};
    return {name, QStringLiteral("1.0")};
}

} // namespace tw
