#pragma once

#include <QObject>

namespace tw {

// The two process-wide notifications the menu commands post and the main window observes. The
// menu does not need to know which window is active, or whether any is.
class MenuNotifications final : public QObject
{
    Q_OBJECT

public:
    // The one instance, made on first use.
    static MenuNotifications &center();

    void postSelectFileFromMenu() { emit selectFileFromMenu(); }
    void postToggleSidebar() { emit toggleSidebar(); }

signals:
    void selectFileFromMenu();
    void toggleSidebar();

private:
    using QObject::QObject;
};

} // namespace tw
