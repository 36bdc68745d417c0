#pragma once

#include "EdDSA.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tw::tools {

// Exit statuses shared by the stand-in tools.
enum ExitStatus
{
    ExitSuccess = 0,
    ExitFailure = 1,
    ExitUsage = 64
};

void printOut(const QString &text);      // standard output, as given
void printError(const QString &message); // "ERROR: " + message + line feed on standard error

// The program's arguments as text.
QStringList arguments(int argc, char *argv[]);

// Where the signing key comes from: a key file (or "-" for one line of standard input), or the
// keyring under an account.
struct KeySource
{
    std::optional<QString> keyFile;
    QString account = QStringLiteral("ed25519");
};

// Loads the key, or explains why not (the message is printed by the caller).
Result<eddsa::SigningKey> loadSigningKey(const KeySource &source);

} // namespace tw::tools
