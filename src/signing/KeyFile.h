#pragma once

#include "EdDSA.h"
#include "platform/Result.h"

#include <QString>
#include <functional>
#include <optional>

namespace tw::eddsa {

// Where a signing key comes from: a key file (or "-" for one line of standard input), or the
// keyring under an account.
struct KeySource
{
    std::optional<QString> keyFile;
    QString account = QStringLiteral("ed25519");
};

// The largest key file we read: a legacy key is 128 base64 characters, so anything near this
// size is not a key (and /dev/zero would otherwise fill the memory).
constexpr std::size_t maxKeyFileBytes = 4096;

// Receives a warning that does not stop the reading (a key file other users can read); each
// program prints it its own way.
using KeyWarning = std::function<void(const QString &message)>;

// Reads a key file ("-": one line of standard input) into wiped memory, refusing anything larger
// than maxKeyFileBytes; warns when other users can read the file.
Result<SecretBytes> readKeyFile(const QString &path, const KeyWarning &warn);

// Loads the key, or explains why not.
Result<SigningKey> loadSigningKey(const KeySource &source, const KeyWarning &warn);

} // namespace tw::eddsa
