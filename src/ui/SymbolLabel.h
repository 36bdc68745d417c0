#pragma once

#include "Theme.h"

#include <QColor>
#include <QLabel>

namespace tw {

// A symbol drawn in one colour at a point size; the symbol name is kept as the "symbol" property
// so that tests and accessibility can read what is shown.
class SymbolLabel final : public QLabel
{
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, theme::Tint tint, qreal points, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol, theme::Tint tint);
    QString symbol() const { return m_symbol; }
    QColor symbolColor() const { return theme::color(m_tint); }
    // The colour the current picture was drawn in.
    QColor renderedColor() const { return m_rendered; }

protected:
    bool event(QEvent *event) override;

private:
    void render();

    QString m_symbol;
    theme::Tint m_tint = theme::Tint::Primary;
    QColor m_rendered;
    qreal m_points;
};

} // namespace tw
