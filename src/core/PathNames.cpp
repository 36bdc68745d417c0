/*
 * Path helpers that split on '/' as plain text without looking at the file system; the extension
 * helpers go through lastPathComponent, so a dot in a folder name never counts as an extension.
 */
#include "PathNames.h"

#include <QDir>

namespace tw {

QString lastPathComponent(const QString &path)
{
    QString trimmed = path;
    // Trailing slashes go, but one character is kept: "/" stays "/", and "a//" becomes "a".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // An empty path gives "", a path without a slash is returned whole, and "/" stays "/".
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 (".profile") or at the end ("a.") means no extension.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

bool hasPathExtension(const QString &path, QLatin1String extension)
{
    return pathExtension(path).compare(extension, Qt::CaseInsensitive) == 0;
}

bool isAppBundleName(const QString &path)
{
    QString name = path;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return hasPathExtension(name, QLatin1String("app"));
}

QString deletingPathExtension(const QString &name)
{
    const QString component = lastPathComponent(name);
    const QString extension = pathExtension(component);
    // Removes the extension and its dot: "/x/a.tar.gz" gives "a.tar"; the folders before the name
    // are dropped too.
    return extension.isEmpty() ? component : component.left(component.size() - extension.size() - 1);
}

QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // Only "~" and "~/…" expand; "~user/…" is returned unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString normalizedPath(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace tw
