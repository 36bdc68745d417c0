/*
 * Holds the single function-local static notification center, built on first call.
 */
#include "MenuNotifications.h"

namespace tw {

MenuNotifications &MenuNotifications::center()
{
    static MenuNotifications instance;
    return instance;
}

} // namespace tw
