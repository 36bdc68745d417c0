/*
 * Provides the spinner drawing shared by BusyIndicator and by a loading BlueButton, and the
 * standalone indicator that animates it only while the indicator is shown.
 */
#include "BusyIndicator.h"

#include "Theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tw {

void paintSpinner(QPainter &painter, const QRectF &rect, int angle, const QColor &color)
{
    // Saving and restoring leaves the caller's painter state as it was, including BlueButton's
    // scale and opacity.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen width is an eighth of the rect, but at least 1.5, so a 16-wide rect gives 2. The arc
    // is inset by half that width so the stroke stays inside rect.
    const qreal width = qMax<qreal>(1.5, rect.width() / 8);
    const QRectF arc = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(theme::withAlpha(color, 0.25), width));
    painter.drawEllipse(arc);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise. Negating angle makes the
    // 100-degree arc turn clockwise as angle grows.
    painter.drawArc(arc, -angle * 16, 100 * 16);
    painter.restore();
}

BusyIndicator::BusyIndicator(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0);
    m_animation->setEndValue(360);
    m_animation->setDuration(900);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toInt();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()), m_angle, theme::color(theme::Tint::Secondary, palette()));
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The animation runs only while the indicator is visible; hideEvent stops it.
    m_animation->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

} // namespace tw
