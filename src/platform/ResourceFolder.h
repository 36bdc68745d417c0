#pragma once

#include <QString>
#include <optional>

namespace tw {

// The application's resource folder: the shipped Tools folder, our stand-in programs and the
// artworks. It sits at a fixed place relative to the executable, the same in the build tree and
// in an installation.
class ResourceFolder
{
public:
    // The folder, or nothing when it does not exist.
    static std::optional<QString> path();
    static QString toolsFolder();                       // path() + "/Tools" (empty when there is no folder)
    static QString standInProgram(const QString &name); // path() + "/bin/" + name

    // Tests point the application at a folder of their own, or at none (empty text).
    static void setOverride(std::optional<QString> folder);
};

} // namespace tw
