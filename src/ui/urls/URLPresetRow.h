#pragma once

#include "EditURLPresetPopover.h"
#include "core/URLPreset.h"
#include "ui/PanelFrame.h"

#include <QPointer>

namespace tw {

class AppcastGeneratorViewModel;
class BlueButton;

// One saved URL: its name and addresses, an edit button that opens the edit popover and a delete
// button that removes it at once.
class URLPresetRow final : public PanelFrame
{
    Q_OBJECT

public:
    URLPresetRow(AppcastGeneratorViewModel &model, URLPreset preset, QWidget *parent = nullptr);

    const URLPreset &preset() const { return m_preset; }
    // The open edit popover, if any.
    EditURLPresetPopover *editPopover() const { return m_popover; }
    void showEditPopover();

private:
    AppcastGeneratorViewModel &m_model;
    URLPreset m_preset;
    BlueButton *m_edit = nullptr;
    QPointer<EditURLPresetPopover> m_popover;
};

} // namespace tw
