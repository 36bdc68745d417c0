#pragma once

#include <QByteArray>
#include <QString>

namespace tw::test {

// The messages a refused signature gives, as the user reads them.
inline const QString signingFailedText =
    QStringLiteral("Failed to sign the update file. Check that your EdDSA keys are configured correctly.");
inline const QString signatureFormatText =
    QStringLiteral("Unexpected signature format (expected a 64-byte base64 EdDSA signature): ");

// Base64 of `bytes` bytes: 64 make a well-formed signature, any other count does not.
inline QString base64OfBytes(int bytes, char fill = '\x33')
{
    return QString::fromLatin1(QByteArray(bytes, fill).toBase64());
}

} // namespace tw::test
