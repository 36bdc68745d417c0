#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw::diskimage {

// The values of the one Finder script Tarnwick runs to lay out a disk window. Parsing accepts
// that script exactly, with its values; anything else is refused.
struct FinderScript
{
    QString diskName;
    int width = 0;
    int height = 0;
    int iconSize = 0;
    QString backgroundPath;
    QString appName;

    static Result<FinderScript> parse(const QString &script);
    // The script itself, as the engine builds it (for tests and for error messages).
    QString text() const;
};

} // namespace tw::diskimage
