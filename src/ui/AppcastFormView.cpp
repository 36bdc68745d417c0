/*
 * Builds the update-information panel: version and title fields, an HTML description editor, and
 * two URL blocks. Each URL block has a preset menu, a hint to save one, and the value in use. The
 * fields are bound to UpdateForm. The view listens to form signals to rebuild the menus and redraw
 * the URL blocks, and writes form values when a menu item is picked. Presets are matched to the
 * selected file through an app name taken from its file name. A quick-save popover adds or updates
 * a preset, clears the field and reruns auto-detection so the new preset can fill it. The
 * constructor builds every widget before followModel connects and the first redraw runs.
 */
#include "AppcastFormView.h"

#include "BlueButton.h"
#include "FieldBinding.h"
#include "HTMLHelpView.h"
#include "QuickSavePopover.h"
#include "ViewBuilders.h"
#include "WrappingLabel.h"
#include "model/AppcastGeneratorViewModel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// A titled single-line field bound to one text of the model.
QWidget *formField(const QString &symbol, const QString &title, const QString &placeholder,
                   const QString &objectName, UpdateForm &form, TextGetter<UpdateForm> get,
                   TextSetter<UpdateForm> set, ChangeSignal<UpdateForm> changed, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addLayout(build::heading(symbol, title, 16, TextStyle::Callout, QFont::Medium, box));
    auto *edit = new QLineEdit(box);
    edit->setObjectName(objectName);
    // The field takes its accessible name from the title, because the heading above it is a
    // separate label.
    edit->setAccessibleName(title);
    edit->setPlaceholderText(placeholder);
    edit->setFont(theme::font(TextStyle::Body));
    // bindText gets the form's getter, setter and change signal for this one text.
    bindText(edit, form, get, set, changed);
    stack->addWidget(edit);
    return box;
}

QHBoxLayout *blockLabel(const QString &symbol, const QString &title, QWidget *parent)
{
    // Every block label uses the same 16-point symbol size.
    return build::fieldLabel(symbol, title, 16, parent);
}

// The current value of a URL field: an info symbol and the text cut in the middle.
QWidget *valueRow(WrappingLabel *&value, const QString &objectName, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(build::symbol(QStringLiteral("info.circle"), Tint::Blue, 14, row), 0, Qt::AlignTop);
    // The label is handed back through the reference, so the view can set its text on every
    // redraw.
    value = new WrappingLabel(row);
    value->setMaximumLines(1);
    theme::style(value, theme::font(TextStyle::Caption), Tint::Secondary);
    layout->addWidget(value, 1);
    return row;
}

// A hint: an orange question symbol and its sentence, then a compact button.
QWidget *hint(QLabel *&text, BlueButton *&button, const QString &title, const QString &objectName,
              QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(objectName);
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(build::symbol(QStringLiteral("questionmark.circle"), Tint::Orange, 14, box), 0,
                   Qt::AlignTop);
    // The sentence starts empty; redrawURLBlocks fills it, and the button title, once a file is
    // selected.
    text = build::text(QString(), TextStyle::Caption, QFont::Normal, Tint::Secondary, box);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    stack->addLayout(row);
    button =
        new BlueButton(title, QStringLiteral("plus.circle.fill"), BlueButton::Style{false, false, true}, box);
    // The button's name comes from the hint's name, so "downloadHint" gives "downloadHintButton".
    button->setObjectName(objectName + QStringLiteral("Button"));
    button->setSymbolPointSize(12);
    stack->addWidget(button, 0, Qt::AlignLeft);
    return box;
}

// Tab leaves the description editor like any other field; Ctrl+Tab or Ctrl+I types a tab.
class TabInserter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only key presses and shortcut overrides are looked at; every other event passes on
        // untouched.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // The modifiers must be exactly Control, so Ctrl+Shift+Tab is not caught and keeps its
        // usual meaning.
        const bool insertsTab =
            key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_I);
        if (!insertsTab)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // ours, not a window shortcut's
            return true;
        }
        // The tab is typed on the KeyPress. Returning true stops the editor's own handling, which
        // would move focus because Tab changes focus here.
        if (auto *editor = qobject_cast<QPlainTextEdit *>(watched))
            editor->insertPlainText(QStringLiteral("\t"));
        return true;
    }
};

QString quoted(const QString &name)
{
    // For example, MyApp becomes "MyApp", as used in the hint and popover sentences.
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

AppcastFormView::AppcastFormView(AppcastGeneratorViewModel &model, QWidget *parent)
    : PanelFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("appcastForm"));
    // The panel fill is the control background at half opacity, so it follows the palette.
    setFill(
        [](const QPalette &p) { return theme::withAlpha(theme::color(Tint::ControlBackground, p), 0.5); });
    setStroke([](const QPalette &p) { return theme::color(Tint::Separator, p); });
    setRadius(12);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    auto *header = build::heading(QStringLiteral("doc.text.fill"), QStringLiteral("Update Information"), 24,
                                  TextStyle::Title2, QFont::DemiBold, this);
    header->addStretch();
    stack->addLayout(header);

    // Sections are built top to bottom. The connections come after every widget exists, and
    // rebuildMenus runs before redrawURLBlocks because the redraw selects menu items by their
    // data.
    buildVersionFields(stack);
    buildDescription(stack);
    buildReleaseNotesURL(stack);
    buildDownloadURL(stack);
    connectQuickSaves();
    followModel();
    rebuildMenus();
    redrawURLBlocks();
    updateDescriptionPlaceholder();
}

void AppcastFormView::buildVersionFields(QVBoxLayout *stack)
{
    auto *versions = new QHBoxLayout;
    versions->setSpacing(16);
    versions->addWidget(formField(QStringLiteral("number.circle.fill"), QStringLiteral("Bundle Version"),
                                  QStringLiteral("125"), QStringLiteral("versionField"), m_model.form(),
                                  &UpdateForm::version, &UpdateForm::setVersion, &UpdateForm::versionChanged,
                                  this));
    versions->addWidget(formField(QStringLiteral("number.square.fill"), QStringLiteral("Short Version"),
                                  QStringLiteral("3.1"), QStringLiteral("shortVersionField"), m_model.form(),
                                  &UpdateForm::shortVersion, &UpdateForm::setShortVersion,
                                  &UpdateForm::shortVersionChanged, this));
    stack->addLayout(versions);
    stack->addWidget(formField(QStringLiteral("textformat"), QStringLiteral("Update Title"),
                               QStringLiteral("Version 3.1"), QStringLiteral("titleField"), m_model.form(),
                               &UpdateForm::title, &UpdateForm::setTitle, &UpdateForm::titleChanged, this));
}

// The HTML description: its label with the help button, the editor and its placeholder, and
// the template and changelog buttons.
void AppcastFormView::buildDescription(QVBoxLayout *stack)
{
    auto *description = new QVBoxLayout;
    description->setSpacing(8);
    auto *descriptionLabel =
        blockLabel(QStringLiteral("doc.richtext.fill"), QStringLiteral("Description (HTML Supported)"), this);
    auto *helpButton = BlueButton::iconButton(QStringLiteral("questionmark"), 22,
                                              QStringLiteral("Show HTML formatting help"), this);
    helpButton->setObjectName(QStringLiteral("htmlHelpButton"));
    connect(helpButton, &QAbstractButton::clicked, this, &AppcastFormView::showHTMLHelp);
    descriptionLabel->addWidget(helpButton);
    description->addLayout(descriptionLabel);
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("descriptionEditor"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    // Tab moves focus out of the editor; TabInserter adds the way to type a tab.
    m_description->setTabChangesFocus(true);
    // The filter is parented to the editor, so it is deleted with it.
    m_description->installEventFilter(new TabInserter(m_description));
    m_description->setFont(theme::font(TextStyle::Body));
    m_description->setMinimumHeight(150);
    m_description->setMaximumHeight(200);
    bindText(m_description, m_model.form(), &UpdateForm::description, &UpdateForm::setDescription,
             &UpdateForm::descriptionChanged);
    // The placeholder sits on the viewport, over the empty text, outside any layout. It lets mouse
    // events through so clicks still reach the editor. updateDescriptionPlaceholder shows it only
    // while the description is empty.
    m_descriptionPlaceholder = new QWidget(m_description->viewport());
    m_descriptionPlaceholder->setObjectName(QStringLiteral("descriptionPlaceholder"));
    m_descriptionPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *placeholder = new QVBoxLayout(m_descriptionPlaceholder);
    placeholder->setContentsMargins(12, 16, 12, 16);
    placeholder->setSpacing(4);
    placeholder->addWidget(build::text(QStringLiteral("Describe what's new in this update..."),
                                       TextStyle::Body, QFont::Normal, Tint::Gray, m_descriptionPlaceholder));
    placeholder->addWidget(build::text(QStringLiteral("HTML tags like <h3>, <ul>, <li> are supported"),
                                       TextStyle::Caption, QFont::Normal, Tint::Gray,
                                       m_descriptionPlaceholder));
    // adjustSize is needed because no layout sizes this widget.
    m_descriptionPlaceholder->adjustSize();
    description->addWidget(m_description);
    auto *descriptionButtons = new QHBoxLayout;
    descriptionButtons->setSpacing(8);
    auto *insertTemplate =
        new BlueButton(QStringLiteral("Insert HTML Template"), QStringLiteral("plus.circle.fill"),
                       BlueButton::Style{false, false, true}, this);
    insertTemplate->setObjectName(QStringLiteral("insertTemplateButton"));
    insertTemplate->setSymbolPointSize(14);
    connect(insertTemplate, &QAbstractButton::clicked, this, &AppcastFormView::insertHTMLTemplate);
    auto *importChangelog =
        new BlueButton(QStringLiteral("Import Changelog"), QStringLiteral("doc.text.fill"),
                       BlueButton::Style{false, false, true}, this);
    importChangelog->setObjectName(QStringLiteral("importChangelogButton"));
    importChangelog->setSymbolPointSize(14);
    connect(importChangelog, &QAbstractButton::clicked, this, [this] { m_model.importChangelog(); });
    descriptionButtons->addWidget(insertTemplate);
    descriptionButtons->addWidget(importChangelog);
    descriptionButtons->addStretch();
    description->addLayout(descriptionButtons);
    stack->addLayout(description);
}

// The release-notes URL: a menu of the saved presets, a hint to save one, and the value in use.
void AppcastFormView::buildReleaseNotesURL(QVBoxLayout *stack)
{
    auto *releaseNotes = new QVBoxLayout;
    releaseNotes->setSpacing(8);
    releaseNotes->addLayout(
        blockLabel(QStringLiteral("link.circle.fill"), QStringLiteral("Release Notes URL (Optional)"), this));
    m_releaseNotesMenu = new QComboBox(this);
    m_releaseNotesMenu->setObjectName(QStringLiteral("releaseNotesPresetMenu"));
    m_releaseNotesMenu->setAccessibleName(QStringLiteral("Release Notes URL"));
    connect(m_releaseNotesMenu, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_releaseNotesMenu->itemData(index);
        // Item 0 carries no data, so choosing it passes nullopt and clears the release-notes URL.
        selectReleaseNotesPreset(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    releaseNotes->addWidget(m_releaseNotesMenu);
    m_releaseNotesHint =
        hint(m_releaseNotesHintText, m_releaseNotesHintButton, QStringLiteral("Save a release notes URL"),
             QStringLiteral("releaseNotesHint"), this);
    releaseNotes->addWidget(m_releaseNotesHint);
    m_releaseNotesValueRow = valueRow(m_releaseNotesValue, QStringLiteral("releaseNotesValueRow"), this);
    releaseNotes->addWidget(m_releaseNotesValueRow);
    stack->addLayout(releaseNotes);
}

// The update file's URL, built like the release-notes block, with a note while nothing is saved.
void AppcastFormView::buildDownloadURL(QVBoxLayout *stack)
{
    auto *download = new QVBoxLayout;
    download->setSpacing(8);
    download->addLayout(
        blockLabel(QStringLiteral("globe.circle.fill"), QStringLiteral("Update File URL"), this));
    m_downloadMenu = new QComboBox(this);
    m_downloadMenu->setObjectName(QStringLiteral("downloadPresetMenu"));
    m_downloadMenu->setAccessibleName(QStringLiteral("Update File URL"));
    connect(m_downloadMenu, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_downloadMenu->itemData(index);
        // As with the release-notes menu, item 0 clears the update URL.
        selectPreset(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    download->addWidget(m_downloadMenu);
    // redrawURLBlocks shows this note only while no preset is saved at all.
    m_noPresetsRow = new QWidget(this);
    m_noPresetsRow->setObjectName(QStringLiteral("noSavedURLsRow"));
    auto *noPresets = new QHBoxLayout(m_noPresetsRow);
    noPresets->setContentsMargins(0, 0, 0, 0);
    noPresets->setSpacing(6);
    noPresets->addWidget(
        build::symbol(QStringLiteral("exclamationmark.circle"), Tint::Orange, 14, m_noPresetsRow));
    noPresets->addWidget(
        build::text(QStringLiteral("No saved URLs yet \u2014 add one under Settings > Applications URL."),
                    TextStyle::Caption, QFont::Normal, Tint::Secondary, m_noPresetsRow),
        1);
    download->addWidget(m_noPresetsRow);
    m_downloadHint = hint(m_downloadHintText, m_downloadHintButton, QStringLiteral("Save a URL"),
                          QStringLiteral("downloadHint"), this);
    download->addWidget(m_downloadHint);
    m_downloadValueRow = valueRow(m_downloadValue, QStringLiteral("downloadValueRow"), this);
    download->addWidget(m_downloadValueRow);
    stack->addLayout(download);
}

void AppcastFormView::connectQuickSaves()
{
    connect(m_releaseNotesHintButton, &QAbstractButton::clicked, this, [this] {
        showQuickSave(m_quickSaveReleaseNotesURL, QStringLiteral("Save Release Notes URL for "),
                      QStringLiteral("https://example.com/myapp/release-notes.html"),
                      QStringLiteral("quickSaveReleaseNotesPopover"), m_releaseNotesHintButton,
                      &AppcastFormView::saveReleaseNotesURL);
    });
    connect(m_downloadHintButton, &QAbstractButton::clicked, this, [this] {
        showQuickSave(m_quickSaveURL, QStringLiteral("Save URL for "),
                      QStringLiteral("https://example.com/downloads/"), QStringLiteral("quickSaveURLPopover"),
                      m_downloadHintButton, &AppcastFormView::saveDownloadURL);
    });
}

void AppcastFormView::showQuickSave(QPointer<QuickSavePopover> &popover, const QString &titleStart,
                                    const QString &placeholder, const QString &objectName, QWidget *anchor,
                                    void (AppcastFormView::*save)(const QString &))
{
    // With no file selected the name is empty and the title reads with "".
    const QString name = derivedAppName(m_model.form().selectedFile()).value_or(QString());
    // Any earlier popover is deleted first. The QPointer is null once its popover is gone, so
    // deleting it again does nothing.
    delete popover;
    popover = new QuickSavePopover(
        titleStart + quoted(name),
        QStringLiteral("This exact name will be saved as the App Name, so this URL auto-fills every time ") +
            quoted(name) + QStringLiteral(" is dropped again."),
        placeholder, this);
    popover->setObjectName(objectName);
    // The text typed in the popover reaches the chosen save member through the saved signal.
    connect(popover, &QuickSavePopover::saved, this, save);
    popover->showBelow(anchor);
}

void AppcastFormView::followModel()
{
    const UpdateForm &form = m_model.form();
    // A changed preset list may now match the selected file, so auto-detection is tried after the
    // redraw.
    connect(&form, &UpdateForm::savedURLPresetsChanged, this, [this] {
        rebuildMenus();
        redrawURLBlocks();
        attemptAutoDetectIfNeeded();
    });
    connect(&form, &UpdateForm::selectedFileChanged, this, [this] {
        // rebuildMenus clears the menus and resets their current items, so redrawURLBlocks must
        // follow it to select the matching ones again.
        rebuildMenus();
        redrawURLBlocks();
    });
    connect(&form, &UpdateForm::updateURLChanged, this, &AppcastFormView::redrawURLBlocks);
    connect(&form, &UpdateForm::releaseNotesURLChanged, this, &AppcastFormView::redrawURLBlocks);
    connect(&form, &UpdateForm::descriptionChanged, this, &AppcastFormView::updateDescriptionPlaceholder);
}

std::optional<QString> AppcastFormView::derivedAppName(const std::optional<QString> &selectedFile)
{
    if (!selectedFile)
        return std::nullopt;
    const QString name = QFileInfo(*selectedFile).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For example, MyApp.zip gives MyApp and archive.tar.gz gives archive.tar. A name whose only
    // dot is first, such as .hidden, or one with no dot, is kept whole.
    return dot > 0 ? name.left(dot) : name;
}

QString AppcastFormView::resolvedURLString(const URLPreset &preset,
                                           const std::optional<QString> &selectedFile)
{
    // A preset ending in "/" is a folder. With a selected file MyApp.zip, ".../downloads/"
    // resolves to ".../downloads/MyApp.zip". Without a file, or without the trailing slash, the
    // preset is used as it stands.
    if (preset.urlString.endsWith(QLatin1Char('/')) && selectedFile)
        return preset.urlString + QFileInfo(*selectedFile).fileName();
    return preset.urlString;
}

QString AppcastFormView::resolvedReleaseNotesURLString(const URLPreset &preset)
{
    // A preset with no release-notes URL resolves to an empty string.
    return preset.releaseNotesURLString.value_or(QString());
}

std::optional<QUuid> AppcastFormView::selectedPreset() const
{
    // The first preset whose resolved URL equals the current update URL wins. The current file
    // takes part, so a folder preset matches only for this file's name.
    for (const URLPreset &preset : m_model.form().savedURLPresets()) {
        if (resolvedURLString(preset, m_model.form().selectedFile()) == m_model.form().updateURL())
            return preset.id;
    }
    return std::nullopt;
}

void AppcastFormView::selectPreset(const std::optional<QUuid> &id)
{
    for (const URLPreset &preset : m_model.form().savedURLPresets()) {
        if (id && preset.id == *id) {
            m_model.form().setUpdateURL(resolvedURLString(preset, m_model.form().selectedFile()));
            return;
        }
    }
    // A null id, or one no preset has, clears the update URL.
    m_model.form().setUpdateURL(QString());
}

std::optional<QUuid> AppcastFormView::selectedReleaseNotesPreset() const
{
    for (const URLPreset &preset : m_model.form().savedURLPresets()) {
        const QString resolved = resolvedReleaseNotesURLString(preset);
        // Empty resolved URLs are skipped, so an empty release-notes field never selects a preset
        // that has no notes URL.
        if (!resolved.isEmpty() && resolved == m_model.form().releaseNotesURL())
            return preset.id;
    }
    return std::nullopt;
}

void AppcastFormView::selectReleaseNotesPreset(const std::optional<QUuid> &id)
{
    for (const URLPreset &preset : m_model.form().savedURLPresets()) {
        if (id && preset.id == *id) {
            m_model.form().setReleaseNotesURL(preset.releaseNotesURLString.value_or(QString()));
            return;
        }
    }
    m_model.form().setReleaseNotesURL(QString());
}

void AppcastFormView::insertHTMLTemplate()
{
    const QString &current = m_model.form().description();
    // An existing description keeps its text; the template is added after a blank line.
    m_model.form().setDescription(current.isEmpty() ? htmlTemplate
                                                    : current + QStringLiteral("\n\n") + htmlTemplate);
}

void AppcastFormView::attemptAutoDetectIfNeeded()
{
    // Auto-detection runs while either URL is still empty, and only when a file is selected.
    if (!m_model.form().updateURL().isEmpty() && !m_model.form().releaseNotesURL().isEmpty())
        return;
    const auto &file = m_model.form().selectedFile();
    if (!file)
        return;
    // The model is given both the derived app name and the full file name of the selected file.
    m_model.applyMatchingURLPreset(derivedAppName(file).value_or(QString()), QFileInfo(*file).fileName());
}

void AppcastFormView::hideEvent(QHideEvent *event)
{
    // Popovers and their input start afresh every time the form is shown.
    delete m_quickSaveURL;
    delete m_quickSaveReleaseNotesURL;
    PanelFrame::hideEvent(event);
}

void AppcastFormView::showHTMLHelp()
{
    // The help view is made once, parented to this panel, and opened again on later clicks.
    if (!m_help) {
        m_help = new HTMLHelpView(this);
    }
    m_help->open();
}

void AppcastFormView::saveDownloadURL(const QString &input)
{
    const QString name = derivedAppName(m_model.form().selectedFile()).value_or(QString());
    m_model.addURLPreset(name, input, QString());
    // Clearing the URL lets the guard in attemptAutoDetectIfNeeded pass, so the new preset can
    // fill the field.
    m_model.form().setUpdateURL(QString());
    attemptAutoDetectIfNeeded();
}

void AppcastFormView::saveReleaseNotesURL(const QString &input)
{
    const QString name = derivedAppName(m_model.form().selectedFile()).value_or(QString());
    // A preset already matching this app name gets the notes URL. Otherwise a new preset is added
    // with an empty download URL.
    if (const auto preset = m_model.matchingURLPreset(name))
        m_model.setPresetReleaseNotesURL(input, preset->id);
    else
        m_model.addURLPreset(name, QString(), input);
    m_model.form().setReleaseNotesURL(QString());
    attemptAutoDetectIfNeeded();
}

void AppcastFormView::rebuildMenus()
{
    const QList<URLPreset> &presets = m_model.form().savedURLPresets();
    m_downloadMenu->clear();
    // The first item of each menu is a prompt with no data, which stands for no selection.
    m_downloadMenu->addItem(QStringLiteral("Select the application's URL"));
    for (const URLPreset &preset : presets)
        m_downloadMenu->addItem(preset.displayName(), preset.id);
    m_releaseNotesMenu->clear();
    m_releaseNotesMenu->addItem(QStringLiteral("Select the release notes URL"));
    for (const URLPreset &preset : presets) {
        // Only presets with a non-empty notes URL appear here, so the two menus' indexes differ
        // and items are found by their id data.
        if (preset.releaseNotesURLString && !preset.releaseNotesURLString->isEmpty())
            m_releaseNotesMenu->addItem(preset.displayName(), preset.id);
    }
}

void AppcastFormView::redrawURLBlocks()
{
    const auto selectIn = [](QComboBox *menu, const std::optional<QUuid> &id) {
        // No matching preset, or an id missing from this menu (findData gives -1), selects the
        // prompt at index 0.
        const int index = id ? menu->findData(*id) : 0;
        menu->setCurrentIndex(index < 0 ? 0 : index);
    };
    selectIn(m_downloadMenu, selectedPreset());
    selectIn(m_releaseNotesMenu, selectedReleaseNotesPreset());

    const auto name = derivedAppName(m_model.form().selectedFile());
    const QString &notes = m_model.form().releaseNotesURL();
    // The hint shows only when a file is selected and no notes URL is set; the value row shows
    // whenever one is set.
    m_releaseNotesHint->setVisible(name && notes.isEmpty());
    m_releaseNotesValueRow->setVisible(!notes.isEmpty());
    m_releaseNotesValue->setText(notes);
    if (name) {
        m_releaseNotesHintText->setText(QStringLiteral("No saved Release Notes URL for ") + quoted(*name) +
                                        QStringLiteral(" yet. Pick one above if it applies, or:"));
        m_releaseNotesHintButton->setText(QStringLiteral("Save a release notes URL for ") + quoted(*name));
        m_downloadHintText->setText(
            QStringLiteral("No saved URL's App Name matches ") + quoted(*name) +
            QStringLiteral(". Pick one above, fix it under Settings > Applications URL, or:"));
        m_downloadHintButton->setText(QStringLiteral("Save a URL for ") + quoted(*name));
        // The hint buttons' titles change length with the name, so their size hints must be
        // recomputed.
        m_releaseNotesHintButton->updateGeometry();
        m_downloadHintButton->updateGeometry();
    }

    const QString &url = m_model.form().updateURL();
    const bool noPresets = m_model.form().savedURLPresets().isEmpty();
    // With no presets only the note shows. With presets, the value shows when a URL is set, and
    // the hint when the URL is empty and a file is selected. If neither holds, none of the three
    // shows.
    m_noPresetsRow->setVisible(noPresets);
    m_downloadValueRow->setVisible(!noPresets && !url.isEmpty());
    m_downloadHint->setVisible(!noPresets && url.isEmpty() && name);
    m_downloadValue->setText(url);
}

void AppcastFormView::updateDescriptionPlaceholder()
{
    m_descriptionPlaceholder->setVisible(m_model.form().description().isEmpty());
}

} // namespace tw
