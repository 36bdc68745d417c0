#pragma once

#include <QImage>
#include <QString>
#include <memory>

namespace tw {

// The two things the native engine asks of the desktop rather than of a program: hiding a file
// and giving a file or folder a custom icon. Linux desktops have neither in a form that survives
// being uploaded (a leading dot already hides a file), but a disk image does: on a volume our
// hdiutil has attached, the default workspace records the Finder's invisible and custom-icon
// flags, exactly as our SetFile does, so the finished image carries them. Anywhere else it does
// nothing. Tests install their own.
class DMGWorkspace
{
public:
    virtual ~DMGWorkspace() = default;

    virtual bool setHidden(const QString &path) = 0;
    virtual bool setCustomIcon(const QImage &icon, const QString &path) = 0;

    // The workspace in use; safe to call from any thread.
    static std::shared_ptr<DMGWorkspace> current();
    // Replaces it; nullptr restores the default.
    static void setCurrent(std::shared_ptr<DMGWorkspace> workspace);
};

} // namespace tw
