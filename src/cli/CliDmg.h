#pragma once

#include <QStringList>

namespace tw::cli {

// "tarnwick-cli dmg ...": runs tarnwick-dmg from the folder of this program with the same
// arguments, in place of this process. Drawing the artwork needs Qt Gui, which tarnwick-cli
// does not load. Returns only when that program cannot be started (exit status 1).
int execDmgTool(const QStringList &arguments);

} // namespace tw::cli
