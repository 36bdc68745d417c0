#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>

namespace tw::eddsa {

// Secret bytes in memory of their own (libsodium's guarded allocation): never shared, never
// copied behind our back, wiped when they go. Move-only.
class SecretBytes
{
public:
    explicit SecretBytes(std::size_t size = 0);
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes();

    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Shortens the used length (the memory stays until it is freed and wiped).
    void truncate(std::size_t size);
    QByteArrayView view() const { return {reinterpret_cast<const char *>(m_data), qsizetype(m_size)}; }

private:
    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

// Overwrites a text that held a secret, when this is its only copy.
void wipe(QString &text);

// A signing key as publishers store it: the base64 of a 32-byte seed, or of a 96-byte legacy
// key (the 64-byte expanded private key, scalar then prefix, followed by the public key).
class SigningKey
{
public:
    // Reads the stored text (surrounding white space ignored). Refuses bad base64, any other
    // length, and a legacy key whose public half does not belong to its private half.
    static Result<SigningKey> fromStoredSecret(QByteArrayView text);
    static Result<SigningKey> fromStoredSecret(const QString &text);
    // A new key from the system's secure random source.
    static SigningKey generate();

    bool isLegacy() const { return m_stored.size() != seedBytes; }
    QByteArray publicKey() const { return m_publicKey; } // 32 bytes
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    // The text to keep in the keyring or a key file: the base64 of the seed, or of the legacy key.
    SecretBytes storedSecret() const;

    // RFC 8032 Ed25519 over the whole message, no pre-hashing: 64 bytes, or an error when the
    // digest cannot be computed.
    Result<QByteArray> sign(const unsigned char *message, std::size_t length) const;
    Result<QByteArray> sign(const class MappedFile &file) const;

    SigningKey(SigningKey &&) noexcept = default;
    SigningKey &operator=(SigningKey &&) noexcept = default;
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;
    ~SigningKey() = default;

    static constexpr std::size_t seedBytes = 32;
    static constexpr std::size_t legacyBytes = 96;

private:
    SigningKey() = default;

    SecretBytes m_stored;   // the raw seed or legacy key
    SecretBytes m_expanded; // clamped scalar, then prefix (64 bytes)
    QByteArray m_publicKey;
};

// A public key given as base64 text (an app's SUPublicEDKey): exactly 32 bytes.
Result<QByteArray> publicKeyFromBase64(const QString &text);
// A signature given as base64 text: exactly 64 bytes.
Result<QByteArray> signatureFromBase64(const QString &text);

bool verify(const unsigned char *message, std::size_t length, const QByteArray &signature,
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
    std::size_t size() const { return m_size; }
    bool isMapped() const { return m_data != nullptr; }

private:
    MappedFile(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}
    const unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

// Standard base64 with padding, as signatures and keys are written.
QString toBase64(const QByteArray &bytes);

} // namespace tw::eddsa
