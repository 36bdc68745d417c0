#pragma once

#include <QString>

namespace tw {

// The last path component: "/a/b/MyApp.zip" gives "MyApp.zip".
QString lastPathComponent(const QString &path);
// The text after the last dot of the last component, as a file manager shows it; a name that
// only starts with a dot has none. "Setup.EXE" gives "EXE", "a.tar.gz" gives "gz".
QString pathExtension(const QString &path);
// Whether the path's extension is `extension`, compared without regard to case ("Setup.EXE", "exe").
bool hasPathExtension(const QString &path, QLatin1String extension);
// Whether the last component names an app bundle: "MyApp.app" in any letter case, as the Mac's
// file systems (case-insensitive by default) and its Finder take it; ".app" alone is no name.
// Every test for an app bundle's name goes through this one.
bool isAppBundleName(const QString &path);
// The last component without its extension: "My.Tool.app" gives "My.Tool".
QString deletingPathExtension(const QString &name);
// One spelling per item: no trailing "/" (shell completion and dropped folder URLs add one), no
// "." or doubled separators. "/a/My.app/" gives "/a/My.app"; "/" stays "/".
QString normalizedPath(const QString &path);
// A leading "~" stands for the home folder.
QString expandTilde(const QString &path);

} // namespace tw
