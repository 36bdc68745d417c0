/*
 * Runs one external program to completion through QProcess and reports how it ended. run()
 * configures the process from the struct's fields, starts it and retries briefly while the
 * executable is busy, feeds standard input, then waits in a loop that checks cancellation and the
 * deadline. After the wait it collects output, exit code and crash status, and appends a line when
 * the deadline stopped the program. defaultDeadline picks the limit from the program's file name,
 * and durationText writes that limit into the timeout message.
 */
#include "ToolRun.h"

#include "Log.h"
#include "Utf8.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QProcessEnvironment>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tw {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Uses the largest unit that divides the limit exactly. For example, 3600000 ms becomes "60 min",
// 90000 ms becomes "90 s", and 1500 ms becomes "1500 ms".
QString durationText(milliseconds limit)
{
    if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0))
        return QStringLiteral("%1 min").arg(std::chrono::duration_cast<minutes>(limit).count());
    if (limit >= seconds(1) && limit % seconds(1) == milliseconds(0))
        return QStringLiteral("%1 s").arg(std::chrono::duration_cast<seconds>(limit).count());
    return QStringLiteral("%1 ms").arg(limit.count());
}

// Asks the program to stop, then kills it when it does not.
void stop(QProcess &process)
{
    // The program gets stopGrace to exit after the polite request; after a kill the wait has no
    // limit, so the process is always reaped before returning.
    process.terminate();
    if (!process.waitForFinished(int(ToolRun::stopGrace.count()))) {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

// Matches the exact file name, so "/usr/bin/zip" gets 60 minutes; a name in no list gets 10
// minutes.
milliseconds ToolRun::defaultDeadline(const QString &programPath)
{
    const QString name = QFileInfo(programPath).fileName();
    // Whole volumes and bundles: copying, compressing, notarizing.
    for (const char *slow : {"hdiutil", "create-dmg", "ditto", "zip", "xcrun", "generate_appcast"}) {
        if (name == QLatin1String(slow))
            return minutes(60);
    }
    // May wait for the keyring to be unlocked, or sign a large archive.
    for (const char *personal : {"sign_update", "generate_keys", "codesign", "osascript", "unzip"}) {
        if (name == QLatin1String(personal))
            return minutes(10);
    }
    // Questions answered at once.
    for (const char *quick : {"env", "which", "security", "SetFile", "iconutil"}) {
        if (name == QLatin1String(quick))
            return minutes(1);
    }
    return minutes(10);
}

ToolRunResult ToolRun::run() const
{
    ToolRunResult result;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // Changes are applied to a copy of the full system environment; with none, the child inherits
    // ours unchanged.
    if (!environmentChanges.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = environmentChanges.cbegin(); it != environmentChanges.cend(); ++it) {
            if (it.value())
                environment.insert(it.key(), *it.value());
            else
                environment.remove(it.key());
        }
        process.setProcessEnvironment(environment);
    }
    switch (capture) {
    case OutputCapture::Combined:
        process.setProcessChannelMode(QProcess::MergedChannels);
        break;
    case OutputCapture::StandardOutputOnly:
        process.setStandardErrorFile(QProcess::nullDevice());
        break;
    case OutputCapture::None:
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        break;
    }
    // With nothing to send, a program that reads standard input gets end-of-file at once instead
    // of waiting.
    if (standardInput.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    // No tool may wait on the terminal (unzip asks for passwords there), and none outlives us.
    process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });

    process.start(QIODevice::ReadWrite);
    // A program that was just written can be "busy" for a moment: another thread's child that
    // was forked while the file was open for writing holds it until that child execs.
    for (int retry = 1; !process.waitForStarted(-1); ++retry) {
        if (retry > 5 || !process.errorString().contains(QLatin1String("Text file busy"))) {
            result.launchError = process.errorString();
            return result;
        }
        QThread::msleep(20 * retry);
        process.start(QIODevice::ReadWrite);
    }
    result.launched = true;
    // Closing the write channel right after writing lets the program see end of input.
    if (!standardInput.isEmpty()) {
        process.write(standardInput);
        process.closeWriteChannel();
    }

    // waitForFinished keeps reading both pipes into QProcess's buffer while it waits.
    const milliseconds limit = deadline.value_or(defaultDeadline(program));
    const QDeadlineTimer timer(limit);
    // An explicit cancellation takes precedence over the one current on this thread.
    const Cancellation *owner = cancellation ? &*cancellation : Cancellation::current();
    constexpr qint64 pollMs = 50;
    // With an owner to watch, the wait is sliced to at most 50 ms so cancellation is noticed
    // quickly; without one, it waits out the remaining time in one call.
    while (!process.waitForFinished(
        int(owner ? std::min(pollMs, timer.remainingTime()) : timer.remainingTime()))) {
        // Covers a program that ended while the wait still reported no finish, so the loop does
        // not spin.
        if (process.state() == QProcess::NotRunning)
            break;
        if (owner && owner->isCancelled()) {
            process.kill();
            process.waitForFinished(-1);
            result.cancelled = true;
            break;
        }
        if (timer.hasExpired()) {
            stop(process);
            result.timedOut = true;
            break;
        }
    }
    // With Combined capture this also holds standard error, since both streams share the pipe.
    if (capture != OutputCapture::None)
        result.rawOutput = process.readAllStandardOutput();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // A crash has no meaningful exit code, so -1 is reported instead.
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.output = decodeUtf8OrEmpty(result.rawOutput);
    // The timeout line goes on a line of its own, after any output the program produced.
    if (result.timedOut) {
        const QString message =
            QFileInfo(program).fileName() +
            QStringLiteral(" did not finish within %1 and was stopped.").arg(durationText(limit));
        logLine(message);
        if (!result.output.isEmpty() && !result.output.endsWith(QLatin1Char('\n')))
            result.output += QLatin1Char('\n');
        result.output += message;
    }
    return result;
}

} // namespace tw
