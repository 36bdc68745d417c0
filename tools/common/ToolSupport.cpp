#include "ToolSupport.h"

#include "platform/SecretStore.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace tw::tools {

void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    const QByteArray bytes = (QStringLiteral("ERROR: ") + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

Result<eddsa::SigningKey> loadSigningKey(const KeySource &source)
{
    if (source.keyFile) {
        QByteArray text;
        if (*source.keyFile == QLatin1String("-")) {
            QFile input;
            if (!input.open(stdin, QIODevice::ReadOnly))
                return Error{QStringLiteral("Could not read the key from standard input.")};
            text = input.readLine();
        } else {
            QFile file(*source.keyFile);
            if (!file.open(QIODevice::ReadOnly))
                return Error{QStringLiteral("Could not read the key file ") + *source.keyFile +
                             QStringLiteral(": ") + file.errorString()};
            text = file.readAll();
        }
        auto key = eddsa::SigningKey::fromStoredSecret(QString::fromUtf8(text));
        text.fill('\0');
        if (!key)
            return Error{
                QStringLiteral("Bad key in ") +
                (*source.keyFile == QLatin1String("-") ? QStringLiteral("standard input") : *source.keyFile) +
                QStringLiteral(": ") + key.errorDescription()};
        return key;
    }

    const auto stored = SecretStore::read(source.account);
    if (!stored)
        return Error{stored.errorDescription() +
                     QStringLiteral(". Pass the key with --ed-key-file to sign without a keyring.")};
    if (!stored.value())
        return Error{QStringLiteral("No signing key in the keyring for account \"") + source.account +
                     QStringLiteral("\". Create one with generate_keys, or pass --ed-key-file.")};
    auto key = eddsa::SigningKey::fromStoredSecret(*stored.value());
    if (!key)
        return Error{QStringLiteral("The key stored in the keyring for account \"") + source.account +
                     QStringLiteral("\" is damaged: ") + key.errorDescription()};
    return key;
}

} // namespace tw::tools
