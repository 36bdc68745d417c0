#pragma once

#include <QColor>
#include <QLabel>

namespace tw {

// A symbol drawn in one colour at a point size; the symbol name is kept as the "symbol" property
// so that tests and accessibility can read what is shown.
class SymbolLabel final : public QLabel
{
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, const QColor &color, qreal points, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, const QColor &color);
    QString symbol() const { return m_symbol; }
    QColor symbolColor() const { return m_color; }

private:
    void render();

    QString m_symbol;
    QColor m_color;
    qreal m_points;
};

} // namespace tw
