#pragma once

#include "HfsPlusLookup.h"

#include <QString>
#include <optional>
#include <vector>

namespace tw::diskimage {

// An app bundle found at the top of a disk image's volume.
struct DiskImageApp
{
    QString name;         // "Foo.app", as the volume stores it
    QByteArray infoPlist; // Contents/Info.plist, as stored (XML or binary)
    // Contents/Frameworks/Sparkle.framework, links inside the bundle followed: whether it is a
    // folder there, and its Resources/Info.plist when that can be read.
    bool hasSparkleFramework = false;
    std::optional<QByteArray> sparkleInfoPlist;
};

// Every app bundle at the top level of the image's volume (HFS+ or APFS, any chunk format the
// image reader decodes), with its Info.plist. Reads the catalog path to each Info.plist and
// nothing else: no extraction. An empty list when the volume holds no app.
Result<std::vector<DiskImageApp>> readDiskImageApps(const QString &path, const VolumeReadLimits &limits = {});

// Unpacks the image's volume into `folder` (which must exist), as attaching it shows it: files
// with their modes, links as links. HFS+ and APFS volumes; the decoded disk goes to a scratch
// file while it is read.
Status unpackDiskImage(const QString &path, const QString &folder);

// Unpacks the image's APFS volume into `folder` and returns the volume's name; nothing when the
// image holds no APFS volume.
Result<std::optional<QString>> unpackApfsImage(const QString &path, const QString &folder,
                                               const VolumeReadLimits &limits = {});

// The one app bundle of an image: fails when there is none or more than one.
Result<DiskImageApp> readDiskImageApp(const QString &path, const VolumeReadLimits &limits = {});

} // namespace tw::diskimage
