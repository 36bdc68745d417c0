/*
 * Shows a Qt::Popup frame filled from its own copy of one preset and writes edits back through
 * updateURLPreset using that preset's id. WA_DeleteOnClose makes closing also destroy it, so both
 * Save and a click outside end the popover. Save is enabled under the same rule as the add form:
 * at least one URL field must have non-blank text.
 */
#include "EditURLPresetPopover.h"

#include "model/AppcastGeneratorViewModel.h"
#include "ui/BlueButton.h"
#include "ui/ViewBuilders.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tw {
namespace {

// The fixed 280 px width keeps the popup's width the same whatever the preset's text lengths.
QLineEdit *field(const QString &text, const QString &placeholder, const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setFont(theme::font(theme::TextStyle::Caption));
    edit->setFixedWidth(280);
    return edit;
}

} // namespace

EditURLPresetPopover::EditURLPresetPopover(AppcastGeneratorViewModel &model, URLPreset preset,
                                           QWidget *parent)
    : QFrame(parent, Qt::Popup), m_model(model), m_preset(std::move(preset))
{
    setObjectName(QStringLiteral("editURLPresetPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);
    stack->addWidget(build::text(QStringLiteral("Edit Saved URL"), theme::TextStyle::Headline,
                                 QFont::DemiBold, theme::Tint::Primary, this));
    // Optional fields start empty when the preset has no value for them.
    m_appName = field(m_preset.appName.value_or(QString()),
                      QStringLiteral("App Name (Optional \u2014 auto-applies this URL to that app)"),
                      QStringLiteral("editAppNameField"), this);
    m_urlString = field(m_preset.urlString, QStringLiteral("Update File URL (can be empty)"),
                        QStringLiteral("editURLField"), this);
    m_releaseNotesURLString = field(m_preset.releaseNotesURLString.value_or(QString()),
                                    QStringLiteral("Release Notes URL (Optional \u2014 can be empty)"),
                                    QStringLiteral("editReleaseNotesURLField"), this);
    stack->addWidget(m_appName);
    stack->addWidget(m_urlString);
    stack->addWidget(m_releaseNotesURLString);
    m_save = new BlueButton(QStringLiteral("Save"), QString(), BlueButton::Style{false, false, true}, this);
    m_save->setObjectName(QStringLiteral("saveURLPresetButton"));
    stack->addWidget(m_save, 0, Qt::AlignRight);

    connect(m_urlString, &QLineEdit::textChanged, this, &EditURLPresetPopover::updateEnablement);
    connect(m_releaseNotesURLString, &QLineEdit::textChanged, this, &EditURLPresetPopover::updateEnablement);
    connect(m_save, &QAbstractButton::clicked, this, &EditURLPresetPopover::save);
    updateEnablement();
}

void EditURLPresetPopover::updateEnablement()
{
    // Trimmed, so fields holding only spaces leave Save disabled.
    m_save->setEnabled(!m_urlString->text().trimmed().isEmpty() ||
                       !m_releaseNotesURLString->text().trimmed().isEmpty());
}

void EditURLPresetPopover::save()
{
    if (!m_save->isEnabled())
        return;
    // The texts are copied into locals so the model call after close() does not read from the
    // popover's widgets.
    const QString appName = m_appName->text();
    const QString url = m_urlString->text();
    const QString notes = m_releaseNotesURLString->text();
    // Closed first: storing redraws the list, which replaces the row this popover hangs on.
    close();
    // The id picks the stored preset to replace; the copy held here only supplied the starting
    // values.
    m_model.updateURLPreset(m_preset.id, appName, url, notes);
}

void EditURLPresetPopover::showBelow(QWidget *anchor)
{
    // adjustSize settles width() before positioning; the popup's right edge lines up with the
    // anchor's, 4 px below it. With a 24 px anchor and a 300 px popup, the left edge sits 276 px
    // left of the anchor.
    adjustSize();
    move(anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height() + 4)));
    show();
    // Focus starts in the first field so typing edits the app name at once.
    m_appName->setFocus();
}

} // namespace tw
