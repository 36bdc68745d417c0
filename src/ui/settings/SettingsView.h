#pragma once

#include <QUrl>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class BusyIndicator;
class LicensePopover;
class PanelFrame;
class SymbolLabel;
class ToggleSwitch;
class UpdaterViewModel;
class WrappingLabel;

// The version the running program reports about itself; either part may be unknown.
struct ApplicationVersion
{
    std::optional<QString> shortVersion;
    std::optional<QString> bundleVersion;
};

// The settings window: general preferences, the program's own updates, the signing tools and
// keys, and the About page. Works on the shared generator model and self-update model, so every
// change shows at once in the main window too. There is no OK or Cancel: changes apply at once.
class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    SettingsView(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, ApplicationVersion version,
                 QWidget *parent = nullptr);

    static constexpr int windowWidth = 650;
    static constexpr int windowHeight = 780;
    // The window's size on a screen whose free area is `available`: the full size where it fits,
    // else as much as fits beside the title bar (the pages scroll).
    static QSize windowSizeFor(const QRect &available);

    enum class Tab
    {
        general,
        updates,
        sparkle,
        about
    };
    void setCurrentTab(Tab tab);
    Tab currentTab() const;

    // The addresses behind the About page's buttons and links.
    static QUrl donationPage();
    static QUrl makerWebsite();
    static QString makerWebsiteLabel();
    static QUrl sparkleWebsite();
    static QUrl createDmgProjectPage();

    // The check interval menu's entries, in seconds.
    static const QList<std::pair<QString, double>> &checkIntervals();

    // Copies the self-update settings into the window; runs each time the window is shown.
    void loadSparkleSettings();
    // Asks for the tools folder and adopts it when the tools are there.
    void selectSparkleToolsPath();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildGeneralTab();
    QWidget *buildUpdatesTab();
    QWidget *buildSparkleTab();
    QWidget *buildAboutTab();
    void redrawGeneral(const QString &key);
    void redrawUpdates();
    void redrawSparkle();
    void openPage(const QUrl &page);
    void toggleLicense(LicensePopover *&popover, const QString &title, const QString &project,
                       QWidget *anchor);

    AppcastGeneratorViewModel &m_model;
    UpdaterViewModel &m_updater;
    ApplicationVersion m_version;
    QTabWidget *m_tabs = nullptr;

    // Copies of the self-update settings, loaded on every showing.
    bool m_automaticallyChecksForUpdates = true;
    bool m_automaticallyDownloadsUpdates = false;
    bool m_checkAtStartup = true;
    bool m_showReleaseNotes = true;

    // General.
    QList<std::pair<QString, ToggleSwitch *>> m_generalSwitches;

    // Updates.
    QCheckBox *m_automaticChecks = nullptr;
    QComboBox *m_interval = nullptr;
    QCheckBox *m_automaticDownloads = nullptr;
    QCheckBox *m_startupCheck = nullptr;
    QCheckBox *m_releaseNotes = nullptr;
    QLabel *m_updateSaveError = nullptr; // why the last change was not saved
    QLabel *m_lastCheckedTitle = nullptr;
    QLabel *m_lastChecked = nullptr;

    // Sparkle tools and keys.
    PanelFrame *m_toolsBox = nullptr;
    SymbolLabel *m_toolsIcon = nullptr;
    QLabel *m_toolsStatus = nullptr;
    WrappingLabel *m_toolsPath = nullptr;
    QLabel *m_toolsRequired = nullptr;
    ToggleSwitch *m_useTools = nullptr;
    QWidget *m_toolsMissing = nullptr;
    QLineEdit *m_toolsDirectory = nullptr;
    PanelFrame *m_keysBox = nullptr;
    SymbolLabel *m_keysIcon = nullptr;
    QLabel *m_keysStatus = nullptr;
    BlueButton *m_generateKeys = nullptr;
    BlueButton *m_checkKeys = nullptr;
    BusyIndicator *m_keysBusy = nullptr;

    // About.
    LicensePopover *m_sparkleLicense = nullptr;
    LicensePopover *m_createDmgLicense = nullptr;
};

} // namespace tw
