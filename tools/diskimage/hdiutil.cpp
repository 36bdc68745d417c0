// hdiutil (stand-in): the disk-image commands Tarnwick runs, and nothing else.
//   hdiutil create -srcfolder SOURCE -volname NAME -fs HFS+ -fsargs ARGS -format UDRW IMAGE
//   hdiutil attach IMAGE -noautoopen -noverify -plist
//   hdiutil detach MOUNTPOINT [-force]
//   hdiutil convert IMAGE -format UDZO -imagekey zlib-level=9 -o OUTPUT
//   hdiutil convert IMAGE -format UDBZ|ULMO -o OUTPUT
//   hdiutil udifrez IMAGE -xml RESOURCES
//   hdiutil info -plist
// Attaching unpacks the volume into a folder under the staging root (TARNWICK_VOLUMES_ROOT, or a
// per-user folder), which stands for the mount point until detach writes it back.
#include "core/DiskImageFormats.h"
#include "core/PathNames.h"
#include "diskimage/AttachedVolume.h"
#include "diskimage/PlistXml.h"
#include "diskimage/Udif.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

using namespace tw;
using namespace tw::diskimage;

namespace {

const char *const usage =
    "usage: hdiutil create -srcfolder SOURCE -volname NAME -fs HFS+ -fsargs ARGS -format UDRW IMAGE\n"
    "       hdiutil attach IMAGE -noautoopen -noverify -plist\n"
    "       hdiutil detach MOUNTPOINT [-force]\n"
    "       hdiutil convert IMAGE -format UDZO -imagekey zlib-level=9 -o OUTPUT\n"
    "       hdiutil convert IMAGE -format UDBZ|ULMO -o OUTPUT\n"
    "       hdiutil udifrez IMAGE -xml RESOURCES\n"
    "       hdiutil info -plist\n"
    "(this stand-in only runs these forms)\n";

int refuse()
{
    std::fputs(usage, stderr);
    return 64;
}

int fail(const char *verb, const QString &message)
{
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb, qPrintable(message));
    return 1;
}

bool matches(const QStringList &args, const QStringList &pattern)
{
    if (args.size() != pattern.size())
        return false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!pattern.at(i).isEmpty() && args.at(i) != pattern.at(i))
            return false;
    }
    return true;
}

int create(const QStringList &a)
{
    const QString &source = a.at(2), &name = a.at(4), &image = a.at(11);
    auto options = parseFsArgs(a.at(8));
    if (!options)
        return fail("create", options.errorDescription());
    if (name.isEmpty())
        return fail("create", QStringLiteral("a volume name is required"));
    if (QFileInfo::exists(image) || QFileInfo(image).isSymLink())
        return fail("create", QStringLiteral("File exists"));
    auto item = readItem(source);
    if (!item)
        return fail("create", item.errorDescription());
    VolumeTree tree{name, QDateTime::currentDateTimeUtc(), {}, {}};
    // A folder's contents become the volume's root, as the system tool does, except for a
    // bundle, which is copied as itself so the volume shows the app.
    if (item->kind == VolumeItem::Kind::Folder && !isAppBundleName(source))
        tree.children = std::move(item.value().children);
    else
        tree.children.push_back(std::move(item).value());
    if (auto r = writeUdrwImage(image, tree, options.value()); !r)
        return fail("create", r.errorDescription());
    std::printf("created: %s\n", qPrintable(QFileInfo(image).absoluteFilePath()));
    return 0;
}

int attach(const QString &image)
{
    auto volume = AttachedVolume::attach(image);
    if (!volume)
        return fail("attach", volume.errorDescription());
    // The answer names the disk's partitions the way the system tool does; only the volume's
    // entry carries a mount point.
    const QString disk = QStringLiteral("/dev/disk-tarnwick");
    const QVariantList entities = {
        QVariantMap{{QStringLiteral("content-hint"), QStringLiteral("Apple_partition_scheme")},
                    {QStringLiteral("dev-entry"), disk},
                    {QStringLiteral("potentially-mountable"), false},
                    {QStringLiteral("unmapped-content-hint"), QStringLiteral("Apple_partition_scheme")}},
        QVariantMap{{QStringLiteral("content-hint"), QStringLiteral("Apple_partition_map")},
                    {QStringLiteral("dev-entry"), QString(disk + QStringLiteral("s1"))},
                    {QStringLiteral("potentially-mountable"), false},
                    {QStringLiteral("unmapped-content-hint"), QStringLiteral("Apple_partition_map")}},
        QVariantMap{{QStringLiteral("content-hint"), QStringLiteral("Apple_HFS")},
                    {QStringLiteral("dev-entry"), QString(disk + QStringLiteral("s2"))},
                    {QStringLiteral("mount-point"), volume->mountPoint()},
                    {QStringLiteral("potentially-mountable"), true},
                    {QStringLiteral("unmapped-content-hint"), QStringLiteral("Apple_HFS")},
                    {QStringLiteral("volume-kind"), QStringLiteral("hfs")}},
    };
    const QByteArray out = writePlistXml(QVariantMap{{QStringLiteral("system-entities"), entities}});
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

int detach(const QString &mountPoint)
{
    const QString path = AttachedVolume::resolveMountPath(mountPoint);
    auto volume = AttachedVolume::load(path);
    if (!volume)
        return fail("detach", QStringLiteral("No such file or directory"));
    if (auto r = volume->detach(); !r)
        return fail("detach", r.errorDescription());
    std::printf("\"%s\" ejected.\n", qPrintable(QFileInfo(volume->mountPoint()).fileName()));
    return 0;
}

int convert(const QString &input, const QString &formatName, const QString &output)
{
    const DiskImageFormat *known = diskImageFormatNamed(formatName);
    if (known && known->final && !known->written)
        return fail("convert", unbuildableFormatReason(formatName) + QStringLiteral("; use ") +
                                   buildableDiskImageFormats().join(QStringLiteral(", ")));
    const auto format = udifFormatNamed(formatName);
    if (!format || !known->final)
        return refuse();
    if (QFileInfo::exists(output) || QFileInfo(output).isSymLink())
        return fail("convert", QStringLiteral("File exists"));
    if (auto r = convertImage(input, output, *format, 9); !r)
        return fail("convert", r.errorDescription());
    std::printf("created: %s\n", qPrintable(QFileInfo(output).absoluteFilePath()));
    return 0;
}

int udifrez(const QString &image, const QString &resourceFile)
{
    // The licence resources are the largest a resource list holds.
    const BoundedRead file = readFile(resourceFile, maxLicenceBytes * 2);
    if (!file.ok())
        return fail("udifrez", resourceFile + QStringLiteral(": ") + file.reason);
    auto resources = resourcesFromPlist(file.bytes);
    if (!resources)
        return fail("udifrez", resources.errorDescription());
    if (auto r = addResources(image, resources.value()); !r)
        return fail("udifrez", r.errorDescription());
    return 0;
}

// The attached images with their mount points, in the system tool's keys.
int info()
{
    QVariantList images;
    for (const AttachedVolume &volume : AttachedVolume::all()) {
        images.append(
            QVariantMap{{QStringLiteral("image-path"), volume.image()},
                        {QStringLiteral("system-entities"),
                         QVariantList{QVariantMap{{QStringLiteral("mount-point"), volume.mountPoint()}}}}});
    }
    const QByteArray out = writePlistXml(QVariantMap{{QStringLiteral("images"), images}});
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    const QString any;
    if (matches(a, {QStringLiteral("create"), QStringLiteral("-srcfolder"), any, QStringLiteral("-volname"),
                    any, QStringLiteral("-fs"), QStringLiteral("HFS+"), QStringLiteral("-fsargs"), any,
                    QStringLiteral("-format"), QString::fromLatin1(readWriteDiskImageFormat), any}))
        return create(a);
    if (matches(a, {QStringLiteral("attach"), any, QStringLiteral("-noautoopen"), QStringLiteral("-noverify"),
                    QStringLiteral("-plist")}))
        return attach(a.at(1));
    if (matches(a, {QStringLiteral("detach"), any}) ||
        matches(a, {QStringLiteral("detach"), any, QStringLiteral("-force")}))
        return detach(a.at(1));
    const QString defaultFormat = QString::fromLatin1(defaultDiskImageFormat);
    if (matches(a, {QStringLiteral("convert"), any, QStringLiteral("-format"), defaultFormat,
                    QStringLiteral("-imagekey"), QStringLiteral("zlib-level=9"), QStringLiteral("-o"), any}))
        return convert(a.at(1), a.at(3), a.at(7));
    if (matches(
            a, {QStringLiteral("convert"), any, QStringLiteral("-format"), any, QStringLiteral("-o"), any}) &&
        a.at(3) != defaultFormat)
        return convert(a.at(1), a.at(3), a.at(5));
    if (matches(a, {QStringLiteral("udifrez"), any, QStringLiteral("-xml"), any}))
        return udifrez(a.at(1), a.at(3));
    if (matches(a, {QStringLiteral("info"), QStringLiteral("-plist")}))
        return info();
    return refuse();
}
