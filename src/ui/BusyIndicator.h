#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tw {

// A small spinning progress indicator; spins while visible.
class BusyIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(int diameter = 16, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QVariantAnimation *m_animation = nullptr;
};

// Draws a spinner arc at `angle` degrees into `rect`.
void paintSpinner(class QPainter &painter, const QRectF &rect, int angle, const QColor &color);

} // namespace tw
