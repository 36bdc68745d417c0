#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw::diskimage {

// The values of the one Finder script Tarnwick runs to lay out a disk window. Parsing accepts
// that script exactly, with its values; anything else is refused. Names are the Finder's: a
// disk or item whose POSIX name has ':' is named with '/'.
struct FinderScript
{
    QString diskName;
    int width = 0;
    int height = 0;
    int iconSize = 0;
    QString backgroundPath;
    QString appName;
    bool toolbarVisible = false;
    bool statusBarVisible = false;

    static Result<FinderScript> parse(const QString &script);
    // The script itself, as the engine builds it (for tests and for error messages).
    QString text() const;
};

} // namespace tw::diskimage
