#pragma once

#include "PanelFrame.h"
#include "core/URLPreset.h"

#include <QPointer>
#include <QUuid>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class HTMLHelpView;
class QuickSavePopover;
class WrappingLabel;

// The form of the selected update: versions, title, HTML description, and the release-notes and
// download URLs chosen from the saved presets or saved on the spot.
class AppcastFormView final : public PanelFrame
{
    Q_OBJECT

public:
    explicit AppcastFormView(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

    static inline const QString htmlTemplate = QStringLiteral(
        "<h3>What's New in This Version</h3>\n<ul>\n    <li>Feature or improvement 1</li>\n"
        "    <li>Feature or improvement 2</li>\n    <li>Bug fix 1</li>\n    <li>Bug fix 2</li>\n</ul>");

    // The selected file's name without its extension; nothing without a selected file.
    static std::optional<QString> derivedAppName(const std::optional<QString> &selectedFile);
    // A preset URL ending in "/" names a folder: the selected file's name is appended.
    static QString resolvedURLString(const URLPreset &preset, const std::optional<QString> &selectedFile);
    static QString resolvedReleaseNotesURLString(const URLPreset &preset);

    // The menus' selections read from the model, and written back.
    std::optional<QUuid> selectedPreset() const;
    void selectPreset(const std::optional<QUuid> &id);
    std::optional<QUuid> selectedReleaseNotesPreset() const;
    void selectReleaseNotesPreset(const std::optional<QUuid> &id);

    void insertHTMLTemplate();
    void attemptAutoDetectIfNeeded();
    void showHTMLHelp();

    // What the two "Save & Use" buttons do with their input.
    void saveDownloadURL(const QString &input);
    void saveReleaseNotesURL(const QString &input);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    // The constructor's steps, top to bottom.
    void buildVersionFields(QVBoxLayout *stack);
    void buildDescription(QVBoxLayout *stack);
    void buildReleaseNotesURL(QVBoxLayout *stack);
    void buildDownloadURL(QVBoxLayout *stack);
    void connectQuickSaves();
    void followModel();
    // Opens a "Save & Use" popover for the selected app below `anchor`, replacing an open one.
    void showQuickSave(QPointer<QuickSavePopover> &popover, const QString &titleStart,
                       const QString &placeholder, const QString &objectName, QWidget *anchor,
                       void (AppcastFormView::*save)(const QString &));
    void rebuildMenus();
    void redrawURLBlocks();
    void updateDescriptionPlaceholder();

    AppcastGeneratorViewModel &m_model;
    QPlainTextEdit *m_description = nullptr;
    QWidget *m_descriptionPlaceholder = nullptr;
    QComboBox *m_releaseNotesMenu = nullptr;
    QComboBox *m_downloadMenu = nullptr;
    QWidget *m_releaseNotesHint = nullptr;
    QLabel *m_releaseNotesHintText = nullptr;
    BlueButton *m_releaseNotesHintButton = nullptr;
    QWidget *m_releaseNotesValueRow = nullptr;
    WrappingLabel *m_releaseNotesValue = nullptr;
    QWidget *m_noPresetsRow = nullptr;
    QWidget *m_downloadHint = nullptr;
    QLabel *m_downloadHintText = nullptr;
    BlueButton *m_downloadHintButton = nullptr;
    QWidget *m_downloadValueRow = nullptr;
    WrappingLabel *m_downloadValue = nullptr;
    QPointer<QuickSavePopover> m_quickSaveURL;
    QPointer<QuickSavePopover> m_quickSaveReleaseNotesURL;
    HTMLHelpView *m_help = nullptr;
};

} // namespace tw
