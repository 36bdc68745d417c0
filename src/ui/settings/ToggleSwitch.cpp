/*
 * Draws the switch entirely in paintEvent from isChecked, isEnabled and hasFocus; the constructor
 * makes it checkable so clicks flip it, and fixes its size at the size hint.
 */
#include "ToggleSwitch.h"

#include "ui/Theme.h"

#include <QPainter>

namespace tw {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    // A 1 px inset keeps the antialiased edge inside the widget. At 36 by 20 the track is 34 by
    // 18, radius 9, the knob 14, and its left edge is 3 when off and 35 minus 2 minus 14, which is
    // 19, when on.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme::color(theme::Tint::Blue)
                                 : theme::withAlpha(theme::color(theme::Tint::Primary), 0.2));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // The focus ring redraws the track outline so it follows the same rounded shape.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme::withAlpha(theme::color(theme::Tint::Blue), 0.5), 2));
        painter.drawRoundedRect(track, radius, radius);
    }
}

} // namespace tw
