#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

namespace tw {

// What a downloaded update must prove before any of it is unpacked: the size the feed
// announced (when it announces one) and an Ed25519 signature by the key built into the program.
struct ArchiveExpectation
{
    qint64 length = 0;    // the enclosure's length; 0 or less: not announced
    QString edSignature;  // base64 text from the feed; empty when the item carries none
    QByteArray publicKey; // 32 bytes
};

// Ok only when the file at `path` is the one the publisher signed. The error says which check
// failed, in words for the user.
Status checkUpdateArchive(const QString &path, const ArchiveExpectation &expected);

} // namespace tw
