// Scratch folders go away whatever their contents are named, and a killed run's folders are
// cleared by the next run without touching a live run's folder or anyone else's.
#include "platform/ScratchFolder.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QUuid>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

namespace {

bool exists(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

bool makeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

// Starts the holder in `mode` and returns the folder it made.
QByteArray startHolder(QProcess &holder, const char *mode)
{
    holder.start(QStringLiteral(SCRATCH_HOLDER), {QString::fromLatin1(mode)});
    if (!holder.waitForStarted(-1))
        return {};
    while (!holder.canReadLine() && holder.state() == QProcess::Running)
        holder.waitForReadyRead(-1);
    return holder.readLine().trimmed();
}

} // namespace

class TestScratchFolder : public QObject
{
    Q_OBJECT

private slots:
    void contentsAreRemovedByTheirRawNames();
    void foldersOfKilledRunsAreClearedByTheNextRun();
};

void TestScratchFolder::contentsAreRemovedByTheirRawNames()
{
    QByteArray path;
    {
        auto scratch = ScratchFolder::create();
        QVERIFY(scratch);
        path = QFile::encodeName(scratch->path());
        // Names that are not UTF-8 (what an archive made elsewhere may hold), a read-only folder
        // with a file in it, and a link out that must not be followed.
        QVERIFY(makeFile(path + "/caf\xe9.txt"));
        QVERIFY(::mkdir(QByteArray(path + "/\xff\xfe").constData(), 0700) == 0);
        QVERIFY(makeFile(path + "/\xff\xfe/\x80inner"));
        QVERIFY(::mkdir(QByteArray(path + "/read-only").constData(), 0700) == 0);
        QVERIFY(makeFile(path + "/read-only/file"));
        QVERIFY(::chmod(QByteArray(path + "/read-only").constData(), 0500) == 0);
        const QByteArray keep = QFile::encodeName(test::temporaryFolder()) + "/kept-outside";
        QVERIFY(makeFile(keep));
        QVERIFY(::symlink(keep.constData(), QByteArray(path + "/link-out").constData()) == 0);
    }
    QVERIFY(!exists(path));
    QVERIFY(exists(QFile::encodeName(test::temporaryFolder()) + "/kept-outside"));
}

void TestScratchFolder::foldersOfKilledRunsAreClearedByTheNextRun()
{
    QProcess killed;
    const QByteArray left = startHolder(killed, "die");
    QVERIFY(killed.waitForFinished(-1));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(!left.isEmpty() && exists(left));

    // A live run's folder, and a UUID-named folder some other program made.
    QProcess live;
    const QByteArray held = startHolder(live, "hold");
    QVERIFY(!held.isEmpty() && exists(held));
    const QByteArray foreign = QFile::encodeName(test::temporaryFolder()) + '/' +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QVERIFY(::mkdir(foreign.constData(), 0700) == 0);

    QProcess next;
    const QByteArray own = startHolder(next, "start");
    QVERIFY(next.waitForFinished(-1));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!own.isEmpty() && !exists(own));
    QVERIFY2(!exists(left), left.constData());
    QVERIFY(exists(held));
    QVERIFY(exists(foreign));

    live.closeWriteChannel();
    QVERIFY(live.waitForFinished(-1));
    QVERIFY(!exists(held));
    ::rmdir(foreign.constData());

    // The registry of locks lives in the runtime folder and goes with the last run's folder:
    // nothing of ours is left in the temporary folder or the runtime folder.
    const QStringList everything{QStringLiteral("*")};
    const auto hidden = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(test::temporaryFolder()).entryList(everything, hidden).filter(QStringLiteral("tarnwick")),
             QStringList());
    QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                 .entryList(everything, hidden)
                 .filter(QStringLiteral("tarnwick")),
             QStringList());
}

TW_TEST_GUILESS_MAIN(TestScratchFolder)
#include "tst_ScratchFolder.moc"
