#include "Sha256.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace tw {

Result<QString> sha256Hex(const QString &filePath)
{
    constexpr size_t chunkSize = 4 * 1024 * 1024;

    QFile file(filePath); // closed by its destructor on every path
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Error{file.errorString()};
    const int fd = file.handle();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Error{QStringLiteral("SHA-256 is not available")};

    // Plain read(2) into one reused buffer: as fast as the standard tools, and the memory
    // used is the buffer, whatever the file's size.
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        const ssize_t read = ::read(fd, buffer.get(), chunkSize);
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return Error{QString::fromLocal8Bit(std::strerror(errno))};
        }
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(read));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

} // namespace tw
