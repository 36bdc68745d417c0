#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace tw {

// `text` as a QR code (UTF-8, error correction level M) with a quiet zone of two modules, each
// module `scale` pixels square, black on white. Nothing when the text cannot be encoded.
std::optional<QImage> qrCodeImage(const QString &text, int scale);

} // namespace tw
