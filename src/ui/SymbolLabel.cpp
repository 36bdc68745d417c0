#include "SymbolLabel.h"

#include "Theme.h"

namespace tw {

SymbolLabel::SymbolLabel(const QString &symbol, const QColor &color, qreal points, QWidget *parent)
    : QLabel(parent), m_points(points)
{
    const int side = qRound(points * 1.2);
    setFixedSize(side, side);
    setSymbol(symbol, color);
}

void SymbolLabel::setSymbol(const QString &symbol, const QColor &color)
{
    if (symbol == m_symbol && color == m_color && !pixmap().isNull())
        return;
    m_symbol = symbol;
    m_color = color;
    setProperty("symbol", symbol);
    render();
}

void SymbolLabel::render()
{
    setPixmap(theme::symbolPixmap(m_symbol, m_color, width(), devicePixelRatioF()));
}

} // namespace tw
