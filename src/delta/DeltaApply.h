#pragma once

#include "DeltaFormat.h"
#include "platform/Result.h"

#include <QByteArray>
#include <functional>

namespace tw::delta {

// The header fields of a patch, checked as far as a client checks them before applying.
Result<DeltaHeader> readDeltaHeader(const QByteArray &patchFile);

struct ApplyOptions
{
    std::function<void(const QString &)> log;
};

// Applies a patch as a client does: checks the old tree's hash, copies it to newTree (which must
// not exist), applies every item, then checks the new tree's hash. On any failure newTree is
// removed; oldTree is only ever read.
Status applyDelta(const QByteArray &oldTree, const QByteArray &newTree, const QByteArray &patchFile,
                  const ApplyOptions &options = {});

QString hexHash(const QByteArray &hash);

} // namespace tw::delta
