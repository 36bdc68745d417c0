/*
 * Exercises ToolRun, which starts one program with arguments, a working folder, environment
 * changes, standard input, a capture mode and an optional deadline, and returns a ToolRunResult.
 * Each test writes a small shell script as a fake tool into a shared temporary folder, sets fields
 * on a ToolRun value, calls run(), and checks launched, exitCode, crashed, timedOut, output and
 * rawOutput. The cases cover shell-free argument passing, large output on both streams, parallel
 * runs on worker threads, and stopping hung programs at a deadline.
 */
#include "platform/ToolRun.h"
#include "support/FakeTool.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QtConcurrent>
#include <QtTest>

using namespace tw;
using namespace tw::test;

class TestToolRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitStatusAndOutputCapture_data();
    void exitStatusAndOutputCapture();
    void invalidUtf8CountsAsEmptyText();
    void launchFailureCarriesTheSystemDescription_data();
    void launchFailureCarriesTheSystemDescription();
    void argumentsAreNeverInterpretedByAShell();
    void workingFolderAndEnvironmentChanges();
    void standardInputIsPassedAndClosed();
    void hundredMegabytesOfOutputDoNotBlock();
    void runsOnWorkerThreads();
    void aHungProgramIsStoppedAtItsDeadline_data();
    void aHungProgramIsStoppedAtItsDeadline();

private:
    // Folder for the fake tool scripts; initTestCase sets it before any data function that writes
    // into it runs.
    QString m_tools;
};

void TestToolRun::initTestCase()
{
    m_tools = QDir::tempPath() + QStringLiteral("/fake-tools");
}

void TestToolRun::exitStatusAndOutputCapture_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("capture");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("output");

    // One line goes to each stream and the exit code is 3, so the three capture modes give
    // different output for the same exit status.
    const QString both = QStringLiteral("echo out; echo err >&2; exit 3");
    QTest::newRow("combined") << both << int(OutputCapture::Combined) << 3 << false << "out\nerr\n";
    QTest::newRow("standard output only")
        << both << int(OutputCapture::StandardOutputOnly) << 3 << false << "out\n";
    QTest::newRow("not captured") << both << int(OutputCapture::None) << 3 << false << "";
    QTest::newRow("success") << QStringLiteral("printf 'é'") << int(OutputCapture::Combined) << 0 << false
                             << "é";
    // The shell kills itself with SIGKILL after printing; a crash is expected to report exit code
    // -1 and keep the output written before it.
    QTest::newRow("killed by a signal") << QStringLiteral("echo before; kill -9 $$")
                                        << int(OutputCapture::Combined) << -1 << true << "before\n";
}

void TestToolRun::exitStatusAndOutputCapture()
{
    QFETCH(QString, script);
    QFETCH(int, capture);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QString, output);

    ToolRun run{writeFakeTool(m_tools, QStringLiteral("tool"), script)};
    run.capture = OutputCapture(capture);
    const ToolRunResult result = run.run();
    QVERIFY(result.launched);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.crashed, crashed);
    QCOMPARE(result.output, output);
    // succeeded() must be true only for exit code 0 without a crash.
    QCOMPARE(result.succeeded(), exitCode == 0 && !crashed);
}

void TestToolRun::invalidUtf8CountsAsEmptyText()
{
    // Octal 351 is the single byte 0xE9 compared below, which is not valid UTF-8 on its own; the
    // raw bytes are kept while the decoded text is empty.
    const ToolRunResult result =
        ToolRun{writeFakeTool(m_tools, QStringLiteral("latin1"), QStringLiteral("printf 'caf\\351'"))}.run();
    QVERIFY(result.succeeded());
    QCOMPARE(result.rawOutput, QByteArray("caf\xe9"));
    QVERIFY(result.output.isEmpty());
}

void TestToolRun::launchFailureCarriesTheSystemDescription_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing") << QDir::tempPath() + QStringLiteral("/no/such/program");
    // The script exists but lacks the executable bit, so it cannot be launched.
    const QString notExecutable = writeFile(m_tools + QStringLiteral("/plain"), "#!/bin/sh\necho hi\n");
    QTest::newRow("not executable") << notExecutable;
    // A folder path must fail to launch as well, not run as something else.
    QTest::newRow("a folder") << QDir::tempPath();
}

void TestToolRun::launchFailureCarriesTheSystemDescription()
{
    QFETCH(QString, program);
    const ToolRunResult result = ToolRun{program}.run();
    QVERIFY(!result.launched);
    QVERIFY(!result.succeeded());
    QVERIFY2(!result.launchError.isEmpty(), "the system's description is reported");
}

void TestToolRun::argumentsAreNeverInterpretedByAShell()
{
    const QString marker = QDir::tempPath() + QStringLiteral("/injected");
    ToolRun run{writeFakeTool(m_tools, QStringLiteral("args"),
                              QStringLiteral("for a in \"$@\"; do echo \"[$a]\"; done"))};
    // Each argument must reach the script as one word, unchanged: a blank inside, a command
    // substitution, a separator and an empty string; the script brackets each word it receives.
    run.arguments = {QStringLiteral("a b"), QStringLiteral("$(touch ") + marker + QStringLiteral(")"),
                     QStringLiteral("; rm -rf /"), QString()};
    const ToolRunResult result = run.run();
    QCOMPARE(result.output,
             QStringLiteral("[a b]\n[$(touch ") + marker + QStringLiteral(")]\n[; rm -rf /]\n[]\n"));
    // Had a shell expanded the $(touch ...) argument, this marker file would exist.
    QVERIFY(!QFile::exists(marker));
}

void TestToolRun::workingFolderAndEnvironmentChanges()
{
    // The blank in the folder name checks that the path is passed whole.
    const QString folder = QDir::tempPath() + QStringLiteral("/work folder");
    QDir().mkpath(folder);
    // Set in this process so that a removal in the child can be told apart from the variable never
    // being set.
    qputenv("TW_TO_REMOVE", "present");
    ToolRun run{
        writeFakeTool(m_tools, QStringLiteral("env"),
                      QStringLiteral("pwd; echo \"set=$TW_SET\"; echo \"removed=${TW_TO_REMOVE-unset}\"; "
                                     "echo \"home=$HOME\""))};
    run.workingDirectory = folder;
    // A value with blanks sets TW_SET; std::nullopt removes TW_TO_REMOVE from the child's
    // environment, while HOME stays inherited.
    run.environmentChanges = {{QStringLiteral("TW_SET"), QStringLiteral("value with blanks")},
                              {QStringLiteral("TW_TO_REMOVE"), std::nullopt}};
    const ToolRunResult result = run.run();
    QCOMPARE(result.output, folder + QStringLiteral("\nset=value with blanks\nremoved=unset\nhome=") +
                                QDir::homePath() + QLatin1Char('\n'));

    // Without changes the program inherits our environment and folder.
    run.environmentChanges.clear();
    run.workingDirectory.clear();
    // Line index 2 of the output is the "removed=" line; with no changes the inherited value shows
    // through.
    QCOMPARE(run.run().output.section(QLatin1Char('\n'), 2, 2), QStringLiteral("removed=present"));
}

void TestToolRun::standardInputIsPassedAndClosed()
{
    ToolRun run{QStringLiteral("/bin/cat")};
    // The input is written to the child's standard input, and cat echoes it back.
    run.standardInput = "line from us\n";
    QCOMPARE(run.run().output, QStringLiteral("line from us\n"));
    // Without input the program reads end-of-file at once instead of waiting.
    QCOMPARE(ToolRun{QStringLiteral("/bin/cat")}.run().output, QString());
}

void TestToolRun::hundredMegabytesOfOutputDoNotBlock()
{
    // Both streams, so neither pipe may fill up while we wait for the exit.
    ToolRun run{writeFakeTool(
        m_tools, QStringLiteral("big"),
        QStringLiteral("head -c 52428800 /dev/zero; head -c 52428800 /dev/zero >&2; echo done"))};
    // 52428800 bytes is 50 MiB per stream; combined capture collects both plus the five bytes of
    // "done\n", giving 104857600 + 5.
    const ToolRunResult result = run.run();
    QVERIFY(result.succeeded());
    QCOMPARE(result.rawOutput.size(), 104857600 + 5);
    QVERIFY(result.rawOutput.endsWith("done\n"));
}

void TestToolRun::runsOnWorkerThreads()
{
    const QString tool =
        writeFakeTool(m_tools, QStringLiteral("echoer"), QStringLiteral("sleep 0.2; echo \"$1\""));
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 4; ++i) {
        // Four runs start at once on the thread pool and overlap through the 0.2 s sleep; each
        // future must return its own index, so no run may see another's output.
        runs << QtConcurrent::run([tool, i] {
            ToolRun run{tool, {QString::number(i)}};
            return run.run().output;
        });
    }
    for (int i = 0; i < 4; ++i)
        QCOMPARE(runs[i].result(), QString::number(i) + QLatin1Char('\n'));
}

void TestToolRun::aHungProgramIsStoppedAtItsDeadline_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("crashed");

    // Stops when asked; asks to be seen as a success; has to be killed.
    QTest::newRow("stops at SIGTERM") << QStringLiteral("echo started; exec sleep 60") << true;
    // The trap turns SIGTERM into exit 0, so crashed is false, yet timedOut must still rule out
    // success.
    QTest::newRow("exits 0 at SIGTERM")
        << QStringLiteral("trap 'exit 0' TERM; echo started; while :; do sleep 0.1; done") << false;
    // SIGTERM is ignored here, so stopping the program takes more than SIGTERM; it must still end
    // and count as crashed.
    QTest::newRow("ignores SIGTERM") << QStringLiteral(
                                            "trap '' TERM; echo started; while :; do sleep 0.1; done")
                                     << true;
}

void TestToolRun::aHungProgramIsStoppedAtItsDeadline()
{
    QFETCH(QString, script);
    QFETCH(bool, crashed);

    ToolRun run{writeFakeTool(m_tools, QStringLiteral("hung-tool"), script)};
    // Long enough for a loaded machine to start the script and let it print its first line.
    run.deadline = std::chrono::milliseconds(3000);
    const ToolRunResult result = run.run();
    QVERIFY(result.launched);
    QVERIFY(result.timedOut);
    QVERIFY(!result.succeeded());
    QCOMPARE(result.crashed, crashed);
    // The output keeps what the program printed and adds a notice, with no trailing newline,
    // naming the program's file name and the deadline in whole seconds: 3000 ms shows as "3 s".
    QCOMPARE(result.output, QStringLiteral("started\nhung-tool did not finish within 3 s and was stopped."));

    // A program that finishes in time is not touched.
    ToolRun quick{writeFakeTool(m_tools, QStringLiteral("quick-tool"), QStringLiteral("echo done"))};
    // A 60 s deadline that "echo done" finishes far inside; the result must not be marked timed
    // out.
    quick.deadline = std::chrono::milliseconds(60000);
    const ToolRunResult finished = quick.run();
    QVERIFY(!finished.timedOut);
    QVERIFY(finished.succeeded());
}

TW_TEST_GUILESS_MAIN(TestToolRun)
#include "tst_ToolRun.moc"
