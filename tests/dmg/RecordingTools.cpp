/*
 * Builds fake command-line tools that log each call before running a scripted body, and reads
 * those logs back in call order. All members share one calls folder: add writes the logging shell
 * snippet, and calls, toolsCalled and clearCalls read or reset that folder.
 */
#include "RecordingTools.h"

#include "support/FakeTool.h"

#include <QDir>
#include <QFile>

namespace tw::test {

RecordingTools::RecordingTools(const QString &folder)
    : m_folder(folder), m_log(folder + QStringLiteral("/calls"))
{
    QDir().mkpath(m_log);
}

QString RecordingTools::add(const QString &name, const QString &body)
{
    // Numbers each call by counting the log files so far, zero-padded to four digits so name order
    // is call order. Writes each argument followed by a NUL byte.
    const QString record =
        QStringLiteral("n=$(ls '%1' | wc -l)\n"
                       "if [ $# -gt 0 ]; then printf '%s\\0' \"$@\"; fi > \"%1/$(printf %04d \"$n\")-%2\"\n")
            .arg(m_log, name);
    return writeFakeTool(m_folder, name, record + body);
}

QList<ToolCall> RecordingTools::calls() const
{
    QList<ToolCall> calls;
    const QDir log(m_log);
    for (const QString &entry : log.entryList(QDir::Files, QDir::Name)) {
        QFile file(log.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
        // An empty log, meaning a call without arguments, splits to one empty string, so this
        // leaves an empty list.
        arguments.removeLast(); // after the last terminator
        // section from the first dash on keeps dashed tool names whole: "0001-create-dmg" gives
        // "create-dmg".
        calls.append({entry.section(QLatin1Char('-'), 1), arguments});
    }
    return calls;
}

QStringList RecordingTools::toolsCalled() const
{
    QStringList tools;
    for (const ToolCall &call : calls())
        tools.append(call.tool);
    return tools;
}

void RecordingTools::clearCalls() const
{
    // Removing and recreating the folder restarts the numbering at 0000.
    QDir(m_log).removeRecursively();
    QDir().mkpath(m_log);
}

} // namespace tw::test
