#pragma once

#include "Download.h"
#include "Result.h"

#include <QString>
#include <optional>

namespace tw {

// Whether an HTTP Content-Encoding value is one a download client undoes on its own
// ("gzip", "x-gzip", "deflate"; any letter case, surrounding blanks ignored).
bool isDecodableContentEncoding(const QString &encoding);

// Undoes `encoding` on the file at `path`, streaming, into a new file in the temporary folder,
// whose path is returned (the caller removes it). Fails, leaving nothing behind, when the bytes
// are not data of that encoding or end early. With `maximumBytes` set (not -1) decoding stops
// once the output is one byte longer, so a small body cannot unpack into a huge file.
Result<QString> decodeContentEncoding(const QString &path, const QString &encoding, qint64 maximumBytes = -1);

// A downloaded body as a client receives it: with its Content-Encoding undone, as HTTP clients
// do before they look at the bytes. Every check of served bytes judges path(), so the feed
// checker and the published-update check reach the same verdict on the same response. The
// decoded copy, if one was made, is removed with this object; the download itself is not.
class ReceivedBody
{
public:
    // `maximumBytes` bounds the decoded copy as decodeContentEncoding() does.
    explicit ReceivedBody(const DownloadedFile &download, qint64 maximumBytes = -1);
    ~ReceivedBody();
    ReceivedBody(const ReceivedBody &) = delete;
    ReceivedBody &operator=(const ReceivedBody &) = delete;

    // The bytes to judge: the decoded copy, or the download itself when it had no encoding or
    // its encoding could not be undone.
    const QString &path() const { return m_path; }
    // The Content-Encoding named by the response, other than "identity".
    const std::optional<QString> &encoding() const { return m_encoding; }
    // Why the encoded body could not be decoded; a client fails the same way.
    const std::optional<QString> &decodingFailure() const { return m_decodingFailure; }

private:
    QString m_download;
    QString m_path;
    std::optional<QString> m_encoding;
    std::optional<QString> m_decodingFailure;
};

} // namespace tw
