#include "ApfsVolume.h"

#include "VolumePath.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libfsapfs.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::diskimage {
namespace {

// Owners of the library's handles, freed on every path.
struct ErrorFree
{
    void operator()(libfsapfs_error_t *e) const { libfsapfs_error_free(&e); }
};
struct ContainerFree
{
    void operator()(libfsapfs_container_t *c) const
    {
        libfsapfs_container_close(c, nullptr);
        libfsapfs_container_free(&c, nullptr);
    }
};
struct VolumeFree
{
    void operator()(libfsapfs_volume_t *v) const { libfsapfs_volume_free(&v, nullptr); }
};
struct EntryFree
{
    void operator()(libfsapfs_file_entry_t *e) const { libfsapfs_file_entry_free(&e, nullptr); }
};
using Container = std::unique_ptr<libfsapfs_container_t, ContainerFree>;
using Volume = std::unique_ptr<libfsapfs_volume_t, VolumeFree>;
using Entry = std::unique_ptr<libfsapfs_file_entry_t, EntryFree>;

// The library's message for a failed call, first line only (the rest is a backtrace).
Error libraryError(const QString &what, libfsapfs_error_t *raw)
{
    const std::unique_ptr<libfsapfs_error_t, ErrorFree> error(raw);
    QString detail;
    if (error) {
        char text[512] = {};
        if (libfsapfs_error_sprint(error.get(), text, sizeof text) > 0)
            detail = QString::fromUtf8(text).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return Error{detail.isEmpty() ? what : what + QStringLiteral(" (") + detail + QLatin1Char(')')};
}

Result<QString> entryName(libfsapfs_file_entry_t *entry)
{
    libfsapfs_error_t *error = nullptr;
    size_t size = 0;
    if (libfsapfs_file_entry_get_utf8_name_size(entry, &size, &error) != 1 || size == 0 || size > 1024)
        return libraryError(QStringLiteral("unreadable name in the APFS volume"), error);
    QByteArray name(qsizetype(size), '\0');
    if (libfsapfs_file_entry_get_utf8_name(entry, reinterpret_cast<uint8_t *>(name.data()), size, &error) !=
        1)
        return libraryError(QStringLiteral("unreadable name in the APFS volume"), error);
    return QString::fromUtf8(name.constData());
}

Result<quint16> entryMode(libfsapfs_file_entry_t *entry)
{
    libfsapfs_error_t *error = nullptr;
    uint16_t mode = 0;
    if (libfsapfs_file_entry_get_file_mode(entry, &mode, &error) != 1)
        return libraryError(QStringLiteral("unreadable item in the APFS volume"), error);
    return quint16(mode);
}

// `name` inside the folder `parent`, or a null entry when it is not there.
Result<Entry> child(libfsapfs_file_entry_t *parent, const QString &name)
{
    libfsapfs_error_t *error = nullptr;
    libfsapfs_file_entry_t *raw = nullptr;
    const QByteArray utf8 = name.toUtf8();
    const int found = libfsapfs_file_entry_get_sub_file_entry_by_utf8_name(
        parent, reinterpret_cast<const uint8_t *>(utf8.constData()), size_t(utf8.size()), &raw, &error);
    if (found == -1)
        return libraryError(QStringLiteral("unreadable folder in the APFS volume"), error);
    return Entry(raw);
}

Result<QByteArray> linkTarget(libfsapfs_file_entry_t *entry)
{
    libfsapfs_error_t *error = nullptr;
    size_t size = 0;
    if (libfsapfs_file_entry_get_utf8_symbolic_link_target_size(entry, &size, &error) != 1 || size == 0 ||
        size > 1024)
        return libraryError(QStringLiteral("unreadable link in the APFS volume"), error);
    QByteArray target(qsizetype(size), '\0');
    if (libfsapfs_file_entry_get_utf8_symbolic_link_target(entry, reinterpret_cast<uint8_t *>(target.data()),
                                                           size, &error) != 1)
        return libraryError(QStringLiteral("unreadable link in the APFS volume"), error);
    return QByteArray(target.constData());
}

// The item at `path` below the folder `top`, following links as long as they stay below it.
Result<Entry> resolve(libfsapfs_file_entry_t *top, const QString &path)
{
    auto found = walkBelow<Entry>(
        path,
        [&](const Entry *folder, const QString &name) -> Result<std::optional<Entry>> {
            auto e = child(folder ? folder->get() : top, name);
            if (!e)
                return e.error();
            if (!e.value())
                return std::optional<Entry>{};
            return std::optional<Entry>(std::move(e).value());
        },
        [](const Entry &e) -> Result<PathStep> {
            auto mode = entryMode(e.get());
            if (!mode)
                return mode.error();
            if ((mode.value() & S_IFMT) == S_IFDIR)
                return PathStep{PathStep::Kind::Folder, {}};
            if ((mode.value() & S_IFMT) != S_IFLNK)
                return PathStep{};
            auto target = linkTarget(e.get());
            if (!target)
                return target.error();
            return PathStep{PathStep::Kind::Link, target.value()};
        });
    if (!found)
        return found.error();
    if (!found.value())
        return Entry{};
    return std::move(*std::move(found).value());
}

Result<QByteArray> readRegularFile(libfsapfs_file_entry_t *file, const QString &name,
                                   const VolumeReadLimits &limits)
{
    auto mode = entryMode(file);
    if (!mode)
        return mode.error();
    if ((mode.value() & S_IFMT) != S_IFREG)
        return Error{name + QStringLiteral(" is not a regular file")};
    libfsapfs_error_t *error = nullptr;
    size64_t size = 0;
    if (libfsapfs_file_entry_get_size(file, &size, &error) != 1)
        return libraryError(name + QStringLiteral(" is unreadable"), error);
    if (size > limits.maxFileBytes)
        return Error{name + QStringLiteral(" is larger than %1 KB").arg(limits.maxFileBytes >> 10)};
    QByteArray bytes(qsizetype(size), '\0');
    const ssize_t read = libfsapfs_file_entry_read_buffer(file, bytes.data(), size_t(size), &error);
    if (read < 0 || quint64(read) != size)
        return libraryError(name + QStringLiteral(" is unreadable"), error);
    return bytes;
}

Result<QByteArray> readInfoPlist(libfsapfs_file_entry_t *app, const QString &appName,
                                 const VolumeReadLimits &limits)
{
    auto contents = child(app, QStringLiteral("Contents"));
    if (!contents)
        return contents.error();
    if (!contents.value())
        return Error{appName + QStringLiteral(" has no Contents folder")};
    auto contentsMode = entryMode(contents->get());
    if (!contentsMode)
        return contentsMode.error();
    if ((contentsMode.value() & S_IFMT) != S_IFDIR)
        return Error{appName + QStringLiteral("/Contents is not a folder")};
    auto info = child(contents->get(), QStringLiteral("Info.plist"));
    if (!info)
        return info.error();
    if (!info.value())
        return Error{appName + QStringLiteral(" has no Contents/Info.plist")};
    auto mode = entryMode(info->get());
    if (!mode)
        return mode.error();
    if ((mode.value() & S_IFMT) == S_IFLNK)
        return Error{appName + QStringLiteral("/Contents/Info.plist is a symbolic link")};
    return readRegularFile(info->get(), appName + QStringLiteral("/Contents/Info.plist"), limits);
}

// The container's first volume, unlocked.
struct OpenVolume
{
    Container container;
    Volume volume;
};

Result<OpenVolume> openFirstVolume(const QString &containerPath)
{
    libfsapfs_error_t *error = nullptr;
    libfsapfs_container_t *rawContainer = nullptr;
    if (libfsapfs_container_initialize(&rawContainer, &error) != 1)
        return libraryError(QStringLiteral("the APFS reader could not start"), error);
    Container container(rawContainer);
    const QByteArray file = QFile::encodeName(containerPath);
    if (libfsapfs_container_open(container.get(), file.constData(), LIBFSAPFS_OPEN_READ, &error) != 1)
        return libraryError(QStringLiteral("not a readable APFS container"), error);
    int volumes = 0;
    if (libfsapfs_container_get_number_of_volumes(container.get(), &volumes, &error) != 1)
        return libraryError(QStringLiteral("not a readable APFS container"), error);
    if (volumes < 1)
        return Error{QStringLiteral("the APFS container holds no volume")};
    libfsapfs_volume_t *rawVolume = nullptr;
    if (libfsapfs_container_get_volume_by_index(container.get(), 0, &rawVolume, &error) != 1)
        return libraryError(QStringLiteral("unreadable APFS volume"), error);
    Volume volume(rawVolume);
    const int locked = libfsapfs_volume_is_locked(volume.get(), &error);
    if (locked == -1)
        return libraryError(QStringLiteral("unreadable APFS volume"), error);
    if (locked == 1)
        return Error{QStringLiteral("the APFS volume is encrypted; it cannot be read without its password")};
    return OpenVolume{std::move(container), std::move(volume)};
}

Result<Entry> rootOf(libfsapfs_volume_t *volume)
{
    libfsapfs_error_t *error = nullptr;
    libfsapfs_file_entry_t *rawRoot = nullptr;
    if (libfsapfs_volume_get_root_directory(volume, &rawRoot, &error) != 1)
        return libraryError(QStringLiteral("unreadable APFS volume"), error);
    return Entry(rawRoot);
}

Error systemError(const QByteArray &path)
{
    return Error{QFile::decodeName(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
}

// What an extraction may still spend.
struct ExtractBudget
{
    const VolumeReadLimits &limits;
    quint64 written = 0;
    quint64 items = 0;
};

Status writeFileContents(libfsapfs_file_entry_t *entry, const QByteArray &path, quint16 mode,
                         ExtractBudget &budget)
{
    libfsapfs_error_t *error = nullptr;
    size64_t size = 0;
    if (libfsapfs_file_entry_get_size(entry, &size, &error) != 1)
        return libraryError(QFile::decodeName(path) + QStringLiteral(" is unreadable"), error);
    if (size > budget.limits.maxScratchBytes - budget.written)
        return Error{QStringLiteral("the volume holds more than %1 MB of files, more than this reader unpacks")
                         .arg(budget.limits.maxScratchBytes >> 20)};
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return systemError(path);
    const auto closeFile = std::unique_ptr<int, void (*)(int *)>(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (size64_t at = 0; at < size;) {
        if (budget.limits.deadline.hasExpired())
            return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
        const size_t want = size_t(std::min<size64_t>(size - at, size64_t(buffer.size())));
        const ssize_t read = libfsapfs_file_entry_read_buffer_at_offset(entry, buffer.data(), want, off64_t(at), &error);
        if (read <= 0)
            return libraryError(QFile::decodeName(path) + QStringLiteral(" is unreadable"), error);
        for (ssize_t done = 0; done < read;) {
            const ssize_t step = ::write(fd, buffer.constData() + done, size_t(read - done));
            if (step < 0)
                return systemError(path);
            done += step;
        }
        at += size64_t(read);
    }
    budget.written += size;
    if (::fchmod(fd, mode & 07777) != 0)
        return systemError(path);
    return Done{};
}

Status extractChildren(libfsapfs_file_entry_t *folder, const QByteArray &path, int depth, ExtractBudget &budget)
{
    if (depth > budget.limits.maxFolderDepth)
        return Error{
            QStringLiteral("the volume's folders are nested more than %1 deep; it is damaged or crafted")
                .arg(budget.limits.maxFolderDepth)};
    libfsapfs_error_t *error = nullptr;
    int count = 0;
    if (libfsapfs_file_entry_get_number_of_sub_file_entries(folder, &count, &error) != 1)
        return libraryError(QStringLiteral("unreadable folder in the APFS volume"), error);
    for (int i = 0; i < count; ++i) {
        // Every item costs time and an entry on disk, whatever its size.
        if (budget.limits.deadline.hasExpired())
            return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
        if (++budget.items > budget.limits.maxItems)
            return Error{QStringLiteral("the volume holds more than %1 items; it is damaged or crafted")
                             .arg(budget.limits.maxItems)};
        libfsapfs_file_entry_t *rawItem = nullptr;
        if (libfsapfs_file_entry_get_sub_file_entry_by_index(folder, i, &rawItem, &error) != 1)
            return libraryError(QStringLiteral("unreadable folder in the APFS volume"), error);
        const Entry item(rawItem);
        auto name = entryName(item.get());
        if (!name)
            return name.error();
        if (name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String("..") ||
            name->contains(QLatin1Char('/')))
            return Error{QStringLiteral("the APFS volume names an item \"") + *name +
                         QStringLiteral("\"; it is damaged or crafted")};
        auto mode = entryMode(item.get());
        if (!mode)
            return mode.error();
        const QByteArray target = path + '/' + QFile::encodeName(*name);
        switch (mode.value() & S_IFMT) {
        case S_IFDIR:
            if (::mkdir(target.constData(), 0700) != 0)
                return systemError(target);
            if (const Status inner = extractChildren(item.get(), target, depth + 1, budget); !inner)
                return inner;
            if (::chmod(target.constData(), mode.value() & 07777) != 0)
                return systemError(target);
            break;
        case S_IFLNK: {
            auto link = linkTarget(item.get());
            if (!link)
                return link.error();
            if (::symlink(link->constData(), target.constData()) != 0)
                return systemError(target);
            break;
        }
        case S_IFREG:
            if (const Status written = writeFileContents(item.get(), target, mode.value(), budget); !written)
                return written;
            break;
        default: // devices, sockets and pipes have no place in an app's image
            break;
        }
    }
    return Done{};
}

} // namespace

Result<QString> extractApfsVolume(const QString &containerPath, const QString &folder,
                                  const VolumeReadLimits &limits)
{
    auto opened = openFirstVolume(containerPath);
    if (!opened)
        return opened.error();
    libfsapfs_error_t *error = nullptr;
    size_t size = 0;
    QString name;
    if (libfsapfs_volume_get_utf8_name_size(opened->volume.get(), &size, &error) == 1 && size > 0 && size <= 1024) {
        QByteArray utf8(qsizetype(size), '\0');
        if (libfsapfs_volume_get_utf8_name(opened->volume.get(), reinterpret_cast<uint8_t *>(utf8.data()), size,
                                           &error) == 1)
            name = QString::fromUtf8(utf8.constData());
    }
    libfsapfs_error_free(&error);
    auto root = rootOf(opened->volume.get());
    if (!root)
        return root.error();
    ExtractBudget budget{limits};
    if (const Status extracted = extractChildren(root->get(), QFile::encodeName(folder), 0, budget); !extracted)
        return extracted.error();
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

Result<std::vector<DiskImageApp>> readApfsApps(const QString &containerPath, const VolumeReadLimits &limits)
{
    auto opened = openFirstVolume(containerPath);
    if (!opened)
        return opened.error();
    auto rootEntry = rootOf(opened->volume.get());
    if (!rootEntry)
        return rootEntry.error();
    const Entry &root = rootEntry.value();
    libfsapfs_error_t *error = nullptr;
    int count = 0;
    if (libfsapfs_file_entry_get_number_of_sub_file_entries(root.get(), &count, &error) != 1)
        return libraryError(QStringLiteral("unreadable APFS volume"), error);
    std::vector<DiskImageApp> apps;
    for (int i = 0; i < count; ++i) {
        if (limits.deadline.hasExpired())
            return Error{QStringLiteral("reading the volume took too long; it is damaged or crafted")};
        libfsapfs_file_entry_t *rawItem = nullptr;
        if (libfsapfs_file_entry_get_sub_file_entry_by_index(root.get(), i, &rawItem, &error) != 1)
            return libraryError(QStringLiteral("unreadable APFS volume"), error);
        const Entry item(rawItem);
        auto name = entryName(item.get());
        if (!name)
            return name.error();
        if (!isAppBundleName(*name))
            continue;
        auto mode = entryMode(item.get());
        if (!mode)
            return mode.error();
        if ((mode.value() & S_IFMT) == S_IFLNK)
            return Error{name.value() + QStringLiteral(" is a symbolic link, not an app bundle")};
        if ((mode.value() & S_IFMT) != S_IFDIR)
            continue;
        auto info = readInfoPlist(item.get(), name.value(), limits);
        if (!info)
            return info.error();
        DiskImageApp app{name.value(), info.value(), false, std::nullopt};
        auto framework = resolve(item.get(), sparkleFrameworkPath);
        if (!framework)
            return framework.error();
        if (framework.value()) {
            auto frameworkMode = entryMode(framework->get());
            app.hasSparkleFramework = frameworkMode && (frameworkMode.value() & S_IFMT) == S_IFDIR;
        }
        if (app.hasSparkleFramework) {
            auto plist = resolve(framework->get(), QStringLiteral("Resources/Info.plist"));
            if (plist && plist.value()) {
                if (auto read = readRegularFile(plist->get(), QStringLiteral("Info.plist"), limits))
                    app.sparkleInfoPlist = read.value();
            }
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace tw::diskimage
