#pragma once

#include "dmg/DMGCreator.h"

#include <QStringList>

namespace tw {
class SettingsStore;
}

namespace tw::dmgtool {

// The native engine's inputs for `appPath` from the stored DMG settings, each falling back to
// its default when nothing is stored. The volume name is left empty, so it follows the app's
// name as it does when an app is dropped on the window.
NativeDMGInputs nativeInputsFromSettings(const SettingsStore &settings, const QString &appPath);

// "dmg ITEM.app [--replace] [--verbose]" without the command word; returns the exit status.
int runDmgCommand(const QStringList &arguments);

} // namespace tw::dmgtool
