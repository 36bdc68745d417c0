#include "ContentView.h"

#include "ActionButtonsView.h"
#include "AppcastFormView.h"
#include "FileDropZone.h"
#include "FirstPaint.h"
#include "GeneratorStatusView.h"
#include "HeaderView.h"
#include "MainTabBar.h"
#include "SidebarView.h"
#include "ViewBuilders.h"
#include "dmg/DMGSettingsTabView.h"
#include "model/AppcastGeneratorViewModel.h"
#include "urls/ApplicationsURLTabView.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// Holds the sidebar at its full width and shows as much of it as the pane is wide, so that the
// sidebar slides in from the leading edge.
class SidebarPane final : public QWidget
{
public:
    SidebarPane(QWidget *sidebar, QWidget *parent) : QWidget(parent), m_sidebar(sidebar)
    {
        sidebar->setParent(this);
        setObjectName(QStringLiteral("sidebarPane"));
        setFixedWidth(SidebarView::width);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_sidebar->setGeometry(width() - SidebarView::width, 0, SidebarView::width, height());
    }

private:
    QWidget *m_sidebar;
};

} // namespace

ContentView::ContentView(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(minimumWidth, minimumHeight);
    auto *panes = new QHBoxLayout(this);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(0);

    m_sidebar = new SidebarView(model, updater);
    m_sidebarPane = new SidebarPane(m_sidebar, this);
    panes->addWidget(m_sidebarPane);
    m_sidebarAnimation = new QVariantAnimation(this);
    m_sidebarAnimation->setDuration(sidebarAnimationMs);
    m_sidebarAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_sidebarAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applySidebarProgress(value.toReal()); });
    connect(m_sidebarAnimation, &QVariantAnimation::finished, this, [this] {
        m_sidebarPane->setVisible(m_sidebarVisible);
        // The fade renders the whole sidebar through an offscreen buffer: only while it runs.
        m_sidebar->setGraphicsEffect(nullptr);
        m_sidebarOpacity = nullptr;
    });

    auto *mainPane = new QWidget(this);
    mainPane->setObjectName(QStringLiteral("mainPane"));
    mainPane->setMinimumWidth(500);
    auto *mainStack = new QVBoxLayout(mainPane);
    mainStack->setContentsMargins(0, 0, 0, 0);
    mainStack->setSpacing(0);
    m_tabBar = new MainTabBar(mainPane);
    mainStack->addWidget(m_tabBar);
    m_tabs = new QStackedWidget(mainPane);
    m_tabs->setObjectName(QStringLiteral("tabContent"));
    mainStack->addWidget(m_tabs, 1);
    panes->addWidget(mainPane, 1);

    // Generate Appcast.
    auto *generate = new QWidget;
    generate->setObjectName(QStringLiteral("generateTab"));
    m_generateStack = new QVBoxLayout(generate);
    m_generateStack->setContentsMargins(32, 24, 32, 32);
    m_generateStack->setSpacing(24);
    m_generateStack->addWidget(new HeaderView(generate));
    m_dropZone = new FileDropZone(model, generate);
    m_generateStack->addWidget(m_dropZone);
    m_actions = new ActionButtonsView(model, generate);
    m_generateStack->addWidget(m_actions);
    m_status = new GeneratorStatusView(model, generate);
    m_status->setContentsMargins(0, 8, 0, 0);
    m_generateStack->addWidget(m_status);
    m_generateStack->addStretch();
    m_generateScroll = build::pageScroll(generate, m_tabs);
    m_tabs->addWidget(m_generateScroll);

    // The other pages are built the first time they are shown, so the window paints sooner.
    m_pendingPages[static_cast<std::size_t>(MainTab::dmgSettings)] = [this] {
        return build::pageScroll(new DMGSettingsTabView(m_model), m_tabs);
    };
    m_pendingPages[static_cast<std::size_t>(MainTab::applicationsURL)] = [this] {
        auto *urls = new QWidget;
        urls->setObjectName(QStringLiteral("applicationsURLTab"));
        auto *urlsMargin = new QVBoxLayout(urls);
        urlsMargin->setContentsMargins(24, 24, 24, 24);
        urlsMargin->addWidget(new ApplicationsURLTabView(m_model, urls));
        urlsMargin->addStretch();
        return build::pageScroll(urls, m_tabs);
    };
    for (std::size_t page = 1; page < m_pendingPages.size(); ++page)
        m_tabs->addWidget(new QWidget(m_tabs));

    connect(m_tabBar, &MainTabBar::selectedTabChanged, this, &ContentView::showPage);
    connect(&m_model.form(), &UpdateForm::selectedFileChanged, this, &ContentView::updateForm);
    const auto revealNewMessage = [this](const std::optional<QString> &message) {
        if (message)
            QTimer::singleShot(0, this, &ContentView::revealMessage);
    };
    connect(&m_model.status(), &WorkStatus::errorMessageChanged, this,
            [this, revealNewMessage] { revealNewMessage(m_model.status().errorMessage()); });
    connect(&m_model.status(), &WorkStatus::successMessageChanged, this,
            [this, revealNewMessage] { revealNewMessage(m_model.status().successMessage()); });
    if (m_model.form().selectedFile())
        updateForm();
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The form shows only once a file is selected; it is built right after the window's first
    // picture, so that neither the start nor the first drop waits for it.
    if (!m_form && !m_formPending) {
        m_formPending = true;
        afterFirstPaint(*this, [this] { updateForm(); });
    }
}

void ContentView::orderTabStops()
{
    // Tab follows what the eye follows: the sidebar, the tabs, then the page top to bottom. The
    // Generate page is built out of that order (the form is inserted above the action row), so the
    // order is set once the form exists, from each area's own focusable widgets in their order.
    // The other pages are built later, when first shown: their widgets join the end of the chain,
    // after the tabs and the hidden Generate page, which is where Tab should reach them.
    const QList<QWidget *> areas = {m_sidebar, m_tabBar, m_dropZone, m_form, m_actions, m_status};
    QList<QWidget *> stops;
    for (QWidget *area : areas) {
        if (area->focusPolicy() & Qt::TabFocus)
            stops << area;
        for (QWidget *child : area->findChildren<QWidget *>()) {
            if ((child->focusPolicy() & Qt::TabFocus) && !child->focusProxy() && child->window() == window())
                stops << child;
        }
    }
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops.at(i - 1), stops.at(i));
}

MainTab ContentView::selectedTab() const
{
    return m_tabBar->selectedTab();
}

void ContentView::setSelectedTab(MainTab tab)
{
    m_tabBar->setSelectedTab(tab);
}

void ContentView::selectFileFromMenu()
{
    m_model.selectFile();
}

void ContentView::setSidebarVisible(bool visible)
{
    if (visible == m_sidebarVisible)
        return;
    m_sidebarVisible = visible;
    m_sidebarPane->setVisible(true);
    if (!m_sidebarOpacity) {
        m_sidebarOpacity = new QGraphicsOpacityEffect(m_sidebar);
        m_sidebar->setGraphicsEffect(m_sidebarOpacity);
    }
    const qreal current = m_sidebarPane->width() / qreal(SidebarView::width);
    m_sidebarAnimation->stop();
    m_sidebarAnimation->setStartValue(current);
    m_sidebarAnimation->setEndValue(visible ? 1.0 : 0.0);
    m_sidebarAnimation->start();
    emit sidebarVisibilityChanged(visible);
}

void ContentView::applySidebarProgress(qreal progress)
{
    m_sidebarPane->setFixedWidth(qRound(SidebarView::width * progress));
    m_sidebarOpacity->setOpacity(progress);
}

void ContentView::revealMessage()
{
    m_revealQueued = false;
    QWidget *panel = m_status->shownMessagePanel();
    if (!panel)
        return;
    // The page takes its new height first, or the panel's place is not known yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_generateScroll->ensureWidgetVisible(panel, 0, 16);
    // Wrapped text and the rows around the panel settle over a few more layout passes; while
    // they do, the panel stays in sight as it grows or moves.
    m_revealedPanel = panel;
    m_revealClock.start();
    panel->installEventFilter(this); // installing again keeps one filter
    if (QWidget *page = m_generateScroll->widget())
        page->installEventFilter(this);
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    constexpr qint64 settleMs = 1500;
    if (event->type() == QEvent::Resize && m_revealedPanel && !m_revealQueued &&
        (watched == m_revealedPanel || watched == m_generateScroll->widget()) && m_revealClock.isValid() &&
        m_revealClock.elapsed() < settleMs && m_status->shownMessagePanel() == m_revealedPanel) {
        m_revealQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_revealQueued = false;
            if (m_revealedPanel && m_status->shownMessagePanel() == m_revealedPanel)
                m_generateScroll->ensureWidgetVisible(m_revealedPanel, 0, 16);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void ContentView::showPage(MainTab tab)
{
    const auto index = static_cast<std::size_t>(tab);
    if (auto build = std::exchange(m_pendingPages.at(index), nullptr)) {
        QWidget *placeholder = m_tabs->widget(static_cast<int>(index));
        m_tabs->insertWidget(static_cast<int>(index), build());
        m_tabs->removeWidget(placeholder);
        delete placeholder;
    }
    m_tabs->setCurrentIndex(static_cast<int>(index));
}

void ContentView::updateForm()
{
    // Built once, hidden while no file is selected: building it on a drop would stall the window.
    if (!m_form) {
        m_form = new AppcastFormView(m_model);
        m_generateStack->insertWidget(2, m_form);
        orderTabStops();
    }
    m_form->setVisible(m_model.form().selectedFile().has_value());
}

} // namespace tw
