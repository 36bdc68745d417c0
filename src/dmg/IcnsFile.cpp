#include "IcnsFile.h"

#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace tw {
namespace {

struct TypeEntry
{
    const char *name; // iconset entry name
    const char *type;
    int pixels;
};

// Ordered from small to large, as readers expect to meet them.
constexpr TypeEntry types[] = {
    {"icon_16x16", "icp4", 16},       {"icon_16x16@2x", "ic11", 32},     {"icon_32x32", "icp5", 32},
    {"icon_32x32@2x", "ic12", 64},    {"icon_64x64", "icp6", 64},        {"icon_128x128", "ic07", 128},
    {"icon_128x128@2x", "ic13", 256}, {"icon_256x256", "ic08", 256},     {"icon_256x256@2x", "ic14", 512},
    {"icon_512x512", "ic09", 512},    {"icon_512x512@2x", "ic10", 1024},
};

void appendBigEndian32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray IcnsFile::typeForIconsetName(const QString &name)
{
    for (const TypeEntry &entry : types) {
        if (name == QLatin1String(entry.name))
            return QByteArray(entry.type);
    }
    return {};
}

QSize IcnsFile::pngSize(const QByteArray &png)
{
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 24 || !png.startsWith(signature) || png.mid(12, 4) != "IHDR")
        return {};
    const quint32 width = qFromBigEndian<quint32>(png.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(png.constData() + 20);
    if (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16)
        return {};
    return QSize(int(width), int(height));
}

QByteArray IcnsFile::write(const QList<Element> &elements)
{
    QByteArray body;
    for (const Element &element : elements) {
        body.append(element.type.left(4));
        appendBigEndian32(body, quint32(8 + element.png.size()));
        body.append(element.png);
    }
    QByteArray file("icns");
    appendBigEndian32(file, quint32(8 + body.size()));
    return file + body;
}

Result<QList<IcnsFile::Element>> IcnsFile::read(const QByteArray &file)
{
    if (file.size() < 8 || !file.startsWith("icns"))
        return Error{QStringLiteral("not an icns file")};
    const quint32 total = qFromBigEndian<quint32>(file.constData() + 4);
    if (total != quint32(file.size()))
        return Error{
            QStringLiteral("the icns header gives %1 bytes, the file has %2").arg(total).arg(file.size())};
    QList<Element> elements;
    qsizetype at = 8;
    while (at < file.size()) {
        if (file.size() - at < 8)
            return Error{QStringLiteral("truncated element at offset %1").arg(at)};
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at + 4);
        if (length < 8 || length > quint32(file.size() - at))
            return Error{QStringLiteral("bad element length at offset %1").arg(at)};
        elements.append({file.mid(at, 4), file.mid(at + 8, length - 8)});
        at += length;
    }
    return elements;
}

Result<QByteArray> IcnsFile::fromIconset(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return Error{folder + QStringLiteral(": No such file or directory")};
    const QStringList files = dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return Error{folder + QStringLiteral(": Invalid Iconset.")};

    QList<Element> elements;
    for (const TypeEntry &entry : types) {
        const QString fileName = QLatin1String(entry.name) + QStringLiteral(".png");
        if (!files.contains(fileName))
            continue;
        const QString path = dir.filePath(fileName);
        const BoundedRead file = readFile(path, maxIconImageBytes);
        if (!file.ok())
            return Error{path + QStringLiteral(": ") + file.reason};
        const QByteArray &png = file.bytes;
        if (pngSize(png) != QSize(entry.pixels, entry.pixels))
            return Error{path + QStringLiteral(": not a %1 by %1 PNG image").arg(entry.pixels)};
        elements.append({QByteArray(entry.type), png});
    }
    for (const QString &fileName : files) {
        if (typeForIconsetName(fileName.chopped(4)).isEmpty())
            return Error{dir.filePath(fileName) + QStringLiteral(": not an iconset entry name")};
    }
    return write(elements);
}

} // namespace tw
