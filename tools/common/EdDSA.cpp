#include "EdDSA.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::eddsa {
namespace {

constexpr int seedBytes = 32;
constexpr int legacyBytes = 96;

void ensureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qFatal("libsodium could not be initialised");
}

constexpr size_t window = 4 * 1024 * 1024;

// Feeds the message to the hash in 4 MiB windows. For a mapped file, each window's pages are
// dropped from memory once hashed (they stay in the page cache), so signing a file of any size
// keeps a small footprint even though Ed25519 reads the message twice.
// SHA-512 comes from OpenSSL, whose assembly is several times faster than portable code; the
// curve arithmetic is libsodium's.
class Sha512
{
public:
    Sha512() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha512(), nullptr); }
    ~Sha512() { EVP_MD_CTX_free(m_context); }
    Sha512(const Sha512 &) = delete;
    Sha512 &operator=(const Sha512 &) = delete;
    void update(const unsigned char *data, size_t length) { EVP_DigestUpdate(m_context, data, length); }
    void final(unsigned char digest[64]) { EVP_DigestFinal_ex(m_context, digest, nullptr); }

private:
    EVP_MD_CTX *m_context;
};

void hashMessage(Sha512 &hash, const unsigned char *message, size_t length, bool mapped)
{
    for (size_t offset = 0; offset < length; offset += window) {
        const size_t chunk = std::min(window, length - offset);
        hash.update(message + offset, chunk);
        if (mapped)
            ::madvise(const_cast<unsigned char *>(message + offset), chunk, MADV_DONTNEED);
    }
}

// RFC 8032 signing from the expanded key (clamped scalar a, then prefix); keys stored without
// their seed have nothing else: r = H(prefix || M), R = rB, S = r + H(R || A || M) a  (mod L).
QByteArray signExpanded(const unsigned char *expanded, const unsigned char *publicKey,
                        const unsigned char *message, size_t length, bool mapped)
{
    unsigned char nonceHash[64], r[32], R[32], challengeHash[64], k[32];
    unsigned char scalar64[64] = {}, a[32], ka[32], S[32];

    Sha512 nonce;
    nonce.update(expanded + 32, 32);
    hashMessage(nonce, message, length, mapped);
    nonce.final(nonceHash);
    crypto_core_ed25519_scalar_reduce(r, nonceHash);
    crypto_scalarmult_ed25519_base_noclamp(R, r);

    Sha512 challenge;
    challenge.update(R, 32);
    challenge.update(publicKey, 32);
    hashMessage(challenge, message, length, mapped);
    challenge.final(challengeHash);
    crypto_core_ed25519_scalar_reduce(k, challengeHash);

    std::memcpy(scalar64, expanded, 32);
    crypto_core_ed25519_scalar_reduce(a, scalar64);
    crypto_core_ed25519_scalar_mul(ka, k, a);
    crypto_core_ed25519_scalar_add(S, r, ka);

    QByteArray signature(64, Qt::Uninitialized);
    std::memcpy(signature.data(), R, 32);
    std::memcpy(signature.data() + 32, S, 32);
    sodium_memzero(nonceHash, sizeof nonceHash);
    sodium_memzero(r, sizeof r);
    sodium_memzero(scalar64, sizeof scalar64);
    sodium_memzero(a, sizeof a);
    sodium_memzero(ka, sizeof ka);
    return signature;
}

} // namespace

Result<SigningKey> SigningKey::fromStoredSecret(const QString &text)
{
    ensureSodium();
    const QString trimmed = text.trimmed();
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (trimmed.isEmpty() || !decoded || decoded.decoded.isEmpty())
        return Error{QStringLiteral("The key is not valid base64.")};
    QByteArray bytes = decoded.decoded;

    SigningKey key;
    key.m_storedSecret = trimmed;
    if (bytes.size() == seedBytes) {
        // The expanded key is the clamped SHA-512 of the seed; the public key is libsodium's.
        QByteArray libsodiumSecret(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
        key.m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key.m_publicKey.data()),
                                 reinterpret_cast<unsigned char *>(libsodiumSecret.data()),
                                 reinterpret_cast<const unsigned char *>(bytes.constData()));
        libsodiumSecret.fill('\0');
        key.m_secretKey.resize(64);
        auto *expanded = reinterpret_cast<unsigned char *>(key.m_secretKey.data());
        crypto_hash_sha512(expanded, reinterpret_cast<const unsigned char *>(bytes.constData()), seedBytes);
        expanded[0] &= 248;
        expanded[31] &= 127;
        expanded[31] |= 64;
    } else if (bytes.size() == legacyBytes) {
        key.m_legacy = true;
        key.m_secretKey = bytes.left(64);
        key.m_publicKey = bytes.mid(64);
        // The public half must be the scalar times the base point, or every signature would fail.
        unsigned char scalar64[64] = {}, a[32], derived[32];
        std::memcpy(scalar64, bytes.constData(), 32);
        crypto_core_ed25519_scalar_reduce(a, scalar64);
        const bool valid = crypto_scalarmult_ed25519_base_noclamp(derived, a) == 0 &&
                           std::memcmp(derived, key.m_publicKey.constData(), 32) == 0;
        sodium_memzero(scalar64, sizeof scalar64);
        sodium_memzero(a, sizeof a);
        if (!valid) {
            bytes.fill('\0');
            return Error{QStringLiteral("The legacy key's public half does not match its private half.")};
        }
    } else {
        const qsizetype size = bytes.size();
        bytes.fill('\0');
        return Error{QStringLiteral("The key has %1 bytes; expected a 32-byte seed or a 96-byte legacy key.")
                         .arg(size)};
    }
    bytes.fill('\0');
    return key;
}

SigningKey SigningKey::generate()
{
    ensureSodium();
    QByteArray seed(seedBytes, Qt::Uninitialized);
    randombytes_buf(seed.data(), size_t(seed.size()));
    const QString text = toBase64(seed);
    seed.fill('\0');
    return *fromStoredSecret(text);
}

SigningKey::~SigningKey()
{
    m_secretKey.fill('\0');
}

QByteArray SigningKey::sign(const unsigned char *message, size_t length) const
{
    return signExpanded(reinterpret_cast<const unsigned char *>(m_secretKey.constData()),
                        reinterpret_cast<const unsigned char *>(m_publicKey.constData()), message, length,
                        false);
}

QByteArray SigningKey::sign(const MappedFile &file) const
{
    return signExpanded(reinterpret_cast<const unsigned char *>(m_secretKey.constData()),
                        reinterpret_cast<const unsigned char *>(m_publicKey.constData()), file.data(),
                        file.size(), file.isMapped());
}

bool verify(const unsigned char *message, size_t length, const QByteArray &signature,
            const QByteArray &publicKey)
{
    ensureSodium();
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       message, length,
                                       reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

Result<MappedFile> MappedFile::open(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{QString::fromLocal8Bit(std::strerror(errno))};
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return Error{QString::fromLocal8Bit(std::strerror(saved))};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{S_ISDIR(info.st_mode) ? QStringLiteral("It is a folder, not a file.")
                                           : QStringLiteral("It is not a regular file.")};
    }
    if (info.st_size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void *data = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int saved = errno;
    ::close(fd);
    if (data == MAP_FAILED)
        return Error{QString::fromLocal8Bit(std::strerror(saved))};
    ::madvise(data, size_t(info.st_size), MADV_SEQUENTIAL);
    return MappedFile(static_cast<const unsigned char *>(data), size_t(info.st_size));
}

MappedFile::MappedFile(MappedFile &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<unsigned char *>(m_data), m_size);
}

QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace tw::eddsa
