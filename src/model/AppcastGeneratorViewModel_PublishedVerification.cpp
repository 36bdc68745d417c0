#include "AppcastGeneratorViewModel.h"
#include "PublishedUpdateCheck.h"
#include "core/PublishedUpdateReport.h"
#include "platform/ContentDecoding.h"
#include "platform/Download.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QScopeGuard>

namespace tw {
namespace {

Result<LocalCopy> readLocalCopy(const QString &path)
{
    const auto size = fileSizeOf(path);
    if (!size)
        return size.error();
    const auto digest = sha256Hex(path);
    if (!digest)
        return digest.error();
    return LocalCopy{QFileInfo(path).fileName(), size.value(), digest.value()};
}

// Runs on a worker: hashes the served copy, builds the report and removes the copy.
QString servedCopyReport(const LocalCopy &local, const QString &urlText,
                         const Result<DownloadedFile> &download)
{
    if (!download)
        return publishedUpdateReportText(local, urlText, download.error());
    const DownloadedFile &file = download.value();
    ServedCopy served;
    served.status = file.status;
    served.contentType = file.header("Content-Type");
    served.contentEncoding = file.header("Content-Encoding");
    served.cfCacheStatus = file.header("CF-Cache-Status");
    served.age = file.header("Age");
    served.lastModified = file.header("Last-Modified");

    // Judge the body as a client receives it: a client undoes the content encoding first.
    const auto removeDownload = qScopeGuard([&file] { QFile::remove(file.path); });
    // Decoding stops just past the signed file's size too: a small compressed answer can claim
    // any size once inflated.
    const ReceivedBody body(file, local.size);
    // A cut answer cannot decode to its end; that it is too long is what counts.
    if (body.decodingFailure() && !file.cut)
        served.decodingFailure = body.decodingFailure();
    else if (body.encoding())
        served.encodedSize = QFileInfo(file.path).size();
    served.size = QFileInfo(body.path()).size();
    served.longerThanLocal = file.cut || served.size > local.size;
    const auto digest = sha256Hex(body.path());
    served.sha256 = digest ? digest.value() : QStringLiteral("unreadable");
    return publishedUpdateReportText(local, urlText, served);
}

} // namespace

QFuture<void> AppcastGeneratorViewModel::verifyPublishedUpdate()
{
    if (!form().selectedFile())
        return finishedFuture();
    const QString urlText = form().updateURL().trimmed();
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (urlText.isEmpty() || !url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        verification().setVerificationResult(
            QStringLiteral("[FAIL] Update File URL is missing or not a valid http(s) URL."));
        return finishedFuture();
    }
    verification().setIsVerifying(true);
    verification().setVerificationResult(QStringLiteral("[INFO] Downloading ") + urlText +
                                         QStringLiteral(" ..."));
    return then(publishedUpdateReport(*form().selectedFile(), url), [this](const QString &report) {
        verification().setVerificationResult(report);
        verification().setIsVerifying(false);
    });
}

QFuture<QString> AppcastGeneratorViewModel::publishedUpdateReport(const QString &localFile, const QUrl &url)
{
    return tw::publishedUpdateReport(network(), this, localFile, url);
}

QFuture<QString> publishedUpdateReport(QNetworkAccessManager &network, QObject *context,
                                       const QString &localFile, const QUrl &url,
                                       const DownloadLimits &limits)
{
    auto report = std::make_shared<QPromise<QString>>();
    report->start();
    const auto deliver = [report](const QString &text) {
        report->addResult(text);
        report->finish();
    };
    whenDone(context, runCompute([localFile] { return readLocalCopy(localFile); }),
             [&network, context, url, limits, deliver](const Result<LocalCopy> &local) -> QFuture<void> {
                 if (!local) {
                     deliver(localFileFailureReport(local.errorDescription()));
                     return finishedFuture();
                 }
                 // The served copy is hashed, reported on and removed on a worker whatever becomes
                 // of `context` meanwhile; an unfinished download removes its own file.
                 // Reading stops just past what the signed file holds (with room for a compressed
                 // answer's own overhead): an endless answer costs neither disk nor time.
                 DownloadLimits bounded = limits;
                 const qint64 enough = local->size + local->size / 100 + 64 * 1024;
                 if (bounded.maximumBytes < 0 || bounded.maximumBytes > enough)
                     bounded.maximumBytes = enough;
                 auto served =
                     downloadToTemporaryFile(network, verificationRequest(url), bounded)
                         .then(QtFuture::Launch::Async, [local = local.value(), urlText = url.toString()](
                                                            const Result<DownloadedFile> &download) {
                             return servedCopyReport(local, urlText, download);
                         });
                 return whenDone(context, served, deliver);
             });
    return report->future();
}

QNetworkAccessManager &AppcastGeneratorViewModel::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

} // namespace tw
