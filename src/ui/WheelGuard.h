#pragma once

class QApplication;

namespace tw {

// Pop-ups, spin boxes and sliders change their value under the mouse wheel only once they have
// the focus (a click first); otherwise the wheel scrolls the page they sit on. Installed once for
// the whole application, so widgets built later (and dialogs) follow it too.
void installWheelGuard();

} // namespace tw
