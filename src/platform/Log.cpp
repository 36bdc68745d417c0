/*
 * Writes each log line to standard output and to an optional sink under one mutex, so lines from
 * different threads never interleave and a sink or output switch takes effect between whole lines.
 */
#include "Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace tw {
namespace {
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}
LogSink &sink()
{
    static LogSink s;
    return s;
}
bool &toStandardOutput()
{
    static bool enabled = true;
    return enabled;
}
} // namespace

void logLine(const QString &line)
{
    const QMutexLocker lock(&logMutex());
    if (toStandardOutput()) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
    // The sink runs with the mutex held, so a sink must not call logLine itself.
    if (sink())
        sink()(line);
}

void setLogSink(LogSink s)
{
    const QMutexLocker lock(&logMutex());
    sink() = std::move(s);
}

void setLogToStandardOutput(bool enabled)
{
    const QMutexLocker lock(&logMutex());
    toStandardOutput() = enabled;
}

} // namespace tw
