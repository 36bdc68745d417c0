/*
 * Paints a rounded rectangle from palette-based colour callbacks; each setter stores its value and
 * schedules a repaint.
 */
#include "PanelFrame.h"

#include <QPainter>
#include <QPainterPath>

namespace tw {

PanelFrame::PanelFrame(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void PanelFrame::setFill(ColorFn fill)
{
    m_fill = std::move(fill);
    update();
}

void PanelFrame::setStroke(ColorFn stroke, qreal width, bool dashed)
{
    m_stroke = std::move(stroke);
    m_strokeWidth = width;
    m_dashed = dashed;
    update();
}

void PanelFrame::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void PanelFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen straddles the path, so insetting by half its width keeps the outline inside the
    // widget.
    const qreal inset = m_stroke ? m_strokeWidth / 2 : 0;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape, m_radius, m_radius);
    if (m_fill)
        painter.fillPath(path, m_fill(palette()));
    if (m_stroke) {
        QPen pen(m_stroke(palette()), m_strokeWidth);
        if (m_dashed)
            pen.setDashPattern({8.0 / m_strokeWidth, 8.0 / m_strokeWidth});
        painter.setPen(pen);
        painter.drawPath(path);
    }
}

} // namespace tw
