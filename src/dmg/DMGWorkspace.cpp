#include "DMGWorkspace.h"

#include "DMGCreator.h"
#include "diskimage/AttachedVolume.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace tw {
namespace {

using diskimage::AttachedVolume;
using diskimage::FinderInfo;

bool setFinderFlag(const QString &path, quint16 flag)
{
    return bool(AttachedVolume::updateFinderInfo(path, [flag](FinderInfo &finder) { finder.flags |= flag; }));
}

class DesktopWorkspace final : public DMGWorkspace
{
public:
    bool setHidden(const QString &path) override
    {
        if (!AttachedVolume::containing(path))
            return true; // the leading dot hides it on a Linux desktop
        return setFinderFlag(path, diskimage::FinderFlag::isInvisible);
    }

    // Only a volume's root can carry a custom icon here: the Finder shows the volume's
    // ".VolumeIcon.icns" once the root is flagged. Files and other folders keep their icons.
    bool setCustomIcon(const QImage &icon, const QString &path) override
    {
        const auto volume = AttachedVolume::load(path);
        if (!volume)
            return false;
        const QString iconFile = volume->mountPoint() + QStringLiteral("/.VolumeIcon.icns");
        if (!QFileInfo::exists(iconFile) && !DMGCreator::writeICNS(icon, iconFile))
            return false;
        return setFinderFlag(volume->mountPoint(), diskimage::FinderFlag::hasCustomIcon);
    }
};

QMutex &workspaceMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<DMGWorkspace> &workspaceSlot()
{
    static std::shared_ptr<DMGWorkspace> slot = std::make_shared<DesktopWorkspace>();
    return slot;
}

} // namespace

std::shared_ptr<DMGWorkspace> DMGWorkspace::current()
{
    const QMutexLocker lock(&workspaceMutex());
    return workspaceSlot();
}

void DMGWorkspace::setCurrent(std::shared_ptr<DMGWorkspace> workspace)
{
    const QMutexLocker lock(&workspaceMutex());
    workspaceSlot() = workspace ? std::move(workspace) : std::make_shared<DesktopWorkspace>();
}

} // namespace tw
