#pragma once

#include "HfsPlus.h"

#include <QList>
#include <QString>
#include <functional>

namespace tw::diskimage {

// There is no kernel mount here: attaching an image unpacks its volume into a folder that
// stands for the mount point, under a staging root that stands for /Volumes. What the folder
// cannot hold (Finder info, node IDs, where the image is) is kept in a small file inside it,
// which detaching reads and leaves out of the volume.
class AttachedVolume
{
public:
    static constexpr QLatin1StringView stateFileName{".tarnwick-volume.json"};

    // TARNWICK_VOLUMES_ROOT when set, otherwise a per-user folder.
    static QString stagingRoot();
    // "/Volumes/NAME" means NAME under the staging root; other paths are taken as they are.
    static QString resolveMountPath(const QString &path);

    static Result<AttachedVolume> attach(const QString &image);
    // The volume whose mount point is `mountPoint`.
    static Result<AttachedVolume> load(const QString &mountPoint);
    // The volume holding `path` (a mount point or anything inside one).
    static Result<AttachedVolume> containing(const QString &path);
    // Every volume attached under the staging root, by mount point.
    static QList<AttachedVolume> all();
    // The attached volume named `name` (as the Finder addresses disks).
    static Result<AttachedVolume> named(const QString &name);

    // Changes the Finder info of `path` (a mount point or an item on an attached volume) and
    // records it for detach: what SetFile does, and what the platform's hidden-flag and
    // custom-icon operations do on Linux.
    static Result<Done> updateFinderInfo(const QString &path,
                                         const std::function<void(FinderInfo &)> &change);

    // Writes the folder back into the image (when it was attached writable) and removes it.
    Result<Done> detach() const;

    QString mountPoint() const { return m_mountPoint; }
    QString image() const { return m_image; }
    QString volumeName() const { return m_volumeName; }
    QDateTime created() const { return m_created; }
    bool isWritable() const { return m_writable; }

    // Path relative to the mount point ("" for the mount point itself), or empty with ok false.
    QString relativePath(const QString &path, bool *ok) const;
    ItemMetadata metadata(const QString &relative) const { return m_metadata.value(relative); }
    void setFinderInfo(const QString &relative, const FinderInfo &finder);
    // The node ID `relative` will have on the volume, reserving a new one when it has none yet.
    quint32 nodeId(const QString &relative);
    Result<Done> save() const;

private:
    QString m_mountPoint;
    QString m_image;
    QString m_volumeName;
    QDateTime m_created;
    quint64 m_volumeBytes = 0;
    quint32 m_nextId = 0;
    bool m_writable = false;
    MetadataMap m_metadata;
};

} // namespace tw::diskimage
