// tarnwick-cli: Tarnwick's jobs without a window, for release scripts and CI. It drives the same
// generator model as the window, so every message, report and file is the window's own.
#include "CliPrompts.h"
#include "model/AppcastGeneratorViewModel.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace tw;
using namespace tw::cli;

namespace {

enum Exit
{
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2
};

const char *const mainHelp =
    "Usage: tarnwick-cli [--verbose] COMMAND [OPTIONS]\n"
    "\n"
    "Tarnwick's jobs without a window: the same checks, messages and files as the application.\n"
    "\n"
    "Commands:\n"
    "  generate ITEM        sign an update and write its appcast (and release bundle)\n"
    "  validate FILE        check the app inside an update: public key and embedded framework\n"
    "  verify FILE          check that a file can be signed with your key\n"
    "  verify-upload FILE   prove the server serves FILE byte for byte\n"
    "  keys                 show the signing key's status and public key\n"
    "\n"
    "  --verbose            also print the program's log lines on standard output\n"
    "  -h, --help           show this help; COMMAND --help shows a command's options\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error (or a choice the command needs).\n";

const char *const generateHelp =
    "Usage: tarnwick-cli generate ITEM [OPTIONS]\n"
    "\n"
    "ITEM is an .app bundle, a Windows .exe, a ZIP, or a folder of ZIPs. The item is taken in as\n"
    "in the window (an app is zipped next to itself, versions are read, saved URL presets apply),\n"
    "then the appcast is generated. The success report goes to standard output.\n"
    "\n"
    "Options:\n"
    "  --update-url URL          where the update file will be hosted (the Update File URL)\n"
    "  --release-notes-url URL   the release notes link\n"
    "  --title TEXT              the item's title\n"
    "  --notes FILE              release notes (HTML or Markdown text) from FILE\n"
    "  --output-dir DIR          write the appcast and release bundle into DIR\n"
    "  --replace                 replace existing files (without it they are refused)\n"
    "  --zip NAME                the ZIP to use when ITEM is a folder holding several\n";

const char *const validateHelp =
    "Usage: tarnwick-cli validate FILE\n\n"
    "Prints the signing-setup report. Exit status 0 when it has no [FAIL] line.\n";
const char *const verifyHelp = "Usage: tarnwick-cli verify FILE\n\n"
                               "Prints the signature check's result. Exit status 0 on an [OK] result.\n";
const char *const verifyUploadHelp =
    "Usage: tarnwick-cli verify-upload FILE --update-url URL\n\n"
    "Downloads what URL serves and compares it with FILE. Exit status 0 only when the server\n"
    "serves a byte-identical copy.\n";
const char *const keysHelp = "Usage: tarnwick-cli keys [--generate]\n\n"
                             "Prints the key status and the public key (never the private key).\n"
                             "  --generate   create the key pair first (when none exists)\n"
                             "Exit status 0 when a key is configured.\n";

void out(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void err(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

int usage(const QString &message, const char *help)
{
    err(QStringLiteral("tarnwick-cli: ") + message);
    std::fputs(help, stderr);
    return ExitUsage;
}

// The command line after the command name: options with values, flags and positional words.
struct Arguments
{
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;
};

// Parses `args` against the options the command knows; an error message on a mistake.
std::optional<QString> parseArguments(const QStringList &args, const QStringList &valueOptions,
                                      const QStringList &flagOptions, Arguments &parsed)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (valueOptions.contains(arg)) {
            if (i + 1 >= args.size())
                return arg + QStringLiteral(" needs a value.");
            parsed.values.insert(arg, args.at(++i));
        } else if (flagOptions.contains(arg)) {
            parsed.flags.insert(arg);
        } else if (arg.startsWith(QLatin1String("--")) ||
                   (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)) {
            return QStringLiteral("unknown option ") + arg + QLatin1Char('.');
        } else {
            parsed.positional << arg;
        }
    }
    return std::nullopt;
}

// Settings for this run: a private copy of the user's preferences, so the command line can
// steer a choice for one run without ever changing the user's own file.
std::unique_ptr<SettingsStore> runSettings(const ScratchFolder &scratch)
{
    const QString copy = scratch.filePath(QStringLiteral("preferences.json"));
    QFile::copy(SettingsStore::defaultFilePath(), copy);
    return std::make_unique<SettingsStore>(copy);
}

class Cli
{
public:
    Cli(SettingsStore &settings) : m_model(ModelEnvironment{settings, m_prompts, m_desktop})
    {
        // The model starts its key check when it is made: wait for that one instead of running
        // the check a second time.
        waitUntilFinished(m_model.keyCheck());
    }

    int generate(const Arguments &args);
    int validate(const QString &file);
    int verify(const QString &file);
    int verifyUpload(const QString &file, const QString &url);
    int keys(bool generateFirst);

private:
    // Runs a fresh key check and waits for its answer.
    void settleKeyStatus() { waitUntilFinished(m_model.verifyEdDSAKeys()); }

    CliPrompts m_prompts;
    CliDesktop m_desktop;
    AppcastGeneratorViewModel m_model;
};

int Cli::generate(const Arguments &args)
{
    AppcastGeneratorViewModel &m = m_model;
    const QString item = QFileInfo(args.positional.first()).absoluteFilePath();
    m_prompts.replaceExisting = args.flags.contains(QStringLiteral("--replace"));
    if (args.values.contains(QStringLiteral("--zip")))
        m_prompts.zipChoice = args.values.value(QStringLiteral("--zip"));

    m.setVerificationResult(std::nullopt);
    m.clearMessages();
    const QFuture<void> intake = m.handleSelectedURL(item);
    if (!m_prompts.offeredZips.isEmpty() && !m.selectedFile()) {
        err(QStringLiteral("tarnwick-cli: ") + item +
            QStringLiteral(" holds several ZIPs; choose one with --zip NAME:"));
        for (const QString &name : std::as_const(m_prompts.offeredZips))
            err(QStringLiteral("  ") + name);
        return ExitUsage;
    }
    // Intake ends with an error, or with the setup check's report once extraction is done.
    waitUntilFinished(intake);
    if (m.errorMessage()) {
        err(*m.errorMessage());
        return ExitFailed;
    }

    if (args.values.contains(QStringLiteral("--update-url")))
        m.setUpdateURL(args.values.value(QStringLiteral("--update-url")));
    if (args.values.contains(QStringLiteral("--release-notes-url")))
        m.setReleaseNotesURL(args.values.value(QStringLiteral("--release-notes-url")));
    if (args.values.contains(QStringLiteral("--title")))
        m.setTitle(args.values.value(QStringLiteral("--title")));
    if (args.values.contains(QStringLiteral("--notes"))) {
        m_prompts.openPanelAnswer =
            QFileInfo(args.values.value(QStringLiteral("--notes"))).absoluteFilePath();
        m.clearMessages();
        m.importChangelog();
        m_prompts.openPanelAnswer.reset();
        if (m.errorMessage()) {
            err(*m.errorMessage());
            return ExitFailed;
        }
    }
    if (args.values.contains(QStringLiteral("--output-dir"))) {
        const QString dir = QFileInfo(args.values.value(QStringLiteral("--output-dir"))).absoluteFilePath();
        if (!QFileInfo(dir).isDir()) {
            err(QStringLiteral("tarnwick-cli: ") + dir + QStringLiteral(" is not a folder."));
            return ExitFailed;
        }
        // As if the save panel had chosen DIR.
        m.settings().setValue(QStringLiteral("PreserveOriginalFileLocations"), false);
        m_prompts.savePanelFolder = dir;
    } else if (m.selectedFile()) {
        m_prompts.savePanelFolder = QFileInfo(*m.selectedFile()).absolutePath();
    }

    m.clearMessages();
    waitUntilFinished(m.generateAppcast());
    if (m.errorMessage() || !m.successMessage()) {
        err(m.errorMessage().value_or(QStringLiteral("tarnwick-cli: nothing was generated.")));
        return ExitFailed;
    }
    out(*m.successMessage());
    return ExitOk;
}

int Cli::validate(const QString &file)
{
    waitUntilFinished(m_model.validateSigningSetup(QFileInfo(file).absoluteFilePath()));
    const QString report = m_model.verificationResult().value_or(QString());
    out(report);
    const QStringList lines = report.split(QLatin1Char('\n'));
    const bool failed = std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("[FAIL] "));
    });
    return failed ? ExitFailed : ExitOk;
}

int Cli::verify(const QString &file)
{
    waitUntilFinished(m_model.verifyFileSignature(QFileInfo(file).absoluteFilePath()));
    const QString report = m_model.verificationResult().value_or(QString());
    out(report);
    return report.startsWith(QLatin1String("[OK] ")) ? ExitOk : ExitFailed;
}

int Cli::verifyUpload(const QString &file, const QString &url)
{
    m_model.setSelectedFile(QFileInfo(file).absoluteFilePath());
    m_model.setUpdateURL(url);
    waitUntilFinished(m_model.verifyPublishedUpdate());
    const QString report = m_model.verificationResult().value_or(QString());
    out(report);
    return report.contains(QLatin1String("[OK] The server serves a byte-identical copy")) ? ExitOk
                                                                                          : ExitFailed;
}

int Cli::keys(bool generateFirst)
{
    if (generateFirst) {
        waitUntilFinished(m_model.generateEdDSAKeys());
        if (m_model.errorMessage()) {
            err(*m_model.errorMessage());
            return ExitFailed;
        }
        if (!m_model.sparkleToolsFound()) {
            err(QStringLiteral("No Sparkle tools found"));
            return ExitFailed;
        }
        settleKeyStatus();
    }
    out(QStringLiteral("Key status: ") + m_model.keyVerificationStatus());
    if (!m_model.eddsaPublicKey().isEmpty())
        out(QStringLiteral("Public key: ") + m_model.eddsaPublicKey());
    return m_model.eddsaKeysConfigured() ? ExitOk : ExitFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-cli"));

    QStringList args = app.arguments().mid(1);
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
    setLogToStandardOutput(verbose);
    if (args.isEmpty())
        return usage(QStringLiteral("no command given."), mainHelp);
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(mainHelp, stdout);
        return ExitOk;
    }

    struct Command
    {
        const char *help;
        QStringList values;
        QStringList flags;
        int positional;
    };
    const QHash<QString, Command> commands = {
        {QStringLiteral("generate"),
         {generateHelp,
          {QStringLiteral("--update-url"), QStringLiteral("--release-notes-url"), QStringLiteral("--title"),
           QStringLiteral("--notes"), QStringLiteral("--output-dir"), QStringLiteral("--zip")},
          {QStringLiteral("--replace")},
          1}},
        {QStringLiteral("validate"), {validateHelp, {}, {}, 1}},
        {QStringLiteral("verify"), {verifyHelp, {}, {}, 1}},
        {QStringLiteral("verify-upload"), {verifyUploadHelp, {QStringLiteral("--update-url")}, {}, 1}},
        {QStringLiteral("keys"), {keysHelp, {}, {QStringLiteral("--generate")}, 0}},
    };
    const auto found = commands.constFind(command);
    if (found == commands.cend())
        return usage(QStringLiteral("unknown command ") + command + QLatin1Char('.'), mainHelp);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(found->help, stdout);
        return ExitOk;
    }
    Arguments parsed;
    if (const auto problem = parseArguments(args, found->values, found->flags, parsed))
        return usage(*problem, found->help);
    if (parsed.positional.size() < found->positional)
        return usage(command == QLatin1String("generate") ? QStringLiteral("no ITEM given.")
                                                          : QStringLiteral("no FILE given."),
                     found->help);
    if (parsed.positional.size() > found->positional)
        return usage(QStringLiteral("unexpected argument ") + parsed.positional.at(found->positional) +
                         QLatin1Char('.'),
                     found->help);
    if (command == QLatin1String("verify-upload") && !parsed.values.contains(QStringLiteral("--update-url")))
        return usage(QStringLiteral("verify-upload needs --update-url URL."), found->help);

    const auto scratch = ScratchFolder::create();
    if (!scratch) {
        err(QStringLiteral("tarnwick-cli: ") + scratch.errorDescription());
        return ExitFailed;
    }
    const auto settings = runSettings(scratch.value());
    Cli cli(*settings);
    if (command == QLatin1String("generate"))
        return cli.generate(parsed);
    if (command == QLatin1String("validate"))
        return cli.validate(parsed.positional.first());
    if (command == QLatin1String("verify"))
        return cli.verify(parsed.positional.first());
    if (command == QLatin1String("verify-upload"))
        return cli.verifyUpload(parsed.positional.first(),
                                parsed.values.value(QStringLiteral("--update-url")));
    return cli.keys(parsed.flags.contains(QStringLiteral("--generate")));
}
