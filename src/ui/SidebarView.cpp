/*
 * Builds a scrolling left pane of three sections (tool status, signing key, signature
 * verification) whose widgets are created once in the constructor and then refreshed as a whole by
 * redraw on every model change. The constructor keeps raw pointers to the widgets redraw touches,
 * while Qt parent ownership frees them. A new verification result also triggers revealResult,
 * deferred two event-loop turns, which scrolls the report box into view.
 */
#include "SidebarView.h"

#include "BlueButton.h"
#include "BusyIndicator.h"
#include "KeyViews.h"
#include "PanelFrame.h"
#include "VerificationResultView.h"
#include "ViewBuilders.h"
#include "WrappingLabel.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Desktop.h"

#include <QCoreApplication>
#include <QFrame>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// A horizontal rule in the separator tint; theme::style records the tint, so it is recoloured on
// palette changes.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    theme::style(line, line->font(), Tint::Separator);
    return line;
}

// A status row: a check or cross symbol and its text, green or red.
QHBoxLayout *statusRow(SymbolLabel *&icon, QLabel *&text, const QString &objectName, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    // Starts in the missing state with empty text; redraw sets the real symbol, text and colour
    // right after construction.
    icon = build::symbol(QStringLiteral("xmark.circle.fill"), Tint::Red, 14, parent);
    text = build::text(QString(), TextStyle::Caption, QFont::Medium, Tint::Red, parent, objectName);
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch();
    return row;
}

// Switches icon and label together between the green check and the red cross, so they always
// agree; restyling the label also records its tint for later palette changes.
void setStatus(SymbolLabel *icon, QLabel *text, bool found, const QString &foundText,
               const QString &missingText)
{
    const Tint tint = found ? Tint::Green : Tint::Red;
    icon->setSymbol(found ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                    tint);
    text->setText(found ? foundText : missingText);
    theme::style(text, text->font(), tint);
}

} // namespace

SidebarView::SidebarView(AppcastGeneratorViewModel &model, UpdaterViewModel &, QWidget *parent)
    : QScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(width);
    // Lets the content follow the viewport width, so with the horizontal bar off, long text must
    // wrap or be cut instead of scrolling sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A verdict below the fold must be reachable: Linux has no overlay scroll bars to hint at it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // Created without a parent; setWidget below makes the scroll area its owner.
    auto *content = new PanelFrame;
    // The background is the control colour at 30% of its alpha, recomputed from the palette at
    // each paint.
    content->setFill(
        [](const QPalette &p) { return theme::withAlpha(theme::color(Tint::ControlBackground, p), 0.3); });
    content->setRadius(0);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 20, 16, 20);
    stack->setSpacing(20);

    // Tools.
    auto *tools = new QVBoxLayout;
    tools->setSpacing(12);
    tools->addLayout(build::heading(QStringLiteral("wrench.and.screwdriver.fill"),
                                    QStringLiteral("Tools Status"), 16, TextStyle::Headline, QFont::DemiBold,
                                    content));
    tools->addLayout(statusRow(m_sparkleIcon, m_sparkleText, QStringLiteral("sparkleStatusLabel"), content));
    tools->addLayout(
        statusRow(m_createDmgIcon, m_createDmgText, QStringLiteral("createDmgStatusLabel"), content));
    m_toolsPath = new WrappingLabel(content);
    m_toolsPath->setObjectName(QStringLiteral("toolsPathLabel"));
    // A long tools path is capped at two wrapped lines in a monospaced caption.
    m_toolsPath->setMaximumLines(2);
    theme::style(m_toolsPath, theme::font(TextStyle::Caption2, QFont::Normal, true), Tint::Secondary);
    tools->addWidget(m_toolsPath);
    stack->addLayout(tools);
    stack->addWidget(divider(content));

    // Key.
    auto *keys = new QVBoxLayout;
    keys->setSpacing(12);
    auto *keyHeading = build::heading(QStringLiteral("key.fill"), QStringLiteral("EdDSA Signing Key"), 16,
                                      TextStyle::Headline, QFont::DemiBold, content);
    // The stretch keeps the icon and title packed at the left.
    keyHeading->addStretch();
    keys->addLayout(keyHeading);
    auto *badge = new QHBoxLayout;
    badge->setSpacing(4);
    // The leading stretch right-aligns the badge under the heading.
    badge->addStretch();
    m_badgeIcon = build::symbol(QStringLiteral("shield.slash"), Tint::Orange, 14, content);
    m_badgeText = build::text(QString(), TextStyle::Caption, QFont::Medium, Tint::Orange, content,
                              QStringLiteral("keyBadgeLabel"));
    badge->addWidget(m_badgeIcon);
    badge->addWidget(m_badgeText);
    keys->addLayout(badge);

    // Shown only while keys are being generated; redraw toggles it.
    m_generatingRow = new QWidget(content);
    m_generatingRow->setObjectName(QStringLiteral("keysGeneratingRow"));
    auto *generating = new QHBoxLayout(m_generatingRow);
    generating->setContentsMargins(0, 4, 0, 4);
    generating->setSpacing(6);
    generating->addWidget(new BusyIndicator(12, m_generatingRow));
    generating->addWidget(build::text(QStringLiteral("This may take a moment..."), TextStyle::Caption2,
                                      QFont::Normal, Tint::Secondary, m_generatingRow));
    generating->addStretch();
    keys->addWidget(m_generatingRow);

    PublicKeyBoxStyle keyStyle;
    keyStyle.title = QStringLiteral("SUPublicEDKey:");
    keys->addWidget(build::publicKeyBox(m_model, keyStyle, content));

    auto *keyButtons = new QHBoxLayout;
    keyButtons->setSpacing(10);
    // The buttons come prebuilt with their actions; the sidebar keeps them only to enable or
    // disable them in redraw.
    const KeyButtons buttons = build::keyButtons(m_model, QString(), content);
    m_generateKeys = buttons.generate;
    m_checkKeys = buttons.check;
    keyButtons->addWidget(m_generateKeys);
    keyButtons->addWidget(m_checkKeys);
    keyButtons->addStretch();
    keys->addLayout(keyButtons);
    stack->addLayout(keys);
    stack->addWidget(divider(content));

    // Signature verification.
    auto *verification = new QVBoxLayout;
    verification->setSpacing(12);
    verification->addLayout(build::heading(QStringLiteral("checkmark.seal.fill"),
                                           QStringLiteral("Signature Verification"), 16, TextStyle::Headline,
                                           QFont::DemiBold, content));
    m_verifyFile = new BlueButton(QStringLiteral("Verify Selected File"), QString(),
                                  BlueButton::Style{false, true, false}, content);
    m_verifyFile->setObjectName(QStringLiteral("verifySelectedFileButton"));
    connect(m_verifyFile, &QAbstractButton::clicked, this, [this] {
        // Without a selected file the click does nothing; redraw also keeps the button disabled
        // then.
        if (const auto file = m_model.form().selectedFile())
            m_model.verifyFileSignature(*file);
    });
    verification->addWidget(m_verifyFile);
    m_verifyingRow = new QWidget(content);
    m_verifyingRow->setObjectName(QStringLiteral("verifyingRow"));
    auto *verifying = new QHBoxLayout(m_verifyingRow);
    verifying->setContentsMargins(0, 0, 0, 0);
    verifying->setSpacing(6);
    verifying->addWidget(new BusyIndicator(13, m_verifyingRow));
    verifying->addWidget(build::text(QStringLiteral("Verifying..."), TextStyle::Caption, QFont::Normal,
                                     Tint::Secondary, m_verifyingRow));
    verifying->addStretch();
    verification->addWidget(m_verifyingRow);
    // Hidden until the model holds a result; revealResult scrolls to this box, so it is kept as
    // m_resultBox.
    auto *resultBox = new PanelFrame(content);
    resultBox->setFill([](const QPalette &p) { return theme::color(Tint::ControlBackground, p); });
    resultBox->setRadius(6);
    m_resultBox = resultBox;
    auto *resultLayout = new QVBoxLayout(resultBox);
    resultLayout->setContentsMargins(8, 8, 8, 8);
    m_result = new VerificationResultView(resultBox);
    resultLayout->addWidget(m_result);
    verification->addWidget(resultBox);
    stack->addLayout(verification);
    // The trailing stretch keeps the sections at the top when the pane is taller than its content.
    stack->addStretch();

    setWidget(content);
    // Each model change triggers a full redraw.
    connect(&m_model, &AppcastGeneratorViewModel::changed, this, &SidebarView::redraw);
    connect(&m_model.verification(), &VerificationState::verificationResultChanged, this, [this] {
        // Only a present result is scrolled to; a cleared result leaves the scroll position alone.
        if (m_model.verification().verificationResult())
            // Two turns of the event loop: the report's new rows are shown by queued calls that
            // the redraw posts after this one.
            QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &SidebarView::revealResult); });
    });
    // Brings every widget from its constructed defaults to the model's current state.
    redraw();
}

// Compares the box height plus 32 pixels with the viewport: in a 500-pixel viewport a 480-pixel
// box (512 > 500) is scrolled so its top sits 16 pixels below the viewport's top; a shorter box is
// scrolled just enough to fit with 16-pixel vertical margins.
void SidebarView::revealResult()
{
    // Nothing to reveal if the result box was hidden again before the deferred call ran.
    if (!m_resultBox->isVisibleTo(this))
        return;
    // Flushes pending layout requests so the box's height and position read below reflect the new
    // report.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A report taller than the sidebar is shown from its first line.
    if (m_resultBox->height() + 32 > viewport()->height())
        verticalScrollBar()->setValue(m_resultBox->mapTo(widget(), QPoint(0, 0)).y() - 16);
    else
        ensureWidgetVisible(m_resultBox, 0, 16);
}

void SidebarView::redraw()
{
    const AppcastGeneratorViewModel &m = m_model;
    setStatus(m_sparkleIcon, m_sparkleText, m.tools().sparkleToolsFound(), QStringLiteral("Sparkle Found"),
              QStringLiteral("Sparkle Missing"));
    setStatus(m_createDmgIcon, m_createDmgText, m.tools().createDmgFound(),
              QStringLiteral("create-dmg Found"), QStringLiteral("create-dmg Missing"));
    m_toolsPath->setText(m.tools().sparkleToolsPath());
    // The path label is shown only when the tools were found.
    m_toolsPath->setVisible(m.tools().sparkleToolsFound());

    Tint badgeTint = Tint::Orange;
    QString badgeSymbol = QStringLiteral("shield.slash");
    QString badgeText = QStringLiteral("Keys Missing");
    // Generating takes precedence over configured, so the badge shows the hourglass even when keys
    // are already configured.
    if (m.keys().isGeneratingKeys()) {
        badgeTint = Tint::Blue;
        badgeSymbol = QStringLiteral("hourglass");
        badgeText = QStringLiteral("Generating Keys...");
    } else if (m.keys().eddsaKeysConfigured()) {
        badgeTint = Tint::Green;
        badgeSymbol = QStringLiteral("shield.checkered");
        badgeText = QStringLiteral("Keys Configured");
    }
    m_badgeIcon->setSymbol(badgeSymbol, badgeTint);
    m_badgeText->setText(badgeText);
    // The tint is recorded again each redraw so a palette change recolours the badge text in its
    // current state.
    theme::style(m_badgeText, m_badgeText->font(), badgeTint);
    m_generatingRow->setVisible(m.keys().isGeneratingKeys());

    // Generating is also blocked while the model is processing; checking keys is not.
    m_generateKeys->setEnabled(m.tools().sparkleToolsFound() && !m.status().isProcessing() &&
                               !m.keys().isGeneratingKeys());
    m_checkKeys->setEnabled(m.tools().sparkleToolsFound() && !m.keys().isGeneratingKeys());
    // Verification needs a selected file, the tools, and no check already running.
    m_verifyFile->setEnabled(m.form().selectedFile().has_value() && m.tools().sparkleToolsFound() &&
                             !m.verification().isVerifying());
    m_verifyingRow->setVisible(m.verification().isVerifying());
    m_resultBox->setVisible(m.verification().verificationResult().has_value());
    // An absent result clears the report text as well as hiding its box.
    m_result->setText(m.verification().verificationResult().value_or(QString()));
}

} // namespace tw
