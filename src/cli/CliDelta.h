#pragma once

#include <QStringList>

namespace tw::cli {

// "tarnwick-cli delta create|apply|version ...": makes, applies and inspects Sparkle delta
// patches with the command line of Sparkle's BinaryDelta tool, so scripts written for it work
// with "tarnwick-cli delta" put in front. Returns the exit status.
int runDeltaCommand(const QStringList &arguments, bool verbose);

} // namespace tw::cli
