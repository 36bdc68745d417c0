#include "FieldFrameStyle.h"

#include "Theme.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace tw {

FieldFrameStyle::FieldFrameStyle(const QString &baseStyle) : QProxyStyle(baseStyle) {}

void FieldFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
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
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

void FieldFrameStyle::install()
{
    if (dynamic_cast<FieldFrameStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new FieldFrameStyle(QApplication::style()->name()));
}

} // namespace tw
