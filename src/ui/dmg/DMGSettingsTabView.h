#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class DefaultDMGIconThumbnail;
class PanelFrame;
class SymbolLabel;
class WrappingLabel;

// The main window's DMG tab: every DMG setting, bound straight to the model, so an edit counts
// for the next build at once; "Save DMG Settings" makes them last. The engine choice is the one
// thing kept in the store only, and is written the moment it changes.
class DMGSettingsTabView final : public QWidget
{
    Q_OBJECT

public:
    explicit DMGSettingsTabView(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

    // Redraws everything that depends on the model and the engine choice.
    void redraw();

private:
    QWidget *buildEngineSection();
    QWidget *buildAppearanceSection();
    QWidget *buildIconSection();
    QWidget *buildSigningSection();
    QWidget *buildLicenceSection();
    void chooseTool();
    void chooseBackground();
    void chooseCustomIcon();
    void chooseLicence();
    void fillIdentityChoices();

    AppcastGeneratorViewModel &m_model;
    QAbstractButton *m_builtinEngine = nullptr;
    QAbstractButton *m_externalEngine = nullptr;
    QWidget *m_toolSection = nullptr;
    PanelFrame *m_toolStatus = nullptr;
    SymbolLabel *m_toolStatusSymbol = nullptr;
    QLabel *m_toolStatusTitle = nullptr;
    QLabel *m_toolStatusDetail = nullptr;
    WrappingLabel *m_toolStatusPath = nullptr;
    QWidget *m_toolMissingButtons = nullptr;
    BlueButton *m_installTool = nullptr;
    QComboBox *m_textX = nullptr;
    QComboBox *m_textY = nullptr;
    QComboBox *m_fontWeight = nullptr;
    QCheckBox *m_genericIcon = nullptr;
    QWidget *m_customIconBlock = nullptr;
    QWidget *m_appIconSizeBlock = nullptr;
    QList<DefaultDMGIconThumbnail *> m_thumbnails;
    QComboBox *m_identityChoice = nullptr;
    QWidget *m_identityField = nullptr;
    QCheckBox *m_alsoZip = nullptr;
    QCheckBox *m_versionInName = nullptr;
    QCheckBox *m_eulaEnabled = nullptr;
    QWidget *m_eulaEditor = nullptr;
};

} // namespace tw
