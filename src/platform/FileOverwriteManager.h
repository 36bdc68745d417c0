#pragma once

#include <QString>

namespace tw {

class UserPrompts;

// Asks before a generated file replaces an older one.
class FileOverwriteManager
{
public:
    FileOverwriteManager() = delete;

    // True when nothing exists at `filePath`, or the user chose "Replace". GUI thread only: ask
    // before the work starts.
    static bool canOverwrite(const QString &filePath, UserPrompts &prompts);
};

} // namespace tw
