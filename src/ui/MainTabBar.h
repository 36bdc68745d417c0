#pragma once

#include "MainTab.h"

#include <QAbstractButton>
#include <QWidget>

namespace tw {

// One tab of the bar: symbol and title, blue on a light blue rounded background when selected.
class MainTabButton final : public QAbstractButton
{
    Q_OBJECT

public:
    MainTabButton(MainTab tab, QWidget *parent = nullptr);
    MainTab tab() const { return m_tab; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    MainTab m_tab;
};

// The row of tabs above the main pane, followed by a divider.
class MainTabBar final : public QWidget
{
    Q_OBJECT

public:
    explicit MainTabBar(QWidget *parent = nullptr);

    MainTab selectedTab() const { return m_selected; }
    void setSelectedTab(MainTab tab);

signals:
    void selectedTabChanged(tw::MainTab tab);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MainTab m_selected = MainTab::generateAppcast;
    QList<MainTabButton *> m_buttons;
};

} // namespace tw
