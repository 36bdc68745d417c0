// Reading what the outside programs tell us: which create-dmg answers, which code-signing
// identities the keychain offers, and the numbers typed into the DMG settings.
#include "DMGCreator.h"
#include "platform/ToolRun.h"

#include <QRegularExpression>

namespace tw {
namespace {

// The alternative create-dmg's help text describes itself with this phrase; its author's user
// name appears in it as a second sign.
const QLatin1String alternativeVariantPhrase("good-looking DMG");
const QLatin1String alternativeVariantAuthor("sindresorhus");

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

} // namespace

QString DMGCreator::createDmgSearchPath(const QString &ownPath)
{
    return ownPath + QStringLiteral(":/usr/local/bin:/opt/homebrew/bin:/opt/homebrew/sbin");
}

CreateDmgVariant DMGCreator::variantFromHelpText(const QString &helpText)
{
    return helpText.contains(alternativeVariantPhrase) || helpText.contains(alternativeVariantAuthor)
               ? CreateDmgVariant::alternative
               : CreateDmgVariant::classic;
}

CreateDmgVariant DMGCreator::probeCreateDmgVariant(const QString &toolPath)
{
    ToolRun probe(toolPath, {QStringLiteral("--help")});
    probe.environmentChanges.insert(QStringLiteral("PATH"),
                                    createDmgSearchPath(QString::fromLocal8Bit(qgetenv("PATH"))));
    probe.capture = OutputCapture::StandardOutputOnly;
    // A program that cannot be started answers with nothing, which means the classic variant.
    return variantFromHelpText(probe.run().output);
}

QStringList DMGCreator::signingIdentitiesFromOutput(const QString &output)
{
    QStringList all;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i < output.size() && !isLineBreak(output.at(i)))
            continue;
        const QStringView line = QStringView(output).mid(lineStart, i - lineStart);
        lineStart = i + 1;
        const qsizetype first = line.indexOf(QLatin1Char('"'));
        const qsizetype last = line.lastIndexOf(QLatin1Char('"'));
        if (first < 0 || first == last)
            continue;
        all.append(line.mid(first + 1, last - first - 1).toString());
    }
    QStringList developerId;
    for (const QString &identity : all) {
        if (identity.contains(QLatin1String("Developer ID Application")))
            developerId.append(identity);
    }
    return developerId.isEmpty() ? all : developerId;
}

std::optional<int> DMGCreator::wholeNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace tw
