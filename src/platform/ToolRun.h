#pragma once

#include "Async.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace tw {

// Which of the program's output streams the caller collects.
enum class OutputCapture
{
    Combined,           // standard output and standard error share one pipe
    StandardOutputOnly, // standard error goes nowhere
    None,               // both go nowhere
};

struct ToolRunResult
{
    bool launched = false;
    QString launchError; // the system's description when the program could not be started
    int exitCode = -1;
    bool crashed = false;   // ended by a signal
    bool cancelled = false; // stopped because its owner went away
    bool timedOut = false;  // stopped at its deadline; `output` ends with a line saying so
    QByteArray rawOutput;
    QString output; // rawOutput as UTF-8; empty when it is not valid UTF-8

    bool succeeded() const { return launched && !crashed && !timedOut && !cancelled && exitCode == 0; }
};

// One run of an external program: an absolute path and an argument list, never a shell line.
// run() blocks the calling thread until the program exits or its deadline passes, and may be
// called from any thread; output is drained while the program runs, so a talkative program
// never stalls on a full pipe. At the deadline the program is asked to stop (SIGTERM), then
// killed a few seconds later; the result says so in a line naming the program. Raising
// `cancellation` kills the program; a program also dies with the thread that started it, so a
// killed run leaves no children behind.
struct ToolRun
{
    ToolRun() = default;
    explicit ToolRun(QString programPath, QStringList argumentList = {})
        : program(std::move(programPath)), arguments(std::move(argumentList))
    {
    }

    QString program;
    QStringList arguments;
    QString workingDirectory;                                 // empty: inherit ours
    QMap<QString, std::optional<QString>> environmentChanges; // a value sets, nullopt removes
    OutputCapture capture = OutputCapture::Combined;
    QByteArray standardInput; // written, then closed
    std::optional<Cancellation> cancellation;
    // How long the program may run; unset: the usual limit for this program (defaultDeadline).
    std::optional<std::chrono::milliseconds> deadline;

    ToolRunResult run() const;

    // The limit for a program by its file name: generous for the ones that copy, compress or
    // wait on a person (disk images, archives, the keyring), short for the ones that only
    // answer a question.
    static std::chrono::milliseconds defaultDeadline(const QString &programPath);
    // How long a program asked to stop at its deadline has before it is killed.
    static constexpr std::chrono::milliseconds stopGrace{3000};
};

} // namespace tw
