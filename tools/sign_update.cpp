// sign_update: signs an update file with the publisher's EdDSA key, or checks a signature.
#include "common/ToolSupport.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

using namespace tw;
using namespace tw::tools;

namespace {

// Printed to standard output by -h or --help, after which main returns ExitSuccess without
// examining any later argument; an unknown option placed before -h still ends with a usage error
// first.
const char *const usage =
    "Usage: sign_update [options] FILE\n"
    "       sign_update --verify [options] FILE SIGNATURE\n"
    "       sign_update --verify --public-key KEY FILE SIGNATURE\n"
    "       sign_update [--verify] [options] APPCAST.xml\n"
    "\n"
    "Signs FILE with your EdDSA (Ed25519) key and prints the attributes for its appcast item:\n"
    "  sparkle:edSignature=\"...\" length=\"...\"\n"
    "An appcast (a .xml file) is signed in place instead: its signing block (a comment after the\n"
    "feed) is written or replaced; with --verify, the block is checked. Release notes in HTML or\n"
    "Markdown (.html, .md, .markdown) first get a comment at their start that warns whoever edits\n"
    "them that the appcast's signature for them must be made again.\n"
    "\n"
    "Options:\n"
    "  --ed-key-file FILE, -f FILE  read the private key (base64) from FILE instead of the keyring;\n"
    "                               \"-\" reads one line from standard input\n"
    "  --account NAME               keyring account of the key (default: ed25519)\n"
    "  -p                           print only the signature\n"
    "  --disable-signing-warning    do not put the warning comment into release notes\n"
    "  --verify FILE SIGNATURE      check that SIGNATURE is a valid signature of FILE by the key;\n"
    "                               exit status 0 when it is, 1 when not\n"
    "  --public-key KEY             with --verify: check against this public key (base64, as in\n"
    "                               SUPublicEDKey); no private key is needed\n"
    "  -h, --help                   show this help\n"
    "  --version                    show the version\n"
    "\n"
    "Exit status: 0 success, 1 failure, 64 usage error.\n";

// Prints why `result` failed, after `context`; true when it did.
template <typename Outcome> bool reportFailure(const Outcome &result, const QString &context = {})
{
    // A result that converts to true is a success, so nothing is printed and the caller carries
    // on. The context is prepended verbatim, so callers end it with ": " themselves.
    if (result)
        return false;
    printError(context + result.errorDescription());
    return true;
}

// Every argument error in main returns through here, so each message carries the same tool name.
int usageError(const QString &message)
{
    return printUsageError("sign_update", message);
}

// The public key to check with: given, or the signing key's own.
Result<QByteArray> verifyingKey(const std::optional<QString> &publicKeyText, const KeySource &keySource)
{
    // An explicit --public-key wins and the private key source is never touched, so checking works
    // where no private key exists; main rejects combining it with --ed-key-file.
    if (publicKeyText)
        return eddsa::publicKeyFromBase64(*publicKeyText);
    // Otherwise the private key is loaded from the same source signing would use and its public
    // half is returned; a load error is passed on unchanged.
    const auto key = loadSigningKey(keySource);
    if (!key)
        return key.error();
    return key->publicKey();
}

// An appcast is signed in place, as clients that require signed feeds read it.
int signOrVerifyAppcast(const QString &path, bool verifyMode, const std::optional<QString> &publicKeyText,
                        const KeySource &keySource)
{
    // The whole feed is read with the bound maxAppcastFeedBytes; any read that is not ok ends with
    // ExitFailure before a key is loaded.
    const BoundedRead read = readFile(path, maxAppcastFeedBytes);
    if (!read.ok()) {
        printError(cannotReadMessage(path, read));
        return ExitFailure;
    }
    const QByteArray &feed = read.bytes;
    if (verifyMode) {
        const auto publicKey = verifyingKey(publicKeyText, keySource);
        if (reportFailure(publicKey))
            return ExitFailure;
        // verifyFeed checks the signing block inside the feed itself, so this mode takes no
        // separate signature argument; main expects a single path for appcasts.
        if (const Status verified = eddsa::verifyFeed(feed, *publicKey); !verified) {
            printError(path + QStringLiteral(": ") + verified.errorDescription() + QLatin1Char('.'));
            return ExitFailure;
        }
        return ExitSuccess;
    }
    // Signing always needs the private key; main has already refused --public-key without
    // --verify.
    const auto key = loadSigningKey(keySource);
    if (reportFailure(key))
        return ExitFailure;
    const auto signedFeed = eddsa::signFeed(feed, *key);
    if (reportFailure(signedFeed, QStringLiteral("Cannot sign ") + path + QStringLiteral(": ")))
        return ExitFailure;
    // A linked appcast is signed where it lies, so that the file served is the one signed.
    const auto file = fileBehindLink(path);
    if (reportFailure(file))
        return ExitFailure;
    // The signed bytes go to the file behind the link, and only after signing succeeded, so an
    // earlier failure leaves the original feed as it was.
    if (reportFailure(writeFileAtomically(*file, *signedFeed)))
        return ExitFailure;
    // Unlike the release-notes message, this confirmation goes to standard output.
    printOut(QStringLiteral("Signed ") + path + QLatin1Char('\n'));
    return ExitSuccess;
}

// The suffix after the last dot is compared case-insensitively: "Notes.HTML" and "a.tar.md" match,
// "notes.htm" does not.
bool isReleaseNotes(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("md") ||
           suffix == QLatin1String("markdown");
}

// main calls this before mapping the file, so the signature made afterwards covers the notes with
// the warning already in them.
Status addReleaseNotesWarning(const QString &path)
{
    // The notes are rewritten with the warning: a link is followed only to a file in its own
    // folder, and a FIFO (which would wait for a writer forever) is never read.
    const auto file = fileBehindLink(path);
    if (!file)
        return file.error();
    BoundedRead read = readFile(*file, maxReleaseNotesBytes, FileKind::RegularOnly);
    if (!read.ok())
        return Error{cannotReadMessage(path, read)};
    QByteArray &notes = read.bytes;
    const auto added = warnReleaseNotesInPlace(*file, notes);
    if (!added)
        return added.error();
    // A false value means success with nothing to report, so the message below is skipped.
    if (!*added)
        return Done{};
    // On standard error: scripts read the signature from standard output.
    std::fputs(qPrintable(QStringLiteral("Updated ") + path +
                          QStringLiteral(" to include a warning that changing it needs new signatures.\n")),
               stderr);
    return Done{};
}

} // namespace

// Parses the options, checks the positional count, then takes one of two paths: an .xml file goes
// to signOrVerifyAppcast; any other file may get the release-notes warning, is mapped, and is then
// verified or signed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    KeySource keySource;
    bool printSignatureOnly = false;
    bool verifyMode = false;
    bool signingWarning = true;
    std::optional<QString> publicKeyText;
    QStringList positional;

    const QStringList args = arguments(argc, argv);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Takes the next argument as the option's value by advancing the loop index i; it returns
        // false when the option is last, so a trailing "-f" becomes a usage error rather than a
        // read past the list.
        const auto needsValue = [&](QString &into) {
            if (i + 1 >= args.size())
                return false;
            into = args.at(++i);
            return true;
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return ExitSuccess;
        } else if (arg == QLatin1String("--ed-key-file") || arg == QLatin1String("-f")) {
            QString file;
            if (!needsValue(file))
                return usageError(arg + QStringLiteral(" needs a file name."));
            keySource.keyFile = file;
        } else if (arg == QLatin1String("--version")) {
            printVersion("sign_update");
            return ExitSuccess;
        } else if (arg == QLatin1String("--public-key")) {
            QString text;
            if (!needsValue(text))
                return usageError(QStringLiteral("--public-key needs a key."));
            publicKeyText = text;
        } else if (arg == QLatin1String("--account")) {
            // An empty name is also refused: --account "" fails here.
            if (!needsValue(keySource.account) || keySource.account.isEmpty())
                return usageError(QStringLiteral("--account needs a name."));
        } else if (arg == QLatin1String("-p")) {
            printSignatureOnly = true;
        } else if (arg == QLatin1String("--disable-signing-warning")) {
            signingWarning = false;
        } else if (arg == QLatin1String("--verify")) {
            verifyMode = true;
        } else if (arg == QLatin1String("--")) {
            // Everything after "--" is positional even when it begins with a dash, so a file named
            // "-p" is given as "-- -p".
            positional += args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            return usageError(QStringLiteral("Unknown option ") + arg + QLatin1Char('.'));
        } else {
            positional << arg;
        }
    }
    // Only the first positional argument decides the mode, through a case-insensitive ".xml"
    // ending; "feed.XML" counts as an appcast.
    const bool appcast =
        !positional.isEmpty() && positional.first().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
    // Verifying a plain file needs FILE and SIGNATURE; every other mode takes one path. "--verify
    // a.zip" gives 1 < 2 and fails; "--verify feed.xml sig" gives 2 > 1 and reports "sig" as
    // unexpected.
    const qsizetype expected = verifyMode && !appcast ? 2 : 1;
    if (positional.size() < expected)
        return usageError(verifyMode ? QStringLiteral("--verify needs a file and a signature.")
                                     : QStringLiteral("No update file given."));
    if (positional.size() > expected)
        return usageError(QStringLiteral("Unexpected argument ") + positional.at(expected) +
                          QLatin1Char('.'));

    if (publicKeyText && !verifyMode)
        return usageError(QStringLiteral("--public-key only checks signatures; use it with --verify."));
    if (publicKeyText && keySource.keyFile)
        return usageError(QStringLiteral("Give either --public-key or --ed-key-file, not both."));

    const QString &path = positional.first();
    if (appcast)
        return signOrVerifyAppcast(path, verifyMode, publicKeyText, keySource);
    // The notes are changed only when signing; with --verify they stay untouched, and -p has no
    // effect on this.
    if (!verifyMode && signingWarning && isReleaseNotes(path)) {
        if (reportFailure(addReleaseNotesWarning(path)))
            return ExitFailure;
    }
    // Mapping comes after the warning is written, so the bytes signed and the length printed are
    // those of the updated notes.
    const auto file = eddsa::MappedFile::open(path);
    if (reportFailure(file, QStringLiteral("Cannot read ") + path + QStringLiteral(": ")))
        return ExitFailure;
    if (verifyMode) {
        // The public key alone is enough to check a signature, as an installed copy does.
        const auto verifying = verifyingKey(publicKeyText, keySource);
        if (reportFailure(verifying))
            return ExitFailure;
        const QByteArray &publicKey = *verifying;
        // The second positional argument is decoded from base64 here; a malformed value stops the
        // check before any comparison.
        const auto signature = eddsa::signatureFromBase64(positional.at(1));
        if (reportFailure(signature))
            return ExitFailure;
        // The raw pointer and size of the mapping are passed, so the check covers exactly the
        // bytes of the file.
        if (!eddsa::verify(file->data(), file->size(), *signature, publicKey)) {
            // The key is echoed in base64 so the user can compare it with the SUPublicEDKey value
            // they expected.
            printError(QStringLiteral("The signature does not match ") + path +
                       QStringLiteral(" and the public key ") + eddsa::toBase64(publicKey) +
                       QLatin1Char('.'));
            return ExitFailure;
        }
        return ExitSuccess;
    }

    const auto key = loadSigningKey(keySource);
    if (reportFailure(key))
        return ExitFailure;
    const auto signed_ = key->sign(*file);
    if (reportFailure(signed_, QStringLiteral("Cannot sign ") + path + QStringLiteral(": ")))
        return ExitFailure;
    const QString signature = eddsa::toBase64(*signed_);
    // With -p only the base64 signature is printed, for scripts. Otherwise it prints the attribute
    // pair; a 1048576-byte file yields length="1048576".
    if (printSignatureOnly)
        printOut(signature + QLatin1Char('\n'));
    else
        printOut(QStringLiteral("sparkle:edSignature=\"") + signature + QStringLiteral("\" length=\"") +
                 QString::number(qulonglong(file->size())) + QStringLiteral("\"\n"));
    return ExitSuccess;
}
