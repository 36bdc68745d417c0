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

QString missingBundleVersionMessage()
{
    return QStringLiteral("The app has no CFBundleVersion in its Info.plist. Sparkle compares updates by it: "
                          "set it in the app's build settings.");
}

Result<BundleInfo> bundleInfoFromInfoPlist(const QVariantMap &info)
{
    const QString version = text(info, QStringLiteral("CFBundleVersion")).value_or(QString());
    if (version.trimmed().isEmpty())
        return Error{missingBundleVersionMessage()};
    return BundleInfo{version, text(info, QStringLiteral("CFBundleShortVersionString")).value_or(version),
                      bundleDisplayName(info)};
}

namespace {

// Platform, architecture, packaging and release words, as whole words: a separator or the end
// follows ("2.0-winter" has none of them).
const QString platformWords =
    QStringLiteral("(setup|installer|install|windows|win32|win64|win|x86_64|x64|x86|"
                   "amd64|arm64|aarch64|ia32|i386|i686|64-?bit|32-?bit|release|final|stable|portable|"
                   "full|offline|online|msvc|mingw|qt[0-9.]*|py[0-9.]*|python[0-9.]*|java[0-9.]*)(?=[-_\\s.]|$)");

// Removes what follows a version in an installer's name from the first platform word on:
// "1.2.3-win64" and "1.2.3_x86_64-setup" give "1.2.3"; a `git describe` suffix
// ("1.2.3-14-g1a2b3c4") goes too.
QString withoutPlatformSuffix(QString version)
{
    static const QRegularExpression suffix(QStringLiteral("(?i)[-_\\s.]+") + platformWords +
                                           QStringLiteral(".*$"));
    static const QRegularExpression describe(QStringLiteral("-[0-9]+-g[0-9a-fA-F]{4,40}(?:-dirty)?$"));
    version.remove(suffix);
    version.remove(describe);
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

// A bitness number just before the version is not part of the name: "Tool-64-2.0" names "Tool".
QString withoutBitness(QString name)
{
    static const QRegularExpression bitness(QStringLiteral("[-_\\s.]+(?:32|64)$"));
    name.remove(bitness);
    return name;
}

// "1_2_3" as publishers who avoid dots in file names write "1.2.3"; a letter may end it ("1_5a").
QString dottedUnderscores(const QString &name)
{
    static const QRegularExpression underscored(
        QStringLiteral("(^|[-_\\s])v?([0-9]+(?:_[0-9]+)+[a-z]?)(?=[-_\\s]|$)"));
    QString result = name;
    const QRegularExpressionMatch match = underscored.match(name);
    if (match.hasMatch())
        result.replace(match.capturedStart(2), match.capturedLength(2),
                       match.captured(2).replace(QLatin1Char('_'), QLatin1Char('.')));
    return result;
}

} // namespace

InstallerName parseWindowsInstallerName(const QString &fileName)
{
    // Name, separators (the letter v among them), then a dotted version: "MyApp_v2.0.1_x64".
    static const QRegularExpression separated(QStringLiteral("^(.*?)[-_vV\\s]+([0-9]+(?:\\.[0-9]+)+.*)$"));
    // The version glued to the name: "App5.12.0_installer".
    static const QRegularExpression glued(QStringLiteral("^(.*?[A-Za-z])([0-9]+(?:\\.[0-9]+)+.*)$"));
    // The version first: "2.0.1-MyApp-setup".
    static const QRegularExpression leading(
        QStringLiteral("^[vV]?([0-9]+(?:\\.[0-9]+)+)(?:[-_\\s.]+(.*))?$"));
    // The version after a dot: "npp.8.6.2.Installer.x64".
    static const QRegularExpression dotted(QStringLiteral("^(.*?)\\.([0-9]+(?:\\.[0-9]+)+.*)$"));

    const QString name = dottedUnderscores(fileName);
    const auto found = [](const QString &program, const QString &version) {
        return InstallerName{program, version, true};
    };
    if (const QRegularExpressionMatch match = separated.match(name); match.hasMatch())
        return found(withoutBitness(match.captured(1)), withoutPlatformSuffix(match.captured(2)));
    if (const QRegularExpressionMatch match = leading.match(name); match.hasMatch()) {
        // What follows the version names the program.
        return found(withoutPlatformWords(match.captured(2)), match.captured(1));
    }
    if (const QRegularExpressionMatch match = glued.match(name); match.hasMatch())
        return found(match.captured(1), withoutPlatformSuffix(match.captured(2)));
    if (const QRegularExpressionMatch match = dotted.match(name); match.hasMatch())
        return found(match.captured(1), withoutPlatformSuffix(match.captured(2)));
    return {fileName, QStringLiteral("1.0"), false};
}

} // namespace tw
