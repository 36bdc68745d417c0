#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tw::cli {

// The publisher's key as the command line uses it: the public half to check apps against and,
// when it came from a key file, the key text to hand to the signing tool. Reading never creates
// a key.
struct SigningKeySource
{
    QString publicKey;                // base64, as in SUPublicEDKey
    std::optional<QByteArray> secret; // the key file's text; none when the keyring signs
};

// Reads a key file ("-": one line of standard input) with a size limit and derives its public key.
Result<SigningKeySource> keyFromFile(const QString &path);

// Why the keyring gave no key, asked read-only of the tools folder's generate_keys: the keyring
// is not reachable, or it holds no key.
QString missingKeyringKeyMessage(const QString &toolsFolder);

// Whether `text` is a usable public key (32 bytes of base64).
bool isPublicKey(const QString &text);

} // namespace tw::cli
