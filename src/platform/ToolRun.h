#pragma once

#include "Async.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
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
    QByteArray rawOutput;
    QString output; // rawOutput as UTF-8; empty when it is not valid UTF-8

    bool succeeded() const { return launched && !crashed && exitCode == 0; }
};

// One run of an external program: an absolute path and an argument list, never a shell line.
// run() blocks the calling thread until the program exits, without a time limit, and may be
// called from any thread; output is drained while the program runs, so a talkative program
// never stalls on a full pipe. Raising `cancellation` kills the program; a program also dies with
// the thread that started it, so a killed run leaves no children behind.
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

    ToolRunResult run() const;
};

} // namespace tw
