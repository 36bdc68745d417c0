/*
 * Finds the folder holding Sparkle's generate_appcast tool and checks whether EdDSA signing keys
 * exist, using generate_keys and the secret store. Detection tries the bundled tools folder first,
 * then fixed system folders, "Sparkle-" entries in Downloads (newest first) and a few home and
 * relative paths, and last the parent of each candidate. The first folder found is stored in
 * tools(). findSparkleTools and adoptSparkleToolsFolder re-check a stored path and, when it holds
 * the tool, start verifyEdDSAKeys. That method probes keys off the GUI thread and applies only the
 * newest probe's result, using a generation counter.
 */
#include "AppcastGeneratorViewModel.h"
#include "core/PathNames.h"
#include "core/SignatureText.h"
#include "platform/Desktop.h"
#include "platform/Log.h"
#include "platform/ResourceFolder.h"
#include "platform/ScratchFolder.h"
#include "platform/SecretStore.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "platform/UserPrompts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tw {
namespace {

// Every candidate folder is tested for this file name, and a file picked by hand must carry
// exactly this name.
const QString generateAppcastName = QStringLiteral("generate_appcast");

// Tests only that folder/generate_appcast exists, not that it can be run.
bool holdsGenerateAppcast(const QString &folder)
{
    return QFileInfo::exists(folder + QLatin1Char('/') + generateAppcastName);
}

// The "bin" folders of Downloads entries named "Sparkle-…", newest first.
QStringList downloadedSparkleBinFolders()
{
    const QDir downloads(QDir::homePath() + QStringLiteral("/Downloads"));
    // Hidden and system entries are listed too, so a Sparkle folder is not skipped for its
    // attributes. No order is asked for because the sort below decides it. Files named "Sparkle-…"
    // are kept as well; their "/bin" path simply never holds the tool.
    const QFileInfoList entries = downloads.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);

    // Pairs each bin path with its entry's modification time, the sort key.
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
        // Order: a valid date comes before an invalid one, and newer comes before older. Two
        // invalid dates compare false both ways, so they count as equal and the stable sort leaves
        // them in listing order.
        if (!b.modified.isValid())
            return a.modified.isValid();
        return a.modified.isValid() && a.modified > b.modified;
    });
    QStringList folders;
    for (const Candidate &candidate : kept)
        folders.append(candidate.binFolder);
    return folders;
}

// Strips trailing slashes and cuts at the last one. For example, "/opt/homebrew/bin/" gives
// "/opt/homebrew", "/bin" gives "/", and "bin" gives ".".
QString parentFolder(const QString &folder)
{
    QString trimmed = folder;
    // The size check keeps a lone "/" from being stripped to an empty string.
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
        tools().setSparkleToolsPath(shipped);
        tools().setSparkleToolsFound(true);
        logLine(QStringLiteral("Found bundled Sparkle tools at: ") + shipped);
        return;
    }

    // The order of this list is the search priority, after the bundled folder.
    QStringList candidates = {QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin")};
    candidates += downloadedSparkleBinFolders();
    candidates += {QStringLiteral("~/Downloads/Sparkle/bin"),
                   QStringLiteral("~/Downloads/Carthage/Build/Mac/Sparkle.framework/Versions/A/Resources"),
                   QStringLiteral("./bin"), QStringLiteral("./Sparkle/bin"),
                   QStringLiteral("./Frameworks/Sparkle.framework/Resources")};

    for (const QString &candidate : std::as_const(candidates)) {
        // expandTilde turns the "~/" entries into home paths. The "./" entries are tested relative
        // to the current working directory.
        const QString folder = expandTilde(candidate);
        if (holdsGenerateAppcast(folder)) {
            tools().setSparkleToolsPath(folder);
            tools().setSparkleToolsFound(true);
            logLine(QStringLiteral("Found external Sparkle tools at: ") + folder);
            return;
        }
    }
    // This second pass runs only when no candidate holds the tool itself, so a direct hit anywhere
    // beats a parent hit. For "/opt/homebrew/bin", the parent "/opt/homebrew" is tested.
    for (const QString &candidate : std::as_const(candidates)) {
        const QString parent = parentFolder(expandTilde(candidate));
        if (holdsGenerateAppcast(parent)) {
            tools().setSparkleToolsPath(parent);
            tools().setSparkleToolsFound(true);
            logLine(QStringLiteral("Found external Sparkle tools in parent at: ") + parent);
            return;
        }
    }
    // The path is cleared so that a later findSparkleTools call runs full detection again.
    tools().setSparkleToolsFound(false);
    tools().setSparkleToolsPath(QString());
    logLine(QStringLiteral("No Sparkle tools found in bundled or external locations"));
}

// With no stored path, this falls back to detection, which does not start a key check. With a
// stored path, it re-tests that folder and checks keys only when the tool is there.
void AppcastGeneratorViewModel::findSparkleTools()
{
    if (tools().sparkleToolsPath().isEmpty()) {
        detectSparkleTools();
        return;
    }
    tools().setSparkleToolsFound(holdsGenerateAppcast(expandTilde(tools().sparkleToolsPath())));
    if (tools().sparkleToolsFound())
        verifyEdDSAKeys();
}

// Runs `/usr/bin/env which name` and returns the trimmed standard output, but only when that names
// an existing file. Only a failure to launch is logged; a name that is not found just yields no
// value.
std::optional<QString> AppcastGeneratorViewModel::resolveExecutablePath(const QString &name)
{
    ToolRun run;
    run.program = SystemTools::path(QStringLiteral("/usr/bin/env"));
    run.arguments = {QStringLiteral("which"), name};
    run.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult result = run.run();
    if (!result.launched) {
        logLine(QStringLiteral("Error resolving ") + name + QStringLiteral(" from PATH: ") +
                result.launchError);
        return std::nullopt;
    }
    const QString path = result.output.trimmed();
    if (!path.isEmpty() && QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

// When bundled tools exist, the user is asked first. Button 0 adopts the bundled folder, button 1
// goes on to the file panel, and any other choice (Cancel) stops.
void AppcastGeneratorViewModel::locateSparkleManually()
{
    const QString shipped = ResourceFolder::toolsFolder();
    if (!shipped.isEmpty() && holdsGenerateAppcast(shipped)) {
        AlertRequest alert;
        alert.messageText = QStringLiteral("Bundled Tools Found");
        alert.informativeText = QStringLiteral("Sparkle tools are already bundled with this app. Would you "
                                               "like to use them or select external tools?");
        alert.style = AlertStyle::Informational;
        alert.buttons = {QStringLiteral("Use Bundled Tools"), QStringLiteral("Select External Tools"),
                         QStringLiteral("Cancel")};
        const int choice = prompts().alert(alert).button;
        if (choice == 0) {
            adoptSparkleToolsFolder(shipped);
            return;
        }
        if (choice != 1)
            return;
    }

    OpenPanelRequest panel;
    panel.title = QStringLiteral("Locate generate_appcast Tool");
    panel.message = QStringLiteral("Select the generate_appcast executable from your Sparkle distribution");
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowsMultipleSelection = false;
    const QStringList chosen = prompts().openPanel(panel);
    // Picking a file with any other name is ignored silently. The picked file's containing folder
    // becomes the tools path.
    if (chosen.isEmpty() || lastPathComponent(chosen.first()) != generateAppcastName)
        return;
    adoptSparkleToolsFolder(QFileInfo(chosen.first()).absolutePath());
}

// The path is stored even if it turns out not to hold the tool. findSparkleTools re-tests it and
// starts the key check, and useSparkleTools is switched on only when the tool was found.
void AppcastGeneratorViewModel::adoptSparkleToolsFolder(const QString &folder)
{
    tools().setSparkleToolsPath(folder);
    findSparkleTools();
    if (tools().sparkleToolsFound())
        tools().setUseSparkleTools(true);
}

void AppcastGeneratorViewModel::openSparkleReleasesPage()
{
    desktop().openUrl(sparkleReleasesPage());
}

QString AppcastGeneratorViewModel::toolsFolder() const
{
    return expandTilde(tools().sparkleToolsPath());
}

// A nullopt key leaves the stored public key as it is, while an empty QString clears it. So
// "generate_keys tool not found" keeps an earlier key, but "No Sparkle tools found" erases it.
void AppcastGeneratorViewModel::setKeyStatus(const QString &status, std::optional<QString> publicKey,
                                             bool configured)
{
    keys().setKeyVerificationStatus(status);
    if (publicKey)
        keys().setEddsaPublicKey(*publicKey);
    keys().setEddsaKeysConfigured(configured);
}

QFuture<void> AppcastGeneratorViewModel::verifyEdDSAKeys()
{
    // Each call bumps the counter. If call A takes 5 and call B then takes 6, A's probe finishing
    // later sees 6 and its result is dropped.
    const quint64 generation = ++m_keyCheckGeneration;
    if (!tools().sparkleToolsFound()) {
        setKeyStatus(QStringLiteral("No Sparkle tools found"), QString(), false);
        m_keyCheck = finishedFuture();
    } else if (!QFileInfo::exists(toolsFolder() + QStringLiteral("/generate_keys"))) {
        setKeyStatus(QStringLiteral("generate_keys tool not found"), std::nullopt, false);
        m_keyCheck = finishedFuture();
    } else {
        // generate_keys and the keyring may take a while (a locked keyring asks for its
        // password): never on the GUI thread.
        m_keyCheck =
            then(inBackground([folder = toolsFolder(), readOnly = m_environment.readOnlyKeys] {
                     // The folder and flag are captured by value, so the worker reads no member
                     // state.
                     return extractPublicKeyFromKeychain(folder, readOnly);
                 }),
                 [this, generation](const KeyProbe &probe) {
                     if (generation != m_keyCheckGeneration)
                         return; // a newer check supersedes this one
                     // There are three outcomes. A key that was read is stored; keyring items with
                     // no readable key get the keysOnlyInKeyring placeholder; neither case leaves
                     // keys unconfigured and the key cleared.
                     if (probe.publicKey)
                         setKeyStatus(QStringLiteral("EdDSA keys configured"), *probe.publicKey, true);
                     else if (probe.keychainItemsPresent)
                         setKeyStatus(QStringLiteral("EdDSA keys configured"),
                                      SigningKeyStatus::keysOnlyInKeyring(), true);
                     else
                         setKeyStatus(QStringLiteral("No EdDSA keys found. Run generate_keys first."),
                                      QString(), false);
                 });
    }
    return m_keyCheck;
}

// The secret store is queried only when generate_keys gave no key. A failed query counts as no
// items.
AppcastGeneratorViewModel::KeyProbe
AppcastGeneratorViewModel::extractPublicKeyFromKeychain(const QString &folder, bool readOnly)
{
    KeyProbe probe;
    probe.publicKey = getPublicKeyFromGenerateKeys(folder, readOnly);
    if (!probe.publicKey) {
        const Result<bool> items = SecretStore::hasItems();
        probe.keychainItemsPresent = items.ok() && items.value();
    }
    return probe;
}

// Runs generate_keys with "-p" when readOnly. Otherwise it runs with no arguments, which creates a
// key pair when there is none. It runs inside a fresh scratch folder, and its output is parsed by
// publicKeyFromGenerateKeysOutput. A non-zero exit gives no key and is not logged.
std::optional<QString> AppcastGeneratorViewModel::getPublicKeyFromGenerateKeys(const QString &folder,
                                                                               bool readOnly)
{
    const QString tool = folder + QStringLiteral("/generate_keys");
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    const auto scratch = ScratchFolder::create();
    if (!scratch) {
        logLine(QStringLiteral("Error extracting public key: ") + scratch.errorDescription());
        return std::nullopt;
    }
    ToolRun run(tool, readOnly ? QStringList{QStringLiteral("-p")} : QStringList{});
    run.workingDirectory = scratch->path();
    const ToolRunResult result = run.run();
    if (!result.launched) {
        logLine(QStringLiteral("Error extracting public key: ") + result.launchError);
        return std::nullopt;
    }
    if (!result.succeeded())
        return std::nullopt;
    return publicKeyFromGenerateKeysOutput(result.output);
}

} // namespace tw
