#pragma once

#include "Theme.h"
#include "core/Preferences.h"

#include <QWidget>

class QLabel;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;
class PanelFrame;
class SymbolLabel;

// The panel under the action row: the model's error, its success or report text, or a busy
// indicator while it works.
class GeneratorStatusView final : public QWidget
{
    Q_OBJECT

public:
    explicit GeneratorStatusView(AppcastGeneratorViewModel &model, QWidget *parent = nullptr);

    static inline const QString detailedErrorsKey = Preferences::showDetailedErrorMessages;

    // The error as shown: whole with detailed messages on, else its first line.
    static QString displayedErrorMessage(const QString &message, bool showDetailedErrorMessages);

    void redraw();

    // The error or success panel on show (the error first), for scrolling it into view.
    QWidget *shownMessagePanel() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    theme::Tint successTint() const;
    AppcastGeneratorViewModel &m_model;
    PanelFrame *m_errorPanel = nullptr;
    QLabel *m_errorText = nullptr;
    PanelFrame *m_successPanel = nullptr;
    SymbolLabel *m_successIcon = nullptr;
    QLabel *m_successFirstLine = nullptr;
    QLabel *m_successRest = nullptr;
    BlueButton *m_dismiss = nullptr;
    PanelFrame *m_busyPanel = nullptr;
    QWidget *m_errorScroll = nullptr;
    QWidget *m_successScroll = nullptr;
};

} // namespace tw
