/*
 * Reads a folder on disk, or one item, into a tree of VolumeItem values by recursing through scan.
 * readFolderItems lists the top folder's entries by name, drops those named in skipAtTop and scans
 * each one; scan joins names with '/' for each deeper level, so metadata keys are paths relative
 * to the top folder. readItem scans a single path with no metadata. An error at any depth stops
 * the whole read and is returned as it is.
 */
#include "VolumeTree.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::diskimage {
namespace {

Result<VolumeItem> scan(const QFileInfo &info, const QString &relative, const MetadataMap &metadata)
{
    VolumeItem item;
    item.name = info.fileName();
    item.sourcePath = info.absoluteFilePath();
    item.modified = info.lastModified().toUTC();
    // QHash::value gives a default ItemMetadata for a path that has no entry, so such an item gets
    // empty Finder info and id 0.
    const ItemMetadata meta = metadata.value(relative);
    item.finder = meta.finder;
    item.id = meta.id;
    // Qt's permission flags become Unix octal bits: ReadOwner, WriteOwner, ReadGroup and ReadOther
    // together give 0644.
    const QFile::Permissions p = info.permissions();
    quint16 mode = 0;
    mode |= (p & QFile::ReadOwner) ? 0400 : 0;
    mode |= (p & QFile::WriteOwner) ? 0200 : 0;
    mode |= (p & QFile::ExeOwner) ? 0100 : 0;
    mode |= (p & QFile::ReadGroup) ? 040 : 0;
    mode |= (p & QFile::WriteGroup) ? 020 : 0;
    mode |= (p & QFile::ExeGroup) ? 010 : 0;
    mode |= (p & QFile::ReadOther) ? 04 : 0;
    mode |= (p & QFile::WriteOther) ? 02 : 0;
    mode |= (p & QFile::ExeOther) ? 01 : 0;
    item.mode = mode;
    // Links are tested before isDir and isFile because those follow the link, so a link to a
    // folder would otherwise be scanned as the folder.
    if (info.isSymLink()) {
        item.kind = VolumeItem::Kind::SymLink;
        // symLinkTarget() makes the target absolute; the link's own text is what we store.
        char buffer[4096];
        const QByteArray path = QFile::encodeName(info.absoluteFilePath());
        // readlink writes no terminating zero; n is the text's length, and it is used directly as
        // the link's size.
        const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
        if (n < 0)
            return Error{info.absoluteFilePath() + QStringLiteral(": cannot read link")};
        item.linkTarget = QByteArray(buffer, n);
        item.size = quint64(n);
        item.mode = 0755;
        // QFileInfo reports the target's dates; the link keeps its own.
        struct stat own = {};
        if (::lstat(path.constData(), &own) == 0)
            item.modified = QDateTime::fromSecsSinceEpoch(own.st_mtim.tv_sec, QTimeZone::utc());
        return item;
    }
    if (info.isDir()) {
        item.kind = VolumeItem::Kind::Folder;
        // At the top level the key is the bare name; below it the key is joined, so "App.app" with
        // child "Contents" gives "App.app/Contents".
        const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('/');
        const QFileInfoList entries =
            QDir(info.absoluteFilePath())
                .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
        for (const QFileInfo &entry : entries) {
            auto child = scan(entry, prefix + entry.fileName(), metadata);
            if (!child)
                return child.error();
            item.children.push_back(std::move(child).value());
        }
        return item;
    }
    // Pipes, sockets and device nodes end here, and the whole read fails with them.
    if (!info.isFile())
        return Error{info.absoluteFilePath() + QStringLiteral(": not a file, folder or link")};
    item.kind = VolumeItem::Kind::File;
    item.size = quint64(info.size());
    return item;
}

} // namespace

// Only the folder's entries become items; the folder itself gets no VolumeItem, so its "" key is
// never looked up.
Result<std::vector<VolumeItem>> readFolderItems(const QString &folder, const MetadataMap &metadata,
                                                const QStringList &skipAtTop)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return Error{folder + QStringLiteral(": not a folder")};
    std::vector<VolumeItem> items;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Names are compared exactly, and only at this first level.
        if (skipAtTop.contains(entry.fileName()))
            continue;
        auto item = scan(entry, entry.fileName(), metadata);
        if (!item)
            return item.error();
        items.push_back(std::move(item).value());
    }
    return items;
}

Result<VolumeItem> readItem(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is missing reports false; the isSymLink test
    // lets such a link through to be read as a link.
    if (!info.exists() && !info.isSymLink())
        return Error{path + QStringLiteral(": No such file or directory")};
    return scan(info, info.fileName(), {});
}

} // namespace tw::diskimage
