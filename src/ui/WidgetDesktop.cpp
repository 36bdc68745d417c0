#include "WidgetDesktop.h"

#include "core/PathNames.h"
#include "core/PropertyList.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>

namespace tw {
namespace {

// An app bundle's own icon: the .icns its Info.plist names (CFBundleIconFile), read through
// Qt's icns plugin.
QIcon bundleIcon(const QString &bundle)
{
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!plist.open(QIODevice::ReadOnly))
        return {};
    const auto info = readPropertyListDictionary(plist.readAll());
    if (!info)
        return {};
    QString iconFile = info->value(QStringLiteral("CFBundleIconFile")).toString();
    if (iconFile.isEmpty())
        return {};
    if (pathExtension(iconFile).isEmpty())
        iconFile += QStringLiteral(".icns");
    const QString path = bundle + QStringLiteral("/Contents/Resources/") + iconFile;
    const QIcon icon(path);
    return QFileInfo::exists(path) && !icon.availableSizes().isEmpty() ? icon : QIcon();
}

} // namespace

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
    if (hasPathExtension(path, QLatin1String("app"))) {
        if (const QIcon icon = bundleIcon(path); !icon.isNull())
            return icon;
    }
    return QFileIconProvider().icon(QFileInfo(path));
}

} // namespace tw
