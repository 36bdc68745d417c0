#include "PublishedUpdateReport.h"

#include <QStringList>

namespace tw {

QString localFileFailureReport(const QString &description)
{
    return QStringLiteral("[FAIL] Could not read the local file: ") + description;
}

QString publishedUpdateReportText(const LocalCopy &local, const QString &urlText,
                                  const Result<ServedCopy> &served)
{
    QStringList lines = {QStringLiteral("Local (signed) file: ") + local.fileName,
                         QStringLiteral("  Size: ") + QString::number(local.size) + QStringLiteral(" bytes"),
                         QStringLiteral("  SHA-256: ") + local.sha256};
    if (!served) {
        lines << QString() << QStringLiteral("[FAIL] Could not download ") + urlText
              << QStringLiteral("  ") + served.errorDescription()
              << QStringLiteral(
                     "  Check the URL, DNS and the server's SSL certificate (a Cloudflare 525 means the "
                     "origin's SSL handshake failed).");
        return lines.join(QLatin1Char('\n'));
    }

    const ServedCopy &remote = served.value();
    lines << QString() << QStringLiteral("Server copy: HTTP ") + QString::number(remote.status)
          << QStringLiteral("  Size: ") +
                 (remote.longerThanLocal
                      ? QString(QStringLiteral("more than ") + QString::number(local.size) +
                                QStringLiteral(" bytes (reading stopped there)"))
                      : QString(QString::number(remote.size) + QStringLiteral(" bytes")))
          << QStringLiteral("  SHA-256: ") + remote.sha256;
    if (remote.contentType)
        lines << QStringLiteral("  Content-Type: ") + *remote.contentType;
    if (remote.contentEncoding)
        lines << QStringLiteral("  Content-Encoding: ") + *remote.contentEncoding;
    if (remote.cfCacheStatus)
        lines << QStringLiteral("  CF-Cache-Status: ") + *remote.cfCacheStatus;
    if (remote.age)
        lines << QStringLiteral("  Age: ") + *remote.age + QLatin1Char('s');
    if (remote.lastModified)
        lines << QStringLiteral("  Last-Modified: ") + *remote.lastModified;
    if (remote.encodedSize && remote.contentEncoding)
        lines << QStringLiteral("[INFO] The server compresses this file (Content-Encoding: ") +
                     remote.contentEncoding->trimmed() + QStringLiteral(", ") +
                     QString::number(*remote.encodedSize) +
                     QStringLiteral(" bytes sent) although the request asked for none; clients decode it, "
                                    "so the decoded copy was compared.");
    lines << QString();

    if (remote.status == 200 && !remote.decodingFailure && remote.sha256 == local.sha256) {
        lines << QStringLiteral(
            "[OK] The server serves a byte-identical copy of the signed file. Its size and EdDSA "
            "signature match the appcast.");
        return lines.join(QLatin1Char('\n'));
    }
    lines << QStringLiteral("[FAIL] The server's file is NOT the file that was signed.");
    if (remote.status != 200) {
        lines << QStringLiteral("• The server answered HTTP ") + QString::number(remote.status) +
                     QStringLiteral(
                         ", not the file (errors such as 5xx/525 return an error page that clients would "
                         "try to install).");
    } else if (remote.decodingFailure) {
        const QString encoding = remote.contentEncoding.value_or(QString()).trimmed();
        lines << QStringLiteral("• The server labels the file \"Content-Encoding: ") + encoding +
                     QStringLiteral("\", but the body is not ") + encoding + QStringLiteral(" data (") +
                     *remote.decodingFailure +
                     QStringLiteral("): clients would fail to decode the download or keep a corrupt copy. "
                                    "Serve the file without that header.");
    } else if (remote.contentType.value_or(QString()).toLower().contains(QLatin1String("text/html"))) {
        lines << QStringLiteral(
            "• The server returned an HTML page instead of the file (error page, login/captcha "
            "page or a wrong path).");
    } else if (remote.longerThanLocal) {
        lines << QStringLiteral("• The server sends more than the ") + QString::number(local.size) +
                     QStringLiteral(" bytes of the signed file (reading stopped just past them): another "
                                    "file, or one without end, is served at this address.");
    } else if (remote.size == local.size) {
        lines << QStringLiteral(
            "• Same size but different content — the server is serving an older/different build "
            "of the file. Re-upload and purge any CDN cache.");
    } else {
        lines << QStringLiteral("• Size differs by ") + QString::number(remote.size - local.size) +
                     QStringLiteral(
                         " bytes. Likely causes: a stale cached copy (CF-Cache-Status HIT with an old Age "
                         "— purge the cache or use a new file name per release), a truncated upload, or an "
                         "FTP upload in ASCII/text mode (use binary mode).");
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tw
