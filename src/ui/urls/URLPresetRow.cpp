/*
 * Builds one list row for a saved URL preset: a bold name line, up to two single-line caption
 * labels for its addresses, and two icon buttons on the right. The row keeps its own copy of the
 * preset. The remove button hands that copy straight to the model's removeURLPreset. The edit
 * button opens an EditURLPresetPopover that is created on first use and reused after that.
 */
#include "URLPresetRow.h"

#include "EditURLPresetPopover.h"
#include "model/AppcastGeneratorViewModel.h"
#include "ui/BlueButton.h"
#include "ui/ViewBuilders.h"
#include "ui/WrappingLabel.h"

#include <QVBoxLayout>

namespace tw {

using theme::TextStyle;
using theme::Tint;

URLPresetRow::URLPresetRow(AppcastGeneratorViewModel &model, URLPreset preset, QWidget *parent)
    : PanelFrame(parent), m_model(model), m_preset(std::move(preset))
{
    setObjectName(QStringLiteral("urlPresetRow"));
    // The preset's id, written without braces, is stored as a property so a row can be matched to
    // its preset.
    setProperty("presetId", m_preset.id.toString(QUuid::WithoutBraces));
    setFill(
        [](const QPalette &p) { return theme::withAlpha(theme::color(Tint::ControlBackground, p), 0.5); });
    setRadius(6);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(build::text(m_preset.displayName(), TextStyle::Caption, QFont::Medium, Tint::Primary,
                                 this, QStringLiteral("presetNameLabel")));
    const auto line = [this, texts](const QString &text, const QString &objectName) {
        auto *label = new WrappingLabel(this);
        label->setObjectName(objectName);
        label->setMaximumLines(1);
        label->setText(text);
        theme::style(label, theme::font(TextStyle::Caption2), Tint::Secondary);
        texts->addWidget(label);
    };
    // An empty address gets no label at all, so a preset with neither address shows only its name.
    if (!m_preset.urlString.isEmpty())
        line(m_preset.urlString, QStringLiteral("presetURLLabel"));
    // The release-notes address is optional, and an absent value is treated the same as an empty
    // one.
    if (m_preset.releaseNotesURLString && !m_preset.releaseNotesURLString->isEmpty())
        line(QStringLiteral("Release notes: ") + *m_preset.releaseNotesURLString,
             QStringLiteral("presetReleaseNotesLabel"));
    // The stretch factor of 1 gives all spare width to the text column, so both buttons keep their
    // natural size at the right edge.
    row->addLayout(texts, 1);

    m_edit =
        BlueButton::iconButton(QStringLiteral("pencil"), 24, QStringLiteral("Edit this saved URL"), this);
    m_edit->setObjectName(QStringLiteral("editURLPresetButton"));
    connect(m_edit, &QAbstractButton::clicked, this, &URLPresetRow::showEditPopover);
    row->addWidget(m_edit, 0, Qt::AlignVCenter);
    auto *remove = BlueButton::iconButton(QStringLiteral("trash"), 24,
                                          QStringLiteral("Remove this saved URL"), this, true);
    remove->setObjectName(QStringLiteral("removeURLPresetButton"));
    connect(remove, &QAbstractButton::clicked, this, [this] { m_model.removeURLPreset(m_preset); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
}

void URLPresetRow::showEditPopover()
{
    // m_popover is a QPointer, so it reads null again once the popover is destroyed, and a fresh
    // one is then built. Otherwise the existing popover is shown again. The popover is parented to
    // the top-level window rather than to the row.
    if (!m_popover)
        m_popover = new EditURLPresetPopover(m_model, m_preset, window());
    m_popover->showBelow(m_edit);
}

} // namespace tw
