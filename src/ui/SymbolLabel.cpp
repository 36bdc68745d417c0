/*
 * Shows one tinted symbol pixmap, redrawn when the symbol, tint or palette colour changes.
 */
#include "SymbolLabel.h"

#include <QEvent>

namespace tw {

SymbolLabel::SymbolLabel(const QString &symbol, theme::Tint tint, qreal points, QWidget *parent)
    : QLabel(parent), m_points(points)
{
    // The square side is 1.2 times the point size, rounded: 14 points gives 17 pixels.
    const int side = qRound(points * 1.2);
    setFixedSize(side, side);
    theme::notifyOnPaletteChange(this);
    setSymbol(symbol, tint);
}

void SymbolLabel::setSymbol(const QString &symbol, theme::Tint tint)
{
    // Skips re-rendering only when symbol, tint and current palette colour all match the last
    // picture.
    if (symbol == m_symbol && tint == m_tint && m_rendered == symbolColor())
        return;
    m_symbol = symbol;
    m_tint = tint;
    setProperty("symbol", symbol);
    render();
}

bool SymbolLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange)
        render();
    return QLabel::event(event);
}

void SymbolLabel::render()
{
    m_rendered = symbolColor();
    setPixmap(theme::symbolPixmap(m_symbol, m_rendered, width(), devicePixelRatioF()));
}

} // namespace tw
