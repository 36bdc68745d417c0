// generate_keys: creates the publisher's EdDSA key in the keyring, or shows, exports or imports it.
#include "common/EdDSA.h"
#include "common/ToolSupport.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace tw;
using namespace tw::tools;

namespace {

const char *const usage =
    "Usage: generate_keys [--account NAME]\n"
    "       generate_keys -p [--account NAME]\n"
    "       generate_keys -x FILE [--account NAME]\n"
    "       generate_keys -f FILE [--account NAME]\n"
    "\n"
    "Without options: shows the public half of your EdDSA signing key, creating the key in your\n"
    "keyring first when there is none.\n"
    "\n"
    "Options:\n"
    "  -p              print only the public key (exit status 1 when there is no key)\n"
    "  -x FILE         export the private key to the new file FILE (readable by you only)\n"
    "  -f FILE         import a private key from FILE into the keyring\n"
    "  --account NAME  keyring account of the key (default: ed25519)\n"
    "  -h, --help      show this help\n"
    "\n"
    "Errors are reported on a line starting with \"ERROR: \" and exit status 1.\n";

int fail(const QString &message)
{
    printError(message);
    return ExitFailure;
}

void printInfoPlistLines(const QString &publicKey)
{
    printOut(QStringLiteral(
                 "Add the public key to the Info.plist of every app you update with Sparkle, like this:\n\n"
                 "    <key>SUPublicEDKey</key>\n    <string>") +
             publicKey + QStringLiteral("</string>\n"));
}

// The key stored under the account: nothing when there is none, an error when the keyring
// cannot be used or the stored text is damaged.
Result<std::optional<eddsa::SigningKey>> storedKey(const QString &account)
{
    const auto stored = SecretStore::read(account);
    if (!stored)
        return stored.error();
    if (!stored.value())
        return std::optional<eddsa::SigningKey>();
    auto key = eddsa::SigningKey::fromStoredSecret(*stored.value());
    if (!key)
        return Error{QStringLiteral("The key stored in the keyring for account \"") + account +
                     QStringLiteral("\" is damaged: ") + key.errorDescription()};
    return std::optional<eddsa::SigningKey>(std::move(key).value());
}

int exportKey(const eddsa::SigningKey &key, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return fail(path + QStringLiteral(" already exists; choose a new file name."));
        return fail(QStringLiteral("Cannot create ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    }
    QByteArray secret = key.storedSecret().toLatin1();
    const bool written = ::write(fd, secret.constData(), size_t(secret.size())) == secret.size();
    secret.fill('\0');
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(name.constData());
        return fail(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + reason);
    }
    printOut(QStringLiteral("Exported the private key to ") + path +
             QStringLiteral(". Keep it secret; anyone with it can sign updates as you.\n"));
    return ExitSuccess;
}

int importKey(const QString &account, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray text = file.readAll();
    const auto key = eddsa::SigningKey::fromStoredSecret(QString::fromUtf8(text));
    text.fill('\0');
    if (!key)
        return fail(QStringLiteral("Bad key in ") + path + QStringLiteral(": ") + key.errorDescription());

    const auto existing = storedKey(account);
    if (!existing)
        return fail(existing.errorDescription());
    if (existing.value()) {
        if (existing.value()->publicKey() != key->publicKey())
            return fail(QStringLiteral("The keyring already holds a different key for account \"") + account +
                        QStringLiteral("\"; it was left as it is. Import under another --account."));
        printOut(QStringLiteral("This key is already in your keyring (account \"") + account +
                 QStringLiteral("\").\n"));
        printInfoPlistLines(key->publicKeyBase64());
        return ExitSuccess;
    }
    if (const auto stored = SecretStore::write(account, key->storedSecret()); !stored)
        return fail(stored.errorDescription());
    printOut(QStringLiteral("Imported the key into your keyring (account \"") + account +
             QStringLiteral("\").\n"));
    printInfoPlistLines(key->publicKeyBase64());
    return ExitSuccess;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString account = SecretStore::defaultAccount();
    bool printPublicOnly = false;
    std::optional<QString> exportTo, importFrom;

    const QStringList args = arguments(argc, argv);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return std::nullopt;
            return args.at(++i);
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return ExitSuccess;
        } else if (arg == QLatin1String("-p")) {
            printPublicOnly = true;
        } else if (arg == QLatin1String("-x")) {
            if (!(exportTo = value()))
                return fail(QStringLiteral("-x needs a file name."));
        } else if (arg == QLatin1String("-f")) {
            if (!(importFrom = value()))
                return fail(QStringLiteral("-f needs a file name."));
        } else if (arg == QLatin1String("--account")) {
            const auto name = value();
            if (!name)
                return fail(QStringLiteral("--account needs a name."));
            account = *name;
        } else {
            return fail(QStringLiteral("Unexpected argument ") + arg +
                        QStringLiteral("; see generate_keys --help."));
        }
    }
    if (int(printPublicOnly) + int(exportTo.has_value()) + int(importFrom.has_value()) > 1)
        return fail(QStringLiteral("Use only one of -p, -x and -f."));

    if (importFrom)
        return importKey(account, *importFrom);

    const auto existing = storedKey(account);
    if (!existing)
        return fail(existing.errorDescription());

    if (printPublicOnly || exportTo) {
        if (!existing.value())
            return fail(QStringLiteral("There is no key in the keyring for account \"") + account +
                        QStringLiteral("\". Run generate_keys without options to create one."));
        if (exportTo)
            return exportKey(*existing.value(), *exportTo);
        printOut(existing.value()->publicKeyBase64() + QLatin1Char('\n'));
        return ExitSuccess;
    }

    if (existing.value()) {
        printOut(QStringLiteral("A signing key already exists in your keyring (account \"") + account +
                 QStringLiteral("\").\n"));
        printInfoPlistLines(existing.value()->publicKeyBase64());
        return ExitSuccess;
    }
    const eddsa::SigningKey key = eddsa::SigningKey::generate();
    if (const auto stored = SecretStore::write(account, key.storedSecret()); !stored)
        return fail(stored.errorDescription());
    printOut(QStringLiteral("Created a new signing key and saved it in your keyring (account \"") + account +
             QStringLiteral("\").\n"));
    printInfoPlistLines(key.publicKeyBase64());
    return ExitSuccess;
}
