#include "ToolSupport.h"

#include "platform/SecretStore.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::tools {
namespace {

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Reads at most `limit` + 1 bytes, so that a larger input is recognised without reading it all.
// With `oneLine`, stops after the first line feed.
Result<eddsa::SecretBytes> readLimited(int fd, std::size_t limit, bool oneLine)
{
    eddsa::SecretBytes buffer(limit + 1);
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t got = oneLine ? ::read(fd, buffer.data() + used, 1)
                                    : ::read(fd, buffer.data() + used, buffer.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error{systemError(errno)};
        }
        if (got == 0)
            break;
        used += std::size_t(got);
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

void printOut(const QString &text)
{
    writeTo(stdout, text);
}

void printError(const QString &message)
{
    writeTo(stderr, QStringLiteral("ERROR: ") + message + QLatin1Char('\n'));
}

void printWarning(const QString &message)
{
    writeTo(stderr, QStringLiteral("WARNING: ") + message + QLatin1Char('\n'));
}

int printUsageError(const char *toolName, const QString &message)
{
    printError(message);
    std::fprintf(stderr, "Run %s --help for usage.\n", toolName);
    return ExitUsage;
}

void printVersion(const char *toolName)
{
    printOut(QString::fromUtf8(toolName) + QLatin1Char(' ') + QStringLiteral(TARNWICK_VERSION) +
             QLatin1Char('\n'));
}

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

Result<eddsa::SecretBytes> readKeyFile(const QString &path)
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
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH)))
        printWarning(QStringLiteral("The key file ") + path +
                     QStringLiteral(" can be read by other users; restrict it with: chmod 600 ") + path);
    auto bytes = readLimited(fd, maxKeyFileBytes, false);
    ::close(fd);
    if (!bytes)
        return Error{QStringLiteral("Could not read the key file ") + path + QStringLiteral(": ") +
                     bytes.errorDescription()};
    return bytes;
}

Result<eddsa::SigningKey> loadSigningKey(const KeySource &source)
{
    if (source.keyFile) {
        const auto text = readKeyFile(*source.keyFile);
        if (!text)
            return text.error();
        auto key = eddsa::SigningKey::fromStoredSecret(text->view());
        if (!key)
            return Error{
                QStringLiteral("Bad key in ") +
                (*source.keyFile == QLatin1String("-") ? QStringLiteral("standard input") : *source.keyFile) +
                QStringLiteral(": ") + key.errorDescription()};
        return key;
    }

    auto stored = SecretStore::read(source.account);
    if (!stored)
        return Error{stored.errorDescription() +
                     QStringLiteral(". Pass the key with --ed-key-file to sign without a keyring.")};
    if (!stored.value())
        return Error{QStringLiteral("No signing key in the keyring for account \"") + source.account +
                     QStringLiteral("\". Create one with generate_keys, or pass --ed-key-file.")};
    QString secret = std::move(*stored.value());
    auto key = eddsa::SigningKey::fromStoredSecret(secret);
    eddsa::wipe(secret);
    if (!key)
        return Error{QStringLiteral("The key stored in the keyring for account \"") + source.account +
                     QStringLiteral("\" is damaged: ") + key.errorDescription()};
    return key;
}

} // namespace tw::tools
