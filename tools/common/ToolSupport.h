#pragma once

#include "platform/AtomicFile.h"
#include "signing/EdDSA.h"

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

void printOut(const QString &text);        // standard output, as given
void printError(const QString &message);   // "ERROR: " + message + line feed on standard error
void printWarning(const QString &message); // "WARNING: " + message + line feed on standard error

// The message as an error and where help is, on standard error; returns ExitUsage.
int printUsageError(const char *toolName, const QString &message);

// "NAME VERSION" and a line feed on standard output, for --version.
void printVersion(const char *toolName);

// The program's arguments as text.
QStringList arguments(int argc, char *argv[]);

// Where the signing key comes from: a key file (or "-" for one line of standard input), or the
// keyring under an account.
struct KeySource
{
    std::optional<QString> keyFile;
    QString account = QStringLiteral("ed25519");
};

// The largest key file we read: a legacy key is 128 base64 characters, so anything near this
// size is not a key (and /dev/zero would otherwise fill the memory).
constexpr std::size_t maxKeyFileBytes = 4096;

// Reads a key file ("-": one line of standard input) into wiped memory, refusing anything larger
// than maxKeyFileBytes; warns on standard error when other users can read the file.
Result<eddsa::SecretBytes> readKeyFile(const QString &path);

// Loads the key, or explains why not (the message is printed by the caller).
Result<eddsa::SigningKey> loadSigningKey(const KeySource &source);

} // namespace tw::tools
