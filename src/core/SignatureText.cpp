/*
 * Turns what a signing or key-generation tool prints into the values the program needs. A
 * signature is taken from an edSignature attribute when one is present, or else the whole output
 * is used. It is then accepted only as strict, padded base64 of exactly 64 bytes. A public key is
 * read from its labelled line, or else taken as the first long base64 run.
 */
#include "SignatureText.h"

#include "AppcastGeneratorError.h"

#include <QByteArray>
#include <QRegularExpression>

namespace tw {

std::optional<QString> edSignatureAttribute(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("sparkle:edSignature=\"([^\"]+)\""));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString extractedEdSignature(const QString &trimmedOutput)
{
    return edSignatureAttribute(trimmedOutput).value_or(trimmedOutput);
}

Result<QString> validatedSignature(const QString &candidate)
{
    static const QRegularExpression strictBase64(QStringLiteral("\\A[A-Za-z0-9+/]*={0,2}\\z"));
    // The length check rejects unpadded text such as "AAA", which the pattern alone would accept;
    // 64 bytes encode to 88 characters ending in "==".
    bool valid = candidate.size() % 4 == 0 && strictBase64.match(candidate).hasMatch();
    if (valid) {
        const auto decoded =
            QByteArray::fromBase64Encoding(candidate.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // AbortOnBase64DecodingErrors makes malformed input fail the decode instead of yielding
        // partial bytes, so the size check only sees clean results.
        valid = decoded && decoded.decoded.size() == 64;
    }
    if (valid)
        return candidate;
    return Error(AppcastGeneratorError::signingFailed(
        QStringLiteral("Unexpected signature format (expected a 64-byte base64 EdDSA signature): ") +
        candidate.left(120)));
}

std::optional<QString> publicKeyFromGenerateKeysOutput(const QString &output)
{
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    for (const QString &line : output.split(lineBreaks)) {
        if (!line.contains(QLatin1String("SUPublicEDKey")))
            continue;
        const QStringList pieces = line.split(QLatin1Char('='));
        if (pieces.size() < 2)
            continue;
        // For the line SUPublicEDKey = "abc" the pieces are "SUPublicEDKey " and " \"abc\"", which
        // yields abc.
        return pieces.at(1).trimmed().remove(QLatin1Char('"'));
    }
    // This fallback is only reached when no line carries the label; requiring 40 characters keeps
    // short words out of the match.
    static const QRegularExpression base64Run(QStringLiteral("[A-Za-z0-9+/]{40,}={0,2}"));
    const QRegularExpressionMatch match = base64Run.match(output);
    if (match.hasMatch())
        return match.captured(0);
    return std::nullopt;
}

} // namespace tw
