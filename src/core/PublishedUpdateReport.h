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
    // Under a content encoding, size and hash are those of the decoded body, as a client gets
    // it; this is the number of bytes the server sent.
    std::optional<qint64> encodedSize;
    // The body does not decode under its Content-Encoding: why.
    std::optional<QString> decodingFailure;
    // The server sent more than the signed file holds: reading stopped just past it, so `size`
    // and `sha256` are of what was read, not of the whole answer.
    bool longerThanLocal = false;
};

// "[FAIL] Could not read the local file: " + the description.
QString localFileFailureReport(const QString &description);

// The whole report: the local lines, then either the download failure or the served copy with
// its headers and the verdict with exactly one cause.
QString publishedUpdateReportText(const LocalCopy &local, const QString &urlText,
                                  const Result<ServedCopy> &served);

} // namespace tw
