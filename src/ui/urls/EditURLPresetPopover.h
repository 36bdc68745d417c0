#pragma once

#include "core/URLPreset.h"

#include <QFrame>

class QLineEdit;

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;

// Edits one saved URL in a small popup below its row's edit button. The fields start from the
// preset each time; "Save" stores them and closes, a click outside discards them.
class EditURLPresetPopover final : public QFrame
{
    Q_OBJECT

public:
    EditURLPresetPopover(AppcastGeneratorViewModel &model, URLPreset preset, QWidget *parent);

    void showBelow(QWidget *anchor);

private:
    void updateEnablement();
    void save();

    AppcastGeneratorViewModel &m_model;
    URLPreset m_preset;
    QLineEdit *m_appName = nullptr;
    QLineEdit *m_urlString = nullptr;
    QLineEdit *m_releaseNotesURLString = nullptr;
    BlueButton *m_save = nullptr;
};

} // namespace tw
