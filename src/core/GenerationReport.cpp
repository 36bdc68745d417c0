/*
 * Builds the texts shown after an appcast is generated: the release bundle's file name, a note
 * when the Update File URL names a file other than the signed one, and the success report joining
 * paths, hash, size and that note. generationReport appends outcome.note as it is, so a note that
 * starts with a line feed, as uploadNameNote's does, lands on a line of its own.
 */
#include "GenerationReport.h"

#include "platform/Utf8.h"

#include <QUrl>
#include <cctype>

namespace tw {
namespace {

// Percent escapes decoded; nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    // Every '%' must be followed by two hex digits, so "a%2" or "a%zz" gives nothing instead of a
    // partly decoded name.
    const QByteArray encoded = text.toUtf8();
    for (qsizetype i = encoded.indexOf('%'); i >= 0; i = encoded.indexOf('%', i + 1)) {
        if (i + 2 >= encoded.size() || !isxdigit(uchar(encoded[i + 1])) || !isxdigit(uchar(encoded[i + 2])))
            return std::nullopt;
    }
    // The decoded bytes must also form UTF-8, or the result is nothing.
    return decodeUtf8(QByteArray::fromPercentEncoding(encoded));
}

} // namespace

QString releaseBundleName(const QString &appName, const QString &version)
{
    // Only spaces become underscores after trimming: " My App " with an empty version gives
    // "My_App_1.0_Release.zip".
    QString base = appName.trimmed();
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    if (base.isEmpty())
        base = QStringLiteral("Update");
    QString versionText = version.trimmed();
    if (versionText.isEmpty())
        versionText = QStringLiteral("1.0");
    return base + QLatin1Char('_') + versionText + QStringLiteral("_Release.zip");
}

QString uploadNameNote(const QString &trimmedUpdateURL, const QString &signedFileName)
{
    // In strict mode a URL with characters QUrl does not allow is invalid, and then no note is
    // shown.
    const QUrl url(trimmedUpdateURL, QUrl::StrictMode);
    QString name;
    if (url.isValid()) {
        // The last non-empty path segment, still percent-encoded.
        const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!segments.isEmpty())
            name = percentDecoded(segments.last()).value_or(QString());
    }
    if (name.isEmpty() || name.compare(signedFileName, Qt::CaseInsensitive) == 0)
        return {};
    return QStringLiteral("\nNote: Update File URL ends in \"") + name +
           QStringLiteral("\" but the signed file is \"") + signedFileName +
           QStringLiteral("\". Upload the signed file (any name is fine, but its bytes must not change).");
}

QString generationReport(const GenerationOutcome &outcome)
{
    QString report = QStringLiteral("Appcast generated at: ") + outcome.appcastPath +
                     QStringLiteral("\nUpload this file to your server: ") + outcome.updateFilePath +
                     QStringLiteral("\nSigned file SHA-256: ") + outcome.sha256 + QStringLiteral(" (") +
                     QString::number(outcome.fileSize) + QStringLiteral(" bytes)");
    // The bundle line appears only when a bundle path was set.
    if (outcome.releaseBundlePath)
        report += QStringLiteral(
                      "\nConvenience bundle (appcast + archive; NOT the signed file, don't upload it as the "
                      "update): ") +
                  *outcome.releaseBundlePath;
    return report + outcome.note;
}

} // namespace tw
