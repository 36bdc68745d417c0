/*
 * Builds the panel of saved URL presets and keeps its rows in step with the model. The constructor
 * lays out the explanation, an empty-list label, a layout for rows and an add form, then connects
 * the model's savedURLPresetsChanged to redrawRows and runs it once along with
 * updateAddEnablement. redrawRows discards every row and builds one URLPresetRow per preset; add
 * hands the three field texts to addURLPreset and clears the form. Add is enabled when either URL
 * field has non-blank text; an app name alone does not count.
 */
#include "ApplicationsURLTabView.h"

#include "URLPresetRow.h"
#include "model/AppcastGeneratorViewModel.h"
#include "ui/BlueButton.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"
#include "ui/settings/SectionHeaderLocal.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// The placeholder doubles as the accessible name; the URL field overrides it below because its
// placeholder is only an example address.
QLineEdit *field(const QString &placeholder, const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setFont(theme::font(TextStyle::Caption));
    return edit;
}

} // namespace

ApplicationsURLTabView::ApplicationsURLTabView(AppcastGeneratorViewModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("applicationsURLTabView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new PanelFrame(this);
    panel->setFill(
        [](const QPalette &p) { return theme::withAlpha(theme::color(Tint::ControlBackground, p), 0.5); });
    panel->setRadius(10);
    outer->addWidget(panel);
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    stack->addWidget(new SectionHeaderLocal(QStringLiteral("link.badge.plus"),
                                            QStringLiteral("Appcast Download URLs"), panel));
    auto *explanation = build::text(
        QStringLiteral(
            "Save the locations where you host your update files. This is applied automatically "
            "whenever you drop/select an app whose name matches the App Name you set here (e.g. an App "
            "Name of \"Notion\" auto-applies to an app named Notion). You can also always pick one "
            "manually from the \"Update File URL\" dropdown on the Generate Appcast tab. Entries ending "
            "in \"/\" get the file's name appended automatically."),
        TextStyle::Caption, QFont::Normal, Tint::Secondary, panel, QStringLiteral("urlTabExplanation"));
    explanation->setWordWrap(true);
    stack->addWidget(explanation);

    m_empty = build::text(QStringLiteral("No saved URLs yet."), TextStyle::Caption2, QFont::Normal,
                          Tint::Secondary, panel, QStringLiteral("noSavedURLsLabel"));
    m_empty->setContentsMargins(0, 4, 0, 4);
    stack->addWidget(m_empty);
    m_rowStack = new QVBoxLayout;
    m_rowStack->setSpacing(6);
    stack->addLayout(m_rowStack);
    stack->addWidget(settingsDivider(panel));

    auto *form = new QVBoxLayout;
    form->setSpacing(6);
    form->addWidget(build::text(QStringLiteral("Add New URL"), TextStyle::Caption, QFont::Medium,
                                Tint::Secondary, panel));
    m_newURLAppName = field(QStringLiteral("App Name (Optional \u2014 auto-applies this URL to that app)"),
                            QStringLiteral("newURLAppNameField"), panel);
    m_newURLString = field(QStringLiteral("https://downloads.example.com/myapp/"),
                           QStringLiteral("newURLStringField"), panel);
    m_newURLString->setAccessibleName(QStringLiteral("Update File URL"));
    m_newReleaseNotesURLString = field(QStringLiteral("Release Notes URL (Optional)"),
                                       QStringLiteral("newReleaseNotesURLStringField"), panel);
    form->addWidget(m_newURLAppName);
    form->addWidget(m_newURLString);
    form->addWidget(m_newReleaseNotesURLString);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    m_add = new BlueButton(QStringLiteral("Add"), QString(), BlueButton::Style{false, false, true}, panel);
    m_add->setObjectName(QStringLiteral("addURLPresetButton"));
    buttonRow->addWidget(m_add);
    form->addLayout(buttonRow);
    stack->addLayout(form);
    outer->addStretch();

    // The app-name field is not connected because it never affects whether Add is enabled.
    connect(m_newURLString, &QLineEdit::textChanged, this, &ApplicationsURLTabView::updateAddEnablement);
    connect(m_newReleaseNotesURLString, &QLineEdit::textChanged, this,
            &ApplicationsURLTabView::updateAddEnablement);
    connect(m_add, &QAbstractButton::clicked, this, &ApplicationsURLTabView::add);
    // Return in any of the add fields adds, as the button would.
    for (QLineEdit *edit : {m_newURLAppName, m_newURLString, m_newReleaseNotesURLString}) {
        // Return clicks Add only when it is enabled, so a blank form ignores the key.
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            if (m_add->isEnabled())
                m_add->click();
        });
    }
    // The model's change signal is the only thing that rebuilds the rows, including after this
    // view's own adds.
    connect(&m_model.form(), &UpdateForm::savedURLPresetsChanged, this, &ApplicationsURLTabView::redrawRows);
    redrawRows();
    updateAddEnablement();
}

void ApplicationsURLTabView::redrawRows()
{
    // Old rows go on the next turn of the event loop: the click that changed the list may have
    // come from one of them.
    for (URLPresetRow *row : std::as_const(m_rows)) {
        // Rows are removed from the layout and hidden now so they vanish at once, even though
        // deletion waits.
        m_rowStack->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const QList<URLPreset> &presets = m_model.form().savedURLPresets();
    for (const URLPreset &preset : presets) {
        // Rows are parented to the panel, the same widget that owns the empty label and the row
        // layout.
        auto *row = new URLPresetRow(m_model, preset, m_empty->parentWidget());
        m_rowStack->addWidget(row);
        m_rows.append(row);
    }
    // The empty label shows only when there are no presets.
    m_empty->setVisible(presets.isEmpty());
}

void ApplicationsURLTabView::updateAddEnablement()
{
    // Text is trimmed first, so a field holding only spaces counts as empty.
    m_add->setEnabled(!m_newURLString->text().trimmed().isEmpty() ||
                      !m_newReleaseNotesURLString->text().trimmed().isEmpty());
}

void ApplicationsURLTabView::add()
{
    // Repeats the enablement check so a direct call with a blank form does nothing.
    if (!m_add->isEnabled())
        return;
    // The texts are passed as typed, without trimming.
    m_model.addURLPreset(m_newURLAppName->text(), m_newURLString->text(), m_newReleaseNotesURLString->text());
    // Clearing emits textChanged, which runs updateAddEnablement and disables Add again.
    m_newURLAppName->clear();
    m_newURLString->clear();
    m_newReleaseNotesURLString->clear();
}

} // namespace tw
