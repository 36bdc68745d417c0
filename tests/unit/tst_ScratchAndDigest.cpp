#include "platform/ScratchFolder.h"
#include "platform/Sha256.h"
#include "platform/ToolRun.h"
#include "support/FakeTool.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>
#include <stdexcept>

using namespace tw;
using namespace tw::test;

class TestScratchAndDigest : public QObject
{
    Q_OBJECT

private slots:
    void scratchFolderIsAFreshUuidFolderInTheTemporaryFolder();
    void scratchFolderIsRemovedOnEveryPath();
    void scratchFolderCreationFailureIsReported();
    void digestMatchesOpenssl_data();
    void digestMatchesOpenssl();
    void digestOfAMissingFileIsAnError();
};

void TestScratchAndDigest::scratchFolderIsAFreshUuidFolderInTheTemporaryFolder()
{
    const auto first = ScratchFolder::create();
    const auto second = ScratchFolder::create();
    QVERIFY(first && second);
    QCOMPARE(QFileInfo(first->path()).absolutePath(), QDir::tempPath());
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY(uuid.match(QFileInfo(first->path()).fileName()).hasMatch());
    QVERIFY(first->path() != second->path());
    QVERIFY(QFileInfo(first->path()).isDir());
}

void TestScratchAndDigest::scratchFolderIsRemovedOnEveryPath()
{
    QString seen;
    try {
        auto scratch = ScratchFolder::create();
        QVERIFY(scratch);
        seen = scratch->path();
        writeFile(scratch->filePath(QStringLiteral("deep/inside/file.txt")), "x");
        QFile::link(QStringLiteral("/"), scratch->filePath(QStringLiteral("root-link"))); // not followed
        throw std::runtime_error("operation failed half-way");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(!seen.isEmpty());
    QVERIFY(!QFileInfo::exists(seen));
    QVERIFY(QFileInfo::exists(QStringLiteral("/bin")));

    // Moving hands the folder on; only the last owner removes it.
    Result<ScratchFolder> made = ScratchFolder::create();
    const QString movedPath = made->path();
    {
        ScratchFolder moved = std::move(made).value();
        QVERIFY(QFileInfo(movedPath).isDir());
    }
    QVERIFY(!QFileInfo::exists(movedPath));
    QCOMPARE(tw::test::temporaryFolderEntries().filter(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-"))),
             QStringList());
}

void TestScratchAndDigest::scratchFolderCreationFailureIsReported()
{
    const QByteArray saved = qgetenv("TMPDIR");
    const QString blocker = writeFile(QDir::tempPath() + QStringLiteral("/a-file"), "not a folder");
    qputenv("TMPDIR", QFile::encodeName(blocker + QStringLiteral("/sub")));
    const auto scratch = ScratchFolder::create();
    qputenv("TMPDIR", saved);
    QVERIFY(!scratch);
    QVERIFY(!scratch.errorDescription().isEmpty());
}

void TestScratchAndDigest::digestMatchesOpenssl_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("exactly one chunk") << qint64(4 * 1024 * 1024);
    QTest::newRow("chunk and a byte") << qint64(4 * 1024 * 1024 + 1);
    QTest::newRow("several chunks") << qint64(13 * 1024 * 1024 + 7);
}

void TestScratchAndDigest::digestMatchesOpenssl()
{
    QFETCH(qint64, size);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QString path = writeFile(QDir::tempPath() + QStringLiteral("/digest.bin"), bytes);

    const auto digest = sha256Hex(path);
    QVERIFY(digest);
    const ToolRunResult openssl = ToolRun{
        QStringLiteral("/usr/bin/openssl"),
        {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"),
         path}}.run();
    QVERIFY(openssl.succeeded());
    QCOMPARE(*digest, openssl.output.section(QLatin1Char(' '), 0, 0));
    QCOMPARE(digest->size(), 64);
    if (size == 0)
        QCOMPARE(*digest, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

void TestScratchAndDigest::digestOfAMissingFileIsAnError()
{
    const auto digest = sha256Hex(QDir::tempPath() + QStringLiteral("/missing.zip"));
    QVERIFY(!digest);
    QVERIFY(!digest.errorDescription().isEmpty());
    QVERIFY(!sha256Hex(QDir::tempPath())); // a folder is not a file to hash
}

TW_TEST_GUILESS_MAIN(TestScratchAndDigest)
#include "tst_ScratchAndDigest.moc"
