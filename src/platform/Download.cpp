#include "Download.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPromise>
#include <QUuid>
#include <memory>

namespace tw {
namespace {

constexpr qint64 readBufferSize = 4 * 1024 * 1024;
constexpr int transferTimeoutMs = 180 * 1000;
constexpr int maximumRedirects = 10;

bool isHttpScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Errors that only restate the HTTP status (404, 500, ...): the body is still what the server
// serves, and the status is reported with it.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// One download in flight: the body file, the promise and why it was stopped, if it was.
// A body file that was never handed over (the manager or the reply went away mid-transfer, or
// the download failed) is removed with the transfer.
struct Transfer
{
    QPromise<Result<DownloadedFile>> promise;
    QFile file;
    QUrl currentUrl;
    std::optional<QString> stoppedBecause;
    bool handedOver = false;

    ~Transfer()
    {
        if (!handedOver && !file.fileName().isEmpty()) {
            file.close();
            file.remove();
        }
    }
};

} // namespace

std::optional<QString> DownloadedFile::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    }
    return std::nullopt;
}

QNetworkRequest verificationRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Setting Accept-Encoding ourselves also stops Qt from decompressing the body on the way.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    return request;
}

QFuture<Result<DownloadedFile>> downloadToTemporaryFile(QNetworkAccessManager &network,
                                                        const QNetworkRequest &request)
{
    auto transfer = std::make_shared<Transfer>();
    QFuture<Result<DownloadedFile>> future = transfer->promise.future();
    transfer->promise.start();

    transfer->file.setFileName(QDir::tempPath() + QLatin1Char('/') +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        transfer->handedOver = true; // whatever is there is not ours
        transfer->promise.addResult(Error{transfer->file.errorString()});
        transfer->promise.finish();
        return future;
    }

    transfer->currentUrl = request.url();
    QNetworkReply *reply = network.get(request);
    reply->setReadBufferSize(readBufferSize);

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        const QByteArray chunk = reply->readAll();
        if (transfer->file.write(chunk) != chunk.size() && !transfer->stoppedBecause) {
            transfer->stoppedBecause =
                QStringLiteral("Could not save the download: ") + transfer->file.errorString();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, transfer](const QUrl &target) {
        // reply->url() already names the target here; the address we come from is ours to track.
        const QUrl resolved = transfer->currentUrl.resolved(target);
        const bool downgrade =
            transfer->currentUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            resolved.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
        if (!isHttpScheme(resolved.scheme()) || downgrade) {
            transfer->stoppedBecause = QStringLiteral("Refused to follow a redirect from ") +
                                       transfer->currentUrl.toString() + QStringLiteral(" to ") +
                                       resolved.toString() +
                                       QStringLiteral(" (only http(s), never from https to http).");
            reply->abort();
            return;
        }
        transfer->currentUrl = resolved;
        transfer->file.resize(0); // the redirect's own body is not the file
        transfer->file.seek(0);
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, transfer] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            const QByteArray rest = reply->readAll();
            if (transfer->file.write(rest) != rest.size())
                transfer->stoppedBecause =
                    QStringLiteral("Could not save the download: ") + transfer->file.errorString();
        }
        const bool flushed = transfer->file.flush();
        transfer->file.close();

        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        std::optional<QString> failure = transfer->stoppedBecause;
        if (!failure && reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply->error()))
            failure = reply->errorString(); // transport, TLS and protocol failures
        if (!failure && !flushed)
            failure = QStringLiteral("Could not save the download: ") + transfer->file.errorString();
        if (!failure && !status.isValid())
            failure = QStringLiteral("The server's response was not a valid HTTP response.");
        if (failure) {
            transfer->file.remove();
            transfer->promise.addResult(Error{*failure});
        } else {
            transfer->handedOver = true;
            transfer->promise.addResult(
                DownloadedFile{transfer->file.fileName(), status.toInt(), reply->rawHeaderPairs()});
        }
        transfer->promise.finish();
    });
    return future;
}

} // namespace tw
