/*
 * Tests writeFileAtomically from three sides. A write that fails because the disk is full must
 * keep the earlier file and leave no temporary file beside it. New files and replaced files must
 * get the expected permission bits. Writers running at the same time must never change the process
 * umask. The helpers read a file's permission bits with stat, and read the live umask from
 * /proc/self/status without calling umask, which would briefly change it.
 */
#include "platform/AtomicFile.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <sys/stat.h>

using namespace tw;

namespace {

// Returns only the permission and special bits (mask 07777), or mode_t(-1) when stat fails, so a
// missing file never equals a real mode.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The process's umask as the kernel reports it, read without changing it.
QByteArray currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    // The value follows the six-character Umask: label. Trimming removes the whitespace and leaves
    // the octal digits, which are compared as text and never parsed. An empty result means the
    // value could not be read.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:"))
            return line.mid(6).trimmed();
    }
    return {};
}

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void newAndReplacedFilesGetTheirModes();
    void theUmaskStaysAsItIsWhileWorkersWrite();
    void aFullDiskKeepsTheOlderFile();
};

void TestAtomicFile::aFullDiskKeepsTheOlderFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("appcast.xml"));
    QVERIFY(writeFileAtomically(path, "<rss>the published feed</rss>"));
    Status written = Done{};
    {
        // The 4096-byte write happens while full is in scope. The test expects it to fail, with
        // the error text checked below.
        const test::FullDisk full(1024);
        written = writeFileAtomically(path, QByteArray(4096, 'x'));
    }
    QVERIFY(!written);
    QVERIFY2(written.errorDescription().contains(QStringLiteral("File too large")),
             qPrintable(written.errorDescription()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("<rss>the published feed</rss>"));
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("appcast.xml")});
}

void TestAtomicFile::newAndReplacedFilesGetTheirModes()
{
    // The old umask is saved so the test can restore it, because the umask applies to the whole
    // process.
    const mode_t old = ::umask(027);
    const QString folder = QDir::tempPath();
    const QString fresh = folder + QStringLiteral("/fresh.xml");
    QVERIFY(writeFileAtomically(fresh, "one").ok());
    QCOMPARE(modeOf(fresh), mode_t(0640)); // 0666 less the umask, not mkstemp's owner-only 0600

    const QString kept = folder + QStringLiteral("/kept.xml");
    QVERIFY(writeFileAtomically(kept, "one").ok());
    // Permissions given to an existing file must survive its replacement, even though 0604 differs
    // from the 0640 a new file gets under this umask.
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0604) == 0);
    QVERIFY(writeFileAtomically(kept, "two").ok());
    QCOMPARE(modeOf(kept), mode_t(0604));
    ::umask(old);

    QFile read(kept);
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), QByteArray("two"));
    // No temporary sibling named like kept.xml.something may remain after either write.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.xml.*")}, QDir::Files | QDir::Hidden), QStringList());
}

// The umask is the whole process's: a writer that set it to 0 even for a moment would let any
// file another thread creates in that moment be writable by everybody.
void TestAtomicFile::theUmaskStaysAsItIsWhileWorkersWrite()
{
    const QByteArray expected = currentUmask();
    QVERIFY(!expected.isEmpty());
    // Counts writers still running. The main thread keeps sampling the umask until this reaches
    // zero.
    std::atomic<int> running{4};
    QList<QFuture<bool>> writers;
    for (int w = 0; w < 4; ++w) {
        writers << QtConcurrent::run([w, &running] {
            bool ok = true;
            // Each worker writes its own file 400 times. Because ok comes after && in the
            // expression, a failure does not skip the later writes.
            for (int i = 0; i < 400; ++i)
                ok =
                    writeFileAtomically(QDir::tempPath() + QStringLiteral("/w%1.xml").arg(w), "x").ok() && ok;
            --running;
            return ok;
        });
    }
    QSet<QByteArray> seen;
    // A do-while loop takes at least one sample, even if every writer finishes before the loop
    // starts.
    do
        seen.insert(currentUmask());
    while (running > 0);
    for (QFuture<bool> &writer : writers)
        QVERIFY(writer.result());
    // The set of samples must hold exactly one value, the umask from before the writers started.
    QCOMPARE(seen.values(), QList<QByteArray>{expected});
}

TW_TEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_AtomicFile.moc"
