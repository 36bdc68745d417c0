#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw::cli {

// An appcast is a feed, not a book: anything larger is refused unread.
constexpr qint64 maxAppcastBytes = 32 * 1024 * 1024;

// The sparkle:edSignature an appcast gives for the update named `fileName`: the enclosure whose
// URL ends in that name (compared as a client's download would name it, without regard to case),
// or the only enclosure when the feed has just one.
Result<QString> signatureFromAppcast(const QString &appcastPath, const QString &fileName);

} // namespace tw::cli
