/*
 * Builds three stacked panels: the model's error, its success or report text, and a busy row.
 * redraw() decides which panels show from the model's status, its key generation and the
 * detailed-errors setting. The error and success panels can show together, and the busy row shows
 * only when neither does. redraw() runs on the model's changed signal, on a change of that one
 * setting, and on each show. A panel that appears while the window is visible fades in. Each
 * message sits in a MessageScroll that grows with its text up to 450 pixels and scrolls beyond
 * that.
 */
#include "GeneratorStatusView.h"

#include "BlueButton.h"
#include "BusyIndicator.h"
#include "PanelFrame.h"
#include "ViewBuilders.h"
#include "core/SetupCheckReport.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/SettingsStore.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// A panel in one colour: its fill at 10% and its outline at 30%. The tint may change later.
PanelFrame *tintedPanel(const QString &objectName, std::function<Tint()> tint, QWidget *parent)
{
    auto *panel = new PanelFrame(parent);
    panel->setObjectName(objectName);
    // The closures call tint() each time they are used, not once here, so the success panel can
    // turn green, orange or blue without being rebuilt; redraw() calls update() on it for that.
    panel->setFill([tint](const QPalette &p) { return theme::withAlpha(theme::color(tint(), p), 0.1); });
    panel->setStroke([tint](const QPalette &p) { return theme::withAlpha(theme::color(tint(), p), 0.3); });
    panel->setRadius(8);
    // The Maximum vertical policy keeps the panel no taller than its hint, so the stack never
    // stretches it.
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return panel;
}

// A scroll area up to 450 points high that grows with its content.
class MessageScroll final : public QScrollArea
{
public:
    explicit MessageScroll(QWidget *content, QWidget *parent) : QScrollArea(parent)
    {
        // Because the widget is resizable and there is no horizontal scroll bar, wrapped labels
        // take the viewport's width and long lines wrap instead of scrolling sideways.
        setWidget(content);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // With both backgrounds off, the panel's tinted fill shows through behind the text.
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override
    {
        // The height is measured at the viewport's width but at least 300, so a viewport that is
        // still narrow before layout does not report an overly tall wrap.
        const int available = qMax(300, viewport()->width());
        const int contentHeight = widget()->hasHeightForWidth() ? widget()->heightForWidth(available)
                                                                : widget()->sizeHint().height();
        // For example, text that wraps to 120 pixels gives a hint of 122, while text 600 pixels
        // tall gives 450 and the rest scrolls.
        return {QScrollArea::sizeHint().width(), qMin(450, contentHeight + 2)};
    }
    // A short message makes a short panel: the scroll bar's own minimum does not count.
    QSize minimumSizeHint() const override { return {100, sizeHint().height()}; }
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // A new width changes the wrapped height, so the layout is told to ask for sizeHint again.
        updateGeometry();
    }
};

// Clicking anywhere on the error panel copies the error.
class ClickFilter final : public QObject
{
public:
    ClickFilter(std::function<void()> action, QObject *parent) : QObject(parent), m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Any left release on a watched widget fires the action, and returning false lets the
        // widget still handle the event, text selection included.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_action();
        return false;
    }

private:
    std::function<void()> m_action;
};

// Shows or hides a panel; one that appears fades in over 0.3 s.
void setPanelShown(QWidget *panel, bool shown)
{
    // isVisibleTo(parent) is the panel's own shown flag, whatever the window's state; when it
    // already matches, nothing happens, so repeated redraws never restart a fade.
    if (panel->isVisibleTo(panel->parentWidget()) == shown)
        return;
    panel->setVisible(shown);
    // Hiding a panel, or showing one while the window is hidden, takes effect at once with no
    // animation.
    if (!shown || !panel->window()->isVisible())
        return;
    auto *fade = new QGraphicsOpacityEffect(panel);
    fade->setOpacity(0);
    panel->setGraphicsEffect(fade);
    // The animation is a child of the panel and deletes itself when it stops, and the opacity
    // effect belongs to the panel, so nothing leaks if the panel goes first.
    auto *animation = new QPropertyAnimation(fade, "opacity", panel);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect draws through an offscreen buffer: it goes once the panel is fully shown.
    QObject::connect(animation, &QPropertyAnimation::finished, panel,
                     [panel] { panel->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

GeneratorStatusView::GeneratorStatusView(AppcastGeneratorViewModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("generatorStatus"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // Error.
    m_errorPanel = tintedPanel(
        QStringLiteral("errorPanel"), [] { return Tint::Red; }, this);
    m_errorPanel->setToolTip(QStringLiteral("Click to copy error message"));
    m_errorPanel->setCursor(Qt::PointingHandCursor);
    auto *errorRow = new QHBoxLayout(m_errorPanel);
    errorRow->setContentsMargins(16, 12, 16, 12);
    errorRow->setSpacing(10);
    errorRow->addWidget(
        build::symbol(QStringLiteral("exclamationmark.triangle.fill"), Tint::Red, 16, m_errorPanel), 0,
        Qt::AlignTop);
    // The label gets no parent here; setWidget in MessageScroll gives the scroll area ownership of
    // it.
    m_errorText = build::text(QString(), TextStyle::Callout, QFont::Normal, Tint::Red, nullptr,
                              QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_errorScroll = new MessageScroll(m_errorText, m_errorPanel);
    errorRow->addWidget(m_errorScroll, 1);
    auto *copy = BlueButton::iconButton(QStringLiteral("doc.on.clipboard"), 24,
                                        QStringLiteral("Copy error to clipboard"), m_errorPanel);
    copy->setObjectName(QStringLiteral("copyErrorButton"));
    connect(copy, &QAbstractButton::clicked, this, [this] { m_model.copyErrorToClipboard(); });
    errorRow->addWidget(copy, 0, Qt::AlignTop);
    auto *copyOnClick = new ClickFilter([this] { m_model.copyErrorToClipboard(); }, m_errorPanel);
    // The filter goes on the label as well as the panel, because a release over the label is sent
    // to the label, not to the panel.
    m_errorPanel->installEventFilter(copyOnClick);
    m_errorText->installEventFilter(copyOnClick);
    stack->addWidget(m_errorPanel);

    // Success or report.
    m_successPanel = tintedPanel(
        QStringLiteral("successPanel"), [this] { return successTint(); }, this);
    auto *successRow = new QHBoxLayout(m_successPanel);
    successRow->setContentsMargins(16, 12, 16, 12);
    successRow->setSpacing(10);
    m_successIcon = build::symbol(QStringLiteral("checkmark.circle.fill"), Tint::Green, 16, m_successPanel);
    successRow->addWidget(m_successIcon, 0, Qt::AlignTop);
    auto *texts = new QWidget;
    auto *textStack = new QVBoxLayout(texts);
    textStack->setContentsMargins(0, 0, 0, 0);
    textStack->setSpacing(4);
    m_successFirstLine = build::text(QString(), TextStyle::Callout, QFont::Medium, Tint::Green, texts,
                                     QStringLiteral("successFirstLine"));
    m_successFirstLine->setWordWrap(true);
    m_successFirstLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_successRest = new QLabel(texts);
    m_successRest->setObjectName(QStringLiteral("successDetails"));
    // Plain text keeps report content from being read as rich-text markup.
    m_successRest->setTextFormat(Qt::PlainText);
    m_successRest->setWordWrap(true);
    m_successRest->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textStack->addWidget(m_successFirstLine);
    textStack->addWidget(m_successRest);
    m_successScroll = new MessageScroll(texts, m_successPanel);
    successRow->addWidget(m_successScroll, 1);
    m_dismiss =
        BlueButton::iconButton(QStringLiteral("xmark"), 24, QStringLiteral("Dismiss"), m_successPanel);
    m_dismiss->setObjectName(QStringLiteral("dismissSuccessButton"));
    // Dismiss only clears the model's success message; the panel is not hidden here but by the
    // next redraw.
    connect(m_dismiss, &QAbstractButton::clicked, this,
            [this] { m_model.status().setSuccessMessage(std::nullopt); });
    successRow->addWidget(m_dismiss, 0, Qt::AlignTop);
    stack->addWidget(m_successPanel);

    // Busy.
    m_busyPanel = tintedPanel(
        QStringLiteral("busyPanel"), [] { return Tint::Blue; }, this);
    auto *busyRow = new QHBoxLayout(m_busyPanel);
    busyRow->setContentsMargins(16, 12, 16, 12);
    busyRow->setSpacing(8);
    busyRow->addWidget(new BusyIndicator(14, m_busyPanel));
    busyRow->addWidget(build::text(QStringLiteral("Processing..."), TextStyle::Callout, QFont::Normal,
                                   Tint::Primary, m_busyPanel));
    busyRow->addStretch();
    stack->addWidget(m_busyPanel);

    // Every model change redraws all three panels; each panel's own shown check keeps this cheap
    // when nothing changed.
    connect(&m_model, &AppcastGeneratorViewModel::changed, this, &GeneratorStatusView::redraw);
    // The detailed-errors choice is made in the settings window: it shows here at once.
    connect(&m_model.settings(), &SettingsStore::valueChanged, this, [this](const QString &key) {
        // Other settings keys are ignored.
        if (key == detailedErrorsKey)
            redraw();
    });
    redraw();
}

QString GeneratorStatusView::displayedErrorMessage(const QString &message, bool showDetailedErrorMessages)
{
    // With details off, only the text before the first newline is kept: "Signing failed\nexit 1"
    // gives "Signing failed", and text without a newline is returned whole.
    if (showDetailedErrorMessages)
        return message;
    return message.section(QLatin1Char('\n'), 0, 0);
}

void GeneratorStatusView::showEvent(QShowEvent *event)
{
    // Panels set while the window was hidden appear without a fade, since their shown flag does
    // not change on show.
    QWidget::showEvent(event);
    redraw();
}

void GeneratorStatusView::redraw()
{
    const AppcastGeneratorViewModel &m = m_model;
    // A missing setting counts as true, so detailed errors are on by default.
    const bool detailed = m.settings().boolOr(detailedErrorsKey, true);

    setPanelShown(m_errorPanel, m.status().errorMessage().has_value());
    // The text is set even when there is no error, so stale text never shows the next time the
    // panel appears.
    m_errorText->setText(displayedErrorMessage(m.status().errorMessage().value_or(QString()), detailed));

    const auto &success = m.status().successMessage();
    setPanelShown(m_successPanel, success.has_value());
    if (success) {
        const bool generating = m.keys().isGeneratingKeys();
        const Tint tint = successTint();
        m_successPanel->update();
        // The icon follows the tint's order: an hourglass while keys are being generated, a
        // warning triangle for an orange report, and otherwise a check mark.
        m_successIcon->setSymbol(generating             ? QStringLiteral("hourglass")
                                 : tint == Tint::Orange ? QStringLiteral("exclamationmark.triangle.fill")
                                                        : QStringLiteral("checkmark.circle.fill"),
                                 tint);
        // The message is split at its first newline: "Published\nfeed.xml" puts "Published" in the
        // first label and "feed.xml" in the second, and with no newline the second label hides.
        const qsizetype feed = success->indexOf(QLatin1Char('\n'));
        m_successFirstLine->setText(feed < 0 ? *success : success->left(feed));
        // The first line keeps the font it was built with; only its tint changes.
        theme::style(m_successFirstLine, m_successFirstLine->font(), tint);
        m_successRest->setVisible(feed >= 0);
        m_successRest->setText(feed < 0 ? QString() : success->mid(feed + 1));
        theme::style(m_successRest, theme::font(TextStyle::Caption, QFont::Normal, true), tint, 0.8);
        // While keys are being generated, the message cannot be dismissed.
        m_dismiss->setVisible(!generating);
    }

    // Any error or success message replaces the busy row, even while the model is still
    // processing.
    setPanelShown(m_busyPanel, m.status().isProcessing() && !success && !m.status().errorMessage());
    // The scroll areas do not see their content's new height on their own: a one-line message
    // after a long one must shrink the panel.
    m_errorScroll->updateGeometry();
    m_successScroll->updateGeometry();
}

Tint GeneratorStatusView::successTint() const
{
    // Key generation outranks the message text, so the panel stays blue even if the message
    // contains the heading checked below.
    if (m_model.keys().isGeneratingKeys())
        return Tint::Blue;
    // A report that publishes over the setup check's failures is a warning, not a success.
    const auto &success = m_model.status().successMessage();
    // The match is on the text that acceptedRejectionsHeading() returns, found anywhere in the
    // message.
    if (success && success->contains(acceptedRejectionsHeading()))
        return Tint::Orange;
    return Tint::Green;
}

QWidget *GeneratorStatusView::shownMessagePanel() const
{
    // The error is checked first, so when both panels show, the error panel is the one scrolled
    // to.
    if (m_errorPanel->isVisibleTo(this))
        return m_errorPanel;
    if (m_successPanel->isVisibleTo(this))
        return m_successPanel;
    // The result is null when neither message panel is shown, so callers must check for it.
    return nullptr;
}

} // namespace tw
