// sign_update: signs an update file with the publisher's EdDSA key, or checks a signature.
#include "common/EdDSA.h"
#include "common/ToolSupport.h"

#include <QCoreApplication>

using namespace tw;
using namespace tw::tools;

namespace {

const char *const usage =
    "Usage: sign_update [options] FILE\n"
    "       sign_update --verify [options] FILE SIGNATURE\n"
    "\n"
    "Signs FILE with your EdDSA (Ed25519) key and prints the attributes for its appcast item:\n"
    "  sparkle:edSignature=\"...\" length=\"...\"\n"
    "\n"
    "Options:\n"
    "  --ed-key-file FILE, -f FILE  read the private key (base64) from FILE instead of the keyring;\n"
    "                               \"-\" reads one line from standard input\n"
    "  --account NAME               keyring account of the key (default: ed25519)\n"
    "  -p                           print only the signature\n"
    "  --verify FILE SIGNATURE      check that SIGNATURE is a valid signature of FILE by the key;\n"
    "                               exit status 0 when it is, 1 when not\n"
    "  -h, --help                   show this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 64 usage error.\n";

int usageError(const QString &message)
{
    printError(message);
    std::fputs("Run sign_update --help for usage.\n", stderr);
    return ExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    KeySource keySource;
    bool printSignatureOnly = false;
    bool verifyMode = false;
    QStringList positional;

    const QStringList args = arguments(argc, argv);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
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
        } else if (arg == QLatin1String("--account")) {
            if (!needsValue(keySource.account) || keySource.account.isEmpty())
                return usageError(QStringLiteral("--account needs a name."));
        } else if (arg == QLatin1String("-p")) {
            printSignatureOnly = true;
        } else if (arg == QLatin1String("--verify")) {
            verifyMode = true;
        } else if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            return usageError(QStringLiteral("Unknown option ") + arg + QLatin1Char('.'));
        } else {
            positional << arg;
        }
    }
    const qsizetype expected = verifyMode ? 2 : 1;
    if (positional.size() < expected)
        return usageError(verifyMode ? QStringLiteral("--verify needs a file and a signature.")
                                     : QStringLiteral("No update file given."));
    if (positional.size() > expected)
        return usageError(QStringLiteral("Unexpected argument ") + positional.at(expected) +
                          QLatin1Char('.'));

    const QString &path = positional.first();
    const auto file = eddsa::MappedFile::open(path);
    if (!file) {
        printError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorDescription());
        return ExitFailure;
    }
    const auto key = loadSigningKey(keySource);
    if (!key) {
        printError(key.errorDescription());
        return ExitFailure;
    }

    if (verifyMode) {
        const auto signature = QByteArray::fromBase64Encoding(positional.at(1).trimmed().toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
        if (!signature || signature.decoded.size() != 64) {
            printError(QStringLiteral("The signature is not a base64-encoded 64-byte EdDSA signature."));
            return ExitFailure;
        }
        if (!eddsa::verify(file->data(), file->size(), signature.decoded, key->publicKey())) {
            printError(QStringLiteral("The signature does not match ") + path +
                       QStringLiteral(" and the key's public key ") + key->publicKeyBase64() +
                       QLatin1Char('.'));
            return ExitFailure;
        }
        return ExitSuccess;
    }

    const QString signature = eddsa::toBase64(key->sign(*file));
    if (printSignatureOnly)
        printOut(signature + QLatin1Char('\n'));
    else
        printOut(QStringLiteral("sparkle:edSignature=\"") + signature + QStringLiteral("\" length=\"") +
                 QString::number(qulonglong(file->size())) + QStringLiteral("\"\n"));
    return ExitSuccess;
}
