// The licence agreement shown before an image mounts: classic resources (a language table, the
// button texts, the agreement itself and, for plain text, a style table) handed to
// "hdiutil udifrez" as an XML property list. Plain text goes in the classic Mac encoding; text
// that encoding cannot hold goes as RTF, which carries any character.
#include "DMGCreator.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>
#include <iconv.h>

namespace tw {
namespace {

// The resources of one language, English, as Apple's tools write them: the language table
// (default language 0, one entry: language 0 at resource 5000 + 0, no two-byte text) and the
// button texts (the language's name, Agree, Disagree, Print, Save\u2026, the prompt), in the classic
// Mac encoding.
constexpr char languageTable[] = "AAAAAQAAAAAAAA==";
constexpr char buttonTexts[] =
    "AAYHRW5nbGlzaAVBZ3JlZQhEaXNhZ3JlZQVQcmludAVTYXZlybhJTVBPUlRBTlQgLSBSZWFkIHRoaXMgTGljZW5zZSBBZ3JlZW1l"
    "bnQgY2FyZWZ1bGx5IGJlZm9yZSBjbGlja2luZyBvbiB0aGUgIkFncmVlIiBidXR0b24uIEJ5IGNsaWNraW5nIG9uIHRoZSAiQWdy"
    "ZWUiIGJ1dHRvbiwgeW91IGFncmVlIHRvIGJlIGJvdW5kIGJ5IHRoZSB0ZXJtcyBvZiB0aGUgTGljZW5zZSBBZ3JlZW1lbnQu";
// One style run over the whole text: Helvetica 12.
constexpr char styleTable[] = "AAEAAAAAAA4AEQAVALAADAAAAAAAAA==";

// The text in the classic Mac encoding with classic line ends, or nothing when a character
// has no place in it.
std::optional<QByteArray> macRoman(const QString &text)
{
    QString classic = text;
    classic.replace(QLatin1String("\r\n"), QLatin1String("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    QByteArray in = classic.toUtf8();
    iconv_t cd = ::iconv_open("MACINTOSH", "UTF-8");
    if (cd == iconv_t(-1))
        return std::nullopt;
    QByteArray out(in.size(), Qt::Uninitialized); // never longer than the UTF-8
    char *from = in.data(), *to = out.data();
    size_t fromLeft = size_t(in.size()), toLeft = size_t(out.size());
    const size_t result = ::iconv(cd, &from, &fromLeft, &to, &toLeft);
    ::iconv_close(cd);
    if (result == size_t(-1) || fromLeft != 0)
        return std::nullopt;
    out.truncate(out.size() - qsizetype(toLeft));
    return out;
}

// Text the classic encoding cannot hold, as a plain RTF document with every character that is
// not ASCII written as a Unicode escape.
QByteArray unicodeRtf(const QString &text)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 ";
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QChar c : normalised) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}')
            rtf += '\\' + QByteArray(1, char(u));
        else if (u == '\n' || u == '\r')
            rtf += "\\par\n";
        else if (u == '\t')
            rtf += "\\tab ";
        else if (u < 0x80)
            rtf += char(u);
        else // RTF takes a signed 16-bit number; surrogate pairs go as two escapes
            rtf += "\\u" + QByteArray::number(qint16(u)) + '?';
    }
    return rtf + '}';
}

std::optional<QByteArray> decoded(const char *base64)
{
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

QVariantMap resource(const QString &id, const QString &name, const QByteArray &data)
{
    return {
        {QStringLiteral("Attributes"), QStringLiteral("0x0000")},
        {QStringLiteral("ID"), id},
        {QStringLiteral("Name"), name},
        {QStringLiteral("Data"), data},
    };
}

struct LicenceContent
{
    QByteArray bytes;
    bool richText = false;
};

// Bytes of a file, or nothing when it is empty; an error when it cannot be read.
Result<std::optional<QByteArray>> nonEmptyFileBytes(const QString &path)
{
    BoundedRead file = readFile(path, maxLicenceBytes);
    if (!file.ok())
        return Error{QStringLiteral("The licence file could not be read: ") + path + QStringLiteral(": ") +
                     file.reason};
    QByteArray bytes = std::move(file.bytes);
    if (bytes.isEmpty())
        return std::optional<QByteArray>();
    return std::optional<QByteArray>(std::move(bytes));
}

// An RTF file is used as it is. Otherwise text typed in the settings wins over the file it was
// loaded from, so edits made there count. A licence file the user named that cannot be read
// is an error: an image without the agreement the user asked for is no success.
Result<std::optional<LicenceContent>> chosenLicence(const QString &licencePath, const QString &licenceText)
{
    const QString path = expandTilde(licencePath).trimmed();
    const QString text = licenceText.trimmed();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        const bool richText = path.toLower().endsWith(QLatin1String(".rtf"));
        if (!richText && !text.isEmpty())
            return std::optional<LicenceContent>(LicenceContent{text.toUtf8(), false});
        auto bytes = nonEmptyFileBytes(path);
        if (!bytes)
            return bytes.error();
        if (!bytes.value())
            return std::optional<LicenceContent>();
        return std::optional<LicenceContent>(LicenceContent{*bytes.value(), richText});
    }
    if (text.isEmpty())
        return std::optional<LicenceContent>();
    return std::optional<LicenceContent>(LicenceContent{text.toUtf8(), false});
}

} // namespace

Result<QByteArray> DMGCreator::licenceResourceList(const QByteArray &content, bool richText)
{
    const auto languages = decoded(languageTable);
    const auto buttons = decoded(buttonTexts);
    const auto styles = decoded(styleTable);
    if (!languages || !buttons || !styles)
        return Error(AppcastGeneratorError::dmgCreationFailed(
            QStringLiteral("Failed to decode internal EULA template data.")));

    QVariantMap resources;
    resources.insert(QStringLiteral("LPic"), QVariantList{resource(QStringLiteral("5000"), QString(), *languages)});
    resources.insert(QStringLiteral("STR#"), QVariantList{resource(QStringLiteral("5000"), QString(), *buttons)});
    if (richText) {
        resources.insert(QStringLiteral("RTF "), QVariantList{resource(QStringLiteral("5000"), QString(), content)});
    } else {
        // Text files may be in any encoding: UTF-8 when they decode as such, Latin-1 otherwise.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(content);
        if (utf8.hasError())
            text = QString::fromLatin1(content);
        if (const auto classic = macRoman(text)) {
            resources.insert(QStringLiteral("TEXT"),
                             QVariantList{resource(QStringLiteral("5000"), QString(), *classic)});
            resources.insert(QStringLiteral("styl"),
                             QVariantList{resource(QStringLiteral("5000"), QString(), *styles)});
        } else {
            resources.insert(QStringLiteral("RTF "),
                             QVariantList{resource(QStringLiteral("5000"), QString(), unicodeRtf(text))});
        }
    }
    return writePropertyList(resources, PropertyListFormat::Xml);
}

Status DMGCreator::embedEULA(const QString &dmgPath, const QString &licencePath, const QString &licenceText)
{
    const auto chosen = chosenLicence(licencePath, licenceText);
    if (!chosen)
        return chosen.error();
    const std::optional<LicenceContent> &content = chosen.value();
    if (!content)
        return Done{};
    const auto list = licenceResourceList(content->bytes, content->richText);
    if (!list)
        return list.error();

    const QString listPath = QDir::tempPath() + QStringLiteral("/eula_") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QStringLiteral(".xml");
    {
        QSaveFile file(listPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(*list) != list->size() || !file.commit())
            return Error{file.errorString()};
    }

    ToolRun udifrez(SystemTools::path(QStringLiteral("/usr/bin/hdiutil")),
                    {QStringLiteral("udifrez"), dmgPath, QStringLiteral("-xml"), listPath});
    const ToolRunResult result = udifrez.run();
    QFile::remove(listPath);
    if (!result.launched)
        return Error{result.launchError};
    if (result.exitCode != 0 || result.crashed)
        return Error(AppcastGeneratorError::dmgCreationFailed(
            QStringLiteral("Failed to embed EULA agreement: ") + result.output));
    return Done{};
}

QString DMGCreator::eulaTemplate()
{
    return QStringLiteral(
        "END USER LICENSE AGREEMENT\n"
        "\n"
        "Please read this agreement carefully before using the software. By clicking \"Agree\" or by "
        "installing or using the software, you accept the terms below and are bound by them.\n"
        "\n"
        "1. LICENSE GRANT\n"
        "You receive a personal, revocable, non-exclusive, non-transferable license to install and use "
        "the software on computers that you own or control, under the terms of this agreement.\n"
        "\n"
        "2. RESTRICTIONS\n"
        "You may not copy, modify, rent, lease or distribute the software, and you may not reverse "
        "engineer, decompile or disassemble it, except where applicable law expressly permits it.\n"
        "\n"
        "3. DISCLAIMER OF WARRANTY\n"
        "The software is provided \"as is\", without warranty of any kind, express or implied, including "
        "fitness for a particular purpose.\n"
        "\n"
        "4. LIMITATION OF LIABILITY\n"
        "In no event shall the authors or copyright holders be liable for any claim, damages or other "
        "liability, whether in contract, tort or otherwise arising from the use of the software.");
}

} // namespace tw
