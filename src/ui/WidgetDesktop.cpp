#include "WidgetDesktop.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>

namespace tw {

void WidgetDesktop::setClipboardText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool WidgetDesktop::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QIcon WidgetDesktop::fileIcon(const QString &path)
{
    return QFileIconProvider().icon(QFileInfo(path));
}

} // namespace tw
