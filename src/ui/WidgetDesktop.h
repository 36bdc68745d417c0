/*
 * Declares the Desktop implementation backed by Qt's clipboard and desktop services.
 */
#pragma once

#include "platform/Desktop.h"

namespace tw {

class WidgetDesktop final : public Desktop
{
public:
    void setClipboardText(const QString &text) override;
    bool openUrl(const QUrl &url) override;
};

} // namespace tw
