/*
 * A one-field popup: showBelow clears the field, places the frame 4 pixels under an anchor and
 * focuses the input; each edit re-evaluates whether Save & Use is enabled, and Return or a click
 * hides the popup and emits saved with the raw text.
 */
#include "QuickSavePopover.h"

#include "BlueButton.h"
#include "ViewBuilders.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tw {

// Qt::Popup makes this a top-level window that closes when the user clicks outside it.
QuickSavePopover::QuickSavePopover(const QString &title, const QString &explanation,
                                   const QString &placeholder, QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    stack->addWidget(build::text(title, theme::TextStyle::Headline, QFont::Normal, theme::Tint::Primary, this,
                                 QStringLiteral("quickSaveTitle")));
    auto *note = build::text(explanation, theme::TextStyle::Caption, QFont::Normal, theme::Tint::Secondary,
                             this, QStringLiteral("quickSaveExplanation"));
    note->setWordWrap(true);
    note->setFixedWidth(260);
    stack->addWidget(note);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("quickSaveField"));
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(placeholder);
    m_field->setFixedWidth(260);
    stack->addWidget(m_field);
    m_save =
        new BlueButton(QStringLiteral("Save & Use"), QString(), BlueButton::Style{false, false, true}, this);
    m_save->setObjectName(QStringLiteral("saveAndUseButton"));
    stack->addWidget(m_save, 0, Qt::AlignRight);

    connect(m_field, &QLineEdit::textChanged, this, &QuickSavePopover::updateEnablement);
    // Return goes through the button's click, so keyboard and mouse share the one handler below.
    connect(m_field, &QLineEdit::returnPressed, m_save, &QAbstractButton::click);
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (!m_save->isEnabled())
            return;
        // Read before hiding; the emitted text is not trimmed, only the enablement test trims.
        const QString text = m_field->text();
        hide();
        emit saved(text);
    });
    updateEnablement();
}

QString QuickSavePopover::input() const
{
    return m_field->text();
}

void QuickSavePopover::updateEnablement()
{
    // Whitespace-only input counts as empty: "  " keeps the button disabled.
    m_save->setEnabled(!m_field->text().trimmed().isEmpty());
}

void QuickSavePopover::showBelow(QWidget *anchor)
{
    m_field->clear();
    adjustSize();
    move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    show();
    m_field->setFocus();
}

} // namespace tw
