#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace tw {

// The blue push button of every window, in two shapes: a rounded rectangle with an optional
// symbol beside its title, and a circle holding only a symbol. Pressed it shrinks slightly and
// fades to 0.75; disabled it is drawn at 0.4 opacity. A loading button shows a spinning arc in
// place of its symbol.
class BlueButton : public QAbstractButton
{
    Q_OBJECT

public:
    struct Style
    {
        bool isDestructive = false;
        bool fullWidth = false;
        bool compact = false;
    };

    // A labelled button; `symbol` may be empty.
    BlueButton(const QString &title, const QString &symbol, Style style, QWidget *parent = nullptr);
    // A circular icon button of the given diameter in points. It shows no text, so it carries the
    // name screen readers announce (and its tool tip, unless one is set).
    static BlueButton *iconButton(const QString &symbol, int diameter, const QString &accessibleName,
                                  QWidget *parent = nullptr, bool isDestructive = false);

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    QString symbol() const { return m_symbol; }
    // Point size of the symbol beside the title; 0 means the title's own size.
    void setSymbolPointSize(qreal points);
    void setSymbolSpacing(int points) { m_spacing = points; }
    bool isCircular() const { return m_diameter > 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    BlueButton(const QString &symbol, int diameter, bool isDestructive, QWidget *parent);
    void animatePress(bool down);
    QColor background() const;

    QString m_symbol;
    Style m_style;
    int m_diameter = 0;
    qreal m_symbolPoints = 0;
    int m_spacing = 4;
    bool m_loading = false;
    qreal m_press = 0; // 0 released .. 1 fully pressed
    int m_spinAngle = 0;
    QVariantAnimation *m_pressAnimation = nullptr;
    QVariantAnimation *m_spinAnimation = nullptr;
};

} // namespace tw
