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

InstallerName parseWindowsInstallerName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^(.*?)[-_vV\\s]+([0-9]+(?:\\.[0-9]+)+.*)$"));
    static const QRegularExpression suffix(
        QStringLiteral("(?i)[-_\\s.]+(setup|installer|install|windows|win|x64|x86|amd64|arm64)\\b.*$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch() || match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
        return {name, QStringLiteral("1.0")};
    QString version = match.captured(2);
    version.remove(suffix);
    return {match.captured(1), version};
}

} // namespace tw
