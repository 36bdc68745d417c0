// The pictures the builder draws itself: the volume icon (a disk badge with the app's icon on it)
// and the generated window background. Positions are given with the origin at the bottom-left
// corner and y growing upward; QPainter's origin is top-left, so y is flipped when drawing.
#include "DMGCreator.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/Log.h"
#include "platform/ResourceFolder.h"
#include "platform/ScratchFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tw {
namespace {

// Image density at which one point is one pixel.
constexpr int dotsPerMeterAt72Dpi = 2835;

// The chevron's colour; standardDarkGrey below is the text colour.
const QColor standardGrey(142, 142, 142);
const QColor standardDarkGrey(72, 72, 72);

// The largest picture a file holds (an .icns carries several sizes).
QImage largestImage(const QString &path)
{
    QImageReader reader(path);
    QImage best;
    // Some formats report no image count, so at least one read is made.
    const int count = qMax(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        // The larger area wins; on a tie the earlier image stays. When nothing decodes, a null
        // image is returned.
        if (!image.isNull() && image.width() * image.height() > best.width() * best.height())
            best = std::move(image);
    }
    return best;
}

QImage transparentCanvas(QSize size)
{
    // Premultiplied ARGB filled with transparent, so whatever is left undrawn stays clear.
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Stands in for an app without an icon of its own: a plain rounded tile.
QImage genericApplicationIcon()
{
    QImage canvas = transparentCanvas(QSize(512, 512));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 512);
    fill.setColorAt(0, QColor(120, 160, 220));
    fill.setColorAt(1, QColor(60, 90, 160));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(48, 48, 416, 416), 90, 90);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRoundedRect(QRectF(176, 136, 160, 240), 24, 24);
    return canvas;
}

std::optional<double> wholeTextAsNumber(const QString &text)
{
    // The whole text must be the number: no blanks around it, nothing after it.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// An empty string, not an error, when the resource folder is unknown or the file is absent;
// callers test isEmpty.
QString artworkPath(const QString &resourceName)
{
    const auto folder = ResourceFolder::path();
    if (!folder)
        return {};
    const QString path = *folder + QStringLiteral("/dmg/") + resourceName + QStringLiteral(".icns");
    return QFileInfo::exists(path) ? path : QString();
}

// Used only when our own "disk-icon" artwork cannot be read.
const QString systemBadge = QStringLiteral(
    "/System/Library/CoreServices/CoreTypes.bundle/Contents/Resources/RemovableMediaIcon.icns");

struct IconsetEntry
{
    const char *name;
    int pixels;
};
// Each @2x entry holds twice its named size: icon_16x16@2x is 32 pixels.
constexpr IconsetEntry iconsetEntries[] = {
    {"icon_16x16", 16},    {"icon_16x16@2x", 32},     {"icon_32x32", 32},    {"icon_32x32@2x", 64},
    {"icon_128x128", 128}, {"icon_128x128@2x", 256},  {"icon_256x256", 256}, {"icon_256x256@2x", 512},
    {"icon_512x512", 512}, {"icon_512x512@2x", 1024},
};

} // namespace

QList<DefaultDMGIcon> DefaultDMGIcons::all()
{
    return {DefaultDMGIcon::spacegray, DefaultDMGIcon::darkmetal, DefaultDMGIcon::whiteceramic};
}

QString DefaultDMGIcons::displayName(DefaultDMGIcon icon)
{
    switch (icon) {
    case DefaultDMGIcon::spacegray:
        return QStringLiteral("Space Gray");
    case DefaultDMGIcon::darkmetal:
        return QStringLiteral("Dark Metal");
    case DefaultDMGIcon::whiteceramic:
        return QStringLiteral("White Ceramic");
    }
    // Reached only by a value outside the enum, which gets an empty name.
    return {};
}

QString DefaultDMGIcons::resourceName(DefaultDMGIcon icon)
{
    switch (icon) {
    case DefaultDMGIcon::spacegray:
        return QStringLiteral("dmg-icon-spacegray");
    case DefaultDMGIcon::darkmetal:
        return QStringLiteral("dmg-icon-darkmetal");
    case DefaultDMGIcon::whiteceramic:
        return QStringLiteral("dmg-icon-whiteceramic");
    }
    return {};
}

std::optional<QString> DefaultDMGIcons::filePath(DefaultDMGIcon icon)
{
    const QString path = artworkPath(resourceName(icon));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// Outer spaces and tabs are cut; anything else left around the number fails wholeTextAsNumber and
// falls back. " 40\t" gives 0.4, "120" is clamped to 0.9, "5" is raised to 0.1.
double DMGCreator::appIconScaleFraction(const QString &percent)
{
    // Only blanks and tabs are cut: a line break left in the text makes it unreadable.
    qsizetype begin = 0, end = percent.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(percent.at(begin)))
        ++begin;
    while (end > begin && isBlank(percent.at(end - 1)))
        --end;
    double value = wholeTextAsNumber(percent.mid(begin, end - begin))
                       .value_or(dmgNumberFallback(Preferences::dmgVolumeIconAppSizePercent));
    // A NaN would pass through clamp unchanged, so it becomes 50 (0.5).
    if (std::isnan(value))
        value = 50.0;
    return std::clamp(value, 10.0, 90.0) / 100.0;
}

QImage DMGCreator::appBundleIcon(const QString &appPath)
{
    // A missing, oversized or unreadable Info.plist ends at the generic icon.
    const BoundedRead plist =
        readFile(appPath + QStringLiteral("/Contents/Info.plist"), maxPropertyListBytes);
    if (plist.ok()) {
        if (const auto info = readPropertyListDictionary(plist.bytes)) {
            QString iconFile = info->value(QStringLiteral("CFBundleIconFile")).toString();
            if (!iconFile.isEmpty()) {
                // An icon name given without an extension is looked up as an .icns: "AppIcon"
                // becomes "AppIcon.icns".
                if (pathExtension(iconFile).isEmpty())
                    iconFile += QStringLiteral(".icns");
                const QImage icon = largestImage(appPath + QStringLiteral("/Contents/Resources/") + iconFile);
                if (!icon.isNull())
                    return icon;
            }
        }
    }
    return genericApplicationIcon();
}

QImage DMGCreator::resolvedVolumeIcon(const QString &customIconPath, const QString &appPath,
                                      const QString &percent)
{
    const QString custom = expandTilde(customIconPath);
    std::optional<QImage> base;
    // The custom badge is used only when it is an existing regular file ending in "icns" that
    // decodes; otherwise createCompositeVolumeIcon picks a badge.
    if (!custom.isEmpty() && QFileInfo(custom).isFile() && hasPathExtension(custom, QLatin1String("icns"))) {
        QImage image = largestImage(custom);
        if (!image.isNull())
            base = std::move(image);
    }
    return createCompositeVolumeIcon(appBundleIcon(appPath), base, appIconScaleFraction(percent),
                                     QSize(1024, 1024));
}

QImage DMGCreator::createCompositeVolumeIcon(const QImage &appIcon, const std::optional<QImage> &baseIcon,
                                             double scale, QSize size)
{
    QImage canvas = transparentCanvas(size);
    QImage badge;
    // Badge order: the caller's, then our "disk-icon" artwork, then the system's removable media
    // icon; with none, the app icon sits alone on a transparent canvas.
    if (baseIcon) {
        badge = *baseIcon;
    } else {
        if (const QString ours = artworkPath(QStringLiteral("disk-icon")); !ours.isEmpty())
            badge = largestImage(ours);
        if (badge.isNull() && QFileInfo::exists(systemBadge))
            badge = largestImage(systemBadge);
    }

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRectF whole(0, 0, size.width(), size.height());
    // The badge is stretched to fill the whole canvas, whatever its own size.
    if (!badge.isNull())
        painter.drawImage(whole, badge);
    const double width = scale * size.width();
    const double height = scale * size.height();
    // Centred, so the flip of the y axis changes nothing here.
    const QRectF square((size.width() - width) / 2, (size.height() - height) / 2, width, height);
    if (!appIcon.isNull())
        painter.drawImage(square, appIcon);
    painter.end();
    return canvas;
}

Status DMGCreator::writeICNS(const QImage &image, const QString &destination)
{
    // In a scratch folder of this run, so that a run killed half-way leaves nothing that the next
    // run does not clear.
    auto scratch = ScratchFolder::create();
    if (!scratch)
        return scratch.error();
    const QString folder = scratch->filePath(QStringLiteral("volume.iconset"));
    if (!QDir().mkpath(folder))
        return Error{QStringLiteral("Could not create the folder ") + folder};

    // Every size is drawn afresh from the source image, scaled to that entry's pixels.
    for (const IconsetEntry &entry : iconsetEntries) {
        QImage bitmap(entry.pixels, entry.pixels, QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull())
            continue;
        bitmap.fill(Qt::transparent);
        {
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(QRectF(0, 0, entry.pixels, entry.pixels), image);
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // PNG is written from unpremultiplied ARGB32. A size that fails to encode is left out
        // without an error, but a file that cannot be written fails the whole step.
        if (!bitmap.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
            continue;
        QFile file(folder + QLatin1Char('/') + QLatin1String(entry.name) + QStringLiteral(".png"));
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
            return Error{file.fileName() + QStringLiteral(": ") + file.errorString()};
    }

    const ToolRunResult result =
        ToolRun(SystemTools::path(QStringLiteral("/usr/bin/iconutil")),
                {QStringLiteral("-c"), QStringLiteral("icns"), folder, QStringLiteral("-o"), destination})
            .run();
    if (!result.launched)
        return Error{result.launchError};
    // A clean exit alone is not taken as success: the destination file must exist too.
    if (!result.succeeded() || !QFileInfo::exists(destination))
        return Error(AppcastGeneratorError::dmgCreationFailed(
            QStringLiteral("iconutil failed to build a valid .icns for the volume icon.")));
    return Done{};
}

// Any other keyword, the empty one included, gives Medium.
QFont::Weight DMGCreator::resolvedFontWeight(const QString &keyword)
{
    if (keyword == QLatin1String("regular"))
        return QFont::Normal;
    if (keyword == QLatin1String("semibold"))
        return QFont::DemiBold;
    if (keyword == QLatin1String("bold"))
        return QFont::Bold;
    return QFont::Medium;
}

// x is measured from the left edge. With width 600 and a 200 wide text: "left" gives 20, "right"
// 380, "125" gives 125, and an unknown word centres it at 200.
double DMGCreator::resolvedTextX(const QString &keyword, int width, double textWidth)
{
    if (keyword == QLatin1String("left"))
        return 20;
    if (keyword == QLatin1String("right"))
        return width - 20 - textWidth;
    return wholeTextAsNumber(keyword).value_or((width - textWidth) / 2);
}

// y is measured upward from the bottom. With height 400 and a 30 tall text: "bottom" gives 20,
// "top" 350, "middle" 185, and an unknown word gives 133.33.
double DMGCreator::resolvedTextY(const QString &keyword, int height, double textHeight)
{
    if (keyword == QLatin1String("bottom"))
        return 20;
    if (keyword == QLatin1String("middle"))
        return (height - textHeight) / 2;
    if (keyword == QLatin1String("top"))
        return height - 20 - textHeight;
    return wholeTextAsNumber(keyword).value_or(height / 3.0);
}

QImage DMGCreator::createDMGBackground(int width, int height, const BackgroundText &text)
{
    // A zero or negative size still yields a 1 x 1 image rather than a null one; the fill below
    // keeps the size as given.
    QImage canvas(qMax(1, width), qMax(1, height), QImage::Format_ARGB32_Premultiplied);
    canvas.setDotsPerMeterX(dotsPerMeterAt72Dpi);
    canvas.setDotsPerMeterY(dotsPerMeterAt72Dpi);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, width, height), QColor::fromRgbF(0.96f, 0.96f, 0.96f));

    // Turns a bottom-up y into QPainter's top-down y.
    const auto flipped = [height](double x, double y) { return QPointF(x, height - y); };
    const int cx = width / 2;
    const int cy = height / 2;
    QPainterPath chevron;
    // For 600 x 400 the points are (290, 180), (310, 200) and (290, 220) bottom-up, drawn at y
    // 220, 200 and 180: a ">" pointing right, centred on the canvas.
    chevron.moveTo(flipped(cx - 10, cy - 20));
    chevron.lineTo(flipped(cx + 10, cy));
    chevron.lineTo(flipped(cx - 10, cy + 20));
    painter.setPen(QPen(standardGrey, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);

    // Text that is blank after trimming draws nothing and logs nothing.
    const QString words = text.text.trimmed();
    // Fonts come with the GUI library; a program without it (a command line tool that forgot to
    // make a QGuiApplication) gets the picture without its text rather than a crash.
    const bool canDrawText = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    if (!canDrawText && !words.isEmpty())
        logLine(QStringLiteral("Tarnwick: the DMG background is drawn without its text (no GUI library)"));
    if (canDrawText && !words.isEmpty()) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPointSizeF(wholeTextAsNumber(text.fontSize)
                               .value_or(dmgNumberFallback(Preferences::dmgBackgroundTextFontSize)));
        font.setWeight(resolvedFontWeight(text.fontWeight));
        painter.setFont(font);
        painter.setPen(standardDarkGrey);
        // Metrics are taken for the canvas as paint device, so the text is measured at the 72 dpi
        // set above.
        const QFontMetricsF metrics(font, &canvas);
        // A huge box gives the text's natural size, line breaks included, without clipping.
        const QRectF box = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, words);
        const double x = resolvedTextX(text.x, width, box.width());
        const double y = resolvedTextY(text.y, height, box.height());
        // (x, y) is the text's lower-left corner.
        painter.drawText(QRectF(x, height - y - box.height(), box.width(), box.height()),
                         Qt::AlignLeft | Qt::AlignTop, words);
    }
    // The painter is ended before the canvas is returned, so every drawing step is finished.
    painter.end();
    return canvas;
}

} // namespace tw
