/*
 * Checks a downloaded update file against what the feed announced, stopping at the first failure
 * with a message meant for the user. The checks run in this order: the file exists, its size
 * matches any announced length, a signature is present and decodes, the built-in key is 32 bytes,
 * and the whole file, mapped into memory, verifies under that key.
 */
#include "ArchiveCheck.h"

#include "signing/EdDSA.h"

#include <QFileInfo>

namespace tw {

Status checkUpdateArchive(const QString &path, const ArchiveExpectation &expected)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return Error{QStringLiteral("The downloaded update is missing.")};
    // A length of 0 or less means none was announced, and this check is skipped. For example, an
    // announced length of 1000 with a 999-byte file fails here.
    if (expected.length > 0 && file.size() != expected.length)
        return Error{
            QStringLiteral("The downloaded update has %1 bytes, but the update feed announces %2 bytes. "
                           "The download may be incomplete or the file on the server was replaced.")
                .arg(file.size())
                .arg(expected.length)};
    // A missing signature is refused outright rather than skipped, so an unsigned item can never
    // pass.
    if (expected.edSignature.trimmed().isEmpty())
        return Error{
            QStringLiteral("The update is not signed, so it cannot be trusted and was not installed.")};
    const Result<QByteArray> signature = eddsa::signatureFromBase64(expected.edSignature.trimmed());
    if (!signature)
        return Error{
            QStringLiteral("The update's signature is malformed, so it cannot be trusted and was not "
                           "installed.")};
    if (expected.publicKey.size() != 32)
        return Error{QStringLiteral("This copy of Tarnwick has no valid key to check updates with.")};
    const Result<eddsa::MappedFile> mapped = eddsa::MappedFile::open(path);
    if (!mapped)
        return Error{QStringLiteral("The downloaded update could not be read: ") + mapped.errorDescription()};
    if (!eddsa::verify(mapped->data(), mapped->size(), *signature, expected.publicKey))
        return Error{QStringLiteral("The update's signature is not valid: the file was changed after it was "
                                    "signed, or it was signed with another key. It was not installed.")};
    return Done{};
}

} // namespace tw
