#include "FileOverwriteManager.h"

#include "UserPrompts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

namespace tw {

bool FileOverwriteManager::canOverwrite(const QString &filePath, UserPrompts &prompts)
{
    const QFileInfo info(filePath);
    if (!info.exists() && !info.isSymLink())
        return true;

    AlertRequest request;
    request.messageText = QStringLiteral("File already exists");
    request.informativeText = QStringLiteral("A file named ") + info.fileName() +
                              QStringLiteral(" already exists in this location. Do you want to replace it?");
    request.style = AlertStyle::Warning;
    request.buttons = {QStringLiteral("Replace"), QStringLiteral("Cancel")};

    auto ask = [&prompts, &request] { return prompts.alert(request).button == 0; };

    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return ask();

    bool replace = false;
    QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection, &replace);
    return replace;
}

} // namespace tw
