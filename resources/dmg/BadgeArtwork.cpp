// Draws the disk badges the volume icon is composed on and writes each as an .icns:
//   dmg-badge-artwork OUTPUT_FOLDER
// writes disk-icon.icns, dmg-icon-spacegray.icns, dmg-icon-darkmetal.icns and
// dmg-icon-whiteceramic.icns. The artwork is ours: a rounded drive body with a front slot and a
// status light, in four finishes.
#include "dmg/IcnsFile.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <cstdio>

namespace {

// One colour scheme for the badge. top and bottom are the body gradient's ends, edge is the
// outline, slot is the front slot and light is the status light.
struct Finish
{
    const char *name;
    QColor top;
    QColor bottom;
    QColor edge;
    QColor slot;
    QColor light;
    bool brushed; // fine horizontal lines over the body
};

// Drawn once at 1024 px, the largest icns entry, so every smaller entry is a downscale of this
// same image.
QImage drawBadge(const Finish &finish)
{
    QImage image(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Soft shadow under the body.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    // The shadow is 8 px right of the body, 28 px lower and 16 px narrower. It is drawn first, so
    // only its lower margin shows below the body.
    painter.drawRoundedRect(QRectF(104, 252, 816, 560), 120, 120);

    const QRectF body(96, 224, 832, 560);
    QPainterPath outline;
    outline.addRoundedRect(body, 112, 112);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, finish.top);
    fill.setColorAt(1, finish.bottom);
    painter.setBrush(fill);
    // The 10 px pen is centred on the path, so half the edge falls outside the body rectangle.
    painter.setPen(QPen(finish.edge, 10));
    painter.drawPath(outline);

    if (finish.brushed) {
        painter.save();
        painter.setClipPath(outline);
        // Lines run every 6 px from y 224 to 782, and every third one is brighter. For y 234,
        // 234/6 = 39 and 39 % 3 = 0, so alpha is 18; for y 228 it is 8. The clip keeps the lines
        // inside the rounded corners, and restore drops the clip before anything else is drawn.
        for (int y = int(body.top()); y < int(body.bottom()); y += 6) {
            painter.setPen(QPen(QColor(255, 255, 255, (y / 6) % 3 == 0 ? 18 : 8), 2));
            painter.drawLine(QPointF(body.left(), y), QPointF(body.right(), y));
        }
        painter.restore();
    }

    // Highlight along the top edge.
    painter.setPen(QPen(QColor(255, 255, 255, 90), 6));
    // The 110 px inset keeps the highlight off the 112 px corner curves. It sits 18 px below the
    // top edge.
    painter.drawLine(QPointF(body.left() + 110, body.top() + 18),
                     QPointF(body.right() - 110, body.top() + 18));

    // Front slot and status light.
    painter.setPen(Qt::NoPen);
    painter.setBrush(finish.slot);
    painter.drawRoundedRect(QRectF(232, 620, 420, 40), 20, 20);
    QRadialGradient glow(QPointF(780, 640), 44);
    glow.setColorAt(0, finish.light);
    // The glow fades to the light's own colour at zero alpha rather than to transparent black, so
    // the halo does not darken toward its rim.
    glow.setColorAt(1, QColor(finish.light.red(), finish.light.green(), finish.light.blue(), 0));
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(780, 640), 44, 44);
    painter.setBrush(finish.light);
    // A solid 16 px core is painted over the 44 px glow.
    painter.drawEllipse(QPointF(780, 640), 16, 16);
    painter.end();
    return image;
}

// Returns PNG bytes of the image scaled to a square of the given edge. It is converted to
// non-premultiplied ARGB32 before encoding.
QByteArray png(const QImage &image, int pixels)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32)
        .save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the QGuiApplication is constructed, since that constructor picks the platform.
    // The tool then runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fputs("usage: dmg-badge-artwork OUTPUT_FOLDER\n", stderr);
        return 64;
    }
    const QDir output(args.at(1));
    if (!QDir().mkpath(output.path())) {
        std::fprintf(stderr, "dmg-badge-artwork: cannot create %s\n", qPrintable(output.path()));
        return 1;
    }

    const Finish finishes[] = {
        {"disk-icon", QColor(236, 236, 238), QColor(188, 190, 194), QColor(150, 152, 158), QColor(90, 92, 98),
         QColor(90, 200, 120), false},
        {"dmg-icon-spacegray", QColor(124, 126, 132), QColor(72, 74, 80), QColor(52, 54, 58),
         QColor(30, 30, 34), QColor(120, 190, 255), false},
        {"dmg-icon-darkmetal", QColor(70, 72, 76), QColor(26, 27, 30), QColor(12, 12, 14), QColor(8, 8, 10),
         QColor(255, 150, 60), true},
        {"dmg-icon-whiteceramic", QColor(255, 255, 255), QColor(232, 232, 228), QColor(206, 206, 200),
         QColor(170, 170, 166), QColor(80, 170, 255), false},
    };
    // Each icns element type is paired with the pixel edge its PNG is rendered at. Edges 32, 256
    // and 512 appear under two types each, and each one gets its own PNG.
    const std::pair<const char *, int> entries[] = {
        {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
    };
    for (const Finish &finish : finishes) {
        const QImage badge = drawBadge(finish);
        QList<tw::IcnsFile::Element> elements;
        for (const auto &[type, pixels] : entries)
            elements.append({QByteArray(type), png(badge, pixels)});
        // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file
        // of that name untouched.
        QSaveFile file(output.filePath(QLatin1String(finish.name) + QStringLiteral(".icns")));
        const QByteArray icns = tw::IcnsFile::write(elements);
        // A short write or failed commit stops the run at that finish. Files already written for
        // earlier finishes stay in place.
        if (!file.open(QIODevice::WriteOnly) || file.write(icns) != icns.size() || !file.commit()) {
            std::fprintf(stderr, "dmg-badge-artwork: %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
    }
    return 0;
}
