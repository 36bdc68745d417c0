#include "EdDSA.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Ed25519 signing from an expanded key (clamped scalar a, then prefix), for keys stored
// without their seed: r = H(prefix || M), R = rB, S = r + H(R || A || M) a  (mod L).
QByteArray signExpanded(const unsigned char *expanded, const unsigned char *publicKey, const unsigned char *message,
                        size_t length)
{
    unsigned char nonceHash[64], r[32], R[32], challengeHash[64], k[32];
    unsigned char scalar64[64] = {}, a[32], ka[32], S[32];

    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, expanded + 32, 32);
    crypto_hash_sha512_update(&state, message, length);
    crypto_hash_sha512_final(&state, nonceHash);
    crypto_core_ed25519_scalar_reduce(r, nonceHash);
    crypto_scalarmult_ed25519_base_noclamp(R, r);

    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, R, 32);
    crypto_hash_sha512_update(&state, publicKey, 32);
    crypto_hash_sha512_update(&state, message, length);
    crypto_hash_sha512_final(&state, challengeHash);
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
    const auto decoded = QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (trimmed.isEmpty() || !decoded || decoded.decoded.isEmpty())
        return Error{QStringLiteral("The key is not valid base64.")};
    QByteArray bytes = decoded.decoded;

    SigningKey key;
    key.m_storedSecret = trimmed;
    if (bytes.size() == seedBytes) {
        key.m_secretKey.resize(crypto_sign_SECRETKEYBYTES);
        key.m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key.m_publicKey.data()),
                                 reinterpret_cast<unsigned char *>(key.m_secretKey.data()),
                                 reinterpret_cast<const unsigned char *>(bytes.constData()));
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
    const auto *secret = reinterpret_cast<const unsigned char *>(m_secretKey.constData());
    if (m_legacy)
        return signExpanded(secret, reinterpret_cast<const unsigned char *>(m_publicKey.constData()), message, length);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr, message, length, secret);
    return signature;
}

bool verify(const unsigned char *message, size_t length, const QByteArray &signature, const QByteArray &publicKey)
{
    ensureSodium();
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()), message, length,
                                       reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

Result<MappedFile> MappedFile::open(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error{QString::fromLocal8Bit(std::strerror(errno))};
    struct stat info{};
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
