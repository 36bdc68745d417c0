#pragma once

#include "Result.h"

#include <QString>
#include <optional>

namespace tw {

// The user's keyring (the desktop's Secret Service), where the signing key lives: a generic
// password under a service and an account. There is deliberately no plain-text fallback; when
// no keyring is reachable every call says so.
class SecretStore
{
public:
    SecretStore() = delete;

    static QString sparkleService() { return QStringLiteral("https://sparkle-project.org"); }
    static QString defaultAccount() { return QStringLiteral("ed25519"); }

    // The stored secret, or nothing when no item exists; an error when the keyring cannot be used.
    static Result<std::optional<QString>> read(const QString &account,
                                               const QString &service = sparkleService());
    // Creates or replaces the item.
    static Status write(const QString &account, const QString &secret,
                        const QString &service = sparkleService());
    // Whether any item exists under the service, whatever its account.
    static Result<bool> hasItems(const QString &service = sparkleService());
};

} // namespace tw
