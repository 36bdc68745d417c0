/*
 * Wraps an open C file in compressing writers and decompressing readers for the body of a delta
 * patch, with one class pair per supported compression and a factory on each base that picks the
 * class from a Compression value. Writers take any number of write calls and then one finish call,
 * which flushes what the compressor still holds; readers must fill exactly the requested number of
 * bytes or fail. Every class stops working after its first recorded error, so later calls return
 * false without touching the file. The name, support and version helpers below back the
 * command-line options and the container header.
 */
#include "DeltaStreams.h"

#include <bzlib.h>
#include <cstring>
#include <lzma.h>
#include <vector>
#include <zlib.h>

namespace tw::delta {

namespace {

// Size of each chunk of compressed bytes moved between a codec and the file: 64 KiB.
constexpr std::size_t bufferSize = 1 << 16;

// Shared by every reader when the file or the compressed stream runs out before the requested
// bytes are filled.
QString truncatedMessage()
{
    return QStringLiteral("The patch ends early: it is truncated or damaged.");
}

QString damagedMessage(const QString &compression)
{
    return QStringLiteral("The patch's %1 data is damaged.").arg(compression);
}

// Used for Compression::None; bytes go straight to the file, so finish has nothing to flush and
// only reports whether an earlier write failed.
class PlainWriter final : public StreamWriter
{
public:
    explicit PlainWriter(std::FILE *file) : m_file(file) {}
    bool write(const void *data, std::size_t length) override
    {
        if (!m_error.isEmpty())
            return false;
        // The length check matters because fwrite of a zero-sized item returns 0, which would
        // otherwise be taken as a write failure.
        if (length > 0 && std::fwrite(data, length, 1, m_file) != 1)
            return fail(QStringLiteral("Cannot write the patch."));
        return true;
    }
    bool finish() override { return m_error.isEmpty(); }

private:
    std::FILE *m_file;
};

class PlainReader final : public StreamReader
{
public:
    explicit PlainReader(std::FILE *file) : m_file(file) {}
    bool read(void *data, std::size_t length) override
    {
        if (!m_error.isEmpty())
            return false;
        // The whole request is read as one item, so any short read returns 0 items and is reported
        // as truncation rather than returning partial data.
        if (length > 0 && std::fread(data, length, 1, m_file) != 1)
            return fail(truncatedMessage());
        return true;
    }

private:
    std::FILE *m_file;
};

// Writes a complete xz stream at preset 6 with a CRC-64 check; ok tells the factory whether the
// encoder could be set up.
class XzWriter final : public StreamWriter
{
public:
    XzWriter(std::FILE *file, bool *ok) : m_file(file), m_out(bufferSize)
    {
        *ok = lzma_easy_encoder(&m_stream, 6, LZMA_CHECK_CRC64) == LZMA_OK;
    }
    ~XzWriter() override { lzma_end(&m_stream); }
    XzWriter(const XzWriter &) = delete;
    XzWriter &operator=(const XzWriter &) = delete;
    bool write(const void *data, std::size_t length) override { return run(data, length, LZMA_RUN); }
    bool finish() override { return run(nullptr, 0, LZMA_FINISH); }

private:
    // Feeds the input once and drains output 64 KiB at a time. For LZMA_RUN it stops as soon as
    // all input is consumed; for LZMA_FINISH it keeps looping until LZMA_STREAM_END, so a finish
    // call may write several chunks of buffered data.
    bool run(const void *data, std::size_t length, lzma_action action)
    {
        if (!m_error.isEmpty())
            return false;
        m_stream.next_in = static_cast<const uint8_t *>(data);
        m_stream.avail_in = length;
        for (;;) {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = m_out.size();
            const lzma_ret result = lzma_code(&m_stream, action);
            const std::size_t produced = m_out.size() - m_stream.avail_out;
            if (result != LZMA_OK && result != LZMA_STREAM_END)
                return fail(QStringLiteral("LZMA compression failed (error %1).").arg(int(result)));
            if (produced > 0 && std::fwrite(m_out.data(), produced, 1, m_file) != 1)
                return fail(QStringLiteral("Cannot write the patch."));
            if (action == LZMA_FINISH ? result == LZMA_STREAM_END : m_stream.avail_in == 0)
                return true;
        }
    }
    std::FILE *m_file;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::vector<uint8_t> m_out;
};

// Decodes one xz stream with no memory limit and no decoder flags.
class XzReader final : public StreamReader
{
public:
    XzReader(std::FILE *file, bool *ok) : m_file(file), m_in(bufferSize)
    {
        *ok = lzma_stream_decoder(&m_stream, UINT64_MAX, 0) == LZMA_OK;
    }
    ~XzReader() override { lzma_end(&m_stream); }
    XzReader(const XzReader &) = delete;
    XzReader &operator=(const XzReader &) = delete;
    bool read(void *data, std::size_t length) override
    {
        if (!m_error.isEmpty())
            return false;
        m_stream.next_out = static_cast<uint8_t *>(data);
        m_stream.avail_out = length;
        // Input is refilled only after the decoder has consumed the previous chunk, so compressed
        // bytes left over from one read carry into the next.
        while (m_stream.avail_out > 0) {
            // Once the stream has ended, asking for more bytes means the patch claims more data
            // than its stream holds.
            if (m_ended)
                return fail(truncatedMessage());
            if (m_stream.avail_in == 0 && !m_eof) {
                m_stream.next_in = m_in.data();
                m_stream.avail_in = std::fread(m_in.data(), 1, m_in.size(), m_file);
                // A short fread marks the end of the file, after which LZMA_FINISH is passed so
                // the decoder reports an incomplete stream instead of waiting for more input.
                m_eof = m_stream.avail_in < m_in.size();
            }
            const lzma_ret result = lzma_code(&m_stream, m_eof ? LZMA_FINISH : LZMA_RUN);
            if (result == LZMA_STREAM_END)
                m_ended = true;
            else if (result == LZMA_BUF_ERROR)
                return fail(truncatedMessage());
            else if (result != LZMA_OK)
                return fail(damagedMessage(QStringLiteral("LZMA")));
        }
        return true;
    }

private:
    std::FILE *m_file;
    lzma_stream m_stream = LZMA_STREAM_INIT;
    std::vector<uint8_t> m_in;
    bool m_eof = false;
    bool m_ended = false;
};

// Writes raw DEFLATE with a 15-bit window and memory level 8.
class DeflateWriter final : public StreamWriter
{
public:
    DeflateWriter(std::FILE *file, bool *ok) : m_file(file), m_out(bufferSize)
    {
        // Negative window bits: raw DEFLATE, as Apple's ZLIB mode writes (its level is 5).
        *ok = deflateInit2(&m_stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        // Lets the destructor call deflateEnd only when deflateInit2 succeeded.
        m_initialised = *ok;
    }
    ~DeflateWriter() override
    {
        if (m_initialised)
            deflateEnd(&m_stream);
    }
    DeflateWriter(const DeflateWriter &) = delete;
    DeflateWriter &operator=(const DeflateWriter &) = delete;
    bool write(const void *data, std::size_t length) override
    {
        const auto *bytes = static_cast<const Bytef *>(data);
        while (length > 0) {
            // zlib counts input in uInt, so large writes are split into pieces of at most 1 GiB; a
            // 3 GiB write becomes three runs of 1 GiB each.
            const auto step = static_cast<uInt>(std::min<std::size_t>(length, 1U << 30));
            if (!run(bytes, step, Z_NO_FLUSH))
                return false;
            bytes += step;
            length -= step;
        }
        return m_error.isEmpty();
    }
    bool finish() override { return run(nullptr, 0, Z_FINISH); }

private:
    bool run(const Bytef *data, uInt length, int flush)
    {
        if (!m_error.isEmpty())
            return false;
        m_stream.next_in = const_cast<Bytef *>(data);
        m_stream.avail_in = length;
        for (;;) {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            const int result = deflate(&m_stream, flush);
            const std::size_t produced = m_out.size() - m_stream.avail_out;
            if (result == Z_STREAM_ERROR)
                return fail(QStringLiteral("ZLIB compression failed."));
            if (produced > 0 && std::fwrite(m_out.data(), produced, 1, m_file) != 1)
                return fail(QStringLiteral("Cannot write the patch."));
            // Without Z_FINISH the call is done only when all input is consumed and the output
            // buffer was not filled; a full buffer may mean deflate still holds output, so it
            // loops again.
            if (flush == Z_FINISH ? result == Z_STREAM_END
                                  : (m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return true;
        }
    }
    std::FILE *m_file;
    z_stream m_stream = {};
    std::vector<Bytef> m_out;
    bool m_initialised = false;
};

// Inflates raw DEFLATE with a 15-bit window, matching DeflateWriter.
class InflateReader final : public StreamReader
{
public:
    InflateReader(std::FILE *file, bool *ok) : m_file(file), m_in(bufferSize)
    {
        *ok = inflateInit2(&m_stream, -15) == Z_OK;
        m_initialised = *ok;
    }
    ~InflateReader() override
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }
    InflateReader(const InflateReader &) = delete;
    InflateReader &operator=(const InflateReader &) = delete;
    bool read(void *data, std::size_t length) override
    {
        if (!m_error.isEmpty())
            return false;
        auto *out = static_cast<Bytef *>(data);
        while (length > 0) {
            // As in DeflateWriter, the output request is split into pieces of at most 1 GiB so it
            // fits zlib's uInt counters.
            const auto step = static_cast<uInt>(std::min<std::size_t>(length, 1U << 30));
            m_stream.next_out = out;
            m_stream.avail_out = step;
            while (m_stream.avail_out > 0) {
                if (m_ended)
                    return fail(truncatedMessage());
                // An fread returning nothing while output is still wanted means the file ended
                // before the compressed stream did.
                if (m_stream.avail_in == 0) {
                    m_stream.next_in = m_in.data();
                    m_stream.avail_in = static_cast<uInt>(std::fread(m_in.data(), 1, m_in.size(), m_file));
                    if (m_stream.avail_in == 0)
                        return fail(truncatedMessage());
                }
                const int result = inflate(&m_stream, Z_NO_FLUSH);
                if (result == Z_STREAM_END)
                    m_ended = true;
                else if (result != Z_OK)
                    return fail(damagedMessage(QStringLiteral("ZLIB")));
            }
            out += step;
            length -= step;
        }
        return true;
    }

private:
    std::FILE *m_file;
    z_stream m_stream = {};
    std::vector<Bytef> m_in;
    bool m_initialised = false;
    bool m_ended = false;
};

// The level is passed as bzip2's block size in units of 100k; verbosity and work factor are 0.
class Bzip2Writer final : public StreamWriter
{
public:
    Bzip2Writer(std::FILE *file, int level, bool *ok)
    {
        int error = BZ_OK;
        m_bz = BZ2_bzWriteOpen(&error, file, level, 0, 0);
        *ok = m_bz != nullptr && error == BZ_OK;
    }
    ~Bzip2Writer() override
    {
        if (m_bz) {
            int error = BZ_OK;
            // Closing with abandon set discards unflushed data; this runs only when finish was
            // never called or failed before clearing m_bz.
            BZ2_bzWriteClose64(&error, m_bz, 1, nullptr, nullptr, nullptr, nullptr);
        }
    }
    Bzip2Writer(const Bzip2Writer &) = delete;
    Bzip2Writer &operator=(const Bzip2Writer &) = delete;
    bool write(const void *data, std::size_t length) override
    {
        const auto *bytes = static_cast<const char *>(data);
        while (m_error.isEmpty() && length > 0) {
            // BZ2_bzWrite takes an int length, so data is passed in pieces of at most 1 GiB.
            const int step = static_cast<int>(std::min<std::size_t>(length, 1U << 30));
            int error = BZ_OK;
            BZ2_bzWrite(&error, m_bz, const_cast<char *>(bytes), step);
            if (error != BZ_OK)
                return fail(QStringLiteral("Cannot write the patch (bzip2 error %1).").arg(error));
            bytes += step;
            length -= static_cast<std::size_t>(step);
        }
        return m_error.isEmpty();
    }
    bool finish() override
    {
        if (!m_error.isEmpty())
            return false;
        int error = BZ_OK;
        BZ2_bzWriteClose64(&error, m_bz, 0, nullptr, nullptr, nullptr, nullptr);
        // Cleared so the destructor does not close the handle a second time.
        m_bz = nullptr;
        return error == BZ_OK ? true
                              : fail(QStringLiteral("Cannot write the patch (bzip2 error %1).").arg(error));
    }

private:
    BZFILE *m_bz = nullptr;
};

class Bzip2Reader final : public StreamReader
{
public:
    Bzip2Reader(std::FILE *file, bool *ok)
    {
        int error = BZ_OK;
        // Opens with the normal (not small-memory) decompressor and no bytes left over from a
        // previous read.
        m_bz = BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0);
        *ok = m_bz != nullptr && error == BZ_OK;
    }
    ~Bzip2Reader() override
    {
        if (m_bz) {
            int error = BZ_OK;
            BZ2_bzReadClose(&error, m_bz);
        }
    }
    Bzip2Reader(const Bzip2Reader &) = delete;
    Bzip2Reader &operator=(const Bzip2Reader &) = delete;
    bool read(void *data, std::size_t length) override
    {
        auto *bytes = static_cast<char *>(data);
        while (m_error.isEmpty() && length > 0) {
            if (m_ended)
                return fail(truncatedMessage());
            const int step = static_cast<int>(std::min<std::size_t>(length, 1U << 30));
            int error = BZ_OK;
            const int got = BZ2_bzRead(&error, m_bz, bytes, step);
            // BZ_STREAM_END still delivers the bytes counted in got; if the request is not filled
            // by then, the next turn of the loop reports truncation.
            if (error == BZ_STREAM_END)
                m_ended = true;
            else if (error == BZ_UNEXPECTED_EOF)
                return fail(truncatedMessage());
            else if (error != BZ_OK)
                return fail(damagedMessage(QStringLiteral("bzip2")));
            if (got < 0)
                return fail(damagedMessage(QStringLiteral("bzip2")));
            bytes += got;
            length -= static_cast<std::size_t>(got);
        }
        return m_error.isEmpty();
    }

private:
    BZFILE *m_bz = nullptr;
    bool m_ended = false;
};

} // namespace

// Unsupported compressions are rejected first with their specific reason; the level is used only
// by bzip2. Any value that reaches the switch default leaves the writer null and is reported as a
// failure to start.
std::unique_ptr<StreamWriter> StreamWriter::create(Compression compression, int level, std::FILE *file,
                                                   QString *error)
{
    if (const QString reason = compressionUnsupportedReason(compression); !reason.isEmpty()) {
        *error = reason;
        return nullptr;
    }
    bool ok = true;
    std::unique_ptr<StreamWriter> writer;
    switch (compression) {
    case Compression::None:
        writer = std::make_unique<PlainWriter>(file);
        break;
    case Compression::Lzma:
        writer = std::make_unique<XzWriter>(file, &ok);
        break;
    case Compression::Zlib:
        writer = std::make_unique<DeflateWriter>(file, &ok);
        break;
    case Compression::Bzip2:
        writer = std::make_unique<Bzip2Writer>(file, level, &ok);
        break;
    default:
        break;
    }
    if (!writer || !ok) {
        *error = QStringLiteral("Cannot start the %1 compression.").arg(compressionName(compression));
        return nullptr;
    }
    return writer;
}

// Mirrors StreamWriter::create, choosing the decoder that matches each writer.
std::unique_ptr<StreamReader> StreamReader::create(Compression compression, std::FILE *file, QString *error)
{
    if (const QString reason = compressionUnsupportedReason(compression); !reason.isEmpty()) {
        *error = reason;
        return nullptr;
    }
    bool ok = true;
    std::unique_ptr<StreamReader> reader;
    switch (compression) {
    case Compression::None:
        reader = std::make_unique<PlainReader>(file);
        break;
    case Compression::Lzma:
        reader = std::make_unique<XzReader>(file, &ok);
        break;
    case Compression::Zlib:
        reader = std::make_unique<InflateReader>(file, &ok);
        break;
    case Compression::Bzip2:
        reader = std::make_unique<Bzip2Reader>(file, &ok);
        break;
    default:
        break;
    }
    if (!reader || !ok) {
        *error = QStringLiteral("Cannot start reading the %1 compression.").arg(compressionName(compression));
        return nullptr;
    }
    return reader;
}

// Matching ignores case, so "BZip2" gives Bzip2; "default" and "lzma" both give Lzma, and an
// unrecognised name gives no value.
std::optional<Compression> compressionFromName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("default") || lower == QLatin1String("lzma"))
        return Compression::Lzma;
    if (lower == QLatin1String("none"))
        return Compression::None;
    if (lower == QLatin1String("bzip2"))
        return Compression::Bzip2;
    if (lower == QLatin1String("zlib"))
        return Compression::Zlib;
    if (lower == QLatin1String("lzfse"))
        return Compression::Lzfse;
    if (lower == QLatin1String("lz4"))
        return Compression::Lz4;
    return std::nullopt;
}

// Display names for messages; a byte outside the enum, such as 7, is shown as "unknown (7)".
QString compressionName(Compression compression)
{
    switch (compression) {
    case Compression::None:
        return QStringLiteral("none");
    case Compression::Bzip2:
        return QStringLiteral("bzip2");
    case Compression::Lzma:
        return QStringLiteral("LZMA");
    case Compression::Lzfse:
        return QStringLiteral("LZFSE");
    case Compression::Lz4:
        return QStringLiteral("LZ4");
    case Compression::Zlib:
        return QStringLiteral("ZLIB");
    }
    return QStringLiteral("unknown (%1)").arg(int(compression));
}

// Lzfse and Lz4 are accepted as names but refused here with a reason, while a compression byte
// outside the enum read from a patch gets its own message with the number.
QString compressionUnsupportedReason(Compression compression)
{
    switch (compression) {
    case Compression::None:
    case Compression::Bzip2:
    case Compression::Lzma:
    case Compression::Zlib:
        return {};
    case Compression::Lzfse:
        return QStringLiteral(
            "LZFSE delta compression is not available on Linux: Debian has no LZFSE library. "
            "Use lzma (the default), zlib or bzip2.");
    case Compression::Lz4:
        return QStringLiteral("LZ4 delta compression (Apple's own LZ4 framing) is not supported here. "
                              "Use lzma (the default), zlib or bzip2.");
    }
    return QStringLiteral("The patch uses an unknown compression (%1).").arg(int(compression));
}

// Major version 3 is written with minor 3 and major version 4 with minor 2; any other major gives
// 0.
std::uint16_t minorVersionFor(std::uint16_t majorVersion)
{
    return majorVersion == majorVersion3 ? 3 : majorVersion == majorVersion4 ? 2 : 0;
}

// Only the two major versions with their own constants are accepted; every other value is refused.
bool isSupportedMajorVersion(std::uint16_t majorVersion)
{
    return majorVersion == majorVersion3 || majorVersion == majorVersion4;
}

} // namespace tw::delta
