/*
 * Puts a proxy over the application's style that changes two things and passes everything else to
 * the base style. In a dark palette, it strokes a one-pixel rounded outline over the frames of
 * line edits, plain frames and check boxes, after the base style has drawn them. For the toolbar's
 * two overflow buttons, it paints chevron icons with QPainter instead of asking the base style. A
 * second call to install() finds the proxy already in place and changes nothing.
 */
#include "FieldFrameStyle.h"

#include "Theme.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>

namespace tw {
namespace {

// Two chevrons pointing along `orientation`'s overflow: right for a horizontal toolbar, down for
// a vertical one.
QIcon overflowIcon(Qt::Orientation orientation, const QColor &color)
{
    QIcon icon;
    // Both a 16 and a 32 pixel pixmap go into one icon, so QIcon can pick the one closer to the
    // size asked for.
    for (const int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, side / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // After this scale, the drawing below works in a 16 by 16 box at either pixmap size.
        painter.scale(side / 16.0, side / 16.0);
        if (orientation == Qt::Vertical) {
            // Translating by 16 and then rotating 90 degrees maps (x, y) to (16 - y, x), so the
            // right-pointing chevrons point down inside the same box; for example, (3.5, 3.5)
            // lands at (12.5, 3.5).
            painter.translate(16, 0);
            painter.rotate(90);
        }
        // Each chevron is 4 units wide, and they start at 3.5 and 8.5, so the pair spans 3.5 to
        // 12.5 with equal margins on both sides.
        for (const qreal x : {3.5, 8.5})
            painter.drawPolyline(QPolygonF({{x, 3.5}, {x + 4, 8}, {x, 12.5}}));
        // Painting ends before the pixmap goes into the icon, so the icon holds the finished
        // drawing.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

FieldFrameStyle::FieldFrameStyle(const QString &baseStyle) : QProxyStyle(baseStyle) {}

void FieldFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    // The base style always draws first; in a light palette, or for any other element, its drawing
    // is left as it is.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool outlined =
        element == PE_FrameLineEdit || element == PE_Frame || element == PE_IndicatorCheckBox;
    if (!outlined || !theme::isDark(option->palette))
        return;
    // Over the base style's own edge: the text colour at low opacity, brighter with the focus.
    const QColor text = option->palette.color(QPalette::WindowText);
    const bool focused = option->state & State_HasFocus;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(
        QPen(focused ? option->palette.color(QPalette::Highlight) : theme::withAlpha(text, 0.45), 1.0));
    // The half-pixel inset puts the one-pixel pen on whole pixels just inside the rect, instead of
    // splitting it across two.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

QIcon FieldFrameStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                    const QWidget *widget) const
{
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton) {
        // Either option or widget may be null, so the palette comes from the first one given, else
        // from the application.
        const QPalette palette = option   ? option->palette
                                 : widget ? widget->palette()
                                          : QApplication::palette();
        return overflowIcon(icon == SP_ToolBarHorizontalExtensionButton ? Qt::Horizontal : Qt::Vertical,
                            palette.color(QPalette::ButtonText));
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

void FieldFrameStyle::install()
{
    // Without this check, each call would stack another proxy on the one before.
    if (dynamic_cast<FieldFrameStyle *>(QApplication::style()))
        return;
    // The proxy builds a fresh base style from the current style's name, and QApplication takes
    // ownership of the style given to setStyle.
    QApplication::setStyle(new FieldFrameStyle(QApplication::style()->name()));
}

} // namespace tw
