#pragma once

#include "Result.h"

#include <QFuture>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tw {

struct DownloadedFile
{
    QString path; // in the user's temporary folder, named by a new UUID; the caller removes it
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url; // the address that answered: the request's, or the last redirect's target
    // The body was longer than DownloadLimits::maximumBytes: the file holds only its first
    // maximumBytes + 1 bytes, enough to tell that it is too long.
    bool cut = false;

    // A header's value by name, any letter case; nothing when the response lacks it.
    std::optional<QString> header(const QByteArray &name) const;
};

// How long a transfer may take. A server that trickles bytes never trips an inactivity timer, so
// besides the request's own transfer timeout there are three limits: the response head must
// arrive in time after each request (a redirect starts a new one), the body must keep a minimum
// pace (at least `minimumBytes` in every `minimumBytesWindow`, as curl's speed limit), and the
// whole transfer has a deadline.
struct DownloadLimits
{
    std::chrono::milliseconds responseHead = std::chrono::seconds(60);
    std::chrono::milliseconds total = std::chrono::minutes(30);
    qint64 minimumBytes = 1024;
    std::chrono::milliseconds minimumBytesWindow = std::chrono::seconds(60);
    // The most body bytes the caller can use; -1 for no limit. Reading stops one byte past it,
    // while the body streams in, so a body without end costs neither disk nor time.
    qint64 maximumBytes = -1;
};

// A request that reaches the origin's bytes as a client receives them: no cache on either side,
// no content encoding, an inactivity limit of 180 seconds, at most 10 redirects. Certificate
// errors are never ignored.
QNetworkRequest verificationRequest(const QUrl &url);

// Streams the body to a new file in the temporary folder (memory stays flat whatever the size).
// Runs on the calling thread's event loop, which must be running; never blocks it. Error pages
// are downloaded like any other body: the status is the caller's business.
// Redirects are followed here, hop by hop (up to the request's maximum): only between http(s)
// addresses, never from https to http, and a chain that comes back to an address it has already
// visited is reported as a loop.
QFuture<Result<DownloadedFile>> downloadToTemporaryFile(QNetworkAccessManager &network,
                                                        const QNetworkRequest &request,
                                                        const DownloadLimits &limits = {});

} // namespace tw
