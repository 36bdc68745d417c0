#pragma once

#include "MainTab.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace tw {

class ActionButtonsView;
class AppcastFormView;
class GeneratorStatusView;
class AppcastGeneratorViewModel;
class FileDropZone;
class MainTabBar;
class SidebarView;
class UpdaterViewModel;

// The main window's content: the sidebar on the left, the tab bar and the selected tab on the
// right. Keeps two pieces of state of its own: whether the sidebar shows and which tab is selected.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    ContentView(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent = nullptr);

    static constexpr int minimumWidth = 800;
    // Small enough that the window, its tool bar, menu bar and title bar fit a 1366 x 768 screen
    // with a desktop panel; the pages and the sidebar scroll.
    static constexpr int minimumHeight = 540;
    static constexpr int sidebarAnimationMs = 200;

    bool isSidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool visible);
    void toggleSidebar() { setSidebarVisible(!m_sidebarVisible); }

    MainTab selectedTab() const;
    void setSelectedTab(MainTab tab);

    // The menu's "select file" command.
    void selectFileFromMenu();

    ActionButtonsView &actionButtons() const { return *m_actions; }
    // The update form, shown while a file is selected.
    AppcastFormView *form() const { return m_form; }

signals:
    void sidebarVisibilityChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showPage(MainTab tab);
    void updateForm();
    // Scrolls the Generate page so that a new error or report is in sight.
    void revealMessage();
    void orderTabStops();
    void applySidebarProgress(qreal progress);

    AppcastGeneratorViewModel &m_model;
    bool m_sidebarVisible = true;
    QWidget *m_sidebarPane = nullptr;
    SidebarView *m_sidebar = nullptr;
    QGraphicsOpacityEffect *m_sidebarOpacity = nullptr;
    QVariantAnimation *m_sidebarAnimation = nullptr;
    MainTabBar *m_tabBar = nullptr;
    QStackedWidget *m_tabs = nullptr;
    // Builders of the pages not yet shown, by tab; empty once a page exists.
    std::array<std::function<QWidget *()>, allMainTabs.size()> m_pendingPages;
    QVBoxLayout *m_generateStack = nullptr;
    QScrollArea *m_generateScroll = nullptr;
    GeneratorStatusView *m_status = nullptr;
    FileDropZone *m_dropZone = nullptr;
    AppcastFormView *m_form = nullptr;
    bool m_formPending = false;
    ActionButtonsView *m_actions = nullptr;
    // The panel last scrolled into sight, kept in sight while the page settles around it.
    QPointer<QWidget> m_revealedPanel;
    QElapsedTimer m_revealClock;
    bool m_revealQueued = false;
};

} // namespace tw
