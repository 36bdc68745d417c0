/*
 * Undoes HTTP gzip and deflate content encodings by streaming a file through zlib into a new
 * temporary file, optionally stopping one byte past a size limit. ReceivedBody applies this to a
 * DownloadedFile when its Content-Encoding header asks for it. When there is no encoding or
 * decoding fails, it keeps the download's own path. When it is destroyed, it deletes only the
 * decoded copy.
 */
#include "ContentDecoding.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUuid>
#include <zlib.h>

namespace tw {
namespace {

// Size of both the input chunk and the output chunk, in bytes.
constexpr qsizetype bufferSize = 256 * 1024;

// " GZip " becomes "gzip", so the checks below compare exact lowercase names.
QString normalized(const QString &encoding)
{
    return encoding.trimmed().toLower();
}

} // namespace

bool isDecodableContentEncoding(const QString &encoding)
{
    const QString name = normalized(encoding);
    return name == QLatin1String("gzip") || name == QLatin1String("x-gzip") ||
           name == QLatin1String("deflate");
}

Result<QString> decodeContentEncoding(const QString &path, const QString &encoding, qint64 maximumBytes)
{
    const QString name = normalized(encoding);
    if (!isDecodableContentEncoding(name))
        return Error{QStringLiteral("The content encoding \"") + encoding.trimmed() +
                     QStringLiteral("\" is not one this program can decode.")};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return Error{in.errorString()};
    // NewOnly refuses a name that already exists, so an existing file is never overwritten.
    QFile out(QDir::tempPath() + QLatin1Char('/') +
              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Error{out.errorString()};
    // Closes and deletes the partial output. It is only used after the output file has been
    // opened.
    const auto fail = [&out](const QString &why) -> Result<QString> {
        out.close();
        out.remove();
        return Error{why};
    };

    z_stream stream{};
    // gzip: a gzip header only; deflate: HTTP means the zlib wrapping (RFC 9110), though some
    // servers send bare deflate data, which the second attempt accepts.
    const bool gzip = name != QLatin1String("deflate");
    // 16 + MAX_WBITS makes zlib expect a gzip header, and plain MAX_WBITS expects the zlib
    // wrapper.
    if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
        return fail(QStringLiteral("Could not start the decoder."));
    // Captures the stream by reference, so after the raw-deflate restart it ends the new stream on
    // every return.
    const auto cleanup = qScopeGuard([&stream] { inflateEnd(&stream); });

    QByteArray input(bufferSize, Qt::Uninitialized);
    QByteArray output(bufferSize, Qt::Uninitialized);
    bool triedRawDeflate = false;
    bool ended = false; // the last stream (gzip allows several members in a row) is complete
    for (;;) {
        const qint64 count = in.read(input.data(), input.size());
        if (count < 0)
            return fail(in.errorString());
        if (count == 0)
            break;
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = static_cast<uInt>(count);
        bool pendingOutput = false; // the output buffer filled up: zlib may hold more
        // Continues while input remains or the last call filled the whole output buffer.
        while (stream.avail_in > 0 || pendingOutput) {
            if (ended && stream.avail_in > 0) {
                // More bytes after a complete stream: another gzip member, or a mislabelled tail.
                if (!gzip)
                    return fail(QStringLiteral("There are bytes after the end of the ") + name +
                                QStringLiteral(" stream."));
                // Starts decoding the next gzip member with the same settings.
                inflateReset(&stream);
                ended = false;
            }
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            // The fallback happens at most once, only for deflate, and only before any byte was
            // produced, so the output file is still empty.
            if (status == Z_DATA_ERROR && !gzip && !triedRawDeflate && stream.total_out == 0) {
                // Not zlib-wrapped: start over as bare deflate data.
                triedRawDeflate = true;
                inflateEnd(&stream);
                stream = z_stream{};
                if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                    return fail(QStringLiteral("Could not start the decoder."));
                if (!in.seek(0))
                    return fail(in.errorString());
                // Leaves the inner loop; the outer loop then reads the file again from offset 0
                // into the raw decoder.
                break;
            }
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return fail(QStringLiteral("The data is not valid ") + name + QStringLiteral(" data") +
                            (stream.msg
                                 ? QStringLiteral(" (") + QString::fromLatin1(stream.msg) + QLatin1Char(')')
                                 : QString()) +
                            QLatin1Char('.'));
            qint64 produced = output.size() - stream.avail_out;
            // Caps the write at one byte past the limit: with maximumBytes 100, pos 90 and 50
            // produced, 11 bytes are written and the file ends at 101.
            const bool tooLong = maximumBytes >= 0 && out.pos() + produced > maximumBytes;
            if (tooLong)
                produced = maximumBytes + 1 - out.pos();
            if (out.write(output.constData(), produced) != produced)
                return fail(out.errorString());
            if (tooLong) {
                // Enough to show it is too long; the rest is never unpacked.
                if (!out.flush())
                    return fail(out.errorString());
                out.close();
                return out.fileName();
            }
            if (status == Z_STREAM_END)
                ended = true;
            // A full output buffer means zlib may still hold output even when the input is used
            // up.
            pendingOutput = status != Z_STREAM_END && stream.avail_out == 0;
            // Z_BUF_ERROR with no output means zlib cannot go on without more input.
            if (status == Z_BUF_ERROR && produced == 0)
                break; // needs more input
        }
    }
    // The input ran out before the final Z_STREAM_END.
    if (!ended)
        return fail(QStringLiteral("The data ends before the end of the ") + name +
                    QStringLiteral(" stream."));
    if (!out.flush())
        return fail(out.errorString());
    out.close();
    return out.fileName();
}

ReceivedBody::ReceivedBody(const DownloadedFile &download, qint64 maximumBytes)
    : m_download(download.path), m_path(download.path)
{
    const QString encoding = download.header("Content-Encoding").value_or(QString()).trimmed();
    // A missing, blank or "identity" encoding leaves path() as the download itself, with no
    // encoding recorded.
    if (encoding.isEmpty() || encoding.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0)
        return;
    m_encoding = encoding;
    const auto decoded = decodeContentEncoding(download.path, encoding, maximumBytes);
    if (decoded)
        m_path = decoded.value();
    else
        m_decodingFailure = decoded.errorDescription();
}

ReceivedBody::~ReceivedBody()
{
    // The download is kept; only a decoded copy, which has a different path, is deleted.
    if (m_path != m_download)
        QFile::remove(m_path);
}

} // namespace tw
