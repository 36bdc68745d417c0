/*
 * Decodes bytes as UTF-8 in one stateless pass, returning nothing if any sequence is invalid.
 */
#include "Utf8.h"

#include <QStringDecoder>

namespace tw {

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tw
