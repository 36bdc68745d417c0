#include "QrCodeImage.h"

#include <memory>
#include <qrencode.h>

namespace tw {

std::optional<QImage> qrCodeImage(const QString &text, int scale)
{
    const QByteArray data = text.toUtf8();
    if (data.isEmpty() || scale <= 0)
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    constexpr int quietZone = 2;
    const int modules = code->width + 2 * quietZone;
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte says whether the module is dark.
            if ((code->data[(y * code->width) + x] & 1) == 0)
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar *line = image.scanLine(((y + quietZone) * scale) + dy);
                std::fill_n(line + ((x + quietZone) * scale), scale, uchar(0));
            }
        }
    }
    return image;
}

} // namespace tw
