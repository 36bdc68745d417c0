#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <cstdint>
#include <functional>

// A bundle seen as the delta format sees it: folders, regular files and symbolic links, each
// named by its path from the bundle's root ("/Contents/MacOS/App"), visited parent first and
// siblings in byte order of their names. Anything else (sockets, devices) is not part of it.
namespace tw::delta {

enum class EntryType : std::uint16_t
{
    // The values Sparkle hashes: those of fts(3)'s fts_info on macOS (and glibc).
    Folder = 1,
    File = 8,
    Link = 12,
};

struct TreeEntry
{
    QByteArray path; // relative, starting with '/'
    EntryType type = EntryType::File;
    std::uint32_t mode = 0; // st_mode as lstat(2) gives it
    std::int64_t size = 0;  // files: bytes; links: length of the target
    std::uint16_t permissions() const { return static_cast<std::uint16_t>(mode & 07777); }
};

// The custom-icon file a resource fork leaves at a bundle's root; the format ignores it.
inline constexpr char customIconPath[] = "/Icon\r";

// Every entry under root (root itself excluded), in the format's order.
Result<QList<TreeEntry>> walkTree(const QByteArray &root);

struct TreeDigest
{
    QByteArray hash; // treeHashLength bytes
    // Per regular file: a digest of its contents, to find files whose contents moved.
    QHash<QByteArray, QByteArray> contentKeys;
};

// The tree hash a client checks before and after applying a patch of that major version: for
// version 4 a CRC-32 over each entry's contents checksum, path, type and permissions; for version
// 3 a SHA-1 over the same with SHA-1 contents digests. Files are read in pieces.
Result<TreeDigest> hashTree(const QByteArray &root, std::uint16_t majorVersion);

// Whether two files (or two links' targets) have the same bytes, read in pieces.
Result<bool> sameContents(const QByteArray &pathA, const QByteArray &pathB, EntryType type);

QByteArray readLinkTarget(const QByteArray &path);

// Copies a folder with its modes and links (never following one) to a path that does not exist.
Status copyTree(const QByteArray &source, const QByteArray &destination);
// Removes a file, link or whole folder; a missing path is not an error.
Status removeTree(const QByteArray &path);

QString displayPath(const QByteArray &path);

} // namespace tw::delta
