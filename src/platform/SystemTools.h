#pragma once

#include <QString>

namespace tw {

// Maps the fixed macOS program paths the engine names ("/usr/bin/ditto") to the program that
// does that job here: the real path on a Mac; on Linux the Debian program where one exists,
// otherwise one of our stand-ins in the resource folder. "/Volumes" maps to the folder our
// hdiutil attaches images under (TARNWICK_VOLUMES_ROOT, else ~/.cache/tarnwick/Volumes). Tests
// can point any entry elsewhere.
class SystemTools
{
public:
    static QString path(const QString &macPath);

    static void setOverride(const QString &macPath, const QString &program);
    static void clearOverrides();
};

} // namespace tw
