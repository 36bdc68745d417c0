#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw::cli {

// The sparkle:edSignature an appcast gives for the update named `fileName`: the enclosure (an
// item's or a delta's) whose URL ends in that name (compared as a client's download would name
// it, without regard to case), or the only enclosure when the feed has just one. The feed is
// read by the feed library, as clients read it.
Result<QString> signatureFromAppcast(const QString &appcastPath, const QString &fileName);

} // namespace tw::cli
