#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct libdeflate_compressor;

namespace tw {

// Deflates independent pieces of one entry so that their outputs, written one after another,
// form a single valid raw deflate stream. libdeflate always ends its output with a final block
// and leaves the last byte partly used; for every piece but the last, continuePiece() clears
// that final-block bit and byte-aligns the end with an empty stored block (what a sync flush
// would have written). One instance per thread.
class PieceCompressor
{
public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    // Raw deflate of `size` bytes as a complete stream (its last block is final).
    QByteArray compress(const char *data, qint64 size);

    // True when a sample of the start of a file would not shrink enough to be worth deflating.
    bool looksIncompressible(const char *data, qint64 size);

    // Rewrites a complete stream from compress() so that another stream can follow it.
    // Fails only on a stream that does not decode.
    static bool continuePiece(QByteArray &stream, QString *error);

private:
    libdeflate_compressor *m_compressor = nullptr;
    QByteArray m_sampleBuffer;
};

} // namespace tw
