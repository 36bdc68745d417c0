/*
 * Paints the main tab bar: one checkable, custom-drawn button per MainTab, in allMainTabs order,
 * on a half-transparent background with a one-pixel separator at the bottom. MainTabBar holds the
 * selected tab. A click goes through setSelectedTab, which sets every button's check state and
 * emits selectedTabChanged only on a real change. sizeHint and paintEvent share the symbol size
 * and gap constants, so the measured and the painted layouts agree.
 */
#include "MainTabBar.h"

#include "AccessibleRole.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tw {
namespace {

// The symbol is drawn at 1.2 times this value, rounded: 14 × 1.2 = 16.8, which gives 17 pixels.
constexpr int symbolPoints = 14;
constexpr int symbolGap = 6;

} // namespace

MainTabButton::MainTabButton(MainTab tab, QWidget *parent) : QAbstractButton(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("tab_") + tabKey(tab));
    setText(tabTitle(tab));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(theme::TextStyle::Callout, QFont::Medium));
    setAccessibleRole(this, QAccessible::PageTab);
}

// Only an unmodified Return or Enter clicks the tab. Modified presses and other keys, such as
// Space, are left to QAbstractButton.
void MainTabButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Width is 14 + symbol + 6 + text + 14 padding, and height is 8 + the taller of the symbol and the
// font + 8. A 100-pixel title with a 17-pixel symbol gives 151 pixels of width.
QSize MainTabButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int symbol = qRound(symbolPoints * 1.2);
    return {14 + symbol + symbolGap + metrics.horizontalAdvance(text()) + 14,
            8 + qMax(symbol, metrics.height()) + 8};
}

void MainTabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue = theme::color(theme::Tint::Blue, palette());
    const QColor foreground = isChecked() ? blue : theme::color(theme::Tint::Secondary, palette());
    if (isChecked()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, theme::withAlpha(blue, 0.15));
    }
    const int symbol = qRound(symbolPoints * 1.2);
    // Centers the symbol vertically. Odd leftover pixels go below it because of integer division.
    const int y = (height() - symbol) / 2;
    painter.drawPixmap(14, y, theme::symbolPixmap(tabSymbol(m_tab), foreground, symbol, devicePixelRatioF()));
    // The ring is inset by one pixel so the 2-pixel pen is not clipped at the button's edges.
    if (hasFocus()) {
        painter.setPen(QPen(blue, 2.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    painter.setPen(foreground);
    painter.drawText(QRect(14 + symbol + symbolGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

MainTabBar::MainTabBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainTabBar"));
    setAccessibleRole(this, QAccessible::PageTabList);
    setAccessibleName(QStringLiteral("Sections"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 11);
    row->setSpacing(8);
    for (MainTab tab : allMainTabs) {
        auto *button = new MainTabButton(tab, this);
        // The initial check states follow the default m_selected.
        button->setChecked(tab == m_selected);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setSelectedTab(tab); });
        m_buttons << button;
        row->addWidget(button);
    }
    row->addStretch();
}

void MainTabBar::setSelectedTab(MainTab tab)
{
    // Every button is rechecked even when the tab is unchanged. Clicking an already checked tab
    // toggles it off, and this puts it back on before the early return.
    for (MainTabButton *button : std::as_const(m_buttons))
        button->setChecked(button->tab() == tab);
    if (tab == m_selected)
        return;
    m_selected = tab;
    emit selectedTabChanged(tab);
}

void MainTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::withAlpha(theme::color(theme::Tint::ControlBackground, palette()), 0.5));
    // The separator takes the bottom pixel row, over the background fill.
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme::color(theme::Tint::Separator, palette()));
}

} // namespace tw
