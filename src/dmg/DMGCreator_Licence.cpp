// The licence agreement shown before an image mounts: classic resources (a language table, the
// button texts, the agreement itself, a template for the table and a style table) handed to
// "hdiutil udifrez" as an XML property list.
#include "DMGCreator.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace tw {
namespace {

// Language table: default language 0, two entries (language 0 at resource 5000 + 0, language 0
// at 5000 + 4), no two-byte flags.
constexpr char languageTable[] = "AAAAAgAAAAAAAAAAAAQAAA==";
// Button texts, two sets: the language name, Agree, Disagree, Print, Save..., the prompt.
constexpr char buttonTexts1[] =
    "AAYNRW5nbGlzaCB0ZXN0MQVBZ3JlZQhEaXNhZ3JlZQVQcmludAdTYXZlLi4ueUlmIHlvdSBhZ3JlZSB3aXRoIHRoZSB0ZXJtcyBvZiB0"
    "aGlzIGxpY2Vuc2UsIGNsaWNrICJBZ3JlZSIgdG8gYWNjZXNzIHRoZSBzb2Z0d2FyZS4gSWYgeW91IGRvIG5vdCBhZ3JlZSwgY2xpY2sg"
    "IkRpc2FncmVlIi4=";
constexpr char buttonTexts2[] =
    "AAYHRW5nbGlzaAVBZ3JlZQhEaXNhZ3JlZQVQcmludAdTYXZlLi4ueklmIHlvdSBhZ3JlZSB3aXRoIHRoZSB0ZXJtcyBvZiB0aGlzIGxp"
    "Y2Vuc2UsIHByZXNzICJBZ3JlZSIgdG8gaW5zdGFsbCB0aGUgc29mdHdhcmUuIElmIHlvdSBkbyBub3QgYWdyZWUsIGNsaWNrICJEaXNh"
    "Z3JlZSIu";
// The template that names the language table's fields.
constexpr char languageTemplate[] =
    "E0RlZmF1bHQgTGFuZ3VhZ2UgSUREV1JEBUNvdW50T0NOVAQqKioqTFNUQwtzeXMgbGFuZyBJRERXUkQebG9jYWwgcmVzIElEIChvZmZz"
    "ZXQgZnJvbSA1MDAwRFdSRBAyLWJ5dGUgbGFuZ3VhZ2U/RFdSRAQqKioqTFNURQ==";
// Three style runs: plain from 0, bold from 39, plain from 42; font 20, line height 12, ascent 9.
constexpr char styleTable[] =
    "AAMAAAAAAAwACQAUAAAAAAAAAAAAAAAAACcADAAJABQBAAAAAAAAAAAAAAAAKgAMAAkAFAAAAAAAAAAAAAA=";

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("The licence file could not be read: ") + path + QStringLiteral(": ") +
                     file.errorString()};
    QByteArray bytes = file.readAll();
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
    const auto buttons1 = decoded(buttonTexts1);
    const auto buttons2 = decoded(buttonTexts2);
    const auto languageTemplateData = decoded(languageTemplate);
    const auto styles = decoded(styleTable);
    if (!languages || !buttons1 || !buttons2 || !languageTemplateData || !styles)
        return Error(AppcastGeneratorError::dmgCreationFailed(
            QStringLiteral("Failed to decode internal EULA template data.")));

    const QString english = QStringLiteral("English");
    QVariantMap resources;
    resources.insert(QStringLiteral("LPic"),
                     QVariantList{resource(QStringLiteral("5000"), QString(), *languages)});
    resources.insert(
        QStringLiteral("STR#"),
        QVariantList{resource(QStringLiteral("5000"), QStringLiteral("English buttons"), *buttons1),
                     resource(QStringLiteral("5002"), english, *buttons2)});
    resources.insert(richText ? QStringLiteral("RTF ") : QStringLiteral("TEXT"),
                     QVariantList{resource(QStringLiteral("5000"), english, content)});
    resources.insert(
        QStringLiteral("TMPL"),
        QVariantList{resource(QStringLiteral("128"), QStringLiteral("LPic"), *languageTemplateData)});
    resources.insert(QStringLiteral("styl"),
                     QVariantList{resource(QStringLiteral("5000"), english, *styles)});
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
