#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

namespace tw {

// The desktop services the program uses: clipboard, browser, file icons. GUI thread only.
class Desktop
{
public:
    virtual ~Desktop() = default;

    virtual void setClipboardText(const QString &text) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    // An app bundle's own icon when it has one, else a generic icon for the file.
    virtual QIcon fileIcon(const QString &path) = 0;
};

} // namespace tw
