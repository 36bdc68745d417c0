#pragma once

#include "DeltaFormat.h"

#include <QString>
#include <cstdio>
#include <memory>

// The compression stream that follows a patch's first six bytes, written and read in pieces,
// byte-compatible with what Apple's compression library emits and takes for Sparkle's modes:
// LZMA is an xz stream (LZMA2, preset 6), ZLIB is raw DEFLATE (RFC 1951) with no zlib header or
// checksum, bzip2 is a plain bzip2 stream; None passes bytes through.
namespace tw::delta {

// What a stream remembers of its first failure.
class StreamStatus
{
public:
    const QString &error() const { return m_error; }

protected:
    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }
    QString m_error;
};

class StreamWriter : public StreamStatus
{
public:
    virtual ~StreamWriter() = default;
    // False once anything failed; error() says what.
    virtual bool write(const void *data, std::size_t length) = 0;
    virtual bool finish() = 0;

    // level: bzip2's block size (1-9); the other modes have fixed levels.
    static std::unique_ptr<StreamWriter> create(Compression compression, int level, std::FILE *file,
                                                QString *error);
};

class StreamReader : public StreamStatus
{
public:
    virtual ~StreamReader() = default;
    // Reads exactly length bytes, or fails (a truncated or damaged stream).
    virtual bool read(void *data, std::size_t length) = 0;

    static std::unique_ptr<StreamReader> create(Compression compression, std::FILE *file, QString *error);
};

} // namespace tw::delta
