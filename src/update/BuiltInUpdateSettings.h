#pragma once

#include <QString>
#include <QUrl>

namespace tw {

// The update feed and the key its updates are signed with, fixed when the program is built.
// Both empty in a build without them: that build has no self-update.
struct BuiltInUpdateSettings
{
    static QUrl feedURL();
    static QString publicKey();
    static QString programVersion();
};

} // namespace tw
