/*
 * Loads a signing key from a key file, from one line of standard input, or from the keyring,
 * keeping the secret text in wiped memory. readKeyFile bounds every read through readLimited and
 * warns about files that other users can read. loadSigningKey uses the file when one is named and
 * otherwise the keyring account, turns the text into a SigningKey, and names the source in any
 * error.
 */
#include "KeyFile.h"

#include "platform/SecretStore.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::eddsa {
namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Reads at most `limit` + 1 bytes, so that a larger input is recognised without reading it all.
// With `oneLine`, stops after the first line feed.
Result<SecretBytes> readLimited(int fd, std::size_t limit, bool oneLine)
{
    // One byte more than the limit: with a limit of 4096, reading a 4097th byte proves the input
    // too large.
    SecretBytes buffer(limit + 1);
    std::size_t used = 0;
    while (used < buffer.size()) {
        // Standard input is read one byte at a time, so nothing after the line feed is consumed.
        const ssize_t got = oneLine ? ::read(fd, buffer.data() + used, 1)
                                    : ::read(fd, buffer.data() + used, buffer.size() - used);
        if (got < 0) {
            // An interrupted read is retried rather than reported.
            if (errno == EINTR)
                continue;
            return Error{systemError(errno)};
        }
        if (got == 0)
            break;
        used += std::size_t(got);
        // The line feed stays in the buffer; fromStoredSecret trims it.
        if (oneLine && buffer.data()[used - 1] == '\n')
            break;
    }
    if (used > limit)
        return Error{
            QStringLiteral("It is larger than %1 bytes, too large for a key.").arg(qulonglong(limit))};
    buffer.truncate(used);
    return buffer;
}

} // namespace

Result<SecretBytes> readKeyFile(const QString &path, const KeyWarning &warn)
{
    if (path == QLatin1String("-")) {
        auto line = readLimited(STDIN_FILENO, maxKeyFileBytes, true);
        if (!line)
            return Error{QStringLiteral("Could not read the key from standard input: ") +
                         line.errorDescription()};
        return line;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{QStringLiteral("Could not read the key file ") + path + QStringLiteral(": ") +
                     systemError(errno)};
    struct stat info
    {
    };
    // A failed fstat only skips the warning; the file is still read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH)))
        warn(QStringLiteral("The key file ") + path +
             QStringLiteral(" can be read by other users; restrict it with: chmod 600 ") + path);
    auto bytes = readLimited(fd, maxKeyFileBytes, false);
    ::close(fd);
    if (!bytes)
        return Error{QStringLiteral("Could not read the key file ") + path + QStringLiteral(": ") +
                     bytes.errorDescription()};
    return bytes;
}

Result<SigningKey> loadSigningKey(const KeySource &source, const KeyWarning &warn)
{
    if (source.keyFile) {
        const auto text = readKeyFile(*source.keyFile, warn);
        if (!text)
            return text.error();
        auto key = SigningKey::fromStoredSecret(text->view());
        if (!key)
            return Error{
                QStringLiteral("Bad key in ") +
                (*source.keyFile == QLatin1String("-") ? QStringLiteral("standard input") : *source.keyFile) +
                QStringLiteral(": ") + key.errorDescription()};
        return key;
    }

    // An error means the keyring could not be read; an empty value means it holds no key for the
    // account.
    auto stored = SecretStore::read(source.account);
    if (!stored)
        return Error{stored.errorDescription() +
                     QStringLiteral(". Pass the key with --ed-key-file to sign without a keyring.")};
    if (!stored.value())
        return Error{QStringLiteral("No signing key in the keyring for account \"") + source.account +
                     QStringLiteral("\". Create one with generate_keys, or pass --ed-key-file.")};
    QString secret = std::move(*stored.value());
    // The text is wiped right after parsing, whether or not parsing succeeded.
    auto key = SigningKey::fromStoredSecret(secret);
    wipe(secret);
    if (!key)
        return Error{QStringLiteral("The key stored in the keyring for account \"") + source.account +
                     QStringLiteral("\" is damaged: ") + key.errorDescription()};
    return key;
}

} // namespace tw::eddsa
