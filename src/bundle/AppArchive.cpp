/*
 * Builds an app bundle's update archive beside it by running ditto, reporting a failed launch, a
 * failing exit or a missing output file as errors.
 */
#include "AppArchive.h"

#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QFileInfo>

namespace tw {

QString zipPathFor(const QString &appPath)
{
    const QFileInfo app(appPath);
    // Example: /Builds/Foo.app becomes /Builds/Foo.zip.
    return app.absolutePath() + QLatin1Char('/') + deletingPathExtension(app.fileName()) +
           QStringLiteral(".zip");
}

Result<QString> zipAppBundle(const QString &appPath)
{
    const QFileInfo app(appPath);
    const QString target = zipPathFor(appPath);

    // -c -k writes a PKZip archive, --keepParent stores the bundle folder itself as the top entry,
    // and --sequesterRsrc keeps resource forks apart.
    ToolRun ditto(SystemTools::path(QStringLiteral("/usr/bin/ditto")),
                  {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                   QStringLiteral("--keepParent"), app.absoluteFilePath(), target});
    ditto.workingDirectory = app.absolutePath();
    const ToolRunResult result = ditto.run();
    if (!result.launched)
        return Error{result.launchError};
    if (!result.succeeded())
        return Error(AppcastGeneratorError::zipCreationFailed(result.output));
    // A zero exit alone is not taken as success; the archive must exist.
    if (!QFileInfo::exists(target))
        return Error(AppcastGeneratorError::zipCreationFailed(QStringLiteral("Archive was not created.")));
    return target;
}

} // namespace tw
