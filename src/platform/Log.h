#pragma once

#include <QString>
#include <functional>

namespace tw {

// The program's diagnostics: fixed one-line English texts on standard output, flushed per line.
void logLine(const QString &line);

// Tests observe log lines through a sink; lines still reach standard output.
using LogSink = std::function<void(const QString &)>;
void setLogSink(LogSink sink);

// Silences standard output (the command-line front end shows log lines only on request).
void setLogToStandardOutput(bool enabled);

} // namespace tw
