#pragma once

#include <QWidget>
#include <functional>

namespace tw {

// Calls `work` once the shown `window` has been exposed and painted for the first time, or
// after half a second should it not be by then (a window mapped on another workspace is not
// exposed until the user goes there). For work the first picture need not wait for.
void afterFirstPaint(QWidget &window, std::function<void()> work);

} // namespace tw
