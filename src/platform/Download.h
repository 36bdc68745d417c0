#pragma once

#include "Result.h"

#include <QFuture>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tw {

struct DownloadedFile
{
    QString path; // in the user's temporary folder, named by a new UUID; the caller removes it
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;

    // A header's value by name, any letter case; nothing when the response lacks it.
    std::optional<QString> header(const QByteArray &name) const;
};

// A request that reaches the origin's bytes as a client receives them: no cache on either side,
// no content encoding, an inactivity limit of 180 seconds, redirects only between http(s)
// addresses and never from https to http. Certificate errors are never ignored.
QNetworkRequest verificationRequest(const QUrl &url);

// Streams the body to a new file in the temporary folder (memory stays flat whatever the size).
// Runs on the calling thread's event loop, which must be running; never blocks it. Error pages
// are downloaded like any other body: the status is the caller's business.
QFuture<Result<DownloadedFile>> downloadToTemporaryFile(QNetworkAccessManager &network,
                                                        const QNetworkRequest &request);

} // namespace tw
