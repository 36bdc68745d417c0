#pragma once

#include "platform/Download.h"

#include <QFuture>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QObject;

namespace tw {

// The published-update report for `localFile` against what `url` serves: hashing on workers,
// the download on `context`'s thread (whose event loop must run). `network` must outlive it.
QFuture<QString> publishedUpdateReport(QNetworkAccessManager &network, QObject *context,
                                       const QString &localFile, const QUrl &url,
                                       const DownloadLimits &limits = {});

} // namespace tw
