/*
 * Builds a delta patch that turns one tree into another. createDelta walks and hashes both trees,
 * sorts all paths case-insensitively, and classifies each one as a delete, a permission change, a
 * clone of identical old contents, a binary diff or a whole extract. A diff is made against the
 * same old path or a likely moved one. Diffs are computed afterwards into a scratch folder and
 * appended after all other items. writeArchive then fills each item's mode and data length from
 * disk and streams header, path table, records and data through a compressing StreamWriter into a
 * temporary file renamed onto patchFile. Record and data order must match what the applier reads.
 */
#include "DeltaCreate.h"

#include "BinaryDiff.h"
#include "DeltaStreams.h"
#include "DeltaTree.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace tw::delta {

namespace {

// Files below these sizes are stored whole: small files compress about as well as their diffs.
constexpr std::int64_t minimumSizeForDiff = 4096;
// A new or retyped file must be larger than this to be looked up among identical old files, and
// larger than minimumSizeForCloneDiff to be diffed against a moved or renamed one. Both tests are
// strict, unlike the diff test, which uses at-least.
constexpr std::int64_t minimumSizeForClone = 4096;
constexpr std::int64_t minimumSizeForCloneDiff = 4096 * 4;

// One record to be written. commands decides which fields appear; modeSource and dataFile are
// absolute paths on disk, which writeArchive resolves into encodedMode and dataLength before
// anything is written.
struct Item
{
    QByteArray path;
    std::uint8_t commands = 0;
    std::uint16_t permissions = 0; // the new permissions, with CommandModifyPermissions
    QByteArray clonedPath;         // with CommandClone
    QByteArray modeSource;         // the file whose mode an extract, diff or clone records
    QByteArray dataFile;           // what goes into the data section (file, link, or diff)
    std::uint16_t encodedMode = 0; // filled while encoding
    std::uint64_t dataLength = 0;
};

// Items start with no mode source and no data file; callers set those afterwards where the command
// needs them.
Item makeItem(const QByteArray &path, unsigned commands, std::uint16_t permissions = 0,
              const QByteArray &clonedPath = QByteArray())
{
    Item item;
    item.path = path;
    item.commands = static_cast<std::uint8_t>(commands);
    item.permissions = permissions;
    item.clonedPath = clonedPath;
    return item;
}

// For "/a/b.txt" this gives "b.txt"; a path with no '/' is returned whole, since lastIndexOf gives
// -1.
QByteArray lastComponent(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Gives an empty array for top-level paths such as "/a" (slash at 0) and for paths with no slash,
// which ends frameworkOf's climb.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray() : path.left(slash);
}

// The order the items are written in: case-insensitively by path, and the old tree's entry
// first when two paths differ only in case, so a rename by case deletes before it extracts.
bool itemOrder(const QByteArray &a, const QByteArray &b, const QHash<QByteArray, TreeEntry> &original)
{
    // For example, "/A" and "/a" compare equal ignoring case; if only "/A" is in the old tree it
    // sorts first, so its delete precedes the extract of "/a". Identical paths return false,
    // keeping this a strict ordering for std::sort.
    const int compared = QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
    if (compared != 0)
        return compared < 0;
    if (a == b)
        return false;
    return original.contains(a) && !original.contains(b);
}

// Serialises values through the compressing stream; the raw file handle is only kept so file() can
// return it. writeArchive checks stream->finish() once everything is written.
class Writer
{
public:
    Writer(std::FILE *file, StreamWriter &stream) : m_file(file), m_stream(stream) {}
    // Writes the low sizeof(T) bytes least significant first, the inverse of PatchReader::get;
    // put<std::uint16_t>(0x1234) emits 0x34 then 0x12.
    template <typename T> void put(T value)
    {
        unsigned char bytes[sizeof(T)];
        auto raw = static_cast<std::uint64_t>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<unsigned char>(raw & 0xff);
            raw >>= 8;
        }
        m_stream.write(bytes, sizeof(T));
    }
    // Stores the double's bit pattern as a little-endian 64-bit integer rather than converting the
    // number.
    void put(double value)
    {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &value, sizeof raw);
        put<std::uint64_t>(raw);
    }
    void put(const QByteArray &bytes)
    {
        m_stream.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // Copies exactly length bytes, the size already written into the record. Reading each step as
    // one fread block fails if the file has become shorter, so the data section never holds fewer
    // bytes than the record announced.
    bool copyFile(const QByteArray &path, std::uint64_t length)
    {
        std::FILE *in = std::fopen(path.constData(), "rb");
        if (!in)
            return false;
        std::vector<char> buffer(1 << 16);
        while (length > 0) {
            const std::size_t step = std::min<std::uint64_t>(length, buffer.size());
            if (std::fread(buffer.data(), step, 1, in) != 1) {
                std::fclose(in);
                return false;
            }
            m_stream.write(buffer.data(), step);
            length -= step;
        }
        std::fclose(in);
        return true;
    }
    std::FILE *file() const { return m_file; }

private:
    std::FILE *m_file;
    StreamWriter &m_stream;
};

// The level stored in the header and handed to StreamWriter::create. Bzip2 keeps a requested 1 to
// 9 and otherwise uses 9; Lzma and Zlib record a fixed level whatever was requested, and any other
// compression records 0.
std::uint8_t recordedLevel(Compression compression, int requested)
{
    switch (compression) {
    case Compression::Bzip2:
        return static_cast<std::uint8_t>(requested >= 1 && requested <= 9 ? requested : 9);
    case Compression::Lzma:
        return 6;
    case Compression::Zlib:
        return 5;
    default:
        return 0;
    }
}

// Every mode and length is first resolved from the filesystem, so these failures happen before the
// patch file is created; only then is anything written.
Status writeArchive(const QByteArray &patchFile, const DeltaHeader &header, QList<Item> &items)
{
    // The path table: every item's path, then clone sources that are not items themselves.
    QHash<QByteArray, std::uint32_t> index;
    // Item paths come first in item order, so record n's path is table entry n; clone sources not
    // already listed follow. A clone source that is itself an item reuses that item's position.
    QList<QByteArray> paths;
    for (const Item &item : items) {
        index.insert(item.path, static_cast<std::uint32_t>(paths.size()));
        paths.append(item.path);
    }
    for (const Item &item : items) {
        if (!item.clonedPath.isEmpty() && !index.contains(item.clonedPath)) {
            index.insert(item.clonedPath, static_cast<std::uint32_t>(paths.size()));
            paths.append(item.clonedPath);
        }
    }
    for (Item &item : items) {
        struct stat info = {};
        const bool hasSource = !item.modeSource.isEmpty();
        // Items without a mode source (deletes and permission-only changes) leave info zeroed, so
        // their encodedMode is 0.
        if (hasSource && ::lstat(item.modeSource.constData(), &info) != 0)
            return Error{QStringLiteral("Cannot read %1.").arg(displayPath(item.modeSource))};
        auto mode = static_cast<std::uint16_t>(info.st_mode);
        // A link being extracted always records symbolicLinkPermissions in place of its on-disk
        // permission bits.
        if ((item.commands & CommandExtract) && S_ISLNK(info.st_mode))
            mode = static_cast<std::uint16_t>((mode & ~permissionBits) | symbolicLinkPermissions);
        // With a permission change the type bits stay and the permission bits are replaced; for
        // example, st_mode 0100644 with permissions 0755 encodes as 0100755.
        item.encodedMode = (item.commands & CommandModifyPermissions) && hasSource
                               ? static_cast<std::uint16_t>((mode & ~permissionBits) | item.permissions)
                               : mode;
        // A diff's length is its scratch file's size, a regular file's is its current size, and a
        // link's is its target length, which must fit the 16-bit field.
        if (item.commands & CommandBinaryDiff) {
            struct stat diff = {};
            if (::stat(item.dataFile.constData(), &diff) != 0)
                return Error{QStringLiteral("Cannot read the diff of %1.").arg(displayPath(item.path))};
            item.dataLength = static_cast<std::uint64_t>(diff.st_size);
        } else if ((item.commands & CommandExtract) && S_ISREG(mode)) {
            struct stat file = {};
            if (::lstat(item.dataFile.constData(), &file) != 0)
                return Error{QStringLiteral("Cannot read %1.").arg(displayPath(item.dataFile))};
            item.dataLength = static_cast<std::uint64_t>(file.st_size);
        } else if ((item.commands & CommandExtract) && S_ISLNK(mode)) {
            item.dataLength = static_cast<std::uint64_t>(readLinkTarget(item.dataFile).size());
            if (item.dataLength > 0xffff)
                return Error{
                    QStringLiteral("The link %1 has too long a target.").arg(displayPath(item.path))};
        }
    }

    const QFileInfo target(QString::fromUtf8(patchFile));
    // Written to a hidden ".name.tmp" beside the target, so the final rename stays in one folder
    // and a failed run leaves patchFile as it was.
    const QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") +
                                                   target.fileName() + QStringLiteral(".tmp"));
    std::FILE *file = std::fopen(temporary.constData(), "wb");
    if (!file)
        return Error{QStringLiteral("Cannot create %1: %2")
                         .arg(displayPath(temporary), QString::fromLocal8Bit(std::strerror(errno)))};
    // Closes and deletes the temporary file; used for every error from here until the final
    // fclose.
    const auto fail = [&](const QString &message) {
        std::fclose(file);
        std::remove(temporary.constData());
        return Status(Error{message});
    };
    // These six raw bytes are what PatchReader::open reads before any stream: magic, compression,
    // then the level in the low four bits and the file-system flag in the top bit.
    const unsigned char start[6] = {'s',
                                    'p',
                                    'k',
                                    '!',
                                    static_cast<unsigned char>(header.compression),
                                    static_cast<unsigned char>((header.compressionLevel & 0x0f) |
                                                               (header.fileSystemCompression ? 0x80 : 0))};
    if (std::fwrite(start, sizeof start, 1, file) != 1)
        return fail(QStringLiteral("Cannot write %1.").arg(displayPath(temporary)));
    QString problem;
    // Every later byte goes through the compressing stream, header fields included.
    const std::unique_ptr<StreamWriter> stream =
        StreamWriter::create(header.compression, header.compressionLevel, file, &problem);
    if (!stream)
        return fail(problem);
    Writer out(file, *stream);
    out.put<std::uint16_t>(header.majorVersion);
    out.put<std::uint16_t>(header.minorVersion);
    out.put(header.beforeTreeHash);
    out.put(header.afterTreeHash);
    if (header.majorVersion >= majorVersion4)
        out.put(header.creationTime);

    // Each path costs its bytes plus a NUL; paths "/a" and "/bc" give 3 + 4 = 7.
    std::uint64_t tableSize = 0;
    for (const QByteArray &path : paths)
        tableSize += static_cast<std::uint64_t>(path.size()) + 1;
    out.put<std::uint64_t>(tableSize);
    for (const QByteArray &path : paths) {
        out.put(path);
        out.put<std::uint8_t>(0);
    }

    // Records follow item order, which matches table positions, so no record stores its own path
    // index.
    for (const Item &item : items) {
        out.put<std::uint8_t>(item.commands);
        if (item.commands & CommandClone) {
            if (item.commands & CommandModifyPermissions)
                out.put<std::uint16_t>(item.encodedMode);
            out.put<std::uint32_t>(index.value(item.clonedPath));
            if (item.commands & CommandBinaryDiff)
                out.put<std::uint64_t>(item.dataLength);
        } else if (item.commands & CommandBinaryDiff) {
            if (item.commands & CommandModifyPermissions)
                out.put<std::uint16_t>(item.encodedMode);
            out.put<std::uint64_t>(item.dataLength);
        } else if (item.commands & CommandExtract) {
            out.put<std::uint16_t>(item.encodedMode);
            if (S_ISREG(item.encodedMode))
                out.put<std::uint64_t>(item.dataLength);
            else if (S_ISLNK(item.encodedMode))
                out.put<std::uint16_t>(static_cast<std::uint16_t>(item.dataLength));
        } else if (item.commands & CommandModifyPermissions) {
            // A permission-only record writes item.permissions directly, while the other branches
            // write encodedMode.
            out.put<std::uint16_t>(item.permissions);
        }
    }
    out.put<std::uint8_t>(CommandEnd);

    // The data section repeats record order but holds only diffs, regular files and link targets.
    // Folders, deletes, plain clones and permission changes add no bytes.
    for (const Item &item : items) {
        if ((item.commands & CommandBinaryDiff) ||
            ((item.commands & CommandExtract) && S_ISREG(item.encodedMode))) {
            if (!out.copyFile(item.dataFile, item.dataLength))
                return fail(QStringLiteral("Cannot read %1 while writing the patch.")
                                .arg(displayPath(item.dataFile)));
        } else if ((item.commands & CommandExtract) && S_ISLNK(item.encodedMode)) {
            out.put(readLinkTarget(item.dataFile));
        }
    }
    // finish flushes the compressor; only when it succeeds is the file closed and renamed into
    // place.
    if (!stream->finish())
        return fail(stream->error());
    if (std::fclose(file) != 0) {
        std::remove(temporary.constData());
        return Error{QStringLiteral("Cannot write %1.").arg(displayPath(temporary))};
    }
    if (std::rename(temporary.constData(), patchFile.constData()) != 0) {
        std::remove(temporary.constData());
        return Error{QStringLiteral("Cannot move the patch to %1: %2")
                         .arg(displayPath(patchFile), QString::fromLocal8Bit(std::strerror(errno)))};
    }
    return Done{};
}

} // namespace

Status createDelta(const QByteArray &oldTree, const QByteArray &newTree, const QByteArray &patchFile,
                   const CreateOptions &options)
{
    const auto log = [&options](const QString &line) {
        if (options.log)
            options.log(line);
    };
    // Version, compression and both roots are checked before any tree is walked, so a bad argument
    // costs no I/O.
    if (!isSupportedMajorVersion(options.majorVersion))
        return Error{QStringLiteral("Delta format version %1 cannot be written; use 3 or 4.")
                         .arg(options.majorVersion)};
    if (const QString reason = compressionUnsupportedReason(options.compression); !reason.isEmpty())
        return Error{reason};
    for (const QByteArray &root : {oldTree, newTree}) {
        struct stat info = {};
        if (::stat(root.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return Error{QStringLiteral("%1 is not a folder.").arg(displayPath(root))};
    }

    const Result<QList<TreeEntry>> oldEntries = walkTree(oldTree);
    if (!oldEntries)
        return oldEntries.error();
    const Result<QList<TreeEntry>> newEntries = walkTree(newTree);
    if (!newEntries)
        return newEntries.error();
    QHash<QByteArray, TreeEntry> original;
    for (const TreeEntry &entry : *oldEntries)
        original.insert(entry.path, entry);
    QHash<QByteArray, TreeEntry> updated;
    for (const TreeEntry &entry : *newEntries)
        updated.insert(entry.path, entry);
    // Such bundles are refused before hashing or diffing begins.
    if (original.contains(customIconPath) || updated.contains(customIconPath))
        return Error{
            QStringLiteral("Bundles with a custom icon set through a resource fork (\"Icon\\r\") cannot "
                           "be diffed.")};

    const Result<TreeDigest> before = hashTree(oldTree, options.majorVersion);
    if (!before)
        return before.error();
    const Result<TreeDigest> after = hashTree(newTree, options.majorVersion);
    if (!after)
        return after.error();
    // Old files are grouped by the content key from the old tree's digest and looked up with keys
    // from the new one. Every candidate is still compared byte for byte before a clone, so the key
    // only narrows the search.
    QHash<QByteArray, QList<QByteArray>> oldPathsByContents;
    for (const TreeEntry &entry : *oldEntries) {
        if (entry.type == EntryType::File)
            oldPathsByContents[before->contentKeys.value(entry.path)].append(entry.path);
    }

    // Paths that are only in the old tree are deleted; a folder that became something else takes
    // its old contents with it, so they need no items of their own.
    QSet<QByteArray> removed;
    // For example, an old folder "/F" holding "/F/x" that becomes a file "/F": "/F/x" is first
    // marked removed, then dropped by the prefix loop, because the record that replaces "/F"
    // deletes its contents.
    for (const TreeEntry &entry : *oldEntries) {
        if (!updated.contains(entry.path))
            removed.insert(entry.path);
    }
    for (const TreeEntry &entry : *newEntries) {
        const auto old = original.constFind(entry.path);
        if (old != original.cend() && old->type == EntryType::Folder && entry.type != EntryType::Folder) {
            const QByteArray prefix = entry.path + '/';
            for (auto it = removed.begin(); it != removed.end();) {
                it = it->startsWith(prefix) ? removed.erase(it) : std::next(it);
            }
        }
    }
    // removed and the new entries are disjoint, so keys lists every path once; old paths that
    // still exist come in through newEntries.
    std::vector<QByteArray> keys(removed.cbegin(), removed.cend());
    for (const TreeEntry &entry : *newEntries)
        keys.push_back(entry.path);
    std::sort(keys.begin(), keys.end(),
              [&original](const QByteArray &a, const QByteArray &b) { return itemOrder(a, b, original); });

    // Where a removed file's contents may have moved: a framework's old version folder for its
    // new one, and the largest removed file of the same name.
    QHash<QByteArray, QByteArray> frameworkVersionMoves;
    QHash<QByteArray, QByteArray> removedFilesByName;
    {
        QHash<QByteArray, QByteArray> oldFrameworkVersions;
        // For "/X.framework/Versions/A" this gives "/X.framework"; any path whose parent is not
        // "Versions" directly inside a ".framework" folder gives an empty array.
        const auto frameworkOf = [](const QByteArray &path) -> QByteArray {
            const QByteArray versions = parentOf(path);
            if (lastComponent(versions) != "Versions")
                return {};
            const QByteArray framework = parentOf(versions);
            return framework.endsWith(".framework") ? framework : QByteArray();
        };
        // Remembers a removed version folder per framework; when several are removed, the last in
        // sort order wins.
        for (const QByteArray &key : keys) {
            if (removed.contains(key) && original.value(key).type == EntryType::Folder) {
                if (const QByteArray framework = frameworkOf(key); !framework.isEmpty())
                    oldFrameworkVersions.insert(framework, key);
            }
        }
        // A newly added version folder of the same framework maps to the removed one, with
        // trailing slashes, for example "/X.framework/Versions/B/" to "/X.framework/Versions/A/".
        // Files under B can then be diffed against their counterparts under A.
        for (const QByteArray &key : keys) {
            if (removed.contains(key) || original.contains(key) ||
                updated.value(key).type != EntryType::Folder)
                continue;
            const QByteArray framework = frameworkOf(key);
            if (!framework.isEmpty() && oldFrameworkVersions.contains(framework))
                frameworkVersionMoves.insert(key + '/', oldFrameworkVersions.value(framework) + '/');
        }
        // Keeps the largest removed file for each name; on equal sizes the first in sort order
        // stays.
        for (const QByteArray &key : keys) {
            if (!removed.contains(key) || original.value(key).type != EntryType::File)
                continue;
            const QByteArray name = lastComponent(key);
            const auto existing = removedFilesByName.constFind(name);
            if (existing == removedFilesByName.cend() ||
                original.value(key).size > original.value(*existing).size)
                removedFilesByName.insert(name, key);
        }
    }

    const QByteArray &oldRoot = oldTree;
    const QByteArray &newRoot = newTree;
    QList<Item> items;
    struct PendingDiff
    {
        QByteArray path;
        QByteArray fromPath; // relative, in the old tree
        bool clone = false;
        bool changePermissions = false;
        std::uint16_t permissions = 0;
    };
    QList<PendingDiff> diffs;

    for (const QByteArray &key : keys) {
        if (removed.contains(key)) {
            items.append(makeItem(key, CommandDelete));
            log(QStringLiteral("Removed %1").arg(displayPath(key)));
            continue;
        }
        // Each new path ends up in exactly one of: pending diff, permission-only record or
        // nothing, clone, pending clone-diff, or extract.
        const TreeEntry entry = updated.value(key);
        const auto old = original.constFind(key);
        const bool existed = old != original.cend();
        const bool sameType = existed && old->type == entry.type;
        bool equal = false;
        if (sameType && entry.type != EntryType::Folder) {
            const Result<bool> compared = sameContents(oldRoot + key, newRoot + key, entry.type);
            if (!compared)
                return compared.error();
            equal = *compared;
        }
        // For links, a permission change is recorded only when the new link carries
        // symbolicLinkPermissions.
        const bool changePermissions =
            sameType && old->permissions() != entry.permissions() &&
            !(entry.type == EntryType::Link && entry.permissions() != symbolicLinkPermissions);
        // For example, a 10000-byte file changed in place becomes a pending diff carrying any
        // permission change. A changed 3000-byte file falls through and is extracted whole.
        const bool diffable =
            entry.size >= minimumSizeForDiff && sameType && entry.type == EntryType::File && !equal;
        if (diffable) {
            diffs.append(PendingDiff{key, key, false, changePermissions, entry.permissions()});
            continue;
        }
        // Unchanged folders, files and links produce no record unless only their permissions
        // changed.
        if (sameType && (entry.type == EntryType::Folder || equal)) {
            if (changePermissions) {
                items.append(makeItem(key, CommandModifyPermissions, entry.permissions()));
                log(QStringLiteral("Modified %1 (0%2 -> 0%3)")
                        .arg(displayPath(key), QString::number(old->permissions(), 8),
                             QString::number(entry.permissions(), 8)));
            }
            continue;
        }

        // A new or changed file may be a copy, or an edit, of one that sits elsewhere in the old tree.
        if (entry.type == EntryType::File && entry.size > minimumSizeForClone) {
            // Changed files of diffable size were handled above, so sizes past minimumSizeForClone
            // reach here only for new or retyped paths. The first old file with byte-identical
            // contents becomes the clone source.
            QByteArray identical;
            for (const QByteArray &candidate : oldPathsByContents.value(after->contentKeys.value(key))) {
                const Result<bool> compared =
                    sameContents(oldRoot + candidate, newRoot + key, EntryType::File);
                if (!compared)
                    return compared.error();
                if (*compared) {
                    identical = candidate;
                    break;
                }
            }
            if (!identical.isEmpty()) {
                // A clone takes the source's permissions, so a mode is recorded only when the new
                // file's differ from the source's.
                const bool permissionsDiffer = original.value(identical).permissions() != entry.permissions();
                Item item = makeItem(key, CommandClone | (permissionsDiffer ? CommandModifyPermissions : 0),
                                     permissionsDiffer ? entry.permissions() : std::uint16_t(0), identical);
                item.modeSource = oldRoot + identical;
                items.append(item);
                log(QStringLiteral("Cloned %1 -> %2").arg(displayPath(identical), displayPath(key)));
                continue;
            }
            QByteArray similar;
            // Two guesses for a moved file: the same relative path under a replaced framework
            // version folder, then the largest removed file of the same name. The name match needs
            // sizes within 60%: 10000 against 7000 bytes gives 0.7 and qualifies, while 10000
            // against 5000 gives 0.5 and does not.
            if (entry.size > minimumSizeForCloneDiff) {
                for (auto it = frameworkVersionMoves.cbegin();
                     it != frameworkVersionMoves.cend() && similar.isEmpty(); ++it) {
                    if (!key.startsWith(it.key()))
                        continue;
                    const QByteArray candidate = it.value() + key.mid(it.key().size());
                    if (original.value(candidate).type == EntryType::File && original.contains(candidate))
                        similar = candidate;
                }
                if (similar.isEmpty()) {
                    const QByteArray candidate = removedFilesByName.value(lastComponent(key));
                    if (!candidate.isEmpty()) {
                        const std::int64_t oldSize = original.value(candidate).size;
                        const std::int64_t smaller = std::min(oldSize, entry.size);
                        const std::int64_t larger = std::max(oldSize, entry.size);
                        if (smaller > 0 && double(smaller) / double(larger) >= 0.6)
                            similar = candidate;
                    }
                }
            }
            if (!similar.isEmpty()) {
                const bool permissionsDiffer = original.value(similar).permissions() != entry.permissions();
                diffs.append(PendingDiff{key, similar, true, permissionsDiffer, entry.permissions()});
                continue;
            }
        }

        // Anything else is stored whole; a path that existed with another type is deleted first in
        // the same record.
        Item item = makeItem(key, CommandExtract | (existed && !sameType ? CommandDelete : 0));
        item.modeSource = newRoot + key;
        item.dataFile = newRoot + key;
        items.append(item);
        log(QStringLiteral("%1 %2").arg(existed ? QStringLiteral("Updated") : QStringLiteral("Added"),
                                        displayPath(key)));
    }

    // Binary diffs, one pair at a time, into a scratch folder that goes away with this call.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tarnwick-delta-XXXXXX"));
    // Diff files are numbered 1, 2, ... in the scratch folder and outlive this loop, since
    // writeArchive copies them before createDelta returns and scratch is destroyed.
    if (!scratch.isValid())
        return Error{QStringLiteral("Cannot create a scratch folder for the binary diffs.")};
    int counter = 0;
    for (const PendingDiff &pending : diffs) {
        const QByteArray diffFile = QFile::encodeName(scratch.filePath(QString::number(++counter)));
        if (const Status made =
                createBinaryDiff(oldRoot + pending.fromPath, newRoot + pending.path, diffFile);
            !made)
            return made;
        // Diff items are appended after all the sorted items, so their records and data come last
        // in the patch.
        Item item = makeItem(pending.path,
                             CommandBinaryDiff | (pending.clone ? CommandClone : 0) |
                                 (pending.changePermissions ? CommandModifyPermissions : 0),
                             pending.permissions, pending.clone ? pending.fromPath : QByteArray());
        // The old file is the mode source, so encodedMode starts from its mode; with a permission
        // change, the new bits replace its permission bits.
        item.modeSource = oldRoot + pending.fromPath;
        item.dataFile = diffFile;
        items.append(item);
        if (pending.clone)
            log(QStringLiteral("Diffed %1 -> %2")
                    .arg(displayPath(pending.fromPath), displayPath(pending.path)));
        else
            log(QStringLiteral("Diffed %1").arg(displayPath(pending.path)));
    }

    DeltaHeader header;
    header.compression = options.compression;
    // This value both goes into the header and sets the compressor's level in writeArchive.
    header.compressionLevel = recordedLevel(options.compression, options.compressionLevel);
    header.majorVersion = options.majorVersion;
    header.minorVersion = minorVersionFor(options.majorVersion);
    header.beforeTreeHash = before->hash;
    header.afterTreeHash = after->hash;
    header.creationTime = options.creationTime;
    return writeArchive(patchFile, header, items);
}

} // namespace tw::delta
