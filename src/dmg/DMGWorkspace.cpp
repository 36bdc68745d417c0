#include "DMGWorkspace.h"

#include <QMutex>
#include <QMutexLocker>

namespace tw {
namespace {

class DesktopWorkspace final : public DMGWorkspace
{
public:
    bool setHidden(const QString &) override { return true; }
    bool setCustomIcon(const QImage &, const QString &) override { return false; }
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
