#include "AttachedVolume.h"

#include "BigEndian.h"
#include "DiskImageApps.h"
#include "DsStore.h"
#include "HfsPlus.h"
#include "Udif.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/SystemTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace tw::diskimage {
namespace {

QString fourCCText(quint32 code)
{
    if (code == 0)
        return {};
    QByteArray b(4, '\0');
    put32(b, 0, code);
    return QString::fromLatin1(b);
}

quint32 fourCCFromText(const QString &text)
{
    const QByteArray b = text.toLatin1();
    return b.size() == 4 ? get32(b, 0) : 0;
}

// Whether the process has ended. A killed process whose parent died too can stay a zombie for
// long where nothing reaps orphans (a container's first process, say): ended all the same.
bool processIsGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

// Removes the work files of attaches whose process is gone: ".disk-PID-…" and ".attaching-PID-…".
void clearKilledAttaches(const QString &root)
{
    for (const QFileInfo &entry : QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString name = entry.fileName();
        if (!name.startsWith(QLatin1String(".disk-")) && !name.startsWith(QLatin1String(".attaching-")))
            continue;
        bool number = false;
        const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong(&number);
        if (!number || pid <= 0 || !processIsGone(pid))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

QString AttachedVolume::stagingRoot()
{
    // One rule for the engine's stale-volume check and for the stand-ins.
    return SystemTools::path(QStringLiteral("/Volumes"));
}

QString AttachedVolume::resolveMountPath(const QString &path)
{
    const QString volumes = QStringLiteral("/Volumes/");
    if (path.startsWith(volumes) && !QFileInfo::exists(path))
        return stagingRoot() + QLatin1Char('/') + path.mid(volumes.size());
    return path;
}

Result<AttachedVolume> AttachedVolume::attach(const QString &image)
{
    auto reader = UdifReader::open(image);
    if (!reader)
        return reader.error();
    const QString root = stagingRoot();
    if (!QDir().mkpath(root))
        return Error{root + QStringLiteral(": cannot create the staging folder")};
    const QString imagePath = QFileInfo(image).canonicalFilePath();
    // An image is attached once, as the system does for a read-write image.
    for (const QFileInfo &entry :
         QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        auto other = load(entry.absoluteFilePath());
        if (other && other->m_image == imagePath)
            return Error{QStringLiteral("Resource busy: ") + image + QStringLiteral(" is attached at ") +
                         other->m_mountPoint};
    }

    bool writable = true;
    for (const UdifPartition &p : reader->partitions()) {
        for (const UdifChunk &c : p.chunks)
            writable = writable && (c.type == ChunkType::raw || c.type == ChunkType::zeroFill ||
                                    c.type == ChunkType::ignored);
    }

    // Work files carry the attaching process's ID, so that what a killed attach left can be
    // told from the work of one still running.
    clearKilledAttaches(root);
    const QString pid = QString::number(QCoreApplication::applicationPid());

    // The volume is unpacked out of sight with its state file and renamed into place whole: an
    // attach killed half-way leaves a hidden folder the next attach clears, never a volume that
    // nothing knows how to detach.
    QTemporaryDir staging(root + QStringLiteral("/.attaching-") + pid + QStringLiteral("-XXXXXX"));
    if (!staging.isValid())
        return Error{root + QStringLiteral(": cannot create the mount point")};
    AttachedVolume volume;
    volume.m_mountPoint = staging.path();
    volume.m_image = imagePath;
    // An APFS image is shown read-only, as its files are: nothing writes APFS here.
    VolumeReadLimits limits;
    limits.deadline = QDeadlineTimer(30 * 60 * 1000);
    auto apfs = unpackApfsImage(image, staging.path(), limits);
    if (!apfs)
        return Error{image + QStringLiteral(": ") + apfs.errorDescription()};
    if (apfs.value()) {
        volume.m_volumeName = *apfs.value();
        volume.m_created = QDateTime::currentDateTimeUtc();
        volume.m_writable = false;
    } else {
        QTemporaryFile raw(root + QStringLiteral("/.disk-") + pid + QStringLiteral("-XXXXXX"));
        if (!raw.open())
            return Error{raw.fileName() + QStringLiteral(": ") + raw.errorString()};
        if (auto r = reader->writeRawDisk(raw); !r)
            return r.error();
        const qint64 offset = qint64(reader->volumeSector() * 512);
        auto tree = readHfsPlus(raw, offset, limits);
        if (!tree)
            return Error{image + QStringLiteral(": ") + tree.errorDescription()};
        auto metadata = extractHfsPlus(raw, offset, tree.value(), staging.path(), limits);
        if (!metadata)
            return Error{image + QStringLiteral(": ") + metadata.errorDescription()};
        volume.m_volumeName = tree->volumeName;
        volume.m_created = tree->created;
        volume.m_nextId = tree->nextId;
        volume.m_writable = writable;
        volume.m_metadata = metadata.value();
    }

    // The mount point is the volume name, numbered when that name is taken.
    QString folderName = volume.m_volumeName;
    folderName.replace(QLatin1Char('/'), QLatin1Char(':'));
    QString mountPoint = root + QLatin1Char('/') + folderName;
    for (int n = 1; QFileInfo::exists(mountPoint) || QFileInfo(mountPoint).isSymLink(); ++n)
        mountPoint = root + QLatin1Char('/') + folderName + QStringLiteral(" %1").arg(n);
    for (const UdifPartition &p : reader->partitions()) {
        if (p.firstSector == reader->volumeSector())
            volume.m_volumeBytes = p.sectorCount * 512;
    }
    if (auto r = volume.save(); !r)
        return r.error();
    // A mount point is open to all, as the system's are (the work folder was made private).
    ::chmod(QFile::encodeName(staging.path()).constData(), 0755);
    if (::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(mountPoint).constData()) != 0)
        return Error{mountPoint + QStringLiteral(": cannot create the mount point")};
    volume.m_mountPoint = mountPoint;
    return volume;
}

Result<AttachedVolume> AttachedVolume::load(const QString &mountPoint)
{
    const QString folder = QDir::cleanPath(QFileInfo(mountPoint).absoluteFilePath());
    const BoundedRead file = readFile(folder + QLatin1Char('/') + stateFileName, maxSmallFileBytes);
    if (!file.ok())
        return Error{mountPoint + QStringLiteral(": not an attached volume")};
    const QJsonObject state = QJsonDocument::fromJson(file.bytes).object();
    AttachedVolume volume;
    volume.m_mountPoint = folder;
    volume.m_image = state.value(QLatin1String("image")).toString();
    volume.m_volumeName = state.value(QLatin1String("volumeName")).toString();
    volume.m_created =
        QDateTime::fromSecsSinceEpoch(qint64(state.value(QLatin1String("created")).toDouble()), Qt::UTC);
    volume.m_volumeBytes = quint64(state.value(QLatin1String("volumeBytes")).toDouble());
    volume.m_nextId = quint32(state.value(QLatin1String("nextId")).toDouble());
    volume.m_writable = state.value(QLatin1String("writable")).toBool();
    if (volume.m_image.isEmpty() || volume.m_volumeName.isEmpty())
        return Error{mountPoint + QStringLiteral(": damaged volume state")};
    const QJsonObject items = state.value(QLatin1String("items")).toObject();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        ItemMetadata m;
        m.id = quint32(o.value(QLatin1String("id")).toDouble());
        m.finder.type = fourCCFromText(o.value(QLatin1String("type")).toString());
        m.finder.creator = fourCCFromText(o.value(QLatin1String("creator")).toString());
        m.finder.flags = quint16(o.value(QLatin1String("flags")).toInt());
        volume.m_metadata.insert(it.key(), m);
    }
    return volume;
}

Result<AttachedVolume> AttachedVolume::containing(const QString &path)
{
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
        folder = QFileInfo(folder).absolutePath();
    for (;;) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + stateFileName))
            return load(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return Error{path + QStringLiteral(": not on an attached volume")};
        folder = parent;
    }
}

QList<AttachedVolume> AttachedVolume::all()
{
    QList<AttachedVolume> volumes;
    for (const QFileInfo &entry :
         QDir(stagingRoot()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (auto volume = load(entry.absoluteFilePath()))
            volumes.append(std::move(volume).value());
    }
    return volumes;
}

Result<AttachedVolume> AttachedVolume::named(const QString &name)
{
    for (const AttachedVolume &volume : all()) {
        // The Finder matches names whichever normalisation they come in: HFS+ keeps them
        // decomposed, a script usually has them precomposed.
        if (sameFinderName(volume.m_volumeName, name))
            return volume;
    }
    return Error{QStringLiteral("no attached volume named ") + name};
}

Result<Done> AttachedVolume::updateFinderInfo(const QString &path,
                                              const std::function<void(FinderInfo &)> &change)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return Error{path + QStringLiteral(": No such file or directory")};
    auto volume = containing(path);
    if (!volume)
        return volume.error();
    bool ok = false;
    const QString relative = volume->relativePath(path, &ok);
    if (!ok)
        return Error{path + QStringLiteral(": not on an attached volume")};
    FinderInfo finder = volume->metadata(relative).finder;
    change(finder);
    volume.value().setFinderInfo(relative, finder);
    return volume->save();
}

QString AttachedVolume::relativePath(const QString &path, bool *ok) const
{
    *ok = true;
    // The extracted names are decomposed as the volume stores them; a path may come with them
    // precomposed.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const bool decomposed : {false, true}) {
        const auto form = [decomposed](const QString &text) {
            return decomposed ? text.normalized(QString::NormalizationForm_D) : text;
        };
        if (form(clean) == form(m_mountPoint))
            return {};
        if (form(clean).startsWith(form(m_mountPoint) + QLatin1Char('/')))
            return form(clean).mid(form(m_mountPoint).size() + 1);
    }
    *ok = false;
    return {};
}

void AttachedVolume::setFinderInfo(const QString &relative, const FinderInfo &finder)
{
    m_metadata[relative].finder = finder;
}

quint32 AttachedVolume::nodeId(const QString &relative)
{
    if (relative.isEmpty())
        return 2;
    ItemMetadata &m = m_metadata[relative];
    if (m.id == 0) {
        quint32 highest = std::max<quint32>(m_nextId, 16) - 1;
        for (const ItemMetadata &other : std::as_const(m_metadata))
            highest = std::max(highest, other.id);
        m.id = highest + 1;
        m_nextId = m.id + 1;
    }
    return m.id;
}

Result<Done> AttachedVolume::save() const
{
    QJsonObject items;
    for (auto it = m_metadata.cbegin(); it != m_metadata.cend(); ++it) {
        QJsonObject o;
        if (it->id)
            o.insert(QLatin1String("id"), double(it->id));
        if (it->finder.type)
            o.insert(QLatin1String("type"), fourCCText(it->finder.type));
        if (it->finder.creator)
            o.insert(QLatin1String("creator"), fourCCText(it->finder.creator));
        if (it->finder.flags)
            o.insert(QLatin1String("flags"), int(it->finder.flags));
        items.insert(it.key(), o);
    }
    const QJsonObject state{{QLatin1String("image"), m_image},
                            {QLatin1String("volumeName"), m_volumeName},
                            {QLatin1String("created"), double(m_created.toSecsSinceEpoch())},
                            {QLatin1String("volumeBytes"), double(m_volumeBytes)},
                            {QLatin1String("nextId"), double(m_nextId)},
                            {QLatin1String("writable"), m_writable},
                            {QLatin1String("items"), items}};
    QSaveFile file(m_mountPoint + QLatin1Char('/') + stateFileName);
    if (!file.open(QIODevice::WriteOnly))
        return Error{file.fileName() + QStringLiteral(": ") + file.errorString()};
    file.write(QJsonDocument(state).toJson());
    if (!file.commit())
        return Error{file.fileName() + QStringLiteral(": ") + file.errorString()};
    return Done{};
}

Result<Done> AttachedVolume::detach() const
{
    // An image deleted while attached (the scratch image of a build that was killed, removed by
    // the next run) is not written back: that would bring it back where nobody expects it.
    if (m_writable && QFileInfo::exists(m_image)) {
        auto items = readFolderItems(m_mountPoint, m_metadata, {QString(stateFileName)});
        if (!items)
            return items.error();
        VolumeTree tree{m_volumeName, m_created, m_metadata.value(QString()).finder, std::move(items).value(),
                        m_nextId};
        HfsOptions options;
        options.minimumBytes = m_volumeBytes;
        if (auto r = writeUdrwImage(m_image, tree, options); !r)
            return r;
    }
    if (!QDir(m_mountPoint).removeRecursively())
        return Error{m_mountPoint + QStringLiteral(": cannot remove the mount point")};
    // An attach killed just before this run's own may still have been dying then.
    clearKilledAttaches(stagingRoot());
    return Done{};
}

} // namespace tw::diskimage
