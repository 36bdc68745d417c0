#pragma once

#include <QScrollArea>

class QLabel;
class QWidget;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class BusyIndicator;
class SymbolLabel;
class UpdaterViewModel;
class VerificationResultView;
class WrappingLabel;

// The left pane: the state of the signing tools and create-dmg, the EdDSA key with its two
// buttons, and the signature check of the selected file with its report.
class SidebarView final : public QScrollArea
{
    Q_OBJECT

public:
    SidebarView(AppcastGeneratorViewModel &model, UpdaterViewModel &updater, QWidget *parent = nullptr);

    static constexpr int width = 200;

private:
    void redraw();
    // Scrolls a new verdict into view.
    void revealResult();

    AppcastGeneratorViewModel &m_model;
    SymbolLabel *m_sparkleIcon = nullptr;
    QLabel *m_sparkleText = nullptr;
    SymbolLabel *m_createDmgIcon = nullptr;
    QLabel *m_createDmgText = nullptr;
    WrappingLabel *m_toolsPath = nullptr;
    SymbolLabel *m_badgeIcon = nullptr;
    QLabel *m_badgeText = nullptr;
    QWidget *m_generatingRow = nullptr;
    BlueButton *m_generateKeys = nullptr;
    BlueButton *m_checkKeys = nullptr;
    BlueButton *m_verifyFile = nullptr;
    QWidget *m_verifyingRow = nullptr;
    QWidget *m_resultBox = nullptr;
    VerificationResultView *m_result = nullptr;
};

} // namespace tw
