/*
 * Carries out desktop requests through Qt: text goes to the application clipboard, and links open
 * through QDesktopServices.
 */
#include "WidgetDesktop.h"

#include <QClipboard>
#include <QDesktopServices>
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

} // namespace tw
