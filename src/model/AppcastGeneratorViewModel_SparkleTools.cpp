#include "AppcastGeneratorViewModel.h"

#include "core/PathNames.h"
#include "platform/Log.h"
#include "platform/ResourceFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tw {
namespace {

const QString generateAppcastName = QStringLiteral("generate_appcast");

bool holdsGenerateAppcast(const QString &folder)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + generateAppcastName);
}

// The "bin" folders of Downloads entries named "Sparkle-…", newest first.
QStringList downloadedSparkleBinFolders()
{
    const QDir downloads(QDir::homePath() + QStringLiteral("/Downloads"));
    const QFileInfoList entries = downloads.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);

    struct Candidate
    {
        QString binFolder;
        QDateTime modified;
    };
    QList<Candidate> kept;
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(QLatin1String("Sparkle-")))
            kept.append({entry.absoluteFilePath() + QStringLiteral("/bin"), entry.lastModified()});
    }
    // Unreadable dates sort as the oldest; equal dates keep the listing order.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate &a, const Candidate &b) {
        if (!b.modified.isValid())
            return a.modified.isValid();
        return a.modified.isValid() && a.modified > b.modified;
    });
    QStringList folders;
    for (const Candidate &candidate : kept)
        folders.append(candidate.binFolder);
    return folders;
}

QString parentFolder(const QString &folder)
{
    QString trimmed = folder;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

} // namespace

void AppcastGeneratorViewModel::detectSparkleTools()
{
    const QString shipped = ResourceFolder::toolsFolder();
    if (!shipped.isEmpty() && holdsGenerateAppcast(shipped)) {
        setSparkleToolsPath(shipped);
        setSparkleToolsFound(true);
        logLine(QStringLiteral("Found bundled Sparkle tools at: ") + shipped);
        return;
    }

    QStringList candidates = {QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin")};
    candidates += downloadedSparkleBinFolders();
    candidates += {QStringLiteral("~/Downloads/Sparkle/bin"),
                   QStringLiteral("~/Downloads/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"),
                   QStringLiteral("./bin"), QStringLiteral("./Sparkle/bin"),
                   QStringLiteral("./Frameworks/Sparkle.framework/Resources")};

    for (const QString &candidate : std::as_const(candidates)) {
        const QString folder = expandTilde(candidate);
        if (holdsGenerateAppcast(folder)) {
            setSparkleToolsPath(folder);
            setSparkleToolsFound(true);
            logLine(QStringLiteral("Found external Sparkle tools at: ") + folder);
            return;
        }
    }
    for (const QString &candidate : std::as_const(candidates)) {
        const QString parent = parentFolder(expandTilde(candidate));
        if (holdsGenerateAppcast(parent)) {
            setSparkleToolsPath(parent);
            setSparkleToolsFound(true);
            logLine(QStringLiteral("Found external Sparkle tools in parent at: ") + parent);
            return;
        }
    }
    setSparkleToolsFound(false);
    setSparkleToolsPath(QString());
    logLine(QStringLiteral("No Sparkle tools found in bundled or external locations"));
}

void AppcastGeneratorViewModel::findSparkleTools()
{
    if (sparkleToolsPath().isEmpty()) {
        detectSparkleTools();
        return;
    }
    setSparkleToolsFound(holdsGenerateAppcast(expandTilde(sparkleToolsPath())));
    if (sparkleToolsFound())
        verifyEdDSAKeys();
}

std::optional<QString> AppcastGeneratorViewModel::resolveExecutablePath(const QString &name)
{
    ToolRun run;
    run.program = SystemTools::path(QStringLiteral("/usr/bin/env"));
    run.arguments = {QStringLiteral("which"), name};
    run.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult result = run.run();
    if (!result.launched) {
        logLine(QStringLiteral("Error resolving ") + name + QStringLiteral(" from PATH: ") + result.launchError);
        return std::nullopt;
    }
    const QString path = result.output.trimmed();
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

void AppcastGeneratorViewModel::verifyEdDSAKeys()
{
    // Key detection arrives with key management.
}

} // namespace tw
