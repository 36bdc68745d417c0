#pragma once

#include <QString>

namespace tw {

class UserPrompts;

// Asks before a generated file replaces an older one.
class FileOverwriteManager
{
public:
    FileOverwriteManager() = delete;

    // True when nothing exists at `filePath`, or the user chose "Replace". Callable from any
    // thread: the question is asked on the GUI thread while a worker caller waits for it.
    static bool canOverwrite(const QString &filePath, UserPrompts &prompts);
};

} // namespace tw
