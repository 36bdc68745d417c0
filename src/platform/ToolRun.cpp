#include "ToolRun.h"

#include "Utf8.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tw {

ToolRunResult ToolRun::run() const
{
    ToolRunResult result;

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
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
    if (standardInput.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    // No tool may wait on the terminal (unzip asks for passwords there), and none outlives us.
    process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });

    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.launched = true;
    if (!standardInput.isEmpty()) {
        process.write(standardInput);
        process.closeWriteChannel();
    }

    // waitForFinished keeps reading both pipes into QProcess's buffer while it waits.
    const Cancellation *stop = cancellation ? &*cancellation : Cancellation::current();
    if (stop) {
        constexpr int pollMs = 50;
        while (!process.waitForFinished(pollMs)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (stop->isCancelled()) {
                process.kill();
                process.waitForFinished(-1);
                result.cancelled = true;
                break;
            }
        }
    } else {
        process.waitForFinished(-1);
    }
    if (capture != OutputCapture::None)
        result.rawOutput = process.readAllStandardOutput();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.output = decodeUtf8OrEmpty(result.rawOutput);
    return result;
}

} // namespace tw
