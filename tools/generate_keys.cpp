// generate_keys: creates the publisher's EdDSA key in the keyring, or shows, exports or imports it.
#include "common/ToolSupport.h"
#include "platform/SecretStore.h"
#include "signing/EdDSA.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    "  --version       show the version\n"
    "\n"
    "Errors are reported on a line starting with \"ERROR: \" and exit status 1.\n";

// Prints the message as an error line and returns ExitFailure, so every failing path in main can
// end with a single `return fail(...)` that sets the exit status.
int fail(const QString &message)
{
    printError(message);
    return ExitFailure;
}

// Wraps the base64 public key in the SUPublicEDKey plist lines; it is printed after a key is
// created, imported, or found to exist already.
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
    // The result nests an optional: an error means the keyring could not be read, and an empty
    // optional means no key is stored under this account.
    auto stored = SecretStore::read(account);
    if (!stored)
        return stored.error();
    if (!stored.value())
        return std::optional<eddsa::SigningKey>();
    QString secret = std::move(*stored.value());
    auto key = eddsa::SigningKey::fromStoredSecret(secret);
    // The secret text is wiped before the parse result is checked, so it is cleared whether the
    // stored text was valid or damaged.
    eddsa::wipe(secret);
    if (!key)
        return Error{QStringLiteral("The key stored in the keyring for account \"") + account +
                     QStringLiteral("\" is damaged: ") + key.errorDescription()};
    return std::optional<eddsa::SigningKey>(std::move(key).value());
}

// Turns the key's stored-secret bytes into Latin-1 text for SecretStore::write, then wipes that
// text whether or not the write worked; the write's own status is what is returned.
Status storeKey(const QString &account, const eddsa::SigningKey &key)
{
    const eddsa::SecretBytes secret = key.storedSecret();
    QString text = QString::fromLatin1(secret.view());
    const Status stored = SecretStore::write(account, text);
    eddsa::wipe(text);
    return stored;
}

// Serialises the read-then-create sequence across processes: without it, two runs on an empty
// keyring would each create a key, each say so, and the keyring would keep only one of them.
// The lock lives in the user's runtime folder (or the cache folder) and goes with the process.
class KeyringLock
{
public:
    // Falls back to the generic cache location when XDG_RUNTIME_DIR is unset or is not a folder.
    // The mkpath result is ignored, because a missing folder shows up as an open failure with its
    // errno. The file is created with mode 0600.
    static Result<KeyringLock> acquire()
    {
        QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/tarnwick-signing-key.lock");
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error{QStringLiteral("Cannot create the lock file ") + path + QStringLiteral(": ") +
                         QString::fromLocal8Bit(std::strerror(errno))};
        int locked;
        // The flock is blocking (no LOCK_NB), so a second run waits for the first one to finish
        // instead of failing. It is retried only when a signal interrupts it.
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // errno is saved before close, since close may change it and the message must name the
            // flock failure.
            const int saved = errno;
            ::close(fd);
            return Error{QStringLiteral("Cannot lock ") + path + QStringLiteral(": ") +
                         QString::fromLocal8Bit(std::strerror(saved))};
        }
        return KeyringLock(fd);
    }
    // The moved-from lock gets -1, so only one destructor closes the descriptor. Copying and every
    // kind of assignment are deleted, which keeps a single owner while the lock passes through
    // Result and std::optional.
    KeyringLock(KeyringLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    KeyringLock(const KeyringLock &) = delete;
    KeyringLock &operator=(const KeyringLock &) = delete;
    KeyringLock &operator=(KeyringLock &&) = delete;
    ~KeyringLock()
    {
        // -1 marks a moved-from or never-opened lock, which has nothing to close.
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }

private:
    explicit KeyringLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

int exportKey(const eddsa::SigningKey &key, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail if the file already exists, so an export never overwrites a file.
    // Mode 0600 leaves the key readable by its owner only.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return fail(path + QStringLiteral(" already exists; choose a new file name."));
        return fail(QStringLiteral("Cannot create ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    }
    const eddsa::SecretBytes secret = key.storedSecret();
    // There is one write call, so a short write counts as a failure just like an error does.
    const bool written = ::write(fd, secret.data(), secret.size()) == ssize_t(secret.size());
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

// The file is parsed before the keyring is touched. An existing key with the same public half
// counts as success and nothing is written; a different key is refused; only an empty account gets
// the new key. main holds the KeyringLock across this whole read-then-write sequence.
int importKey(const QString &account, const QString &path)
{
    const auto text = readKeyFile(path);
    if (!text)
        return fail(text.errorDescription());
    const auto key = eddsa::SigningKey::fromStoredSecret(text->view());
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
    if (const auto stored = storeKey(account, *key); !stored)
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
        // Takes the next argument as the option's value and moves i past it. A missing or empty
        // next argument counts as no value, so "-x ''" fails with the needs-a-file-name error.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return std::nullopt;
            return args.at(++i);
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return ExitSuccess;
        } else if (arg == QLatin1String("--version")) {
            printVersion("generate_keys");
            return ExitSuccess;
        } else if (arg == QLatin1String("-p")) {
            printPublicOnly = true;
        } else if (arg == QLatin1String("-x")) {
            // The assignment happens inside the test, so a repeated -x or -f keeps the last value
            // given.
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
    // Each mode counts as 1. For example, "-p -x out" sums to 2 and is refused; no options sums to
    // 0, which is the create-or-show mode.
    if (int(printPublicOnly) + int(exportTo.has_value()) + int(importFrom.has_value()) > 1)
        return fail(QStringLiteral("Use only one of -p, -x and -f."));

    // Readers need no lock; every path that may write the keyring holds it from its read to its write.
    std::optional<KeyringLock> lock;
    // Only the default mode and -f can write to the keyring, so only they take the lock. -p and -x
    // just read.
    if (!printPublicOnly && !exportTo) {
        auto acquired = KeyringLock::acquire();
        if (!acquired)
            return fail(acquired.errorDescription());
        lock.emplace(std::move(acquired).value());
    }

    // The import does its own read of the keyring, under the lock already held, before it decides
    // whether to write.
    if (importFrom)
        return importKey(account, *importFrom);

    const auto existing = storedKey(account);
    if (!existing)
        return fail(existing.errorDescription());

    if (printPublicOnly || exportTo) {
        // When there is no key, -p and -x fail with ExitFailure and do not create one; only the
        // option-less mode creates keys.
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
    // This line is reached only when the account holds no key. Because the lock is still held, no
    // other run can store a key between the read above and this write.
    const eddsa::SigningKey key = eddsa::SigningKey::generate();
    if (const auto stored = storeKey(account, key); !stored)
        return fail(stored.errorDescription());
    printOut(QStringLiteral("Created a new signing key and saved it in your keyring (account \"") + account +
             QStringLiteral("\").\n"));
    printInfoPlistLines(key.publicKeyBase64());
    return ExitSuccess;
}
