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
