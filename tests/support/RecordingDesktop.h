#pragma once

#include "platform/Desktop.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tw::test {

// Records what the program asks of the desktop instead of doing it.
class RecordingDesktop final : public Desktop
{
public:
    std::optional<QString> clipboard;
    QList<QUrl> openedUrls;

    void setClipboardText(const QString &text) override { clipboard = text; }
    bool openUrl(const QUrl &url) override
    {
        openedUrls.append(url);
        return true;
    }
};

} // namespace tw::test
