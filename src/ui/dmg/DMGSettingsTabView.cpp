/*
 * Builds the DMG settings tab, covering the engine choice and the create-dmg tool's status, window
 * appearance, volume icon, signing identity, compression and licence. All of these are read from
 * and written to the view model's DMGSettings. Most fields bind both ways through lineField,
 * toggle, menuPicker or bindText: user input calls the setter, and the setting's change signal
 * updates the control. State that depends on several values is set in redraw. That includes the
 * checked engine segment, the tool status panel, the greyed icon blocks, the identity pop-up or
 * field, and the EULA editor. redraw runs on the model's changed signal, on a dmgEngine settings
 * change, after the identity list is refilled and once at the end of construction. It therefore
 * needs every member the build methods create.
 */
#include "DMGSettingsTabView.h"

#include "DefaultDMGIconThumbnail.h"
#include "core/DiskImageFormats.h"
#include "core/Preferences.h"
#include "dmg/DMGCreator.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/SettingsStore.h"
#include "platform/UserPrompts.h"
#include "platform/Utf8.h"
#include "ui/AccessibleRole.h"
#include "ui/BlueButton.h"
#include "ui/FieldBinding.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"
#include "ui/WrappingLabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {
namespace {

using M = AppcastGeneratorViewModel;
using theme::TextStyle;
using theme::Tint;
// Member-function pointer types that let toggle read and write any bool property of a settings
// object.
template <typename State> using BoolGetter = bool (State::*)() const;
template <typename State> using BoolSetter = void (State::*)(bool);

// The stored engine values. redraw treats any value other than externalEngine as the built-in
// engine.
const QLatin1String externalEngine("external");
const QLatin1String builtinEngine("builtin");

// A zero-margin vertical layout installed on owner, used for each block so that nesting adds no
// padding.
QVBoxLayout *column(QWidget *owner, int spacing = 8)
{
    auto *stack = new QVBoxLayout(owner);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

// A field's label: a blue symbol and a title in callout size.
QHBoxLayout *fieldLabel(const QString &symbol, const QString &title, QWidget *parent)
{
    return build::fieldLabel(symbol, title, 14, parent);
}

// A larger heading than fieldLabel: a 20-point symbol beside a headline title, pushed to the left
// by a stretch.
QHBoxLayout *sectionHeader(const QString &symbol, const QString &title, QWidget *parent)
{
    auto *row = build::heading(symbol, title, 20, TextStyle::Headline, QFont::DemiBold, parent);
    row->addStretch();
    return row;
}

// A secondary-tinted caption that wraps, used for explanations under controls.
QLabel *note(const QString &text, QWidget *parent, const QString &objectName = {})
{
    auto *label = build::text(text, TextStyle::Caption, QFont::Normal, Tint::Secondary, parent, objectName);
    label->setWordWrap(true);
    return label;
}

template <typename State>
QLineEdit *lineField(const QString &objectName, const QString &placeholder, State &state,
                     TextGetter<State> get, TextSetter<State> set, ChangeSignal<State> changed,
                     QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    // Named after what it asks for until a label above it names it (labelledField, cells).
    edit->setAccessibleName(placeholder);
    edit->setFont(theme::font(TextStyle::Body));
    // bindText ties the edit to the state through the given getter, setter and change signal.
    bindText(edit, state, get, set, changed);
    return edit;
}

// A plain push button carrying an object name, so it can be found by name.
QPushButton *button(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *push = new QPushButton(title, parent);
    push->setObjectName(objectName);
    return push;
}

// A labelled field with its label above it.
QWidget *labelledField(const QString &symbol, const QString &title, QWidget *edit, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *stack = column(box);
    stack->addLayout(fieldLabel(symbol, title, box));
    // The edit is reparented into the box, so it is owned and laid out here whatever parent it was
    // created with. Its accessible name becomes the title, replacing the placeholder name
    // lineField gave it.
    edit->setParent(box);
    edit->setAccessibleName(title);
    stack->addWidget(edit);
    return box;
}

template <typename State>
QCheckBox *toggle(const QString &title, const QString &objectName, State &state, BoolGetter<State> get,
                  BoolSetter<State> set, ChangeSignal<State> changed, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(objectName);
    box->setFont(theme::font(TextStyle::Body));
    // The box starts from the stored value. clicked fires only on user input, not on setChecked,
    // so the two connections never feed each other.
    box->setChecked((state.*get)());
    QObject::connect(box, &QCheckBox::clicked, &state, [&state, set](bool on) { (state.*set)(on); });
    QObject::connect(&state, changed, box, [box, &state, get] { box->setChecked((state.*get)()); });
    return box;
}

// One pop-up entry: the title shown and the value written to the setting.
struct Option
{
    QString title;
    QString value;
};

// The compressions our engine writes, as the format table offers them, the default first.
QList<Option> imageFormatOptions()
{
    QList<Option> options;
    // Formats unknown to the table, or lacking menu text, are left out; the order follows
    // buildableDiskImageFormats.
    for (const QString &name : buildableDiskImageFormats()) {
        if (const DiskImageFormat *format = diskImageFormatNamed(name); format && format->menuText)
            options.append({QString::fromUtf8(format->menuText), name});
    }
    return options;
}

// A pop-up menu bound to a text field. A value that matches no option shows nothing chosen; the
// menu only ever writes its own options' values.
template <typename State>
QComboBox *menuPicker(const QString &objectName, const QList<Option> &options, State &state,
                      TextGetter<State> get, TextSetter<State> set, ChangeSignal<State> changed,
                      QWidget *parent)
{
    auto *menu = new QComboBox(parent);
    menu->setObjectName(objectName);
    for (const Option &option : options)
        menu->addItem(option.title, option.value);
    // findData returns -1 for a value no option carries, which clears the shown choice, e.g. a
    // stored format that is not in the list.
    const auto show = [menu, &state, get] { menu->setCurrentIndex(menu->findData((state.*get)())); };
    show();
    // activated fires only on a user's choice, so showing a value from the state never writes it
    // back.
    QObject::connect(menu, &QComboBox::activated, &state,
                     [menu, &state, set](int index) { (state.*set)(menu->itemData(index).toString()); });
    QObject::connect(&state, changed, menu, show);
    return menu;
}

// A plain horizontal rule in the palette's mid colour, used between sections.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Greys a block out and makes it ignore input, keeping its values.
void setBlockActive(QWidget *block, bool active)
{
    block->setEnabled(active);
    // Only blocks that carry a QGraphicsOpacityEffect fade to 0.4; any other block is just
    // disabled.
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(block->graphicsEffect()))
        effect->setOpacity(active ? 1.0 : 0.4);
}

// Asks for one file, never a folder. A cancelled or empty choice gives nullopt, and otherwise the
// first chosen path is returned.
std::optional<QString> chooseOneFile(UserPrompts &prompts, const QString &title, const QString &message,
                                     const QList<FileType> &types)
{
    OpenPanelRequest request;
    request.title = title;
    request.message = message;
    request.canChooseFiles = true;
    request.canChooseDirectories = false;
    request.allowsMultipleSelection = false;
    request.allowedTypes = types;
    const QStringList chosen = prompts.openPanel(request);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

// The image filter shared by the background chooser and the custom icon chooser.
FileType images()
{
    return {QStringLiteral("Images"),
            {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tiff"),
             QStringLiteral("tif"), QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("heic")}};
}

} // namespace

// m_model must outlive this view, since only a reference to it is kept and every binding and
// handler uses it.
DMGSettingsTabView::DMGSettingsTabView(AppcastGeneratorViewModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("dmgSettingsTab"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(32, 24, 32, 32);
    stack->setSpacing(20);
    // The build methods create the members redraw uses, so they all run before the first redraw at
    // the end of the constructor.
    stack->addWidget(buildEngineSection());
    stack->addWidget(divider(this));
    stack->addWidget(buildAppearanceSection());
    stack->addWidget(buildIconSection());
    stack->addWidget(buildSigningSection());
    // The compression of the image our engine writes; the default first.
    stack->addWidget(labelledField(
        QStringLiteral("archivebox"), QStringLiteral("Compression"),
        menuPicker(QStringLiteral("dmgFormatPicker"), imageFormatOptions(), m_model.dmg(),
                   &DMGSettings::dmgFormat, &DMGSettings::setDmgFormat, &DMGSettings::dmgFormatChanged, this),
        this));
    m_alsoZip = toggle(QStringLiteral("Also create a compressed .dmg.zip"),
                       QStringLiteral("dmgAlsoZipToggle"), m_model.dmg(), &DMGSettings::dmgAlsoZip,
                       &DMGSettings::setDmgAlsoZip, &DMGSettings::dmgAlsoZipChanged, this);
    stack->addWidget(m_alsoZip);
    auto *versionBox = new QWidget(this);
    auto *versionStack = column(versionBox, 4);
    m_versionInName =
        toggle(QStringLiteral("Include app version in DMG filename"),
               QStringLiteral("dmgIncludeVersionToggle"), m_model.dmg(),
               &DMGSettings::dmgIncludeVersionInFilename, &DMGSettings::setDmgIncludeVersionInFilename,
               &DMGSettings::dmgIncludeVersionInFilenameChanged, versionBox);
    versionStack->addWidget(m_versionInName);
    versionStack->addWidget(
        note(QStringLiteral("e.g. \"MyApp 1.2.3.dmg\" instead of \"MyApp.dmg\" \u2014 matches "
                            "create-dmg's default naming."),
             versionBox));
    stack->addWidget(versionBox);
    stack->addWidget(divider(this));
    stack->addWidget(buildLicenceSection());

    // Only this button calls saveDMGSettingsToDefaults. The field bindings change the DMGSettings
    // object alone.
    auto *save = new BlueButton(QStringLiteral("Save DMG Settings"), QString(), BlueButton::Style{}, this);
    save->setObjectName(QStringLiteral("saveDmgSettingsButton"));
    connect(save, &QAbstractButton::clicked, this, [this] { m_model.saveDMGSettingsToDefaults(); });
    stack->addWidget(save, 0, Qt::AlignLeft);
    stack->addStretch();

    // Any change the model reports redraws the whole tab, and a new identity list refills the
    // identity pop-up.
    connect(&m_model, &M::changed, this, &DMGSettingsTabView::redraw);
    connect(&m_model.tools(), &ToolStatus::availableSigningIdentitiesChanged, this,
            &DMGSettingsTabView::fillIdentityChoices);
    // Only a settings change under the dmgEngine key redraws; all other keys are ignored here.
    connect(&m_model.settings(), &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == Preferences::dmgEngine)
            redraw();
    });
    // The identities are filled before the first redraw, so that redraw can select the stored
    // identity among them.
    fillIdentityChoices();
    redraw();
}

QWidget *DMGSettingsTabView::buildEngineSection()
{
    auto *section = new QWidget(this);
    auto *stack = column(section, 12);
    stack->addLayout(sectionHeader(QStringLiteral("opticaldiscdrive.fill"),
                                   QStringLiteral("DMG Creation Engine"), section));

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(
        build::text(QStringLiteral("Engine:"), TextStyle::Body, QFont::Normal, Tint::Primary, section));
    pickerRow->addSpacing(8);
    // A QButtonGroup is exclusive by default, so checking one segment unchecks the other.
    auto *segments = new QButtonGroup(section);
    auto *builtin =
        button(QStringLiteral("Tarnwick's DMG Engine"), QStringLiteral("dmgEngineBuiltin"), section);
    auto *external =
        button(QStringLiteral("External (create-dmg)"), QStringLiteral("dmgEngineExternal"), section);
    // Drawn as one segmented control: the chosen engine in the highlight colour.
    const QString segmentStyle = QStringLiteral(
        "QPushButton { padding: 4px 14px; border: 1px solid palette(mid); background: palette(button); %1 }"
        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }");
    builtin->setStyleSheet(segmentStyle.arg(
        QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px; border-right: none;")));
    external->setStyleSheet(
        segmentStyle.arg(QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;")));
    for (QPushButton *segment : {builtin, external}) {
        segment->setCheckable(true);
        // One choice of two: announced as radio buttons, not as toggles.
        setAccessibleRole(segment, QAccessible::RadioButton);
        segments->addButton(segment);
        pickerRow->addWidget(segment);
    }
    // Spacing is set to 0 after the label and its 8-pixel spacer are added, so the two segments
    // touch and read as one control. The spacer keeps its own 8 pixels.
    pickerRow->setSpacing(0);
    pickerRow->addStretch();
    m_builtinEngine = builtin;
    m_externalEngine = external;
    // A click only hands the engine name to the model; redraw then sets both segments from the
    // model's value.
    connect(builtin, &QAbstractButton::clicked, this, [this] { m_model.setDmgEngine(builtinEngine); });
    connect(external, &QAbstractButton::clicked, this, [this] { m_model.setDmgEngine(externalEngine); });
    stack->addLayout(pickerRow);

    // Only while create-dmg is the engine.
    m_toolSection = new QWidget(section);
    m_toolSection->setObjectName(QStringLiteral("createDmgToolSection"));
    auto *tool = column(m_toolSection, 10);
    m_toolStatus = new PanelFrame(m_toolSection);
    m_toolStatus->setObjectName(QStringLiteral("createDmgStatus"));
    m_toolStatus->setRadius(8);
    auto *statusRow = new QHBoxLayout(m_toolStatus);
    statusRow->setContentsMargins(12, 10, 12, 10);
    statusRow->setSpacing(10);
    // The panel starts in the not-found look; redraw switches its symbol, tint, title and texts to
    // match the tool's status.
    m_toolStatusSymbol = build::symbol(QStringLiteral("xmark.circle.fill"), Tint::Red, 20, m_toolStatus);
    statusRow->addWidget(m_toolStatusSymbol, 0, Qt::AlignTop);
    auto *statusText = new QVBoxLayout;
    statusText->setSpacing(2);
    m_toolStatusTitle = build::text(QString(), TextStyle::Body, QFont::DemiBold, Tint::Red, m_toolStatus,
                                    QStringLiteral("createDmgStatusTitle"));
    m_toolStatusDetail = note(QStringLiteral("Required to build a DMG from a dropped .app"), m_toolStatus,
                              QStringLiteral("createDmgStatusDetail"));
    // The found tool's path on one line, cut in the middle when it is too long.
    m_toolStatusPath = new WrappingLabel(m_toolStatus);
    m_toolStatusPath->setObjectName(QStringLiteral("createDmgStatusPath"));
    m_toolStatusPath->setMaximumLines(1);
    theme::style(m_toolStatusPath, theme::font(TextStyle::Caption), Tint::Secondary);
    statusText->addWidget(m_toolStatusTitle);
    statusText->addWidget(m_toolStatusPath);
    statusText->addWidget(m_toolStatusDetail);
    statusRow->addLayout(statusText, 1);
    tool->addWidget(m_toolStatus);

    m_toolMissingButtons = new QWidget(m_toolSection);
    auto *missingRow = new QHBoxLayout(m_toolMissingButtons);
    missingRow->setContentsMargins(0, 0, 0, 0);
    m_installTool = new BlueButton(QStringLiteral("Install via Homebrew"), QString(),
                                   BlueButton::Style{false, false, true}, m_toolMissingButtons);
    m_installTool->setObjectName(QStringLiteral("installCreateDmgButton"));
    connect(m_installTool, &QAbstractButton::clicked, this,
            [this] { m_model.installCreateDmgViaHomebrew(); });
    auto *github = button(QStringLiteral("View on GitHub"), QStringLiteral("createDmgGitHubButton"),
                          m_toolMissingButtons);
    connect(github, &QAbstractButton::clicked, this, [this] { m_model.openCreateDmgGitHubPage(); });
    missingRow->addWidget(m_installTool);
    missingRow->addWidget(github);
    missingRow->addStretch();
    tool->addWidget(m_toolMissingButtons);

    // A path typed here is stored through the binding at once, but the tool is looked for again
    // only on Return, Verify or Browse.
    tool->addLayout(fieldLabel(QStringLiteral("folder.fill"), QStringLiteral("Tool Path"), m_toolSection));
    auto *pathRow = new QHBoxLayout;
    auto *path = lineField(QStringLiteral("createDmgPathField"), QStringLiteral("Path to create-dmg"),
                           m_model.dmg(), &DMGSettings::createDmgPath, &DMGSettings::setCreateDmgPath,
                           &DMGSettings::createDmgPathChanged, m_toolSection);
    // Pressing Return in the path field asks the model to look for the tool, just like the Verify
    // button.
    connect(path, &QLineEdit::returnPressed, this, [this] { m_model.findCreateDmgTool(); });
    auto *browse = button(QStringLiteral("Browse"), QStringLiteral("createDmgBrowseButton"), m_toolSection);
    connect(browse, &QAbstractButton::clicked, this, &DMGSettingsTabView::chooseTool);
    auto *verify = button(QStringLiteral("Verify"), QStringLiteral("createDmgVerifyButton"), m_toolSection);
    connect(verify, &QAbstractButton::clicked, this, [this] { m_model.findCreateDmgTool(); });
    pathRow->addWidget(path, 1);
    pathRow->addWidget(browse);
    pathRow->addWidget(verify);
    tool->addLayout(pathRow);
    stack->addWidget(m_toolSection);
    return section;
}

QWidget *DMGSettingsTabView::buildAppearanceSection()
{
    auto *section = new QWidget(this);
    auto *stack = column(section, 14);
    stack->addLayout(
        sectionHeader(QStringLiteral("paintbrush.fill"), QStringLiteral("DMG Appearance"), section));

    // Puts two widgets side by side with equal stretch, so each takes half the row.
    const auto pair = [this, section](QWidget *left, QWidget *right) {
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        row->addWidget(left, 1);
        row->addWidget(right, 1);
        return row;
    };
    stack->addLayout(pair(
        labelledField(QStringLiteral("tag.fill"), QStringLiteral("Volume Name"),
                      lineField(QStringLiteral("dmgVolumeNameField"), QStringLiteral("Defaults to app name"),
                                m_model.dmg(), &DMGSettings::dmgVolumeName, &DMGSettings::setDmgVolumeName,
                                &DMGSettings::dmgVolumeNameChanged, section),
                      section),
        labelledField(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("Icon Size"),
                      lineField(QStringLiteral("dmgIconSizeField"),
                                Preferences::textFallback(Preferences::dmgIconSize), m_model.dmg(),
                                &DMGSettings::dmgIconSize, &DMGSettings::setDmgIconSize,
                                &DMGSettings::dmgIconSizeChanged, section),
                      section)));
    stack->addLayout(
        pair(labelledField(QStringLiteral("arrow.left.and.right"), QStringLiteral("Window Width"),
                           lineField(QStringLiteral("dmgWindowWidthField"),
                                     Preferences::textFallback(Preferences::dmgWindowWidth), m_model.dmg(),
                                     &DMGSettings::dmgWindowWidth, &DMGSettings::setDmgWindowWidth,
                                     &DMGSettings::dmgWindowWidthChanged, section),
                           section),
             labelledField(QStringLiteral("arrow.up.and.down"), QStringLiteral("Window Height"),
                           lineField(QStringLiteral("dmgWindowHeightField"),
                                     Preferences::textFallback(Preferences::dmgWindowHeight), m_model.dmg(),
                                     &DMGSettings::dmgWindowHeight, &DMGSettings::setDmgWindowHeight,
                                     &DMGSettings::dmgWindowHeightChanged, section),
                           section)));

    stack->addLayout(
        fieldLabel(QStringLiteral("photo.fill"), QStringLiteral("Background Image (Optional)"), section));
    // The path field takes all spare width, leaving Browse at its natural size.
    auto *backgroundRow = new QHBoxLayout;
    backgroundRow->addWidget(lineField(QStringLiteral("dmgBackgroundImageField"),
                                       QStringLiteral("Path to background image"), m_model.dmg(),
                                       &DMGSettings::dmgBackgroundImagePath,
                                       &DMGSettings::setDmgBackgroundImagePath,
                                       &DMGSettings::dmgBackgroundImagePathChanged, section),
                             1);
    auto *browse = button(QStringLiteral("Browse"), QStringLiteral("dmgBackgroundBrowseButton"), section);
    connect(browse, &QAbstractButton::clicked, this, &DMGSettingsTabView::chooseBackground);
    backgroundRow->addWidget(browse);
    stack->addLayout(backgroundRow);

    stack->addLayout(
        fieldLabel(QStringLiteral("textformat"), QStringLiteral("Background Text (Optional)"), section));
    stack->addWidget(lineField(QStringLiteral("dmgBackgroundTextField"),
                               QStringLiteral("e.g. Drag to Applications to install"), m_model.dmg(),
                               &DMGSettings::dmgBackgroundText, &DMGSettings::setDmgBackgroundText,
                               &DMGSettings::dmgBackgroundTextChanged, section));
    // This note is static text; nothing in this view disables the background text when an image is
    // set.
    stack->addWidget(
        note(QStringLiteral("Only applies to the auto-generated background \u2014 ignored if a Background "
                            "Image above is set."),
             section));

    auto *textControls = new QGridLayout;
    textControls->setHorizontalSpacing(16);
    textControls->setVerticalSpacing(8);
    // The default option's value is empty, so an empty setting selects "Center (Default)" rather
    // than no choice.
    m_textX = menuPicker(QStringLiteral("dmgTextXPicker"),
                         {{QStringLiteral("Center (Default)"), QString()},
                          {QStringLiteral("Left"), QStringLiteral("left")},
                          {QStringLiteral("Right"), QStringLiteral("right")}},
                         m_model.dmg(), &DMGSettings::dmgBackgroundTextX, &DMGSettings::setDmgBackgroundTextX,
                         &DMGSettings::dmgBackgroundTextXChanged, section);
    m_textY = menuPicker(QStringLiteral("dmgTextYPicker"),
                         {{QStringLiteral("Lower Third (Default)"), QString()},
                          {QStringLiteral("Bottom"), QStringLiteral("bottom")},
                          {QStringLiteral("Middle"), QStringLiteral("middle")},
                          {QStringLiteral("Top"), QStringLiteral("top")}},
                         m_model.dmg(), &DMGSettings::dmgBackgroundTextY, &DMGSettings::setDmgBackgroundTextY,
                         &DMGSettings::dmgBackgroundTextYChanged, section);
    m_fontWeight = menuPicker(QStringLiteral("dmgFontWeightPicker"),
                              {{QStringLiteral("Regular"), QStringLiteral("regular")},
                               {QStringLiteral("Medium"), QStringLiteral("medium")},
                               {QStringLiteral("Semibold"), QStringLiteral("semibold")},
                               {QStringLiteral("Bold"), QStringLiteral("bold")}},
                              m_model.dmg(), &DMGSettings::dmgBackgroundTextFontWeight,
                              &DMGSettings::setDmgBackgroundTextFontWeight,
                              &DMGSettings::dmgBackgroundTextFontWeightChanged, section);
    auto *fontSize = lineField(
        QStringLiteral("dmgFontSizeField"), Preferences::textFallback(Preferences::dmgBackgroundTextFontSize),
        m_model.dmg(), &DMGSettings::dmgBackgroundTextFontSize, &DMGSettings::setDmgBackgroundTextFontSize,
        &DMGSettings::dmgBackgroundTextFontSizeChanged, section);
    // Like labelledField but with tighter spacing, for use in the grid. The control is reparented
    // into the cell and named after its title.
    const auto cell = [section](const QString &symbol, const QString &title, QWidget *control) {
        auto *box = new QWidget(section);
        auto *boxStack = column(box, 6);
        boxStack->addLayout(fieldLabel(symbol, title, box));
        control->setAccessibleName(title);
        control->setParent(box);
        boxStack->addWidget(control);
        return box;
    };
    textControls->addWidget(
        cell(QStringLiteral("arrow.left.and.right"), QStringLiteral("Text X Position"), m_textX), 0, 0);
    textControls->addWidget(
        cell(QStringLiteral("arrow.up.and.down"), QStringLiteral("Text Y Position"), m_textY), 0, 1);
    textControls->addWidget(cell(QStringLiteral("textformat.size"), QStringLiteral("Font Size"), fontSize), 1,
                            0);
    textControls->addWidget(cell(QStringLiteral("bold"), QStringLiteral("Font Weight"), m_fontWeight), 1, 1);
    stack->addLayout(textControls);
    return section;
}

// Builds the generic-icon toggle and the two blocks that redraw greys out while that toggle is on.
QWidget *DMGSettingsTabView::buildIconSection()
{
    auto *section = new QWidget(this);
    auto *stack = column(section, 14);
    auto *generic = new QWidget(section);
    auto *genericStack = column(generic, 4);
    m_genericIcon =
        toggle(QStringLiteral("Use Generic Volume Icon"), QStringLiteral("dmgGenericIconToggle"),
               m_model.dmg(), &DMGSettings::dmgUseGenericVolumeIcon, &DMGSettings::setDmgUseGenericVolumeIcon,
               &DMGSettings::dmgUseGenericVolumeIconChanged, generic);
    genericStack->addWidget(m_genericIcon);
    genericStack->addWidget(note(
        QStringLiteral(
            "Leaves the mounted volume and the .dmg file with macOS's own default disk icon instead of a "
            "badge with the app's icon composited on it. Turns off the Custom Volume Icon and App Icon "
            "Size settings below since neither applies in this mode."),
        generic));
    stack->addWidget(generic);

    m_customIconBlock = new QWidget(section);
    m_customIconBlock->setObjectName(QStringLiteral("customVolumeIconBlock"));
    // The opacity effect is what lets setBlockActive fade this block. Without it the block would
    // only be disabled.
    m_customIconBlock->setGraphicsEffect(new QGraphicsOpacityEffect(m_customIconBlock));
    auto *custom = column(m_customIconBlock, 8);
    custom->addLayout(fieldLabel(QStringLiteral("app.fill"), QStringLiteral("Custom Volume Icon (Optional)"),
                                 m_customIconBlock));
    custom->addWidget(
        note(QStringLiteral("Used for both the mounted DMG's volume icon and the .dmg file's own icon. "
                            "Leave blank to auto-generate one from the app's icon."),
             m_customIconBlock));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lineField(QStringLiteral("dmgCustomIconField"),
                                 QStringLiteral("Path to .icns file \u2014 defaults to app icon"),
                                 m_model.dmg(), &DMGSettings::dmgCustomVolumeIconPath,
                                 &DMGSettings::setDmgCustomVolumeIconPath,
                                 &DMGSettings::dmgCustomVolumeIconPathChanged, m_customIconBlock),
                       1);
    auto *browse =
        button(QStringLiteral("Browse"), QStringLiteral("dmgCustomIconBrowseButton"), m_customIconBlock);
    connect(browse, &QAbstractButton::clicked, this, &DMGSettingsTabView::chooseCustomIcon);
    auto *clear =
        button(QStringLiteral("Clear"), QStringLiteral("dmgCustomIconClearButton"), m_customIconBlock);
    connect(clear, &QAbstractButton::clicked, this,
            [this] { m_model.dmg().setDmgCustomVolumeIconPath(QString()); });
    pathRow->addWidget(browse);
    pathRow->addWidget(clear);
    custom->addLayout(pathRow);
    custom->addWidget(note(QStringLiteral("Or choose a bundled default:"), m_customIconBlock));
    auto *thumbnails = new QHBoxLayout;
    thumbnails->setSpacing(12);
    // Each bundled default gets a thumbnail. redraw tells each thumbnail the current custom icon
    // path so it can mark itself.
    for (const DefaultDMGIcon icon : DefaultDMGIcons::all()) {
        auto *thumbnail = new DefaultDMGIconThumbnail(icon, m_customIconBlock);
        // A thumbnail without a file path leaves the setting as it is.
        connect(thumbnail, &QAbstractButton::clicked, this, [this, thumbnail] {
            if (!thumbnail->filePath().isEmpty())
                m_model.dmg().setDmgCustomVolumeIconPath(thumbnail->filePath());
        });
        m_thumbnails.append(thumbnail);
        thumbnails->addWidget(thumbnail);
    }
    thumbnails->addStretch();
    custom->addLayout(thumbnails);
    stack->addWidget(m_customIconBlock);

    // Faded and disabled by redraw in the same way as the custom icon block, from the same
    // setting.
    m_appIconSizeBlock = new QWidget(section);
    m_appIconSizeBlock->setObjectName(QStringLiteral("appIconSizeBlock"));
    m_appIconSizeBlock->setGraphicsEffect(new QGraphicsOpacityEffect(m_appIconSizeBlock));
    auto *size = column(m_appIconSizeBlock, 8);
    size->addLayout(fieldLabel(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                               QStringLiteral("App Icon Size on Volume/DMG Icon"), m_appIconSizeBlock));
    size->addWidget(
        note(QStringLiteral("How large the app's own icon appears when composited onto the mounted volume "
                            "icon and the .dmg file icon above."),
             m_appIconSizeBlock));
    auto *percentRow = new QHBoxLayout;
    auto *percent =
        lineField(QStringLiteral("dmgAppIconPercentField"), QStringLiteral("50"), m_model.dmg(),
                  &DMGSettings::dmgVolumeIconAppSizePercent, &DMGSettings::setDmgVolumeIconAppSizePercent,
                  &DMGSettings::dmgVolumeIconAppSizePercentChanged, m_appIconSizeBlock);
    percent->setMaximumWidth(80);
    // Replaces the placeholder "50" that lineField used as the accessible name.
    percent->setAccessibleName(QStringLiteral("App Icon Size on Volume/DMG Icon"));
    percentRow->addWidget(percent);
    // The 10–90 range is shown here only as text beside the field.
    percentRow->addWidget(build::text(QStringLiteral("% of the badge (10\u201390)"), TextStyle::Body,
                                      QFont::Normal, Tint::Secondary, m_appIconSizeBlock));
    percentRow->addStretch();
    size->addLayout(percentRow);
    stack->addWidget(m_appIconSizeBlock);
    return section;
}

// A pop-up of known identities and a free-text field, of which redraw shows only one, depending on
// whether any identity was found.
QWidget *DMGSettingsTabView::buildSigningSection()
{
    auto *section = new QWidget(this);
    auto *stack = column(section, 8);
    auto *header =
        fieldLabel(QStringLiteral("signature"), QStringLiteral("Code Signing Identity (Optional)"), section);
    auto *refresh =
        button(QStringLiteral("Refresh from Keychain"), QStringLiteral("refreshIdentitiesButton"), section);
    // Asks the model to detect identities again. The refill arrives through
    // availableSigningIdentitiesChanged.
    connect(refresh, &QAbstractButton::clicked, this, [this] { m_model.detectSigningIdentities(); });
    header->addWidget(refresh);
    stack->addLayout(header);

    m_identityChoice = new QComboBox(section);
    m_identityChoice->setObjectName(QStringLiteral("dmgIdentityPicker"));
    m_identityChoice->setAccessibleName(QStringLiteral("Code Signing Identity"));
    // Unlike menuPicker, this pop-up's selection is restored in redraw, because its items change
    // with the identity list.
    connect(m_identityChoice, &QComboBox::activated, this, [this](int index) {
        m_model.dmg().setDmgCodeSignIdentity(m_identityChoice->itemData(index).toString());
    });
    stack->addWidget(m_identityChoice);

    // Shown only when no identity is listed, so the identity can still be typed by hand.
    m_identityField = new QWidget(section);
    auto *field = column(m_identityField, 4);
    field->addWidget(lineField(QStringLiteral("dmgIdentityField"),
                               QStringLiteral("e.g. Developer ID Application: Your Name (TEAMID)"),
                               m_model.dmg(), &DMGSettings::dmgCodeSignIdentity,
                               &DMGSettings::setDmgCodeSignIdentity, &DMGSettings::dmgCodeSignIdentityChanged,
                               m_identityField));
    field->addWidget(
        note(QStringLiteral("No Developer ID found in Keychain. You can still type an identity manually, "
                            "or leave blank to skip signing the DMG."),
             m_identityField));
    stack->addWidget(m_identityField);
    return section;
}

// Builds the EULA toggle and an editor block that redraw shows only while the toggle is on.
QWidget *DMGSettingsTabView::buildLicenceSection()
{
    auto *section = new QWidget(this);
    auto *stack = column(section, 10);
    m_eulaEnabled = toggle(QStringLiteral("Require EULA Agreement before opening DMG"),
                           QStringLiteral("dmgEulaToggle"), m_model.dmg(), &DMGSettings::dmgEULAEnabled,
                           &DMGSettings::setDmgEULAEnabled, &DMGSettings::dmgEULAEnabledChanged, section);
    // Turned on with nothing to show yet, the agreement starts from the template.
    connect(m_eulaEnabled, &QCheckBox::clicked, this, [this](bool on) {
        if (on && m_model.dmg().dmgEULAText().isEmpty() && m_model.dmg().dmgEULAPath().isEmpty())
            m_model.dmg().setDmgEULAText(DMGCreator::eulaTemplate());
    });
    stack->addWidget(m_eulaEnabled);
    stack->addWidget(
        note(QStringLiteral("When enabled, macOS displays a native license dialog that users must accept "
                            "(\"Agree\") before the DMG volume mounts."),
             section));

    // The editor holds a path field and a text editor, each bound to its own setting, so both can
    // be set at the same time.
    m_eulaEditor = new QWidget(section);
    m_eulaEditor->setObjectName(QStringLiteral("eulaEditor"));
    auto *editor = column(m_eulaEditor, 10);
    editor->addLayout(sectionHeader(QStringLiteral("doc.text.fill"),
                                    QStringLiteral("Software License Agreement (EULA)"), m_eulaEditor));
    editor->addLayout(fieldLabel(QStringLiteral("doc.badge.plus"),
                                 QStringLiteral("License File (.txt or .rtf)"), m_eulaEditor));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lineField(QStringLiteral("dmgEulaPathField"),
                                 QStringLiteral("Path to .txt or .rtf file"), m_model.dmg(),
                                 &DMGSettings::dmgEULAPath, &DMGSettings::setDmgEULAPath,
                                 &DMGSettings::dmgEULAPathChanged, m_eulaEditor),
                       1);
    auto *browse = button(QStringLiteral("Browse"), QStringLiteral("dmgEulaBrowseButton"), m_eulaEditor);
    connect(browse, &QAbstractButton::clicked, this, &DMGSettingsTabView::chooseLicence);
    auto *clear = button(QStringLiteral("Clear"), QStringLiteral("dmgEulaClearButton"), m_eulaEditor);
    connect(clear, &QAbstractButton::clicked, this, [this] { m_model.dmg().setDmgEULAPath(QString()); });
    pathRow->addWidget(browse);
    pathRow->addWidget(clear);
    editor->addLayout(pathRow);
    auto *textLabel =
        fieldLabel(QStringLiteral("text.quote"), QStringLiteral("Agreement Text"), m_eulaEditor);
    auto *insert =
        button(QStringLiteral("Insert Template"), QStringLiteral("dmgEulaTemplateButton"), m_eulaEditor);
    // The template replaces any text already entered, with no confirmation.
    connect(insert, &QAbstractButton::clicked, this,
            [this] { m_model.dmg().setDmgEULAText(DMGCreator::eulaTemplate()); });
    textLabel->addWidget(insert);
    editor->addLayout(textLabel);
    auto *text = new QPlainTextEdit(m_eulaEditor);
    text->setObjectName(QStringLiteral("dmgEulaTextEditor"));
    text->setAccessibleName(QStringLiteral("Agreement Text"));
    // The editor uses the theme's fixed-pitch body font at 11 points.
    QFont mono = theme::font(TextStyle::Body, QFont::Normal, true);
    mono.setPointSizeF(11);
    text->setFont(mono);
    text->setPlaceholderText(
        QStringLiteral("Enter agreement text or click 'Insert Template' or 'Browse'..."));
    text->setMinimumHeight(110);
    text->setFixedHeight(150);
    text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; }"));
    // The text editor is bound to dmgEULAText the same way the line fields are bound to theirs.
    bindText(text, m_model.dmg(), &DMGSettings::dmgEULAText, &DMGSettings::setDmgEULAText,
             &DMGSettings::dmgEULATextChanged);
    editor->addWidget(text);
    stack->addWidget(m_eulaEditor);
    return section;
}

void DMGSettingsTabView::chooseTool()
{
    // An empty type list is passed, so the panel offers no type filter.
    const auto tool = chooseOneFile(m_model.prompts(), QStringLiteral("Locate create-dmg Executable"),
                                    QStringLiteral("Select the create-dmg script or binary"), {});
    if (!tool)
        return;
    m_model.dmg().setCreateDmgPath(*tool);
    // After a new path is stored, the model is asked at once to look for the tool there.
    m_model.findCreateDmgTool();
}

// A cancelled panel leaves the background path unchanged.
void DMGSettingsTabView::chooseBackground()
{
    if (const auto image =
            chooseOneFile(m_model.prompts(), QStringLiteral("Select DMG Background Image"),
                          QStringLiteral("Choose an image to use as the DMG window background"), {images()}))
        m_model.dmg().setDmgBackgroundImagePath(*image);
}

// Accepts .icns files or any image type, and a cancelled panel leaves the icon path unchanged.
void DMGSettingsTabView::chooseCustomIcon()
{
    if (const auto icon =
            chooseOneFile(m_model.prompts(), QStringLiteral("Select Custom Volume Icon"),
                          QStringLiteral("Choose an .icns file to use for the mounted DMG's volume icon"),
                          {{QStringLiteral("Apple icon image"), {QStringLiteral("icns")}}, images()}))
        m_model.dmg().setDmgCustomVolumeIconPath(*icon);
}

// The path is stored first, so it stays set even when the file's text cannot be loaded below.
void DMGSettingsTabView::chooseLicence()
{
    const auto licence =
        chooseOneFile(m_model.prompts(), QStringLiteral("Select License Agreement File"),
                      QStringLiteral("Choose a text (.txt) or rich text (.rtf) file containing your EULA"),
                      {{QStringLiteral("Plain text"), {QStringLiteral("txt"), QStringLiteral("text")}},
                       {QStringLiteral("Rich text"), {QStringLiteral("rtf")}},
                       {QStringLiteral("Markdown"), {QStringLiteral("md")}}});
    if (!licence)
        return;
    m_model.dmg().setDmgEULAPath(*licence);
    // RTF is embedded as it is; any other licence is also shown, and edited, as text.
    if (QFileInfo(*licence).suffix().toLower() == QLatin1String("rtf"))
        return;
    // Reading is bounded by maxLicenceBytes. On failure, the reason goes to the status message and
    // the agreement text is left as it was.
    const BoundedRead file = readFile(*licence, maxLicenceBytes);
    if (!file.ok()) {
        m_model.status().setErrorMessage(QStringLiteral("The licence file could not be read: ") + *licence +
                                         QStringLiteral(": ") + file.reason);
        return;
    }
    // Bytes that do not decode as UTF-8 leave the agreement text unchanged and report an error
    // instead.
    if (const auto text = decodeUtf8(file.bytes))
        m_model.dmg().setDmgEULAText(*text);
    else
        m_model.status().setErrorMessage(QStringLiteral("The licence file is not UTF-8 text: ") + *licence);
}

void DMGSettingsTabView::fillIdentityChoices()
{
    // The list is rebuilt from scratch with "None (unsigned)" first; its empty value matches an
    // empty identity setting.
    m_identityChoice->clear();
    m_identityChoice->addItem(QStringLiteral("None (unsigned)"), QString());
    for (const QString &identity : m_model.tools().availableSigningIdentities())
        m_identityChoice->addItem(identity, identity);
    // redraw then selects the stored identity in the rebuilt list and decides whether the pop-up
    // or the field is shown.
    redraw();
}

void DMGSettingsTabView::redraw()
{
    const M &m = m_model;
    // Any engine value other than "external" counts as built-in, including an empty one.
    const bool external = m.dmgEngine() == externalEngine;
    m_builtinEngine->setChecked(!external);
    m_externalEngine->setChecked(external);
    m_toolSection->setVisible(external);

    // The status panel's tint, symbol, title and which texts show all follow this one flag.
    const bool found = m.tools().createDmgFound();
    const Tint tint = found ? Tint::Green : Tint::Red;
    // The fill is given as a function of the palette, taking the tint's colour at 10% alpha.
    // update() then repaints the panel with it.
    m_toolStatus->setFill([tint](const QPalette &p) { return theme::withAlpha(theme::color(tint, p), 0.1); });
    m_toolStatus->update();
    m_toolStatusSymbol->setSymbol(
        found ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), tint);
    m_toolStatusTitle->setText(found ? QStringLiteral("create-dmg Found")
                                     : QStringLiteral("create-dmg Not Found"));
    theme::style(m_toolStatusTitle, theme::font(TextStyle::Body, QFont::DemiBold), tint);
    // The path text is set even while it is hidden, so it is current whenever the tool is found.
    m_toolStatusPath->setText(m.dmg().createDmgPath());
    m_toolStatusPath->setVisible(found);
    m_toolStatusDetail->setVisible(!found);
    m_toolMissingButtons->setVisible(!found);
    // Install is disabled while the model's status reports work in progress.
    m_installTool->setEnabled(!m.status().isProcessing());

    // The badge blocks apply only when the generic volume icon is off; otherwise they are greyed
    // out but keep their values.
    const bool badgeSettingsApply = !m.dmg().dmgUseGenericVolumeIcon();
    setBlockActive(m_customIconBlock, badgeSettingsApply);
    setBlockActive(m_appIconSizeBlock, badgeSettingsApply);
    for (DefaultDMGIconThumbnail *thumbnail : std::as_const(m_thumbnails))
        thumbnail->showSelectionFor(m.dmg().dmgCustomVolumeIconPath());

    // With no identities found, the free-text field replaces the pop-up.
    const bool listed = !m.tools().availableSigningIdentities().isEmpty();
    m_identityChoice->setVisible(listed);
    m_identityField->setVisible(!listed);
    // findData gives -1 for an identity not in the list, such as one typed by hand, leaving the
    // pop-up with no choice.
    m_identityChoice->setCurrentIndex(m_identityChoice->findData(m.dmg().dmgCodeSignIdentity()));

    // The editor follows the EULA toggle's stored value, not the checkbox widget itself.
    m_eulaEditor->setVisible(m.dmg().dmgEULAEnabled());
}

} // namespace tw
