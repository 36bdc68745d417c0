/*
 * Lists a folder tree for archiving as one flat list, depth first: each folder comes before its
 * contents, and the children of a folder are sorted by their raw byte names. Names are relative
 * and begin with the top folder's own name; folder names end in '/'. Symbolic links are recorded
 * with their targets and never followed. Any unreadable entry, or anything that is not a file,
 * folder or link, stops the whole listing with an error.
 */
#include "zip/SourceTree.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

QString describe(const QByteArray &path, int error)
{
    return QFile::decodeName(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

struct DirCloser
{
    void operator()(DIR *d) const { closedir(d); }
};

// Appends the item for `path`, and for a folder recurses into each child, so `items` grows in
// archive order; the first error is returned at once.
Status addItem(const QByteArray &path, const QByteArray &name, QList<SourceItem> &items)
{
    struct stat st
    {
    };
    if (lstat(path.constData(), &st) != 0)
        return Error{describe(path, errno)};
    SourceItem item;
    item.path = path;
    item.mode = st.st_mode;
    item.modified = qint64(st.st_mtime);
    if (S_ISLNK(st.st_mode)) {
        item.kind = SourceItem::Kind::Link;
        item.name = name;
        // One byte more than the size lstat reports lets a target that grew since then be noticed;
        // a reported size of 0 falls back to PATH_MAX.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return Error{describe(path, errno)};
        // A full buffer means the target may have been cut short, so it is refused rather than
        // stored truncated.
        if (length >= target.size())
            return Error{QFile::decodeName(path) + QStringLiteral(": the link changed while being read")};
        target.resize(length);
        item.linkTarget = target;
        items.append(item);
        return Done{};
    }
    if (S_ISREG(st.st_mode)) {
        item.kind = SourceItem::Kind::File;
        item.name = name;
        item.size = qint64(st.st_size);
        items.append(item);
        return Done{};
    }
    if (!S_ISDIR(st.st_mode))
        return Error{QFile::decodeName(path) +
                     QStringLiteral(": not a file, folder or symbolic link; it cannot be archived")};

    item.kind = SourceItem::Kind::Folder;
    item.name = name + '/';
    items.append(item);

    std::unique_ptr<DIR, DirCloser> dir(opendir(path.constData()));
    if (!dir)
        return Error{describe(path, errno)};
    QList<QByteArray> children;
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first is the only way
        // to tell them apart.
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return Error{describe(path, errno)};
            break;
        }
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            children.append(child);
    }
    // Closing before recursing keeps at most one directory open at a time, however deep the tree
    // is.
    dir.reset();
    // Byte order makes the result independent of readdir's order, for example "B" sorts before
    // "a".
    std::sort(children.begin(), children.end());
    for (const QByteArray &child : children) {
        if (Status added = addItem(path + '/' + child, item.name + child, items); !added)
            return added;
    }
    return Done{};
}

} // namespace

Result<QList<SourceItem>> listSourceTree(const QByteArray &folder)
{
    QByteArray path = folder;
    // Trailing slashes are dropped but a lone "/" is kept, so "src//" gives name "src", while "/"
    // yields an empty name and is refused.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return Error{QFile::decodeName(folder) +
                     QStringLiteral(": a folder with a name is needed at the top")};
    QList<SourceItem> items;
    if (Status added = addItem(path, name, items); !added)
        return added.error();
    return items;
}

} // namespace tw
