/*
 * Implements Ed25519 signing and verification, with curve arithmetic from libsodium and SHA-512
 * from OpenSSL, plus wiped secret buffers and read-only file mapping. Stored key text is decoded
 * into SecretBytes, turned by SigningKey::fromStoredSecret into a 64-byte expanded key and a
 * public key, and signExpanded then passes the message twice through Sha512 and hashMessage to
 * build R and S. Secret buffers live in sodium_malloc memory and are wiped when released.
 * ensureSodium must run before libsodium is used; the constructors and entry points that need it
 * call it themselves. MappedFile lets a whole file be signed without copying it onto the heap.
 */
#include "EdDSA.h"

#include <QFile>
#include <algorithm>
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

// Initialises libsodium at most once per process; failure aborts, because libsodium must be
// initialised before its other functions are used.
void ensureSodium()
{
    // sodium_init returns 1 when already initialised, so both 0 and 1 count as ready.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qFatal("libsodium could not be initialised");
}

// Hashing window: a 10 MiB message is fed as chunks of 4, 4 and 2 MiB.
constexpr std::size_t window = 4 * 1024 * 1024;

Error digestFailure()
{
    return Error{QStringLiteral("The SHA-512 digest could not be computed.")};
}

// Feeds the message to the hash in 4 MiB windows. For a mapped file, each window's pages are
// dropped from memory once hashed (they stay in the page cache), so signing a file of any size
// keeps a small footprint even though Ed25519 reads the message twice.
// SHA-512 comes from OpenSSL, whose assembly is several times faster than portable code; the
// curve arithmetic is libsodium's. Every call is checked: a digest that silently failed would
// sign garbage.
class Sha512
{
public:
    // A null context or a failed init leaves m_ok false, and every later update and final then
    // skips OpenSSL and reports failure.
    Sha512() : m_context(EVP_MD_CTX_new())
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha512(), nullptr) == 1;
    }
    ~Sha512() { EVP_MD_CTX_free(m_context); }
    Sha512(const Sha512 &) = delete;
    Sha512 &operator=(const Sha512 &) = delete;
    void update(const unsigned char *data, std::size_t length)
    {
        // The short circuit keeps a failed digest failed: once m_ok is false, no further data
        // reaches OpenSSL.
        m_ok = m_ok && EVP_DigestUpdate(m_context, data, length) == 1;
    }
    bool final(unsigned char digest[64])
    {
        unsigned int size = 0;
        // The digest counts only when OpenSSL finishes and reports exactly 64 bytes; the caller
        // must pass a 64-byte buffer.
        m_ok = m_ok && EVP_DigestFinal_ex(m_context, digest, &size) == 1 && size == 64;
        return m_ok;
    }

private:
    EVP_MD_CTX *m_context;
    // Sticky success flag: true only while every call so far has succeeded.
    bool m_ok = false;
};

// Zero length skips the loop, so only what the caller already fed is hashed. Only a mapped message
// is advised away; memory passed through sign(pointer) is never touched.
void hashMessage(Sha512 &hash, const unsigned char *message, std::size_t length, bool mapped)
{
    for (std::size_t offset = 0; offset < length; offset += window) {
        // The last chunk is the remainder: at offset 8 MiB of a 10 MiB file, min(4, 2) gives 2
        // MiB.
        const std::size_t chunk = std::min(window, length - offset);
        hash.update(message + offset, chunk);
        if (mapped)
            ::madvise(const_cast<unsigned char *>(message + offset), chunk, MADV_DONTNEED);
    }
}

// Scratch values of one signature, wiped on every path.
struct SigningScratch
{
    // nonceHash, r and R make the commitment, challengeHash and k the challenge, and a, ka and S
    // the response. All are wiped together.
    unsigned char nonceHash[64], r[32], R[32], challengeHash[64], k[32];
    // scalar64 starts zeroed because scalar_reduce reads 64 bytes while only the first 32 are
    // filled from the key, so the upper half must be zero.
    unsigned char scalar64[64] = {}, a[32], ka[32], S[32];
    // Zeroing the whole struct in the destructor covers every early return in signExpanded as well
    // as success.
    ~SigningScratch() { sodium_memzero(this, sizeof *this); }
};

// RFC 8032 signing from the expanded key (clamped scalar a, then prefix); keys stored without
// their seed have nothing else: r = H(prefix || M), R = rB, S = r + H(R || A || M) a  (mod L).
Result<QByteArray> signExpanded(const unsigned char *expanded, const unsigned char *publicKey,
                                const unsigned char *message, std::size_t length, bool mapped)
{
    // Declared first, so its destructor wipes the scratch values after every return below.
    SigningScratch s;

    Sha512 nonce;
    // The nonce hash covers the prefix (the second half of the expanded key) and then the message,
    // so r is fixed for a given key and message.
    nonce.update(expanded + 32, 32);
    hashMessage(nonce, message, length, mapped);
    if (!nonce.final(s.nonceHash))
        return digestFailure();
    // Reduces the 64-byte hash modulo L to the 32-byte scalar r.
    crypto_core_ed25519_scalar_reduce(s.r, s.nonceHash);
    // noclamp multiplies by r exactly; clamping would alter the scalar and break S = r + k·a.
    if (crypto_scalarmult_ed25519_base_noclamp(s.R, s.r) != 0)
        return Error{QStringLiteral("The signature could not be computed.")};

    // The challenge is H(R || A || M), which is a second full pass over the message.
    Sha512 challenge;
    challenge.update(s.R, 32);
    challenge.update(publicKey, 32);
    hashMessage(challenge, message, length, mapped);
    if (!challenge.final(s.challengeHash))
        return digestFailure();
    crypto_core_ed25519_scalar_reduce(s.k, s.challengeHash);

    // Only the 32-byte clamped scalar is copied in. Reducing it mod L gives a, and aB equals the
    // clamped scalar times B because B has order L.
    std::memcpy(s.scalar64, expanded, 32);
    crypto_core_ed25519_scalar_reduce(s.a, s.scalar64);
    crypto_core_ed25519_scalar_mul(s.ka, s.k, s.a);
    // S = r + k·a mod L.
    crypto_core_ed25519_scalar_add(s.S, s.r, s.ka);

    // The signature is R followed by S, 64 bytes.
    QByteArray signature(64, Qt::Uninitialized);
    std::memcpy(signature.data(), s.R, 32);
    std::memcpy(signature.data() + 32, s.S, 32);
    return signature;
}

// Strict standard base64 (padding optional) into wiped memory.
std::optional<SecretBytes> decodeSecret(QByteArrayView text)
{
    // The output buffer is as long as the text, never shorter than the decoded bytes, so decoding
    // cannot run out of room.
    SecretBytes bytes(std::size_t(text.size()));
    // The padded form is tried first, then the unpadded one; the first that accepts the whole text
    // wins.
    for (const int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
        std::size_t length = 0;
        const char *end = nullptr;
        // A null ignore set admits no white space inside the text, and requiring end to reach the
        // text's end refuses trailing characters at which libsodium would otherwise just stop.
        if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), std::size_t(text.size()), nullptr,
                              &length, &end, variant) == 0 &&
            end == text.data() + text.size()) {
            // truncate wipes the unused tail of the buffer.
            bytes.truncate(length);
            return bytes;
        }
    }
    return std::nullopt;
}

// Trims surrounding white space and refuses bad base64 or any other length. For example, a text
// decoding to 32 bytes passes as a public key, and one decoding to 31 bytes fails.
Result<QByteArray> decodePublic(const QString &text, qsizetype expected, const QString &what)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expected)
        return Error{
            QStringLiteral("The %1 is not a base64-encoded %2-byte EdDSA %1.").arg(what).arg(expected)};
    return decoded.decoded;
}

} // namespace

// A size of 0 allocates nothing and leaves m_data null. A failed allocation aborts instead of
// leaving an unusable object.
SecretBytes::SecretBytes(std::size_t size) : m_size(size)
{
    ensureSodium();
    if (size == 0)
        return;
    m_data = static_cast<unsigned char *>(sodium_malloc(size));
    if (!m_data)
        qFatal("Out of memory for secret bytes");
    // The buffer starts zeroed whatever sodium_malloc put there.
    sodium_memzero(m_data, size);
}

// The source is emptied, so its destructor frees nothing.
SecretBytes::SecretBytes(SecretBytes &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // The self-move guard keeps the buffer from being freed before it is taken.
    if (this != &other) {
        sodium_free(m_data); // wipes before freeing
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    sodium_free(m_data);
}

// Only shortens: a larger size is ignored. The dropped tail is wiped right away; going from 10 to
// 6 zeroes bytes 6 to 9.
void SecretBytes::truncate(std::size_t size)
{
    if (size < m_size) {
        sodium_memzero(m_data + size, m_size - size);
        m_size = size;
    }
}

void wipe(QString &text)
{
    // data() on a shared text would make a fresh copy and leave the original as it was.
    if (text.isDetached() && !text.isEmpty())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    // Cleared in every case, so the caller's text is empty afterwards even when a shared copy
    // keeps the content.
    text.clear();
}

Result<SigningKey> SigningKey::fromStoredSecret(const QString &text)
{
    // Base64 is ASCII: copy it straight into wiped memory, never through a temporary QByteArray
    // or a trimmed QString that nobody would wipe.
    SecretBytes latin1(std::size_t(text.size()));
    // A non-ASCII character becomes '?', which is not base64, so the key is refused rather than
    // silently altered.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        latin1.data()[i] = c < 128 ? static_cast<unsigned char>(c) : '?';
    }
    return fromStoredSecret(latin1.view()); // trims the white space itself
}

Result<SigningKey> SigningKey::fromStoredSecret(QByteArrayView text)
{
    ensureSodium();
    text = text.trimmed();
    // Text that is empty after trimming is refused without decoding, as is text that decodes to
    // zero bytes.
    auto decoded = text.isEmpty() ? std::nullopt : decodeSecret(text);
    if (!decoded || decoded->isEmpty())
        return Error{QStringLiteral("The key is not valid base64.")};

    SigningKey key;
    // Expanded layout: the clamped scalar in bytes 0 to 31, then the prefix in bytes 32 to 63.
    key.m_expanded = SecretBytes(64);
    key.m_publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    auto *publicKey = reinterpret_cast<unsigned char *>(key.m_publicKey.data());
    unsigned char *expanded = key.m_expanded.data();
    if (decoded->size() == seedBytes) {
        // The expanded key is the clamped SHA-512 of the seed; the public key is libsodium's.
        SecretBytes libsodiumSecret(crypto_sign_SECRETKEYBYTES);
        // libsodium derives the public key from the seed; its 64-byte secret key output is not
        // used further but is still kept in wiped memory.
        crypto_sign_seed_keypair(publicKey, libsodiumSecret.data(), decoded->data());
        // The first 32 bytes of SHA-512(seed) become the scalar and the last 32 the prefix.
        crypto_hash_sha512(expanded, decoded->data(), seedBytes);
        // Clamping clears the three low bits (0xFF becomes 0xF8), clears the top bit and sets bit
        // 254.
        expanded[0] &= 248;
        expanded[31] &= 127;
        expanded[31] |= 64;
    } else if (decoded->size() == legacyBytes) {
        // Legacy layout: 64 bytes of expanded key, then the 32-byte public key.
        std::memcpy(expanded, decoded->data(), 64);
        std::memcpy(publicKey, decoded->data() + 64, 32);
        // The public half must be the scalar times the base point, or every signature would fail.
        SecretBytes scalar64(64), a(32);
        unsigned char derived[32];
        std::memcpy(scalar64.data(), expanded, 32);
        // The same reduction that signExpanded applies, so the check derives the point that
        // signing will use.
        crypto_core_ed25519_scalar_reduce(a.data(), scalar64.data());
        const bool valid = crypto_scalarmult_ed25519_base_noclamp(derived, a.data()) == 0 &&
                           std::memcmp(derived, publicKey, 32) == 0;
        if (!valid)
            return Error{QStringLiteral("The legacy key's public half does not match its private half.")};
    } else {
        // Any other length is refused; a 64-byte key, for example, reports 64 bytes.
        return Error{QStringLiteral("The key has %1 bytes; expected a 32-byte seed or a 96-byte legacy key.")
                         .arg(qulonglong(decoded->size()))};
    }
    // The raw decoded bytes are kept for storedSecret and isLegacy.
    key.m_stored = std::move(*decoded);
    return key;
}

// Generated keys go through fromStoredSecret as base64, so they get the same derivation as loaded
// ones.
SigningKey SigningKey::generate()
{
    ensureSodium();
    SecretBytes seed(seedBytes);
    randombytes_buf(seed.data(), seed.size());
    // The encoded length includes the terminating zero: 32 bytes give 44 characters plus 1.
    SecretBytes text(sodium_base64_encoded_len(seedBytes, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(reinterpret_cast<char *>(text.data()), text.size(), seed.data(), seed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.truncate(text.size() - 1); // the terminating zero
    auto key = fromStoredSecret(text.view());
    // Refusing text this function just produced would mean encoder and parser disagree, so it
    // aborts.
    if (!key)
        qFatal("A freshly generated key was refused");
    return std::move(key).value();
}

// Returns the base64 of the raw stored bytes: 96 legacy bytes give 128 characters once the
// terminating zero is dropped.
SecretBytes SigningKey::storedSecret() const
{
    SecretBytes text(sodium_base64_encoded_len(m_stored.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(reinterpret_cast<char *>(text.data()), text.size(), m_stored.data(), m_stored.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.truncate(text.size() - 1);
    return text;
}

// mapped is false, so hashMessage never advises away the caller's memory.
Result<QByteArray> SigningKey::sign(const unsigned char *message, std::size_t length) const
{
    return signExpanded(m_expanded.data(), reinterpret_cast<const unsigned char *>(m_publicKey.constData()),
                        message, length, false);
}

// An empty file is not mapped: data() is an empty string, size is 0, and nothing is advised.
Result<QByteArray> SigningKey::sign(const MappedFile &file) const
{
    return signExpanded(m_expanded.data(), reinterpret_cast<const unsigned char *>(m_publicKey.constData()),
                        file.data(), file.size(), file.isMapped());
}

Result<QByteArray> publicKeyFromBase64(const QString &text)
{
    return decodePublic(text, crypto_sign_PUBLICKEYBYTES, QStringLiteral("public key"));
}

Result<QByteArray> signatureFromBase64(const QString &text)
{
    return decodePublic(text, crypto_sign_BYTES, QStringLiteral("signature"));
}

// Wrong sizes give false before libsodium is called; any failure is a plain false with no detail.
bool verify(const unsigned char *message, std::size_t length, const QByteArray &signature,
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
    // errno is read before anything else can change it.
    if (fd < 0)
        return Error{QString::fromLocal8Bit(std::strerror(errno))};
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        // errno is saved because close can overwrite it.
        const int saved = errno;
        ::close(fd);
        return Error{QString::fromLocal8Bit(std::strerror(saved))};
    }
    // Folders and devices are refused with separate messages.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error{S_ISDIR(info.st_mode) ? QStringLiteral("It is a folder, not a file.")
                                           : QStringLiteral("It is not a regular file.")};
    }
    // An empty file is not mapped because mmap refuses a zero length; null data stands for it.
    if (info.st_size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void *data = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved before close. The descriptor can be closed right after mmap because the
    // mapping stays valid on its own.
    const int saved = errno;
    ::close(fd);
    if (data == MAP_FAILED)
        return Error{QString::fromLocal8Bit(std::strerror(saved))};
    ::madvise(data, std::size_t(info.st_size), MADV_SEQUENTIAL);
    return MappedFile(static_cast<const unsigned char *>(data), std::size_t(info.st_size));
}

MappedFile::MappedFile(MappedFile &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

// Only a real mapping is unmapped; an empty file has none.
MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<unsigned char *>(m_data), m_size);
}

// Standard padded base64, in Latin-1 since base64 is ASCII.
QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace tw::eddsa
