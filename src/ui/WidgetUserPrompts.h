#pragma once

#include "platform/UserPrompts.h"

#include <QPointer>
#include <QWidget>

namespace tw {

// The real dialogs: file panels and alerts, modal to the main window.
class WidgetUserPrompts final : public UserPrompts
{
public:
    void setParentWindow(QWidget *window) { m_parent = window; }

    QStringList openPanel(const OpenPanelRequest &request) override;
    std::optional<QString> savePanel(const SavePanelRequest &request) override;
    AlertAnswer alert(const AlertRequest &request) override;
    // A window-modal alert opened with open(): no nested event loop.
    void ask(QObject *context, const AlertRequest &request, Answered answered) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace tw
