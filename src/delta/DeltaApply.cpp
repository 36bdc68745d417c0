/*
 * Reads a delta patch and rebuilds a new tree from an old one. PatchReader opens the container,
 * checks its magic, reads the raw compression bytes, then reads the versions, the tree hashes and
 * an optional creation time through a decompressing StreamReader. readItems then reads the
 * NUL-separated path table and one command record per item until CommandEnd. applyDelta checks the
 * old tree's hash, copies the old tree to the new path, runs applyItem per item, then compares the
 * new tree's hash, removing the new tree on any failure. applyItem reads each item's data from the
 * same stream, so items must be applied in the order they were read.
 */
#include "DeltaApply.h"

#include "BinaryDiff.h"
#include "DeltaStreams.h"
#include "DeltaTree.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw::delta {

namespace {

// A path table larger than this is not a bundle's: refuse it before allocating.
constexpr std::uint64_t maximumPathTableSize = 256ULL << 20;
// Each path costs memory of its own beyond its bytes: a table of a million short paths is far past
// any bundle (the largest apps hold a few hundred thousand items), and is refused before split.
constexpr qsizetype maximumPathCount = 1000000;
// The longest link target accepted from an extract record; the record's 16-bit length could
// announce up to 65535 bytes, but anything past this is refused before it is read.
constexpr std::size_t maximumLinkLength = 4096;

// Deleter that lets a unique_ptr close the patch file, so every return path of open and every
// PatchReader destruction releases it.
struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// One command record as read from the patch. path is taken from the path table by position and
// commands is a bit set of Command flags. mode, dataLength and clonedPath are filled only for the
// flags that carry them, and otherwise stay zero or empty.
struct Item
{
    QByteArray path;
    std::uint8_t commands = 0;
    std::uint16_t mode = 0;
    std::uint64_t dataLength = 0;
    QByteArray clonedPath;
};

// Owns the open patch file and the decompressing stream over it. open must succeed before get,
// bytes or extractTo are called, since they dereference m_stream. Every read advances one shared
// stream, so callers must take fields in exactly the order the writer put them.
class PatchReader
{
public:
    Status open(const QByteArray &patchFile)
    {
        m_file.reset(std::fopen(patchFile.constData(), "rb"));
        if (!m_file)
            return Error{QStringLiteral("Cannot open the patch %1: %2")
                             .arg(displayPath(patchFile), QString::fromLocal8Bit(std::strerror(errno)))};
        // These six bytes come straight from the file: four magic bytes, the compression byte and
        // the level/flag byte. The stream cannot be created until the compression byte is known.
        unsigned char start[6];
        if (std::fread(start, sizeof start, 1, m_file.get()) != 1 ||
            std::memcmp(start, containerMagic, 4) != 0)
            return Error{
                QStringLiteral("%1 is not a delta patch of the current format (it does not start with "
                               "\"spk!\").")
                    .arg(displayPath(patchFile))};
        // The byte is cast without a range check; if StreamReader::create returns null, the text
        // it left in problem becomes the error.
        m_header.compression = static_cast<Compression>(start[4]);
        // Low four bits are the level and the top bit flags file-system compression, as the writer
        // packs them; for example, 0x89 gives level 9 with the flag set.
        m_header.compressionLevel = start[5] & 0x0f;
        m_header.fileSystemCompression = (start[5] & 0x80) != 0;
        QString problem;
        m_stream = StreamReader::create(m_header.compression, m_file.get(), &problem);
        if (!m_stream)
            return Error{problem};
        m_header.majorVersion = get<std::uint16_t>();
        m_header.minorVersion = get<std::uint16_t>();
        // The version test is skipped on a short read, which yields 0. Reading then carries on to
        // the check below, which reports the stream's own error instead of a misleading version
        // message.
        if (!failed() && !isSupportedMajorVersion(m_header.majorVersion)) {
            return Error{
                m_header.majorVersion > majorVersion4
                    ? QStringLiteral("The patch is format version %1; this program applies versions 3 and 4.")
                          .arg(m_header.majorVersion)
                    : QStringLiteral("The patch is format version %1, which is no longer supported.")
                          .arg(m_header.majorVersion)};
        }
        m_header.beforeTreeHash = bytes(treeHashLength);
        m_header.afterTreeHash = bytes(treeHashLength);
        // Version 4 adds an 8-byte field whose bits are copied unchanged into creationTime rather
        // than converted as a number.
        if (m_header.majorVersion >= majorVersion4) {
            const auto raw = get<std::uint64_t>();
            std::memcpy(&m_header.creationTime, &raw, sizeof raw);
        }
        if (failed())
            return Error{m_stream->error()};
        return Done{};
    }

    // Reads sizeof(T) little-endian bytes; the loop starts at the last byte and shifts left, so
    // raw {0x34, 0x12} yields 0x1234. On a short read it returns a zero T and leaves the failure
    // in the stream's error, so callers check failed() before trusting the value.
    template <typename T> T get()
    {
        unsigned char raw[sizeof(T)] = {};
        if (!m_stream->read(raw, sizeof(T)))
            return T{};
        std::uint64_t value = 0;
        for (std::size_t i = sizeof(T); i > 0; --i)
            value = (value << 8) | raw[i - 1];
        return static_cast<T>(value);
    }
    // Returns an empty array on a short read; callers tell that apart from a zero-length request
    // through failed().
    QByteArray bytes(std::size_t length)
    {
        QByteArray data(static_cast<qsizetype>(length), Qt::Uninitialized);
        if (!m_stream->read(data.data(), length))
            return {};
        return data;
    }
    // Copies the next length bytes of the data section into a new file.
    Status extractTo(const QByteArray &path, std::uint64_t length, mode_t mode)
    {
        // O_EXCL and O_NOFOLLOW make creation fail if anything, a link included, already sits at
        // path, so callers remove or unlink the target first. The 0700 mask keeps the file
        // owner-only until the caller sets its final permissions.
        const int fd =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0700);
        if (fd < 0)
            return Error{QStringLiteral("Cannot create %1: %2")
                             .arg(displayPath(path), QString::fromLocal8Bit(std::strerror(errno)))};
        std::vector<char> buffer(1 << 16);
        bool ok = true;
        // Each pass reads up to 64 KiB from the stream and writes all of it, retrying on EINTR; a
        // zero or failed write stops the loop. Any bytes not yet read stay in the stream, so after
        // an error the caller must abandon the whole apply rather than read further items.
        while (ok && length > 0) {
            const std::size_t step = std::min<std::uint64_t>(length, buffer.size());
            ok = m_stream->read(buffer.data(), step);
            for (std::size_t done = 0; ok && done < step;) {
                const ssize_t put = ::write(fd, buffer.data() + done, step - done);
                if (put < 0 && errno == EINTR)
                    continue;
                ok = put > 0;
                done += ok ? static_cast<std::size_t>(put) : 0;
            }
            length -= step;
        }
        // The descriptor is closed before any error is returned. A stream error takes priority
        // over a write or close error in the message.
        const bool closed = ::close(fd) == 0;
        if (failed())
            return Error{m_stream->error()};
        if (!ok || !closed)
            return Error{QStringLiteral("Cannot write %1.").arg(displayPath(path))};
        return Done{};
    }
    // The stream's error text doubles as a sticky failure flag: it is empty only while every read
    // so far has succeeded.
    bool failed() const { return !m_stream->error().isEmpty(); }
    QString error() const { return m_stream->error(); }
    const DeltaHeader &header() const { return m_header; }

private:
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::unique_ptr<StreamReader> m_stream;
    DeltaHeader m_header;
};

// Splitting on '/' gives an empty first part for the leading slash. The test matches components
// that are exactly "." or "..", as in "/a/../b", while names such as "..x" pass.
bool hasParentReference(const QByteArray &path)
{
    const QList<QByteArray> parts = path.split('/');
    return parts.contains("..") || parts.contains(".");
}

// The table's byte count comes first, then the NUL-terminated paths. Records refer to paths by
// position: the n-th record takes the n-th path, and clone records carry an index into the same
// table.
Result<QList<Item>> readItems(PatchReader &reader)
{
    const auto tableSize = reader.get<std::uint64_t>();
    if (reader.failed())
        return Error{reader.error()};
    // The size is capped before bytes() allocates it, so a corrupt length cannot request an
    // enormous buffer.
    if (tableSize > maximumPathTableSize)
        return Error{QStringLiteral("The patch's path table is implausibly large (%1 bytes); it is damaged.")
                         .arg(tableSize)};
    const QByteArray table = reader.bytes(static_cast<std::size_t>(tableSize));
    if (reader.failed())
        return Error{reader.error()};
    QList<QByteArray> paths;
    if (!table.isEmpty()) {
        // Every path, the last included, ends in NUL, so dropping the final byte and splitting
        // gives one entry per terminator. For example, "/a\0/b\0" becomes "/a" and "/b".
        if (!table.endsWith('\0'))
            return Error{QStringLiteral("The patch's path table is damaged.")};
        if (const qsizetype count = table.count('\0'); count > maximumPathCount)
            return Error{
                QStringLiteral("The patch's path table names %1 items, more than any bundle holds; it "
                               "is damaged.")
                    .arg(count)};
        paths = table.left(table.size() - 1).split('\0');
    }
    for (const QByteArray &path : paths) {
        // Each path must start with '/', be more than "/" alone and have no "." or ".." component,
        // because it is appended to the destination root when applied.
        if (!path.startsWith('/') || path.size() < 2 || hasParentReference(path))
            return Error{QStringLiteral("The patch names an unsafe path: %1").arg(displayPath(path))};
    }
    QList<Item> items;
    // With an empty table no records are read, not even the end byte.
    if (paths.isEmpty())
        return items;
    for (;;) {
        const auto commands = reader.get<std::uint8_t>();
        if (reader.failed())
            return Error{reader.error()};
        if (commands == CommandEnd)
            break;
        // There is at most one record per path. The table may hold more paths than records because
        // clone sources that are not items are listed after the item paths.
        if (items.size() >= paths.size())
            return Error{QStringLiteral("The patch has more items than paths; it is damaged.")};
        Item item;
        item.path = paths.at(items.size());
        item.commands = commands;
        // Field order per command mirrors writeArchive. A clone carries an optional mode, a 32-bit
        // source index and an optional diff length. A diff alone carries an optional mode and a
        // length. An extract always carries a mode, then a 64-bit length for files or a 16-bit one
        // for links. A permission change alone carries just a mode.
        if (commands & CommandClone) {
            if (commands & CommandModifyPermissions)
                item.mode = reader.get<std::uint16_t>();
            const auto index = reader.get<std::uint32_t>();
            // The index is range-checked only after a successful read, because a failed read
            // returns 0, which would look valid; that failure is reported by the check after the
            // branches.
            if (!reader.failed() && index >= static_cast<std::uint32_t>(paths.size()))
                return Error{QStringLiteral("The patch clones from a path it does not list; it is damaged.")};
            item.clonedPath = reader.failed() ? QByteArray() : paths.at(static_cast<qsizetype>(index));
            if (commands & CommandBinaryDiff)
                item.dataLength = reader.get<std::uint64_t>();
        } else if (commands & CommandBinaryDiff) {
            if (commands & CommandModifyPermissions)
                item.mode = reader.get<std::uint16_t>();
            item.dataLength = reader.get<std::uint64_t>();
        } else if (commands & CommandExtract) {
            item.mode = reader.get<std::uint16_t>();
            // Folders and other types carry no length, so their dataLength stays zero.
            if (S_ISREG(item.mode))
                item.dataLength = reader.get<std::uint64_t>();
            else if (S_ISLNK(item.mode))
                item.dataLength = reader.get<std::uint16_t>();
        } else if (commands & CommandModifyPermissions) {
            item.mode = reader.get<std::uint16_t>();
        }
        if (reader.failed())
            return Error{reader.error()};
        items.append(item);
    }
    return items;
}

// No folder on the way to path (inside root) may be a link: writing through one would leave the tree.
Status checkNoLinkOnTheWay(const QByteArray &root, const QByteArray &path)
{
    // Checks each prefix that ends before a '/', skipping the leading one: for "/a/b/c" it lstats
    // root+"/a", then root+"/a/b". The last component is not checked, since callers replace it,
    // and missing folders pass.
    qsizetype slash = path.indexOf('/', 1);
    while (slash > 0) {
        struct stat info = {};
        const QByteArray folder = root + path.left(slash);
        if (::lstat(folder.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return Error{
                QStringLiteral("The patch writes through the link %1.").arg(displayPath(path.left(slash)))};
        slash = path.indexOf('/', slash + 1);
    }
    return Done{};
}

// Uses lstat rather than stat, so a link pointing at a file is refused as a source.
Status requireRegularFile(const QByteArray &path)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return Error{
            QStringLiteral("The patch expects a file at %1 in the old version.").arg(displayPath(path))};
    return Done{};
}

// Applies only the permission bits of mode; a missing path is an error and a link is left
// untouched.
Status setPermissions(const QByteArray &path, std::uint16_t mode)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        return Error{
            QStringLiteral("Cannot change the permissions of %1: it is missing.").arg(displayPath(path))};
    if (S_ISLNK(info.st_mode))
        return Done{}; // Linux keeps no permissions on links
    if (::chmod(path.constData(), mode & permissionBits) != 0)
        return Error{QStringLiteral("Cannot change the permissions of %1.").arg(displayPath(path))};
    return Done{};
}

// Applies one record to the copied tree. A delete comes first when flagged, then at most one of
// clone, diff (plain or from a clone) or extract, then an optional permission change. Sources are
// read from the untouched old tree and results written under destination. Diff and extract data is
// read from reader here, so skipping an item would misalign every later one.
Status applyItem(PatchReader &reader, const Item &item, const QByteArray &source,
                 const QByteArray &destination, const QString &scratch,
                 const std::function<void(const QString &)> &log)
{
    const QByteArray target = destination + item.path;
    if (const Status safe = checkNoLinkOnTheWay(destination, item.path); !safe)
        return safe;
    if (item.commands & CommandDelete) {
        if (const Status removed = removeTree(target); !removed)
            return removed;
        // A delete on its own logs "Deleted"; when a clone, diff or extract follows in the same
        // record, that later step does the logging.
        if (!(item.commands & (CommandExtract | CommandClone | CommandBinaryDiff)))
            log(QStringLiteral("Deleted %1").arg(displayPath(item.path)));
    }
    if ((item.commands & CommandClone) && !(item.commands & CommandBinaryDiff)) {
        // The bytes come from the old tree, so an earlier item that changed the source path in the
        // new tree does not affect the copy.
        const QByteArray from = source + item.clonedPath;
        if (const Status file = requireRegularFile(from); !file)
            return file;
        if (const Status removed = removeTree(target); !removed)
            return removed;
        struct stat info = {};
        ::lstat(from.constData(), &info);
        FILE *in = std::fopen(from.constData(), "rb");
        // The file is created owner-only with O_EXCL after removeTree, then fchmod gives it the
        // source's permission bits.
        const int out =
            ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool ok = in && out >= 0;
        std::vector<char> buffer(1 << 16);
        // Reads in 64 KiB blocks until a short read; a file whose size is a multiple of the block
        // size ends on a read of zero bytes, which writes nothing.
        while (ok) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
            ok = got == 0 || ::write(out, buffer.data(), got) == static_cast<ssize_t>(got);
            if (got < buffer.size())
                break;
        }
        if (in)
            std::fclose(in);
        if (out >= 0) {
            ok = ::fchmod(out, info.st_mode & permissionBits) == 0 && ok;
            ok = ::close(out) == 0 && ok;
        }
        if (!ok)
            return Error{QStringLiteral("Cannot clone %1 to %2.")
                             .arg(displayPath(item.clonedPath), displayPath(item.path))};
        log(QStringLiteral("Cloned %1 -> %2").arg(displayPath(item.clonedPath), displayPath(item.path)));
    } else if (item.commands & CommandBinaryDiff) {
        // Every diff goes to the same scratch file. It is unlinked first because extractTo refuses
        // an existing path, and unlinked again once the patch is applied.
        const QByteArray diffFile = QFile::encodeName(scratch + QStringLiteral("/diff"));
        ::unlink(diffFile.constData());
        if (const Status extracted = reader.extractTo(diffFile, item.dataLength, 0600); !extracted)
            return extracted;
        // With CommandClone the diff applies to the clone source, otherwise to the same path in
        // the old tree.
        const QByteArray from = source + ((item.commands & CommandClone) ? item.clonedPath : item.path);
        if (const Status file = requireRegularFile(from); !file)
            return file;
        struct stat existing = {};
        const bool present = ::lstat(target.constData(), &existing) == 0;
        // A regular, writable file already at target (left by copyTree) is left for
        // applyBinaryDiff to write over, and takes the source's bits only for a clone with no
        // explicit mode. A missing, non-regular or unwritable target is removed and takes the
        // source's bits whenever the record sets no mode.
        bool copyPermissions = (item.commands & CommandClone) && !(item.commands & CommandModifyPermissions);
        if (!present || !S_ISREG(existing.st_mode) || ::access(target.constData(), W_OK) != 0) {
            if (const Status removed = removeTree(target); !removed)
                return removed;
            copyPermissions = !(item.commands & CommandModifyPermissions);
        }
        const Status patched = applyBinaryDiff(from, diffFile, target);
        ::unlink(diffFile.constData());
        if (!patched)
            return patched;
        if (copyPermissions) {
            struct stat info = {};
            if (::lstat(from.constData(), &info) != 0 ||
                ::chmod(target.constData(), info.st_mode & permissionBits) != 0)
                return Error{QStringLiteral("Cannot set the permissions of %1.").arg(displayPath(item.path))};
        }
        log(QStringLiteral("Patched %1").arg(displayPath(item.path)));
    } else if (item.commands & CommandExtract) {
        // extractTo creates regular files owner-only, so their final permission bits are applied
        // once writing is done.
        if (S_ISREG(item.mode)) {
            if (const Status removed = removeTree(target); !removed)
                return removed;
            if (const Status extracted = reader.extractTo(target, item.dataLength, item.mode); !extracted)
                return extracted;
            if (::chmod(target.constData(), item.mode & permissionBits) != 0)
                return Error{QStringLiteral("Cannot set the permissions of %1.").arg(displayPath(item.path))};
        } else if (S_ISLNK(item.mode)) {
            // The length is checked before reading, so a corrupt value cannot make bytes()
            // allocate much. A target with an embedded NUL is refused, since symlink would stop at
            // the first NUL.
            if (item.dataLength > maximumLinkLength)
                return Error{QStringLiteral("The link %1 in the patch is too long; it is damaged.")
                                 .arg(displayPath(item.path))};
            const QByteArray linkTarget = reader.bytes(static_cast<std::size_t>(item.dataLength));
            if (reader.failed())
                return Error{reader.error()};
            if (linkTarget.contains('\0'))
                return Error{
                    QStringLiteral("The link %1 in the patch is damaged.").arg(displayPath(item.path))};
            if (const Status removed = removeTree(target); !removed)
                return removed;
            if (::symlink(linkTarget.constData(), target.constData()) != 0)
                return Error{QStringLiteral("Cannot create the link %1.").arg(displayPath(item.path))};
        } else if (S_ISDIR(item.mode)) {
            // chmod follows mkdir because mkdir's mode is reduced by the umask; mkdir also fails
            // on an existing path, so a folder extract succeeds only where nothing is left at
            // target.
            if (::mkdir(target.constData(), item.mode & permissionBits) != 0 ||
                ::chmod(target.constData(), item.mode & permissionBits) != 0)
                return Error{QStringLiteral("Cannot create the folder %1: %2")
                                 .arg(displayPath(item.path), QString::fromLocal8Bit(std::strerror(errno)))};
        } else {
            return Error{QStringLiteral("The patch extracts %1 with an unknown file type.")
                             .arg(displayPath(item.path))};
        }
        log(QStringLiteral("%1 %2").arg((item.commands & CommandDelete) ? QStringLiteral("Updated")
                                                                        : QStringLiteral("Added"),
                                        displayPath(item.path)));
    }
    // Runs after any creation step, so the record's mode overrides whatever permissions were set
    // above.
    if (item.commands & CommandModifyPermissions) {
        if (const Status changed = setPermissions(target, item.mode); !changed)
            return changed;
        log(QStringLiteral("Modified %1 (0%2)")
                .arg(displayPath(item.path), QString::number(item.mode & permissionBits, 8)));
    }
    return Done{};
}

} // namespace

// Lowercase hex of the hash bytes, as used in the tree-hash error messages.
QString hexHash(const QByteArray &hash)
{
    return QString::fromLatin1(hash.toHex());
}

// Parses only the header; the reader and its file are closed on return.
Result<DeltaHeader> readDeltaHeader(const QByteArray &patchFile)
{
    PatchReader reader;
    if (const Status opened = reader.open(patchFile); !opened)
        return opened.error();
    return reader.header();
}

// Order matters. Items are read before the filesystem is touched, the old tree's hash is checked
// before any copy, and newTree must not exist, so removing it on failure only deletes what this
// call created.
Status applyDelta(const QByteArray &oldTree, const QByteArray &newTree, const QByteArray &patchFile,
                  const ApplyOptions &options)
{
    const auto log = [&options](const QString &line) {
        if (options.log)
            options.log(line);
    };
    PatchReader reader;
    if (const Status opened = reader.open(patchFile); !opened)
        return opened;
    const DeltaHeader &header = reader.header();
    const Result<QList<Item>> items = readItems(reader);
    if (!items)
        return items.error();

    struct stat info = {};
    if (::stat(oldTree.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error{QStringLiteral("%1 is not a folder.").arg(displayPath(oldTree))};
    // lstat makes even a dangling link at newTree count as existing.
    if (::lstat(newTree.constData(), &info) == 0)
        return Error{QStringLiteral("%1 already exists; the patched copy must go to a new path.")
                         .arg(displayPath(newTree))};

    // The tree is hashed with the patch's major version, the same argument the creator passes to
    // hashTree.
    const Result<TreeDigest> before = hashTree(oldTree, header.majorVersion);
    if (!before)
        return before.error();
    if (before->hash != header.beforeTreeHash)
        return Error{
            QStringLiteral("The patch was made from a different old version: its tree hash is %1, this "
                           "one's is %2. Nothing was changed.")
                .arg(hexHash(header.beforeTreeHash), hexHash(before->hash))};

    // Holds each diff while it is applied; the folder is deleted when scratch goes out of scope.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tarnwick-delta-XXXXXX"));
    if (!scratch.isValid())
        return Error{QStringLiteral("Cannot create a scratch folder.")};
    // A failed copy may leave part of newTree behind, which is removed before returning.
    if (const Status copied = copyTree(oldTree, newTree); !copied) {
        removeTree(newTree);
        return copied;
    }
    for (const Item &item : *items) {
        if (const Status applied = applyItem(reader, item, oldTree, newTree, scratch.path(), log); !applied) {
            removeTree(newTree);
            return applied;
        }
    }
    // The final hash catches any difference the per-item steps could not detect; on a mismatch or
    // a hashing failure the whole new tree is removed.
    const Result<TreeDigest> after = hashTree(newTree, header.majorVersion);
    if (!after || after->hash != header.afterTreeHash) {
        removeTree(newTree);
        if (!after)
            return after.error();
        return Error{
            QStringLiteral("The patched copy does not have the expected tree hash (%1, expected %2); it "
                           "was removed.")
                .arg(hexHash(after->hash), hexHash(header.afterTreeHash))};
    }
    return Done{};
}

} // namespace tw::delta
