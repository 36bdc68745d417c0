#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace tw::eddsa {

// A signing key as publishers store it: the base64 of a 32-byte seed, or of a 96-byte legacy
// key (the 64-byte expanded private key, scalar then prefix, followed by the public key).
class SigningKey
{
public:
    // Reads the stored text (surrounding white space ignored). Refuses bad base64, any other
    // length, and a legacy key whose public half does not belong to its private half.
    static Result<SigningKey> fromStoredSecret(const QString &text);
    // A new key from the system's secure random source.
    static SigningKey generate();

    bool isLegacy() const { return m_legacy; }
    QByteArray publicKey() const { return m_publicKey; } // 32 bytes
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    // The text to keep in the keyring: the seed's base64, or the legacy key's as it was given.
    QString storedSecret() const { return m_storedSecret; }

    // RFC 8032 Ed25519 over the whole message, no pre-hashing. 64 bytes.
    QByteArray sign(const unsigned char *message, size_t length) const;
    QByteArray sign(const class MappedFile &file) const;

    SigningKey(const SigningKey &) = default;
    SigningKey &operator=(const SigningKey &) = default;
    ~SigningKey();

private:
    SigningKey() = default;

    bool m_legacy = false;
    QByteArray m_secretKey; // the expanded key: clamped scalar, then prefix (64 bytes)
    QByteArray m_publicKey;
    QString m_storedSecret;
};

bool verify(const unsigned char *message, size_t length, const QByteArray &signature,
            const QByteArray &publicKey);

// A whole file mapped read-only into memory: signing a large file costs no heap.
class MappedFile
{
public:
    static Result<MappedFile> open(const QString &path);
    MappedFile(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    MappedFile &operator=(MappedFile &&) = delete;
    ~MappedFile();

    const unsigned char *data() const
    {
        return m_data ? m_data : reinterpret_cast<const unsigned char *>("");
    }
    size_t size() const { return m_size; }
    bool isMapped() const { return m_data != nullptr; }

private:
    MappedFile(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}
    const unsigned char *m_data = nullptr;
    size_t m_size = 0;
};

// Standard base64 with padding, as signatures and keys are written.
QString toBase64(const QByteArray &bytes);

} // namespace tw::eddsa
