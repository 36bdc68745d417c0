/*
 * Builds the row of main action buttons and keeps them in step with the view model. Each click
 * forwards to a model call or, for Create DMG, to an action set from outside. redraw works out
 * enabled state, loading spinners, visibility and tooltips from the form, status, verification and
 * tools. It runs at construction, on every model change, when the DMG engine setting changes, and
 * when the DMG action is set. Generate first asks the publisher to confirm when the setup check
 * reports rejections.
 */
#include "ActionButtonsView.h"

#include "BlueButton.h"
#include "core/Preferences.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/SettingsStore.h"
#include "platform/UserPrompts.h"

#include <QFileInfo>
#include <QHBoxLayout>

namespace tw {
namespace {

// Every action button shares the default BlueButton style; only the title, symbol and object name
// differ.
BlueButton *actionButton(const QString &title, const QString &symbol, const QString &objectName,
                         QWidget *parent)
{
    auto *button = new BlueButton(title, symbol, BlueButton::Style{}, parent);
    button->setObjectName(objectName);
    return button;
}

} // namespace

ActionButtonsView::ActionButtonsView(AppcastGeneratorViewModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("actionButtons"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // A stretch at each end centres the buttons in the row.
    row->addStretch();

    m_selectFile = actionButton(QStringLiteral("Select File"), QStringLiteral("folder.fill"),
                                QStringLiteral("selectFileButton"), this);
    connect(m_selectFile, &QAbstractButton::clicked, this, [this] { m_model.selectFile(); });
    m_generate = actionButton(QStringLiteral("Generate Appcast"), QStringLiteral("doc.text.fill"),
                              QStringLiteral("generateAppcastButton"), this);
    connect(m_generate, &QAbstractButton::clicked, this, &ActionButtonsView::generate);
    m_validate = actionButton(QStringLiteral("Validate Setup"), QStringLiteral("checkmark.seal.fill"),
                              QStringLiteral("validateSetupButton"), this);
    connect(m_validate, &QAbstractButton::clicked, this, [this] {
        // With no file selected the click does nothing; redraw also keeps the button disabled
        // then.
        if (const auto file = m_model.form().selectedFile())
            m_model.validateSigningSetup(*file);
    });
    m_verifyUpload = actionButton(QStringLiteral("Verify Upload"), QStringLiteral("icloud.and.arrow.down"),
                                  QStringLiteral("verifyUploadButton"), this);
    m_verifyUpload->setToolTip(QStringLiteral(
        "Download the file from the Update File URL and compare it with the signed local file"));
    connect(m_verifyUpload, &QAbstractButton::clicked, this, [this] { m_model.verifyPublishedUpdate(); });
    m_createDmg = actionButton(QStringLiteral("Create DMG"), QStringLiteral("externaldrive.fill"),
                               QStringLiteral("createDmgButton"), this);
    connect(m_createDmg, &QAbstractButton::clicked, this, [this] {
        // With no DMG action set the click is ignored; redraw also disables the button and says
        // why.
        if (m_createDMG)
            m_createDMG();
    });
    m_clear = BlueButton::iconButton(QStringLiteral("xmark"), 28, QStringLiteral("Clear selection"), this);
    m_clear->setObjectName(QStringLiteral("clearSelectionButton"));
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        // Clear drops both the selected file and the original app, so the DMG and clear buttons
        // hide on the next redraw.
        m_model.form().setSelectedFile(std::nullopt);
        m_model.form().setOriginalAppURL(std::nullopt);
        m_model.clearMessages();
    });
    // The buttons appear in this order, left to right.
    for (QWidget *button : {static_cast<QWidget *>(m_selectFile), static_cast<QWidget *>(m_generate),
                            static_cast<QWidget *>(m_validate), static_cast<QWidget *>(m_verifyUpload),
                            static_cast<QWidget *>(m_createDmg), static_cast<QWidget *>(m_clear)})
        row->addWidget(button);
    row->addStretch();

    connect(&m_model, &AppcastGeneratorViewModel::changed, this, &ActionButtonsView::redraw);
    // The engine choice is made in the settings: the DMG button follows it at once.
    connect(&m_model.settings(), &SettingsStore::valueChanged, this, [this](const QString &key) {
        if (key == Preferences::dmgEngine)
            redraw();
    });
    // The first redraw sets the states before any model signal arrives.
    redraw();
}

void ActionButtonsView::generate()
{
    // An appcast every installed copy rejects is no success: the publisher decides, knowing why.
    const QStringList failures = m_model.setupRejections();
    if (!failures.isEmpty()) {
        AlertRequest alert;
        alert.messageText = QStringLiteral("Installed copies will reject this update");
        alert.informativeText = failures.join(QLatin1Char('\n')) + QStringLiteral("\n\nGenerate anyway?");
        alert.style = AlertStyle::Warning;
        alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("Generate Anyway")};
        // Index 1 is "Generate Anyway". Cancel, or any other result, stops before anything is
        // generated.
        if (m_model.prompts().alert(alert).button != 1)
            return;
    }
    // The rejections are passed on even when the list is empty.
    m_model.generateAppcast(failures);
}

void ActionButtonsView::setCreateDMGAction(std::function<void()> action)
{
    // Redraw at once, so the button's enabled state and tooltip reflect whether an action now
    // exists.
    m_createDMG = std::move(action);
    redraw();
}

bool ActionButtonsView::hasAcceptableDMGSource(const AppcastGeneratorViewModel &model)
{
    // An item the intake took in, or a folder (an app bundle among them); never a refused file.
    const auto &source = model.form().originalAppURL();
    // For example, a refused archive leaves originalAppURL set but selectedFile empty, which gives
    // false. A dropped folder gives true even with no selected file.
    return source && (model.form().selectedFile().has_value() || QFileInfo(*source).isDir());
}

bool ActionButtonsView::usesExternalDmgEngine(const AppcastGeneratorViewModel &model)
{
    // Any other value, including an empty one, counts as not external.
    return model.dmgEngine() == QLatin1String("external");
}

void ActionButtonsView::redraw()
{
    const AppcastGeneratorViewModel &m = m_model;
    const bool hasFile = m.form().selectedFile().has_value();
    const bool urlBlank = m.form().updateURL().trimmed().isEmpty();
    const bool busy = m.status().isProcessing();

    // A URL made only of spaces counts as blank, so Generate stays disabled until real text is
    // typed.
    m_generate->setEnabled(hasFile && !urlBlank && !busy);
    m_generate->setLoading(m.status().isGeneratingAppcast());
    m_validate->setEnabled(hasFile && !busy);
    // Verify Upload also waits until a running verification has finished.
    m_verifyUpload->setEnabled(hasFile && !urlBlank && !busy && !m.verification().isVerifying());

    const bool external = usesExternalDmgEngine(m);
    // A missing create-dmg matters only when the external engine is chosen.
    const bool toolMissing = external && !m.tools().createDmgFound();
    // The button shows whenever an original item exists, even while it cannot be used.
    m_createDmg->setVisible(m.form().originalAppURL().has_value());
    m_createDmg->setLoading(m.status().isCreatingDMG());
    // Without an action the button is disabled whatever the source, busy state or tools.
    if (!m_createDMG) {
        m_createDmg->setEnabled(false);
        m_createDmg->setToolTip(QStringLiteral("Building DMGs is not available in this build"));
    } else {
        const bool acceptable = hasAcceptableDMGSource(m);
        m_createDmg->setEnabled(acceptable && !toolMissing && !busy);
        if (!acceptable)
            m_createDmg->setToolTip(QStringLiteral("Select an app, a folder or an update archive first"));
        else
            m_createDmg->setToolTip(toolMissing ? QStringLiteral("Install create-dmg in Settings first")
                                                : QStringLiteral("Build a signed DMG from the dropped app"));
    }
    // Clear shows while either a file or an original item is held.
    m_clear->setVisible(hasFile || m.form().originalAppURL().has_value());
}

} // namespace tw
