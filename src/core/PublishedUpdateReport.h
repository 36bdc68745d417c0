#pragma once

#include "platform/Result.h"

#include <QString>
#include <optional>

namespace tw {

// The local, signed file as the check saw it.
struct LocalCopy
{
    QString fileName;
    qint64 size = 0;
    QString sha256;
};

// What the server sent back.
struct ServedCopy
{
    int status = 0;
    qint64 size = 0;
    QString sha256; // or "unreadable"
    std::optional<QString> contentType;
    std::optional<QString> contentEncoding;
    std::optional<QString> cfCacheStatus;
    std::optional<QString> age;
    std::optional<QString> lastModified;
};

// "[FAIL] Could not read the local file: " + the description.
QString localFileFailureReport(const QString &description);

// The whole report: the local lines, then either the download failure or the served copy with
// its headers and the verdict with exactly one cause.
QString publishedUpdateReportText(const LocalCopy &local, const QString &urlText,
                                  const Result<ServedCopy> &served);

} // namespace tw
