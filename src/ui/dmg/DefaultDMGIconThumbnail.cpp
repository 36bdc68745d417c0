/*
 * A clickable thumbnail for one default DMG volume icon, with its artwork above a caption. It
 * highlights itself when the custom volume icon path passed to showSelectionFor equals its own
 * file path. The first time it is shown, the artwork is decoded through runCompute and a
 * QFutureWatcher and then handed to showArtwork. A missing path or a failed decode gets a disabled
 * placeholder instead, so it cannot be picked.
 */
#include "DefaultDMGIconThumbnail.h"

#include "platform/Async.h"
#include "ui/Theme.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace tw {
namespace {

// The largest picture in the file, scaled smoothly to the thumbnail's size.
QImage artwork(const QString &path, int sizePx)
{
    // Reads every image in a multi-image file and keeps the widest one.
    QImageReader reader(path);
    QImage best;
    do {
        const QImage image = reader.read();
        if (!image.isNull() && image.width() > best.width())
            best = image;
    } while (reader.jumpToNextImage());
    // Nothing decodable returns a null image, which showArtwork turns into the placeholder.
    if (best.isNull())
        return {};
    return best.scaled(sizePx, sizePx, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Pixel spacing shared by sizeHint and paintEvent, so the layout both compute stays the same.
constexpr int padding = 6;
constexpr int captionGap = 4;

} // namespace

DefaultDMGIconThumbnail::DefaultDMGIconThumbnail(DefaultDMGIcon icon, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon)
{
    const QString name = DefaultDMGIcons::displayName(icon);
    setObjectName(QStringLiteral("thumbnail-") + DefaultDMGIcons::resourceName(icon));
    setText(name);
    setToolTip(QStringLiteral("Use \"") + name + QStringLiteral("\" as the volume icon"));
    setCursor(Qt::PointingHandCursor);
    // With no file path the placeholder is set at once, and showEvent never starts a load.
    m_filePath = DefaultDMGIcons::filePath(icon).value_or(QString());
    if (m_filePath.isEmpty())
        showArtwork({});
    setFont(theme::font(theme::TextStyle::Caption2));
}

void DefaultDMGIconThumbnail::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Loads at most once: it is skipped while a load runs, once any image (placeholder included)
    // is set, or when there is no file.
    if (m_loading || !m_image.isNull() || m_filePath.isEmpty())
        return;
    // Decoding an artwork's largest picture takes a noticeable moment; it happens off the window.
    m_loading = true;
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        showArtwork(watcher->result());
        watcher->deleteLater();
    });
    // Copying the path keeps the computation off the widget's members. Decoding at twice
    // imagePoints means, for an imagePoints of 64, a 128-pixel image drawn into a 64-pixel square.
    watcher->setFuture(runCompute([path = m_filePath] { return artwork(path, 2 * imagePoints); }));
}

void DefaultDMGIconThumbnail::showArtwork(const QImage &image)
{
    m_loading = false;
    if (!image.isNull()) {
        m_image = QPixmap::fromImage(image);
    } else {
        // Missing or unreadable: a placeholder that cannot be picked.
        m_image = theme::symbolPixmap(QStringLiteral("questionmark.app.dashed"),
                                      theme::color(theme::Tint::Secondary), imagePoints);
        setEnabled(false);
    }
    update();
}

void DefaultDMGIconThumbnail::showSelectionFor(const QString &customVolumeIconPath)
{
    // A thumbnail without a file is never selected, so an empty custom path can't match a
    // placeholder.
    const bool selected = !m_filePath.isEmpty() && customVolumeIconPath == m_filePath;
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize DefaultDMGIconThumbnail::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The width fits the wider of picture and caption plus padding on each side. The height stacks
    // padding, picture, gap, one caption line and padding.
    const int width = qMax(imagePoints, metrics.horizontalAdvance(text())) + 2 * padding;
    return {width, padding + imagePoints + captionGap + metrics.height() + padding};
}

void DefaultDMGIconThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor blue = theme::color(theme::Tint::Blue, palette());
    if (m_selected) {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        painter.fillPath(outline, theme::withAlpha(blue, 0.15));
        painter.setPen(QPen(blue, 2));
        painter.drawPath(outline);
    }
    if (isDown())
        painter.setOpacity(0.75);
    const QRect imageRect((width() - imagePoints) / 2, padding, imagePoints, imagePoints);
    painter.drawPixmap(imageRect, m_image);
    painter.setFont(font());
    painter.setPen(theme::color(theme::Tint::Secondary, palette()));
    // QRect::bottom() is inclusive, so adding 1 starts the caption exactly captionGap below the
    // picture.
    const QRect caption(0, imageRect.bottom() + 1 + captionGap, width(),
                        height() - imageRect.bottom() - captionGap);
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace tw
