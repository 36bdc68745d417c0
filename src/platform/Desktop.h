#pragma once

#include <QString>
#include <QUrl>

namespace tw {

// The desktop services the model uses: clipboard and browser. GUI thread only.
class Desktop
{
public:
    virtual ~Desktop() = default;

    virtual void setClipboardText(const QString &text) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace tw
