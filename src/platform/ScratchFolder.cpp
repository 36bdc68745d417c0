#include "ScratchFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

// Deeper than anything we put in a scratch folder ourselves; it bounds the open descriptors.
constexpr int maxRemovalDepth = 512;

const QByteArray lockSuffix = QByteArrayLiteral(".lock");
const QByteArray pendingSuffix = QByteArrayLiteral(".new");

// Where the locks of this user's scratch folders live, one file per folder named after it: in
// the runtime folder when the session has one (the user's own, emptied at logout), else in the
// temporary folder. One registry per temporary folder, since a stale entry is cleared from its
// own. Either way the registry goes when its last folder does, leaving the temporary folder as
// the run found it.
QByteArray registryFolder()
{
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return runtime + "/tarnwick-scratch-" +
               QCryptographicHash::hash(temporary, QCryptographicHash::Sha256).toHex().left(16);
    return temporary + "/.tarnwick-scratch-" + QByteArray::number(::getuid());
}

QByteArray parentOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/'));
}

// The registry is trusted only when it is a real folder that this user alone owns and can enter:
// in a shared temporary folder anyone could have made it, and whoever owns it could swap our locks
// for unlocked ones and have the next run delete a live folder.
bool registryUsable(const QByteArray &registry)
{
    if (::mkdir(registry.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (::lstat(registry.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Removes everything inside the open folder `folder`.
bool clearFolder(int folder, int depth)
{
    if (depth > maxRemovalDepth)
        return false;
    const int listing = ::dup(folder);
    if (listing < 0)
        return false;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    bool removedAll = true;
    for (const QByteArray &name : names) {
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            removedAll = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // A read-only folder (an unpacked archive may make one) cannot be emptied as it is.
            if ((info.st_mode & 0700) != 0700)
                ::fchmodat(folder, name.constData(), 0700, 0);
            const int sub =
                ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                removedAll = false;
                continue;
            }
            const bool emptied = clearFolder(sub, depth + 1);
            ::close(sub);
            if (!emptied || ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
                removedAll = false;
        } else if (::unlinkat(folder, name.constData(), 0) != 0) {
            removedAll = false;
        }
    }
    return removedAll;
}

// Registers the folder about to be made as `name`: a lock file in the registry, locked for as long
// as the returned descriptor stays open (the kernel drops the lock when the process dies, however
// it dies). The lock is taken under a temporary name and renamed into place, so a cleaner never
// finds the registered name unlocked. -1 when the registry cannot be used.
int registerFolder(const QByteArray &registry, const QByteArray &name, QByteArray &lockPath)
{
    const QByteArray pending = registry + '/' + name + pendingSuffix;
    int fd = -1;
    // Another run may remove the registry, finding it empty, between our making it and using it.
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        if (!registryUsable(registry))
            return -1;
        fd = ::open(pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != ENOENT)
            return -1;
    }
    if (fd < 0)
        return -1;
    lockPath = registry + '/' + name + lockSuffix;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(pending.constData(), lockPath.constData()) != 0) {
        ::unlink(pending.constData());
        ::close(fd);
        lockPath.clear();
        return -1;
    }
    return fd;
}

} // namespace

bool ScratchFolder::removeTree(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.constData()) == 0;
    if ((info.st_mode & 0700) != 0700)
        ::chmod(path.constData(), 0700);
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool emptied = clearFolder(folder, 0);
    ::close(folder);
    return emptied && ::rmdir(path.constData()) == 0;
}

int ScratchFolder::removeStale()
{
    const QByteArray registry = registryFolder();
    if (!registryUsable(registry))
        return 0;
    const QByteArray temporary = QFile::encodeName(QDir::tempPath());
    const int registryFd = ::open(registry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (registryFd < 0)
        return 0;
    std::vector<QByteArray> names;
    if (DIR *dir = ::fdopendir(::dup(registryFd))) {
        while (const dirent *entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    int removed = 0;
    for (const QByteArray &name : names) {
        QByteArray folder = name;
        if (name.endsWith(lockSuffix))
            folder.chop(lockSuffix.size());
        else if (name.endsWith(pendingSuffix))
            folder.chop(pendingSuffix.size());
        else
            continue;
        // Only ever a folder we named: a UUID in its canonical text.
        if (QUuid::fromString(QLatin1StringView(folder)).isNull() || folder.size() != 36)
            continue;
        const int fd = ::openat(registryFd, name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Taking the lock means no live process holds it: the run that made the folder is gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A tool the killed run started may still be finishing a write as it dies, filling
            // the folder while it is cleared: try again shortly, and while the folder stays, so
            // does its entry, for the next run to clear.
            bool cleared = removeTree(temporary + '/' + folder);
            for (int attempt = 0; !cleared && attempt < 3; ++attempt) {
                ::usleep(50 * 1000);
                cleared = removeTree(temporary + '/' + folder);
            }
            if (cleared) {
                ::unlinkat(registryFd, name.constData(), 0);
                ++removed;
            }
        }
        ::close(fd);
    }
    ::close(registryFd);
    ::rmdir(registry.constData()); // only when no live run has a folder registered
    return removed;
}

Result<ScratchFolder> ScratchFolder::create()
{
    // The first scratch folder of a run is the moment to clear what killed runs left behind.
    static std::once_flag staleCleared;
    std::call_once(staleCleared, [] { removeStale(); });

    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    // mkpath creates the intermediate folders; the last one must be new and ours alone.
    const QString parent = QDir::tempPath();
    if (!QDir().mkpath(parent))
        return Error{QStringLiteral("Could not create the folder ") + parent};
    QByteArray lockPath;
    const int lockFd = registerFolder(registryFolder(), name.toLatin1(), lockPath);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        const int error = errno;
        if (lockFd >= 0) {
            ::unlink(lockPath.constData());
            ::close(lockFd);
        }
        return Error{QStringLiteral("Could not create the folder ") + path + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(error))};
    }
    ScratchFolder folder(path, lockFd);
    folder.m_lockPath = lockPath;
    return folder;
}

ScratchFolder::ScratchFolder(ScratchFolder &&other) noexcept
    : m_path(std::move(other.m_path)), m_lockPath(std::move(other.m_lockPath)), m_lockFd(other.m_lockFd)
{
    other.m_path.clear();
    other.m_lockPath.clear();
    other.m_lockFd = -1;
}

ScratchFolder &ScratchFolder::operator=(ScratchFolder &&other) noexcept
{
    if (this != &other) {
        removeNow();
        m_path = std::move(other.m_path);
        m_lockPath = std::move(other.m_lockPath);
        m_lockFd = other.m_lockFd;
        other.m_path.clear();
        other.m_lockPath.clear();
        other.m_lockFd = -1;
    }
    return *this;
}

ScratchFolder::~ScratchFolder()
{
    removeNow();
}

void ScratchFolder::removeNow()
{
    // A failed removal is not reported; the registration is then left behind (unlocked once we
    // close it), so the next run tries again.
    const bool removed = m_path.isEmpty() || removeTree(QFile::encodeName(m_path));
    m_path.clear();
    if (m_lockFd >= 0) {
        if (removed) {
            ::unlink(m_lockPath.constData());
            ::rmdir(parentOf(m_lockPath).constData()); // the last run's folder takes the registry along
        }
        ::close(m_lockFd);
    }
    m_lockFd = -1;
    m_lockPath.clear();
}

} // namespace tw
