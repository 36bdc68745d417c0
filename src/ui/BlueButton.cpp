/*
 * Draws and animates the app's filled push button. It is either a rounded rectangle holding an
 * optional symbol and a title, or a circle holding only a symbol. Pressing and releasing run a
 * short animation of m_press between 0 and 1, which paintEvent turns into a slight shrink and a
 * fade. setLoading replaces the symbol with a spinner drawn by paintSpinner, which is shared with
 * BusyIndicator.
 */
#include "BlueButton.h"

#include "BusyIndicator.h"
#include "Theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tw {

BlueButton::BlueButton(const QString &title, const QString &symbol, Style style, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_style(style)
{
    setText(title);
    setFont(theme::font(style.compact ? theme::TextStyle::Caption : theme::TextStyle::Subheadline,
                        QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(style.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The press animation starts from wherever m_press stands (see animatePress), so releasing
    // quickly reverses the shrink smoothly instead of jumping.
    m_pressAnimation = new QVariantAnimation(this);
    m_pressAnimation->setDuration(100);
    m_pressAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_press = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

// This is the circular form. Setting m_diameter above 0 is what makes isCircular true, which
// sizeHint and paintEvent both check. The font is resized to 0.42 of the diameter for the symbol,
// so 28 gives 11.76.
BlueButton::BlueButton(const QString &symbol, int diameter, bool isDestructive, QWidget *parent)
    : BlueButton(QString(), symbol, Style{isDestructive, false, false}, parent)
{
    m_diameter = diameter;
    setFont(theme::systemFont(0.42 * diameter, QFont::Medium));
    setFixedSize(diameter, diameter);
}

BlueButton *BlueButton::iconButton(const QString &symbol, int diameter, const QString &accessibleName,
                                   QWidget *parent, bool isDestructive)
{
    auto *button = new BlueButton(symbol, diameter, isDestructive, parent);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    return button;
}

void BlueButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    // The spin animation is created on first use and then kept. Later calls only start or stop it.
    // It loops from 0 to 360 degrees every 900 ms, with no end because the loop count is -1.
    if (loading && !m_spinAnimation) {
        m_spinAnimation = new QVariantAnimation(this);
        m_spinAnimation->setStartValue(0);
        m_spinAnimation->setEndValue(360);
        m_spinAnimation->setDuration(900);
        m_spinAnimation->setLoopCount(-1);
        connect(m_spinAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_spinAngle = value.toInt();
            update();
        });
    }
    if (m_spinAnimation) {
        if (loading)
            m_spinAnimation->start();
        else
            m_spinAnimation->stop();
    }
    update();
}

void BlueButton::setSymbolPointSize(qreal points)
{
    m_symbolPoints = points;
    updateGeometry();
}

QSize BlueButton::sizeHint() const
{
    if (isCircular())
        return {m_diameter, m_diameter};
    const QFontMetrics metrics(font());
    // For example, a non-compact title 60 wide in a font 16 high, with no symbol, gives 60 + 2*14
    // = 88 by 16 + 2*8 = 32.
    const int hInset = m_style.compact ? 10 : 14;
    const int vInset = m_style.compact ? 5 : 8;
    const int symbolSize = m_symbolPoints > 0 ? qRound(m_symbolPoints * 1.2) : metrics.height();
    int width = metrics.horizontalAdvance(text());
    // A loading button reserves the symbol slot even without a symbol, so the spinner fits. The
    // gap is added only when a title follows the slot.
    if (!m_symbol.isEmpty() || m_loading)
        width += symbolSize + (text().isEmpty() ? 0 : m_spacing);
    const int height = qMax(metrics.height(), symbolSize);
    return {width + 2 * hInset, height + 2 * vInset};
}

QSize BlueButton::minimumSizeHint() const
{
    // The minimum equals the hint, so a layout never squeezes the button below its content.
    return sizeHint();
}

void BlueButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // The disabled look is painted at 0.4 opacity rather than taken from a style, so a change of
    // enabled state needs a repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
}

void BlueButton::keyPressEvent(QKeyEvent *event)
{
    // Space is the button's own key; Return and Enter press it too, as on a dialog's buttons.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // animateClick shows the pressed state briefly and then emits clicked, as a mouse click
        // would.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void BlueButton::animatePress(bool down)
{
    // Starting from the current m_press rather than from 0 or 1 keeps a press that is reversed
    // midway from jumping.
    m_pressAnimation->stop();
    m_pressAnimation->setStartValue(m_press);
    m_pressAnimation->setEndValue(down ? 1.0 : 0.0);
    m_pressAnimation->start();
}

QColor BlueButton::background() const
{
    return theme::color(m_style.isDestructive ? theme::Tint::Red : theme::Tint::Blue, palette());
}

void BlueButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pressedScale = isCircular() ? 0.92 : 0.97;
    // m_press moves the scale toward pressedScale. A rectangle fully pressed is drawn at 0.97, and
    // half pressed at 0.985.
    const qreal scale = 1.0 - (1.0 - pressedScale) * m_press;
    const qreal opacity = !isEnabled() ? 0.4 : 1.0 - 0.25 * m_press;
    painter.setOpacity(opacity);
    // Translating to the centre, scaling, and translating back shrinks the button about its middle
    // rather than toward its top-left corner.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel dark edge, which is stroked along this outline when
    // focused, inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isCircular()) {
        shape.addEllipse(frame);
    } else {
        const qreal radius = m_style.compact ? 6 : 8;
        shape.addRoundedRect(frame, radius, radius);
    }
    painter.fillPath(shape, background());
    if (hasFocus()) {
        // The focus ring: a white ring inside a dark edge, visible on every fill and palette.
        painter.setPen(QPen(QColor(0, 0, 0, 140), 1.0));
        painter.drawPath(shape);
        QPainterPath inner;
        const QRectF ring = frame.adjusted(2, 2, -2, -2);
        if (isCircular()) {
            inner.addEllipse(ring);
        } else {
            const qreal radius = m_style.compact ? 4 : 6;
            inner.addRoundedRect(ring, radius, radius);
        }
        painter.setPen(QPen(Qt::white, 2.0));
        painter.drawPath(inner);
    }

    const QFontMetrics metrics(font());
    // In the circular case, a diameter of 28 gives qRound(28 * 0.42 * 1.15) = qRound(13.52) = 14.
    const int symbolSize = isCircular()         ? qRound(m_diameter * 0.42 * 1.15)
                           : m_symbolPoints > 0 ? qRound(m_symbolPoints * 1.2)
                                                : metrics.height() - 2;
    const bool drawsSymbol = !m_symbol.isEmpty() || m_loading;
    const int textWidth = metrics.horizontalAdvance(text());
    const int contentWidth =
        (drawsSymbol ? symbolSize : 0) + (drawsSymbol && !text().isEmpty() ? m_spacing : 0) + textWidth;
    // The symbol, the gap and the title are centred together as one block within the frame.
    qreal x = frame.center().x() - contentWidth / 2.0;
    if (drawsSymbol) {
        const QRectF symbolRect(x, frame.center().y() - symbolSize / 2.0, symbolSize, symbolSize);
        if (m_loading) {
            // The small spinner takes the symbol's place at 60% of its size.
            const qreal inner = symbolSize * 0.6;
            paintSpinner(painter,
                         QRectF(symbolRect.center() - QPointF(inner / 2, inner / 2), QSizeF(inner, inner)),
                         m_spinAngle, Qt::white);
        } else {
            painter.drawPixmap(symbolRect.topLeft(),
                               theme::symbolPixmap(m_symbol, Qt::white, symbolSize, devicePixelRatioF()));
        }
        x += symbolSize + m_spacing;
    }
    if (!text().isEmpty()) {
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(QRectF(x, frame.top(), textWidth + 1, frame.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace tw
