#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

namespace tw {

// The .icns container: a header and one element per image, each image stored as PNG under the
// element type that names its pixel size and density.
class IcnsFile
{
public:
    IcnsFile() = delete;

    struct Element
    {
        QByteArray type; // four characters, such as "ic10"
        QByteArray png;
    };

    // The element type for an iconset entry name ("icon_512x512@2x" gives "ic10"), or empty.
    static QByteArray typeForIconsetName(const QString &name);
    // The width and height a PNG declares in its header, or an empty size.
    static QSize pngSize(const QByteArray &png);

    static QByteArray write(const QList<Element> &elements);
    // Reads the elements back (any type, data as stored).
    static Result<QList<Element>> read(const QByteArray &file);
    // The .icns of an .iconset folder: every "icon_WxH[@2x].png" in it, checked against its name.
    static Result<QByteArray> fromIconset(const QString &folder);
};

} // namespace tw
