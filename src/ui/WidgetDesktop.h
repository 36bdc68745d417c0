#pragma once

#include "platform/Desktop.h"

#include <QIcon>

namespace tw {

class WidgetDesktop final : public Desktop
{
public:
    void setClipboardText(const QString &text) override;
    bool openUrl(const QUrl &url) override;
    // An app bundle's own icon when it has one, else a generic icon for the file.
    static QIcon fileIcon(const QString &path);
};

} // namespace tw
