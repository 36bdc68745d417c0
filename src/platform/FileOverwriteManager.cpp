#include "FileOverwriteManager.h"

#include "UserPrompts.h"

#include <QCoreApplication>
#include <QFileInfo>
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

    // Questions are asked on the GUI thread only; a worker that needed one would have to wait on
    // it, and that deadlocks as soon as the GUI thread waits for the workers.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    return prompts.alert(request).button == 0;
}

} // namespace tw
