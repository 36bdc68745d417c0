/*
 * Checks the command-line entry points in two ways: the built binary run as a child process with
 * every display variable removed, and TarnwickApp constructed in-process with a file to open. In
 * the first, help, version and bad-argument cases must print and exit without starting the
 * application. In the second, a file passed to openFile must reach the form only after the event
 * loop runs.
 */
#include "WindowFixture.h"
#include "app/TarnwickApp.h"

#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace tw;
using namespace tw::test;

class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersionAnswerWithoutAWindow_data();
    void helpAndVersionAnswerWithoutAWindow();
    void aFileNamedOnTheCommandLineIsTakenIn();
};

void tst_CommandLine::helpAndVersionAnswerWithoutAWindow_data()
{
    // Expected exit codes: 0 for help and version, 1 for an unknown option, 2 for more than one
    // file; the output column is matched as a substring of stdout and stderr joined together.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage:";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "[FILE]";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "tarnwick " TARNWICK_VERSION;
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 1 << "frobnicate";
    QTest::newRow("two files") << QStringList{"a.zip", "b.zip"} << 2 << "Usage:";
}

void tst_CommandLine::helpAndVersionAnswerWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QProcess tarnwick;
    // No display of any kind: opening a window would fail.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tarnwick.setProcessEnvironment(environment);
    tarnwick.start(QStringLiteral(TARNWICK_BINARY), arguments);
    // waitForFinished gives up after 30000 ms, so a process that keeps running fails the test here
    // instead of hanging it.
    QVERIFY(tarnwick.waitForFinished(30000));
    QCOMPARE(tarnwick.exitStatus(), QProcess::NormalExit);
    QTEST(tarnwick.exitCode(), "exitCode");
    const QString printed =
        QString::fromLocal8Bit(tarnwick.readAllStandardOutput() + tarnwick.readAllStandardError());
    QFETCH(QString, output);
    QVERIFY2(printed.contains(output), qPrintable(printed));
    // The launch message must not appear, so a zero exit code alone cannot pass a run that started
    // the application.
    QVERIFY(!printed.contains(QStringLiteral("Tarnwick launched successfully")));
}

void tst_CommandLine::aFileNamedOnTheCommandLineIsTakenIn()
{
    // Runs with an empty resource folder for the rest of the test, which is the case the alert
    // below answers.
    ResourceFolderScope noTools{QString()};
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("Named.zip"));
    QFile file(zip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An empty file is enough, since only its path is compared.
    file.close();

    // The model raises its "tools not found" alert; answer any real dialog so nothing waits.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Every 50 ms the active modal dialog, if any, is rejected, so a modal exec cannot keep
    // QTRY_COMPARE waiting.
    closer.start(50);

    const QString settings = dir.filePath(QStringLiteral("prefs.json"));
    // Settings go to a file inside the temporary folder, away from the user's own preferences.
    TarnwickApp app(std::make_unique<SettingsStore>(settings));
    app.openFile(zip);
    QVERIFY(!app.viewModel().form().selectedFile()); // taken in once the event loop runs
    // value_or lets a missing selection compare as an empty string, so a failure still prints both
    // values.
    QTRY_COMPARE(app.viewModel().form().selectedFile().value_or(QString()), zip);
}

TW_TEST_WIDGETS_MAIN(tst_CommandLine)
#include "tst_CommandLine.moc"
