#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "platform/FileOverwriteManager.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>

namespace tw {

void AppcastGeneratorViewModel::processAppBundle(const QString &path)
{
    if (hasPathExtension(path, QLatin1String("exe"))) {
        processWindowsInstaller(path);
        return;
    }
    setOriginalAppURL(path);
    clearMessages();
    setIsProcessing(true);
    setDmgVolumeName(deletingPathExtension(path));
    QtConcurrent::run([path, prompts = &prompts()] {
        return zipAppBundle(path, *prompts);
    }).then(this, [this](const Result<QString> &zip) {
        setIsProcessing(false);
        if (zip)
            processFile(zip.value());
        else
            setErrorMessage(QStringLiteral("Failed to create ZIP from app bundle: ") +
                            zip.errorDescription());
    });
}

void AppcastGeneratorViewModel::processWindowsInstaller(const QString &path)
{
    setOriginalAppURL(std::nullopt);
    clearMessages();
    setIsWindowsApp(true);
    // After the current work on the GUI thread, as a drop handler expects.
    QTimer::singleShot(0, this, [this, path] { processFile(path); });
}

Result<QString> AppcastGeneratorViewModel::zipAppBundle(const QString &appPath, UserPrompts &prompts)
{
    const QFileInfo app(appPath);
    const QString target = app.absolutePath() + QLatin1Char('/') + deletingPathExtension(app.fileName()) +
                           QStringLiteral(".zip");
    if (!FileOverwriteManager::canOverwrite(target, prompts))
        return Error(AppcastGeneratorError::zipCreationFailed(
            QStringLiteral("Operation cancelled by user (file exists).")));
    QFile::remove(target);

    ToolRun ditto(SystemTools::path(QStringLiteral("/usr/bin/ditto")),
                  {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                   QStringLiteral("--keepParent"), app.absoluteFilePath(), target});
    ditto.workingDirectory = app.absolutePath();
    const ToolRunResult result = ditto.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::zipCreationFailed(result.output));
    if (!QFileInfo::exists(target))
        return Error(AppcastGeneratorError::zipCreationFailed(QStringLiteral("Archive was not created.")));
    return target;
}

} // namespace tw
