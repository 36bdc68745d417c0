/*
 * Prepares the non-ZIP inputs for intake. An app bundle is zipped on a worker after asking whether
 * an existing ZIP may be replaced. The new ZIP is then recorded in m_archiveJustMade, so
 * extraction skips entry verification, and passed to processFile. A Windows installer goes to
 * processFile unchanged on a later turn.
 */
#include "AppcastGeneratorViewModel.h"
#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "platform/FileOverwriteManager.h"

namespace tw {

QFuture<void> AppcastGeneratorViewModel::processAppBundle(const QString &bundle)
{
    const QString path = normalizedPath(bundle);
    if (hasPathExtension(path, QLatin1String("exe")))
        return processWindowsInstaller(path);
    form().setOriginalAppURL(path);
    clearMessages();
    status().setIsProcessing(true);
    // The volume name is taken from the bundle path without its extension.
    dmg().setDmgVolumeName(deletingPathExtension(path));
    const auto failed = [this](const QString &description) {
        status().setIsProcessing(false);
        status().setErrorMessage(QStringLiteral("Failed to create ZIP from app bundle: ") + description);
    };
    // The question comes before the work: a worker never waits on the user.
    if (!FileOverwriteManager::canOverwrite(zipPathFor(path), prompts())) {
        failed(AppcastGeneratorError::zipCreationFailed(
                   QStringLiteral("Operation cancelled by user (file exists)."))
                   .description());
        return finishedFuture();
    }
    return then(inBackground([path] { return zipAppBundle(path); }),
                [this, failed](const Result<QString> &zip) -> QFuture<void> {
                    if (!zip) {
                        failed(zip.errorDescription());
                        return finishedFuture();
                    }
                    status().setIsProcessing(false);
                    // Set before processFile so extractInfoFromFile recognises this ZIP.
                    m_archiveJustMade = zip.value();
                    return processFile(zip.value());
                });
}

QFuture<void> AppcastGeneratorViewModel::processWindowsInstaller(const QString &path)
{
    // Cleared because the DMG inputs read this URL, and an installer provides no app to build an
    // image from.
    form().setOriginalAppURL(std::nullopt);
    clearMessages();
    form().setIsWindowsApp(true);
    // After the current work on the GUI thread, as a drop handler expects.
    return later([this, path] { return processFile(path); });
}

} // namespace tw
