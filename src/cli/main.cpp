// tarnwick-cli: Tarnwick's jobs without a window, for release scripts and CI. It drives the same
// generator model as the window, so every message, report and file is the window's own.
#include "Cli.h"
#include "CliCheckFeed.h"
#include "CliDelta.h"
#include "CliDmg.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/ScratchFolder.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <cstdio>

using namespace tw;
using namespace tw::cli;

namespace {

// Printed on standard output for --help and -h, and on standard error after a usage error that
// comes before any command is known.
const char *const mainHelp =
    "Usage: tarnwick-cli [--verbose] COMMAND [OPTIONS]\n"
    "\n"
    "Tarnwick's jobs without a window: the same checks, messages and files as the application.\n"
    "\n"
    "Commands:\n"
    "  generate ITEM        sign an update and write its appcast (and release bundle)\n"
    "  validate FILE        check the app inside an update: public key and embedded framework\n"
    "  verify FILE          check an update's signature against a public key\n"
    "  verify-upload FILE   prove the server serves FILE byte for byte\n"
    "  keys                 show the signing key's status and public key\n"
    "  check-feed FEED      read a published appcast as installed copies do and check it\n"
    "  dmg ITEM.app         build a drag-to-install DMG of the app\n"
    "  delta ACTION ...     create, apply or inspect a Sparkle delta update (BinaryDelta's arguments)\n"
    "\n"
    "  --verbose            also print the program's log lines on standard output\n"
    "  -h, --help           show this help; COMMAND --help shows a command's options\n"
    "  --version            show the version\n"
    "\n"
    "The signing key is read from the keyring, or from --ed-key-file FILE (\"-\": standard input)\n"
    "where there is no keyring (CI). No command creates a key except \"keys --generate\".\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error (or a choice the command needs).\n";

// Each command's help is what usage prints after that command's errors, and what COMMAND --help
// prints.
const char *const generateHelp =
    "Usage: tarnwick-cli generate ITEM --update-url URL [OPTIONS]\n"
    "\n"
    "ITEM is an .app bundle, a Windows .exe, a ZIP, or a folder of ZIPs. The item is taken in as\n"
    "in the window (an app is zipped next to itself, versions are read, saved URL presets apply),\n"
    "its signing setup is checked, then the appcast is generated. The success report goes to\n"
    "standard output; the setup check's [FAIL] and [WARN] lines go to standard error.\n"
    "\n"
    "Nothing is written when the app's SUPublicEDKey does not match the signing key, the app has\n"
    "none, or it does not embed the Sparkle framework: installed copies would reject the update.\n"
    "\n"
    "Options:\n"
    "  --update-url URL          where the update will be downloaded from (required; http or https)\n"
    "  --release-notes-url URL   the release notes link\n"
    "  --title TEXT              the item's title (default: \"Version\" and the short version)\n"
    "  --bundle-version V        the item's sparkle:version, for an installer whose name carries\n"
    "                            none (and its short version, unless the item names one)\n"
    "  --notes FILE              the item's description: HTML, or Markdown when FILE ends in .md or\n"
    "                            .markdown (raw HTML inside Markdown is left out); at most 1 MiB.\n"
    "                            Without it the item has an empty description\n"
    "  --output-dir DIR          write the appcast and release bundle into DIR (created when missing)\n"
    "  --replace                 replace existing files (without it they are refused)\n"
    "  --zip NAME                the ZIP to use when ITEM is a folder holding several\n"
    "  --ed-key-file FILE        sign with the private key in FILE (\"-\": standard input), not the\n"
    "                            keyring's\n"
    "  --allow-setup-failures    publish even when the setup check says the signature will not verify\n";

const char *const validateHelp =
    "Usage: tarnwick-cli validate FILE [--ed-key-file FILE]\n\n"
    "Prints the signing-setup report for FILE: the update's ZIP archive, the .app bundle itself, or\n"
    "a Windows .exe. The app's SUPublicEDKey is compared with the keyring's public key, or with the\n"
    "public half of --ed-key-file. Exit status 0 when the report has no [FAIL] line.\n";
const char *const verifyHelp =
    "Usage: tarnwick-cli verify FILE (--signature SIG | --appcast APPCAST)\n"
    "                           [--public-key KEY | --app X.app | --ed-key-file F]\n"
    "       tarnwick-cli verify FILE\n\n"
    "With --signature: checks the Ed25519 signature SIG (base64, as in sparkle:edSignature) of FILE\n"
    "as an installed copy does, against the public key KEY, the SUPublicEDKey of X.app, the public\n"
    "half of the key file, or else the keyring's public key. Exit status 0 when it is valid.\n"
    "With --appcast: the signature is the one APPCAST gives for FILE (the item whose enclosure URL\n"
    "ends in FILE's name, or the feed's only item).\n"
    "Without --signature: checks that FILE can be signed with your key (exit status 0 on [OK]).\n";
const char *const verifyUploadHelp =
    "Usage: tarnwick-cli verify-upload FILE --update-url URL\n\n"
    "Downloads what URL serves and compares it with FILE. Exit status 0 only when the server\n"
    "serves a byte-identical copy.\n";
const char *const keysHelp = "Usage: tarnwick-cli keys [--generate | --ed-key-file FILE]\n\n"
                             "Prints the key status and the public key (never the private key).\n"
                             "  --generate          create the key pair in the keyring when there is none\n"
                             "  --ed-key-file FILE  show the public half of the key in FILE (\"-\": stdin)\n"
                             "Exit status 0 when a key is configured.\n";

const char *const checkFeedHelp =
    "Usage: tarnwick-cli check-feed FEED [--public-key KEY | --app X.app] [--from VERSION]\n"
    "                               [--all | --newest N | --no-downloads]\n\n"
    "FEED is an http(s) address or a file. Reads it as installed copies do and reports: items\n"
    "clients skip and why, version order and duplicate versions, plain http addresses, missing\n"
    "signatures and minimum system versions. The downloads of the newest item (the newest N, or\n"
    "all; none with --no-downloads) are fetched: the served size against the item's length, and the\n"
    "EdDSA signature against KEY (base64) or the SUPublicEDKey of X.app; with a key, the feed's own\n"
    "signature is checked too. With --from, whether a copy at VERSION is offered the update.\n"
    "Findings shared by many items are one line. Exit status 0 when the report has no [FAIL] line.\n";

// Every usage error goes through here: the message through complain, then the whole help on
// standard error, then ExitUsage, so a script sees one status for every usage mistake.
int usage(const QString &message, const char *help)
{
    complain(message);
    std::fputs(help, stderr);
    return ExitUsage;
}

// Parses `args` against the options the command knows; an error message on a mistake.
std::optional<QString> parseArguments(const QStringList &args, const QStringList &valueOptions,
                                      const QStringList &flagOptions, Arguments &parsed)
{
    // One pass from left to right: a value option takes the next argument whatever it looks like,
    // so "--title --replace" makes "--replace" the title.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (valueOptions.contains(arg)) {
            // A value option given as the last argument has nothing to take.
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

// Combinations the table of options cannot express.
std::optional<QString> conflict(const QString &command, const Arguments &args)
{
    // verify has three possible key sources and two possible signature sources; at most one of
    // each may be given.
    if (command == QLatin1String("verify")) {
        const int keys =
            int(args.has("--public-key")) + int(args.has("--app")) + int(args.has("--ed-key-file"));
        if (keys > 1)
            return QStringLiteral("give only one of --public-key, --app and --ed-key-file.");
        if (args.has("--signature") && args.has("--appcast"))
            return QStringLiteral("give the signature with --signature or --appcast, not both.");
        // A key source with no signature has nothing to check; without --signature or --appcast,
        // verify only checks that FILE can be signed with the user's own key.
        if (keys == 1 && !args.has("--signature") && !args.has("--appcast"))
            return QStringLiteral("--public-key, --app and --ed-key-file check a given signature: pass "
                                  "--signature SIG or --appcast FILE.");
    }
    // --generate writes to the keyring while --ed-key-file reads a file, so the two cannot go
    // together.
    if (command == QLatin1String("keys") && args.has("--generate") && args.has("--ed-key-file"))
        return QStringLiteral("--generate creates a key in the keyring; it does not go with --ed-key-file.");
    if (command == QLatin1String("check-feed") && args.has("--public-key") && args.has("--app"))
        return QStringLiteral("give only one of --public-key and --app.");
    // Counts the three download modes; any two together are refused, and none leaves the default
    // of the newest item.
    if (command == QLatin1String("check-feed") &&
        int(args.has("--all")) + int(args.has("--newest")) + int(args.has("--no-downloads")) > 1)
        return QStringLiteral("give only one of --all, --newest and --no-downloads.");
    // The option table can only say that --update-url is allowed; verify-upload needs it, and main
    // passes its value on directly.
    if (command == QLatin1String("verify-upload") && !args.has("--update-url"))
        return QStringLiteral("verify-upload needs --update-url URL.");
    return std::nullopt;
}

// Settings for this run: a private copy of the user's preferences, so the command line can
// steer a choice for one run without ever changing the user's own file.
Result<std::unique_ptr<SettingsStore>> runSettings(const ScratchFolder &scratch)
{
    // A failed copy comes back as the error, and main then ends with ExitFailed before any command
    // runs.
    const QString copy = scratch.filePath(QStringLiteral("preferences.json"));
    if (const Status copied = SettingsStore::copyUserPreferences(copy); !copied)
        return copied.error();
    return std::make_unique<SettingsStore>(copy);
}

} // namespace

int main(int argc, char *argv[])
{
    // A core application only, so no window system is loaded; this is also why dmg hands off to a
    // separate program.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-cli"));

    // arguments() starts with the program itself, which mid(1) drops.
    QStringList args = app.arguments().mid(1);
    // --verbose counts anywhere on the line, and every copy is removed before the command is read,
    // so no command's option table has to list it.
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) > 0;
    setLogToStandardOutput(verbose);
    // With nothing left there is no command, and usage prints the main help.
    if (args.isEmpty())
        return usage(QStringLiteral("no command given."), mainHelp);
    const QString command = args.takeFirst();
    // Help, dmg, delta and --version are handled before the option table, because dmg and delta
    // pass on another tool's arguments, which the table would refuse.
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(mainHelp, stdout);
        return ExitOk;
    }
    if (command == QLatin1String("dmg")) {
        // The flag stripped above is given back to tarnwick-dmg, after its other arguments.
        if (verbose)
            args << QStringLiteral("--verbose");
        return execDmgTool(args);
    }
    // delta gets its arguments untouched, with the verbosity passed separately.
    if (command == QLatin1String("delta"))
        return runDeltaCommand(args, verbose);
    if (command == QLatin1String("--version")) {
        // TARNWICK_VERSION is joined to the text at compile time, so it has to expand to a string
        // literal.
        std::fputs("tarnwick-cli " TARNWICK_VERSION "\n", stdout);
        return ExitOk;
    }

    // One row of the option table: the help to print, the options that take a value, the flags,
    // and the exact number of positional arguments.
    struct Command
    {
        const char *help;
        QStringList values;
        QStringList flags;
        int positional;
    };
    const QString keyFile = QStringLiteral("--ed-key-file");
    // check-feed takes no --ed-key-file because it never uses the signing key; keys takes no
    // positional argument.
    const QHash<QString, Command> commands = {
        {QStringLiteral("generate"),
         {generateHelp,
          {QStringLiteral("--update-url"), QStringLiteral("--release-notes-url"), QStringLiteral("--title"),
           QStringLiteral("--bundle-version"), QStringLiteral("--notes"), QStringLiteral("--output-dir"), QStringLiteral("--zip"), keyFile},
          {QStringLiteral("--replace"), QStringLiteral("--allow-setup-failures")},
          1}},
        {QStringLiteral("validate"), {validateHelp, {keyFile}, {}, 1}},
        {QStringLiteral("verify"),
         {verifyHelp,
          {QStringLiteral("--signature"), QStringLiteral("--appcast"), QStringLiteral("--public-key"),
           QStringLiteral("--app"), keyFile},
          {},
          1}},
        {QStringLiteral("verify-upload"), {verifyUploadHelp, {QStringLiteral("--update-url")}, {}, 1}},
        {QStringLiteral("keys"), {keysHelp, {keyFile}, {QStringLiteral("--generate")}, 0}},
        {QStringLiteral("check-feed"),
         {checkFeedHelp,
          {QStringLiteral("--public-key"), QStringLiteral("--app"), QStringLiteral("--from"),
           QStringLiteral("--newest")},
          {QStringLiteral("--all"), QStringLiteral("--no-downloads")},
          1}},
    };
    const auto found = commands.constFind(command);
    // An unknown command gets the main help, since there is no command help to show.
    if (found == commands.cend())
        return usage(QStringLiteral("unknown command ") + command + QLatin1Char('.'), mainHelp);
    // --help or -h anywhere after the command wins over parsing, so it works next to invalid
    // options and even in a value position, as in "--title --help".
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(found->help, stdout);
        return ExitOk;
    }
    Arguments parsed;
    if (const auto problem = parseArguments(args, found->values, found->flags, parsed))
        return usage(*problem, found->help);
    // Too few arguments: keys wants none and never gets here, so the message only has to name
    // generate's ITEM, check-feed's FEED, and the FILE of the other commands.
    if (parsed.positional.size() < found->positional)
        return usage(command == QLatin1String("generate")     ? QStringLiteral("no ITEM given.")
                     : command == QLatin1String("check-feed") ? QStringLiteral("no FEED given.")
                                                              : QStringLiteral("no FILE given."),
                     found->help);
    // Too many arguments: the first surplus one is named, so "generate a b" reports b.
    if (parsed.positional.size() > found->positional)
        return usage(QStringLiteral("unexpected argument ") + parsed.positional.at(found->positional) +
                         QLatin1Char('.'),
                     found->help);
    // Checked only after the argument count, so a conflict report never hides a missing FILE.
    if (const auto problem = conflict(command, parsed))
        return usage(*problem, found->help);

    // The checker reads what is published; it needs neither the model nor the signing key.
    if (command == QLatin1String("check-feed"))
        return checkFeed(parsed);

    // Runs last, once the model below is gone and has cancelled what it still had running.
    const auto drain = qScopeGuard([] { waitForBackgroundWork(); });
    // Declared before settings and cli, so it is destroyed after them; the settings copy lives
    // inside it.
    const auto scratch = ScratchFolder::create();
    if (!scratch) {
        complain(scratch.errorDescription());
        return ExitFailed;
    }
    const auto settings = runSettings(scratch.value());
    if (!settings) {
        complain(settings.errorDescription());
        return ExitFailed;
    }
    // The store belongs to settings, which is declared earlier, so it outlives cli.
    Cli cli(**settings);
    if (command == QLatin1String("generate"))
        return cli.generate(parsed);
    if (command == QLatin1String("validate"))
        return cli.validate(parsed);
    if (command == QLatin1String("verify"))
        return cli.verify(parsed);
    // conflict has already refused verify-upload without --update-url, so the value here is the
    // one given.
    if (command == QLatin1String("verify-upload"))
        return cli.verifyUpload(parsed.positional.first(), parsed.value("--update-url"));
    // keys is the only command still left at this point, since check-feed returned earlier.
    return cli.keys(parsed);
}
