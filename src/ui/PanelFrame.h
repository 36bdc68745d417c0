#pragma once

#include <QColor>
#include <QFrame>
#include <functional>

namespace tw {

// A rounded rectangle behind its children: a fill, an optional outline (solid or dashed) and a
// corner radius. Colours are given as functions of the palette so the panel follows light and
// dark palettes.
class PanelFrame : public QFrame
{
    Q_OBJECT

public:
    using ColorFn = std::function<QColor(const QPalette &)>;

    explicit PanelFrame(QWidget *parent = nullptr);

    void setFill(ColorFn fill);
    void setStroke(ColorFn stroke, qreal width = 1.0, bool dashed = false);
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorFn m_fill;
    ColorFn m_stroke;
    qreal m_strokeWidth = 1.0;
    bool m_dashed = false;
    qreal m_radius = 8;
};

} // namespace tw
