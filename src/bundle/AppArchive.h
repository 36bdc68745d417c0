#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw {

// Where an app bundle's update archive goes: next to the bundle, named after it.
QString zipPathFor(const QString &appPath);
// Zips the bundle to zipPathFor(appPath) with ditto, as a client unpacks it; the caller has
// already agreed to replace a file there, and an older archive is replaced only once the new one
// is complete. Blocks: call it on a worker.
Result<QString> zipAppBundle(const QString &appPath);

} // namespace tw
