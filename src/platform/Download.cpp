#include "Download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <algorithm>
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

// One download in flight: the body file, the promise, the addresses visited so far and why it
// was stopped, if it was. A body file that was never handed over (the manager or the reply went
// away mid-transfer, or the download failed) is removed with the transfer.
struct Transfer
{
    QPromise<Result<DownloadedFile>> promise;
    QFile file;
    QPointer<QNetworkAccessManager> network;
    QNetworkRequest request;
    DownloadLimits limits;
    QList<QUrl> chain; // the request's address, then every redirect target followed
    std::optional<QString> stoppedBecause;
    bool cut = false; // stopped on purpose one byte past limits.maximumBytes
    bool handedOver = false;

    QElapsedTimer sinceStart;
    QElapsedTimer sinceRequest;
    bool headReceived = false;
    qint64 received = 0;
    qint64 receivedAtWindowStart = 0;
    QElapsedTimer windowStart;

    ~Transfer()
    {
        if (!handedOver && !file.fileName().isEmpty()) {
            file.close();
            file.remove();
        }
    }
};

QString describeDuration(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    if (ms >= 60000 && ms % 60000 == 0)
        return QString::number(ms / 60000) +
               (ms == 60000 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    if (ms >= 1000 && ms % 1000 == 0)
        return QString::number(ms / 1000) +
               (ms == 1000 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    return QString::number(ms) + QStringLiteral(" ms");
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void stop(Transfer &transfer, QNetworkReply *reply, const QString &reason)
{
    if (!transfer.stoppedBecause)
        transfer.stoppedBecause = reason;
    reply->abort();
}

// Called on every tick of a transfer's watchdog: the limits that no socket timer can see.
void checkLimits(Transfer &transfer, QNetworkReply *reply)
{
    const DownloadLimits &limits = transfer.limits;
    if (transfer.sinceStart.elapsed() > limits.total.count()) {
        stop(transfer, reply,
             QStringLiteral("The download did not finish within ") + describeDuration(limits.total) +
                 QStringLiteral(" and was stopped."));
    } else if (!transfer.headReceived) {
        if (transfer.sinceRequest.elapsed() > limits.responseHead.count())
            stop(transfer, reply,
                 QStringLiteral("The server did not send a complete response head within ") +
                     describeDuration(limits.responseHead) + QStringLiteral(" of the request to ") +
                     transfer.chain.last().toString() + QLatin1Char('.'));
    } else if (transfer.windowStart.elapsed() >= limits.minimumBytesWindow.count()) {
        if (transfer.received - transfer.receivedAtWindowStart < limits.minimumBytes) {
            stop(transfer, reply,
                 QStringLiteral("The server sent fewer than ") + QString::number(limits.minimumBytes) +
                     QStringLiteral(" bytes in ") + describeDuration(limits.minimumBytesWindow) +
                     QStringLiteral("; the download was stopped."));
        } else {
            transfer.receivedAtWindowStart = transfer.received;
            transfer.windowStart.start();
        }
    }
}

void startRequest(const std::shared_ptr<Transfer> &transfer);

// A redirect answer: follow it when it is allowed, or say why not. True when a new request
// was started.
bool followRedirect(const std::shared_ptr<Transfer> &transfer, const QUrl &target)
{
    const QUrl from = transfer->chain.last();
    const QUrl resolved = from.resolved(target);
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                           resolved.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    if (!isHttpScheme(resolved.scheme()) || downgrade) {
        transfer->stoppedBecause = QStringLiteral("Refused to follow a redirect from ") + from.toString() +
                                   QStringLiteral(" to ") + resolved.toString() +
                                   QStringLiteral(" (only http(s), never from https to http).");
        return false;
    }
    if (transfer->chain.contains(resolved)) {
        QStringList hops;
        for (const QUrl &url : std::as_const(transfer->chain))
            hops << url.toString();
        hops << resolved.toString();
        transfer->stoppedBecause = QStringLiteral("The server redirects in a loop: ") +
                                   hops.join(QStringLiteral(" → ")) + QLatin1Char('.');
        return false;
    }
    if (transfer->chain.size() > transfer->request.maximumRedirectsAllowed()) {
        transfer->stoppedBecause = QStringLiteral("The server redirected more than ") +
                                   QString::number(transfer->request.maximumRedirectsAllowed()) +
                                   QStringLiteral(" times, starting at ") +
                                   transfer->chain.first().toString() + QLatin1Char('.');
        return false;
    }
    if (!transfer->network) {
        transfer->stoppedBecause = QStringLiteral("The download was stopped.");
        return false;
    }
    transfer->chain.append(resolved);
    transfer->cut = false;
    transfer->file.resize(0); // the redirect's own body is not the file
    transfer->file.seek(0);
    startRequest(transfer);
    return true;
}

void finishTransfer(const std::shared_ptr<Transfer> &transfer, QNetworkReply *reply)
{
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered =
        reply->error() == QNetworkReply::NoError || isHttpStatusError(reply->error()) || transfer->cut;
    if (!transfer->stoppedBecause && answered && isRedirectStatus(status.toInt())) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // A redirect status without a target is an answer like any other.
        if (!target.isEmpty() && followRedirect(transfer, target))
            return;
    }
    if (!transfer->stoppedBecause && !transfer->cut && reply->error() == QNetworkReply::NoError) {
        const QByteArray rest = reply->readAll();
        if (transfer->file.write(rest) != rest.size())
            transfer->stoppedBecause =
                QStringLiteral("Could not save the download: ") + transfer->file.errorString();
    }
    const bool flushed = transfer->file.flush();
    transfer->file.close();

    std::optional<QString> failure = transfer->stoppedBecause;
    if (!failure && !answered)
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
        transfer->promise.addResult(DownloadedFile{transfer->file.fileName(), status.toInt(),
                                                   reply->rawHeaderPairs(), transfer->chain.last(),
                                                   transfer->cut});
    }
    transfer->promise.finish();
}

// One request of the transfer: the first, or the next after a redirect. Qt follows redirects
// itself only under policies that either cannot say no to an unsafe target or, in Qt 6.4, lose
// the response after the second hop; so they are followed here, one request at a time.
void startRequest(const std::shared_ptr<Transfer> &transfer)
{
    QNetworkRequest request = transfer->request;
    request.setUrl(transfer->chain.last());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = transfer->network->get(request);
    reply->setReadBufferSize(readBufferSize);
    transfer->headReceived = false;
    transfer->sinceRequest.start();

    const auto tick = std::clamp(std::min({transfer->limits.responseHead, transfer->limits.minimumBytesWindow,
                                           transfer->limits.total}) /
                                     4,
                                 std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    auto *watchdog = new QTimer(reply);
    watchdog->setInterval(tick);
    QObject::connect(watchdog, &QTimer::timeout, reply, [reply, transfer] { checkLimits(*transfer, reply); });
    watchdog->start();

    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [transfer] {
        if (transfer->headReceived)
            return;
        transfer->headReceived = true;
        transfer->receivedAtWindowStart = transfer->received;
        transfer->windowStart.start();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, transfer] {
        if (transfer->cut)
            return;
        const QByteArray chunk = reply->readAll();
        transfer->received += chunk.size();
        qint64 keep = chunk.size();
        const qint64 maximum = transfer->limits.maximumBytes;
        if (maximum >= 0 && transfer->file.pos() + keep > maximum) {
            keep = maximum + 1 - transfer->file.pos();
            transfer->cut = true;
        }
        if (transfer->file.write(chunk.constData(), keep) != keep)
            stop(*transfer, reply,
                 QStringLiteral("Could not save the download: ") + transfer->file.errorString());
        else if (transfer->cut)
            reply->abort(); // one byte past what the caller can use is all it needs to know
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, transfer] { finishTransfer(transfer, reply); });
}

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
    request.setMaximumRedirectsAllowed(maximumRedirects);
    return request;
}

QFuture<Result<DownloadedFile>> downloadToTemporaryFile(QNetworkAccessManager &network,
                                                        const QNetworkRequest &request,
                                                        const DownloadLimits &limits)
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
    transfer->network = &network;
    transfer->request = request;
    transfer->limits = limits;
    transfer->chain = {request.url()};
    transfer->sinceStart.start();
    startRequest(transfer);
    return future;
}

} // namespace tw
