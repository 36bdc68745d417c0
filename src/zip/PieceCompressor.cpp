#include "zip/PieceCompressor.h"

#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace tw {

namespace {
// Sampled starts smaller than this share of their size are deflated; denser data (already
// compressed images, archives, encrypted payloads) is stored.
constexpr double DeflateWorthwhileRatio = 0.97;
} // namespace

PieceCompressor::PieceCompressor(int level) : m_compressor(libdeflate_alloc_compressor(level))
{
    if (!m_compressor)
        throw std::bad_alloc();
}

PieceCompressor::~PieceCompressor()
{
    libdeflate_free_compressor(m_compressor);
}

QByteArray PieceCompressor::compress(const char *data, qint64 size)
{
    QByteArray out;
    // Room for the stored block continuePiece() may add.
    out.resize(qsizetype(libdeflate_deflate_compress_bound(m_compressor, size_t(size))) + 8);
    const size_t written =
        libdeflate_deflate_compress(m_compressor, data, size_t(size), out.data(), out.size());
    out.resize(qsizetype(written)); // the bound guarantees written > 0
    return out;
}

bool PieceCompressor::looksIncompressible(const char *data, qint64 size)
{
    if (size <= 0)
        return false;
    m_sampleBuffer.resize(qsizetype(libdeflate_deflate_compress_bound(m_compressor, size_t(size))));
    const size_t written = libdeflate_deflate_compress(m_compressor, data, size_t(size),
                                                       m_sampleBuffer.data(), m_sampleBuffer.size());
    return written == 0 || double(written) >= DeflateWorthwhileRatio * double(size);
}

bool PieceCompressor::continuePiece(QByteArray &stream, QString *error)
{
    // zlib's inflate with Z_BLOCK stops at every block boundary and reports how many bits of the
    // last byte it took are still unused, which gives the exact bit position of each block
    // header and of the end of the final block.
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        *error = QStringLiteral("cannot start the deflate checker");
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(stream.data());
    z.avail_in = uInt(stream.size());
    unsigned char sink[65536];
    qint64 finalHeaderBit = 0; // the first block header starts the stream
    qint64 endBit = -1;
    while (endBit < 0) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        const int ret = inflate(&z, Z_BLOCK);
        const bool atBoundary = (z.data_type & 128) != 0;
        const bool inFinalBlock = (z.data_type & 64) != 0;
        const qint64 position = qint64(z.total_in) * 8 - (z.data_type & 63);
        if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR) ||
            (ret == Z_BUF_ERROR && z.avail_in == 0 && z.avail_out != 0)) {
            break; // a stream that ends here was not stopped at its final block's end: malformed
        }
        if (atBoundary && inFinalBlock)
            endBit = position;
        else if (atBoundary)
            finalHeaderBit = position;
    }
    inflateEnd(&z);
    if (endBit < 0) {
        *error = QStringLiteral("the compressor produced a stream that does not decode");
        return false;
    }

    auto *bytes = reinterpret_cast<unsigned char *>(stream.data());
    bytes[finalHeaderBit / 8] &= static_cast<unsigned char>(~(1u << (finalHeaderBit % 8)));
    stream.resize(qsizetype((endBit + 7) / 8));
    bytes = reinterpret_cast<unsigned char *>(stream.data());
    const int usedBits = int(endBit % 8);
    if (usedBits != 0)
        bytes[stream.size() - 1] &= static_cast<unsigned char>((1u << usedBits) - 1); // zero the padding
    // An empty stored block: three header bits (not final, type 00), padding to the byte, then
    // LEN 0 and its complement. The header fits into the last byte's padding when 3 bits remain.
    if (usedBits == 0 || usedBits > 5)
        stream.append('\0');
    stream.append("\x00\x00\xff\xff", 4);
    return true;
}

} // namespace tw
