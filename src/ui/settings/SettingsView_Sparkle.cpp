/*
 * Builds the settings tab for the Sparkle command-line tools and the EdDSA signing keys, and
 * repaints it from the model's state. buildSparkleTab creates the widgets once and keeps the
 * changing ones in member pointers; redrawSparkle reads the model's tools(), keys() and status()
 * and sets tints, icons, texts, visibility and enablement through those pointers, so it can only
 * run after the tab is built. User actions go the other way: the switch, the directory field and
 * the Browse and Verify buttons call into the model, and the display changes only when
 * redrawSparkle runs again. selectSparkleToolsPath asks the model's prompts for a folder, starting
 * in Downloads when that folder exists.
 */
#include "SectionHeaderLocal.h"
#include "SettingsView.h"
#include "ToggleSwitch.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Desktop.h"
#include "platform/UserPrompts.h"
#include "ui/BlueButton.h"
#include "ui/BusyIndicator.h"
#include "ui/FieldBinding.h"
#include "ui/KeyViews.h"
#include "ui/PanelFrame.h"
#include "ui/ViewBuilders.h"
#include "ui/WrappingLabel.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tw {
namespace {

using theme::TextStyle;
using theme::Tint;

// A status box whose background follows the state it shows.
PanelFrame *statusBox(const QString &objectName, QWidget *parent)
{
    // The box gets no fill here; setBoxTint supplies it, so the box shows no state colour until
    // redrawSparkle has run.
    auto *box = new PanelFrame(parent);
    box->setObjectName(objectName);
    box->setRadius(8);
    return box;
}

void setBoxTint(PanelFrame *box, Tint tint)
{
    // The tint is captured by value and the colour is computed from whatever palette is passed in,
    // at 10% alpha, so the fill follows the palette instead of being fixed at one colour.
    box->setFill([tint](const QPalette &p) { return theme::withAlpha(theme::color(tint, p), 0.1); });
}

} // namespace

QWidget *SettingsView::buildSparkleTab()
{
    QVBoxLayout *column = nullptr;
    // settingsTabPage hands back the layout to fill through the column reference, and content is
    // the scroll area's inner widget, which is the parent for everything built below.
    QScrollArea *page = settingsTabPage(QStringLiteral("sparkleTab"), column);
    QWidget *content = page->widget();

    // The tools.
    QVBoxLayout *tools = nullptr;
    // settingsSection sets tools to the section's inner layout through the reference, so tools is
    // null until this call returns.
    column->addWidget(settingsSection(QStringLiteral("wrench.and.screwdriver.fill"),
                                      QStringLiteral("Sparkle Tools"), tools, content));
    // The red cross and empty texts set here match the not-found state and are overwritten by
    // redrawSparkle from the model.
    m_toolsBox = statusBox(QStringLiteral("toolsStatusBox"), content);
    auto *toolsRow = new QHBoxLayout(m_toolsBox);
    toolsRow->setContentsMargins(12, 12, 12, 12);
    toolsRow->setSpacing(10);
    m_toolsIcon = build::symbol(QStringLiteral("xmark.circle.fill"), Tint::Red,
                                theme::font(TextStyle::Title2).pointSizeF(), m_toolsBox);
    toolsRow->addWidget(m_toolsIcon);
    auto *toolsTexts = new QVBoxLayout;
    toolsTexts->setSpacing(2);
    // Left empty; redrawSparkle writes "Tools Found" or "Tools Not Found" and restyles it green or
    // red.
    m_toolsStatus = build::text(QString(), TextStyle::Body, QFont::Medium, Tint::Red, m_toolsBox,
                                QStringLiteral("toolsStatusLabel"));
    toolsTexts->addWidget(m_toolsStatus);
    // The found path is shown only when the tools are found, and the "Required" line below only
    // when they are not, so exactly one of the two is visible after each redraw.
    m_toolsPath = new WrappingLabel(m_toolsBox);
    m_toolsPath->setObjectName(QStringLiteral("settingsToolsPathLabel"));
    theme::style(m_toolsPath, theme::font(TextStyle::Caption2), Tint::Secondary);
    toolsTexts->addWidget(m_toolsPath);
    m_toolsRequired =
        build::text(QStringLiteral("Required for signing updates"), TextStyle::Caption, QFont::Normal,
                    Tint::Secondary, m_toolsBox, QStringLiteral("toolsRequiredLabel"));
    toolsTexts->addWidget(m_toolsRequired);
    toolsRow->addLayout(toolsTexts, 1);
    auto *useLabel = build::text(QStringLiteral("Use Tools"), TextStyle::Caption, QFont::Normal,
                                 Tint::Primary, m_toolsBox);
    toolsRow->addWidget(useLabel);
    m_useTools = new ToggleSwitch(m_toolsBox);
    m_useTools->setObjectName(QStringLiteral("useToolsSwitch"));
    m_useTools->setAccessibleName(QStringLiteral("Use Tools"));
    // The switch writes straight to the model. redrawSparkle blocks this signal when it copies the
    // model's value back, so a redraw never re-enters this lambda.
    connect(m_useTools, &QAbstractButton::toggled, this,
            [this](bool on) { m_model.tools().setUseSparkleTools(on); });
    toolsRow->addWidget(m_useTools);
    tools->addWidget(m_toolsBox);

    // The help text and download button are hidden by redrawSparkle whenever the tools are found.
    m_toolsMissing = new QWidget(content);
    m_toolsMissing->setObjectName(QStringLiteral("toolsMissingHelp"));
    auto *missing = new QVBoxLayout(m_toolsMissing);
    missing->setContentsMargins(0, 0, 0, 0);
    missing->setSpacing(8);
    auto *missingText = build::text(
        QStringLiteral(
            "There's no Homebrew formula for these tools \u2014 download Sparkle's release archive from "
            "GitHub, which includes a bin folder with generate_appcast, generate_keys, and sign_update."),
        TextStyle::Caption2, QFont::Normal, Tint::Secondary, m_toolsMissing);
    missingText->setWordWrap(true);
    missing->addWidget(missingText);
    auto *download = new BlueButton(QStringLiteral("Download from GitHub"), QString(),
                                    BlueButton::Style{false, false, true}, m_toolsMissing);
    download->setObjectName(QStringLiteral("downloadFromGitHubButton"));
    // Opens the release page through the model rather than directly.
    connect(download, &QAbstractButton::clicked, this, [this] { m_model.openSparkleReleasesPage(); });
    missing->addWidget(download, 0, Qt::AlignLeft);
    tools->addWidget(m_toolsMissing);

    tools->addWidget(build::text(QStringLiteral("Tools Directory"), TextStyle::Caption, QFont::Medium,
                                 Tint::Secondary, content));
    auto *directoryRow = new QHBoxLayout;
    directoryRow->setSpacing(8);
    m_toolsDirectory = new QLineEdit(content);
    m_toolsDirectory->setObjectName(QStringLiteral("toolsDirectoryField"));
    m_toolsDirectory->setAccessibleName(QStringLiteral("Tools Directory"));
    m_toolsDirectory->setPlaceholderText(QStringLiteral("Path to Sparkle tools"));
    m_toolsDirectory->setFont(theme::font(TextStyle::Caption));
    // bindText is given the ToolStatus getter, setter and change signal for the tools path, tying
    // the field's text to the model's sparkleToolsPath.
    bindText(m_toolsDirectory, m_model.tools(), &ToolStatus::sparkleToolsPath,
             &ToolStatus::setSparkleToolsPath, &ToolStatus::sparkleToolsPathChanged);
    // Return and Verify both call findSparkleTools with no argument, so the search uses the path
    // the model already holds through the binding, not the field's text directly.
    connect(m_toolsDirectory, &QLineEdit::returnPressed, this, [this] { m_model.findSparkleTools(); });
    directoryRow->addWidget(m_toolsDirectory, 1);
    auto *browse =
        new BlueButton(QStringLiteral("Browse"), QString(), BlueButton::Style{false, false, true}, content);
    browse->setObjectName(QStringLiteral("browseToolsButton"));
    // Browse goes through selectSparkleToolsPath, which hands the chosen folder to the model
    // instead of writing into the field.
    connect(browse, &QAbstractButton::clicked, this, &SettingsView::selectSparkleToolsPath);
    directoryRow->addWidget(browse);
    auto *verify =
        new BlueButton(QStringLiteral("Verify"), QString(), BlueButton::Style{false, false, true}, content);
    verify->setObjectName(QStringLiteral("verifyToolsButton"));
    connect(verify, &QAbstractButton::clicked, this, [this] { m_model.findSparkleTools(); });
    directoryRow->addWidget(verify);
    tools->addLayout(directoryRow);

    // The keys.
    QVBoxLayout *keys = nullptr;
    column->addWidget(
        settingsSection(QStringLiteral("key.fill"), QStringLiteral("EdDSA Signing Keys"), keys, content));
    m_keysBox = statusBox(QStringLiteral("keysStatusBox"), content);
    auto *keysRow = new QHBoxLayout(m_keysBox);
    keysRow->setContentsMargins(12, 12, 12, 12);
    keysRow->setSpacing(10);
    // Starts orange like the unconfigured state; redrawSparkle switches to a green check when keys
    // are configured.
    m_keysIcon = build::symbol(QStringLiteral("exclamationmark.shield.fill"), Tint::Orange,
                               theme::font(TextStyle::Title2).pointSizeF(), m_keysBox);
    keysRow->addWidget(m_keysIcon);
    auto *keysTexts = new QVBoxLayout;
    keysTexts->setSpacing(2);
    keysTexts->addWidget(
        build::text(QStringLiteral("Keys Status"), TextStyle::Body, QFont::Medium, Tint::Primary, m_keysBox));
    // Its text is the model's keyVerificationStatus, copied in on each redraw; word wrap lets a
    // long status span several lines.
    m_keysStatus = build::text(QString(), TextStyle::Caption, QFont::Normal, Tint::Secondary, m_keysBox,
                               QStringLiteral("keyVerificationStatusLabel"));
    m_keysStatus->setWordWrap(true);
    keysTexts->addWidget(m_keysStatus);
    keysRow->addLayout(keysTexts, 1);
    keys->addWidget(m_keysBox);

    // Settings for the shared public-key box builder; the "settings" prefix matches the one passed
    // to keyButtons below.
    PublicKeyBoxStyle keyStyle;
    keyStyle.objectNamePrefix = QStringLiteral("settings");
    keyStyle.title = QStringLiteral("SUPublicEDKey");
    keyStyle.titleWeight = QFont::Medium;
    keyStyle.titleTint = Tint::Secondary;
    keyStyle.copyButtonSize = 20;
    keyStyle.spacing = 6;
    keyStyle.framed = false;
    keyStyle.keyStyle = TextStyle::Caption2;
    keys->addWidget(build::publicKeyBox(m_model, keyStyle, content));

    auto *keyButtons = new QHBoxLayout;
    keyButtons->setSpacing(10);
    // The generate and check buttons are built from the model and kept in members so redrawSparkle
    // can enable or disable them.
    const KeyButtons buttons = build::keyButtons(m_model, QStringLiteral("settings"), content);
    m_generateKeys = buttons.generate;
    m_checkKeys = buttons.check;
    // The spinner is shown only while the model reports processing.
    m_keysBusy = new BusyIndicator(11, content);
    m_keysBusy->setObjectName(QStringLiteral("settingsKeysBusy"));
    keyButtons->addWidget(m_generateKeys);
    keyButtons->addWidget(m_checkKeys);
    keyButtons->addWidget(m_keysBusy);
    keyButtons->addStretch();
    keys->addLayout(keyButtons);
    // The trailing stretch keeps both sections at the top of the scroll page.
    column->addStretch();
    return page;
}

// Rewrites every tinted and text widget on each call without comparing to the old state; only the
// switch is compared first.
void SettingsView::redrawSparkle()
{
    const AppcastGeneratorViewModel &m = m_model;
    const bool found = m.tools().sparkleToolsFound();
    // One tint drives the box fill, the icon and the status text, so all three always agree.
    const Tint toolsTint = found ? Tint::Green : Tint::Red;
    setBoxTint(m_toolsBox, toolsTint);
    m_toolsIcon->setSymbol(
        found ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"), toolsTint);
    m_toolsStatus->setText(found ? QStringLiteral("Tools Found") : QStringLiteral("Tools Not Found"));
    // Restyles with the label's current font so only the tint changes.
    theme::style(m_toolsStatus, m_toolsStatus->font(), toolsTint);
    m_toolsPath->setText(m.tools().sparkleToolsPath());
    m_toolsPath->setVisible(found);
    m_toolsRequired->setVisible(!found);
    // The switch is set only when it differs, with signals blocked, so copying the model's value
    // does not fire toggled and call setUseSparkleTools back into the model.
    if (m_useTools->isChecked() != m.tools().useSparkleTools()) {
        const QSignalBlocker quiet(m_useTools);
        m_useTools->setChecked(m.tools().useSparkleTools());
        m_useTools->update();
    }
    // When the tools are missing the switch still shows the stored preference but cannot be
    // flipped.
    m_useTools->setEnabled(found);
    m_toolsMissing->setVisible(!found);

    const bool configured = m.keys().eddsaKeysConfigured();
    const Tint keysTint = configured ? Tint::Green : Tint::Orange;
    setBoxTint(m_keysBox, keysTint);
    m_keysIcon->setSymbol(configured ? QStringLiteral("checkmark.shield.fill")
                                     : QStringLiteral("exclamationmark.shield.fill"),
                          keysTint);
    m_keysStatus->setText(m.keys().keyVerificationStatus());
    // Generating needs the tools and an idle model; checking needs only the tools. With tools
    // found and the model processing, generate is off, check is on and the spinner is visible.
    m_generateKeys->setEnabled(found && !m.status().isProcessing());
    m_checkKeys->setEnabled(found);
    m_keysBusy->setVisible(m.status().isProcessing());
}

void SettingsView::selectSparkleToolsPath()
{
    OpenPanelRequest panel;
    panel.title = QStringLiteral("Select Sparkle Tools Directory");
    panel.message =
        QStringLiteral("Select the directory containing 'generate_appcast' and 'generate_keys' tools");
    panel.prompt = QStringLiteral("Select");
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    // Downloads is used as the start folder only if the path is non-empty and is an existing
    // directory; otherwise the panel keeps its own default.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        panel.directory = downloads;
    const QStringList chosen = m_model.prompts().openPanel(panel);
    // An empty list means the panel was dismissed, and nothing changes.
    if (chosen.isEmpty())
        return;
    // Multiple selection is off, so only the first entry matters; cleanPath removes redundant
    // parts, e.g. "/a/b/../c/" becomes "/a/c".
    m_model.adoptSparkleToolsFolder(QDir::cleanPath(chosen.constFirst()));
}

} // namespace tw
