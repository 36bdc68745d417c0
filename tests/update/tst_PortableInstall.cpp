/*
 * Tests Installation::detect, which classifies a program path as portable or not, and
 * StagedInstallation, which unpacks a tar archive beside a portable root and can later swap it in.
 * Fixtures build installations and archives with the UpdateFixture.h helpers. treeSnapshot
 * comparisons prove that a tree was replaced exactly or left untouched. A staging folder must
 * vanish after a swap, after a refused archive, and when a staged update is dropped unused.
 */
#include "UpdateFixture.h"
#include "support/TestEnvironment.h"
#include "update/Installation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tw;
using namespace tw::test;

class TestPortableInstall : public QObject
{
    Q_OBJECT

private slots:
    void detectsTheKindOfInstallation_data();
    void detectsTheKindOfInstallation();
    void swapsInTheWholeNewTree();
    void refusesArchivesThatAreNoInstallation_data();
    void refusesArchivesThatAreNoInstallation();
    void aStagedUpdateDroppedBeforeTheSwapLeavesNothing();
};

void TestPortableInstall::detectsTheKindOfInstallation_data()
{
    QTest::addColumn<QString>("programPath"); // below the test's folder
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("portable");
    // An installation is portable only when the program sits in a bin/ folder whose parent holds
    // the marker.
    QTest::newRow("unpacked archive") << "Tarnwick/bin/tarnwick" << true << true;
    QTest::newRow("no marker (a system tree)") << "usr/bin/tarnwick" << false << false;
    QTest::newRow("marker but not in bin/") << "Tarnwick/tarnwick" << true << false;
}

void TestPortableInstall::detectsTheKindOfInstallation()
{
    QFETCH(QString, programPath);
    QFETCH(bool, marker);
    QFETCH(bool, portable);
    QTemporaryDir dir;
    const QString program = dir.filePath(programPath);
    QVERIFY(writeTextFile(program, "#!/bin/sh\n", true));
    // For a path containing /bin/, root is the parent of bin/; otherwise it is the program's own
    // folder, and that is where the marker goes.
    const QString root = QFileInfo(program).absolutePath() + (programPath.contains("/bin/") ? "/.." : "");
    if (marker)
        QVERIFY(writeTextFile(QDir::cleanPath(root) + "/tarnwick.portable", "portable\n"));
    const Installation found = Installation::detect(program);
    QCOMPARE(found.kind == Installation::Kind::Portable, portable);
    QCOMPARE(found.executable, QFileInfo(program).absoluteFilePath());
    // root is the cleaned portable folder, and it is empty when the installation is not portable.
    QCOMPARE(found.root, portable ? QDir::cleanPath(dir.filePath("Tarnwick")) : QString());
}

void TestPortableInstall::swapsInTheWholeNewTree()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("apps/Tarnwick");
    QVERIFY(makePortableInstallation(root, "0.1.0"));
    // Only the old tree has this file, so after the swap its absence shows that the whole tree was
    // replaced rather than copied over.
    QVERIFY(writeTextFile(root + "/bin/only-in-old", "stale\n"));
    const QString source = dir.filePath("release/tarnwick-0.2.0-Linux");
    QVERIFY(makePortableInstallation(source, "0.2.0"));
    const QString archive = dir.filePath("update.tar.gz");
    QVERIFY(makeTarArchive(archive, dir.filePath("release"), {"tarnwick-0.2.0-Linux"}));

    Result<StagedInstallation> staged = StagedInstallation::unpack(archive, root, "tarnwick");
    QVERIFY2(staged.ok(), qPrintable(staged.errorDescription()));
    // Unpacked beside the installation, on the same file system, and the old one still whole.
    QCOMPARE(QFileInfo(QFileInfo(staged->newRoot()).absolutePath()).absolutePath(), dir.filePath("apps"));
    QVERIFY(QFile::exists(root + "/bin/only-in-old"));

    // swapIn() must turn the staged tree into the installation at root, which then matches the
    // release tree entry for entry.
    QVERIFY(staged.value().swapIn().ok());
    QCOMPARE(treeSnapshot(root), treeSnapshot(source));
    // The old tree and the staging folder are gone; nothing else was left in the parent.
    QCOMPARE(QDir(dir.filePath("apps")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"Tarnwick"});
}

void TestPortableInstall::refusesArchivesThatAreNoInstallation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // Three archives unpack but are refused as not being an installation; 4096 'x' bytes are no
    // tar archive at all and fail earlier, with another message.
    QTest::newRow("no marker") << "no marker"
                               << "does not hold a portable Tarnwick installation";
    QTest::newRow("two top folders") << "two folders"
                                     << "does not hold a portable Tarnwick installation";
    QTest::newRow("no program") << "no program"
                                << "does not hold a portable Tarnwick installation";
    QTest::newRow("not a tar archive") << "garbage"
                                       << "Could not unpack the update";
}

void TestPortableInstall::refusesArchivesThatAreNoInstallation()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString root = dir.filePath("apps/Tarnwick");
    QVERIFY(makePortableInstallation(root, "0.1.0"));
    // Snapshot of the parent, so a staging folder left beside the root would show up in the
    // comparison.
    const auto before = treeSnapshot(dir.filePath("apps"));

    const QString release = dir.filePath("release");
    const QString archive = dir.filePath("update.tar.gz");
    if (kind == "garbage") {
        QVERIFY(writeTextFile(archive, QByteArray(4096, 'x')));
    } else {
        // The third argument leaves out the marker for the "no marker" row only.
        QVERIFY(makePortableInstallation(release + "/one", "0.2.0", kind != "no marker"));
        if (kind == "no program")
            QVERIFY(QFile::remove(release + "/one/bin/tarnwick"));
        QStringList names{"one"};
        // Two top-level folders make it unclear which one is the installation.
        if (kind == "two folders") {
            QVERIFY(makePortableInstallation(release + "/two", "0.2.0"));
            names << "two";
        }
        QVERIFY(makeTarArchive(archive, release, names));
    }

    const Result<StagedInstallation> staged = StagedInstallation::unpack(archive, root, "tarnwick");
    QVERIFY(!staged.ok());
    QVERIFY2(staged.errorDescription().contains(message), qPrintable(staged.errorDescription()));
    QCOMPARE(treeSnapshot(dir.filePath("apps")), before); // staging folder gone too
}

void TestPortableInstall::aStagedUpdateDroppedBeforeTheSwapLeavesNothing()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("apps/Tarnwick");
    QVERIFY(makePortableInstallation(root, "0.1.0"));
    const auto before = treeSnapshot(dir.filePath("apps"));
    QVERIFY(makePortableInstallation(dir.filePath("release/t"), "0.2.0"));
    const QString archive = dir.filePath("update.tar.gz");
    QVERIFY(makeTarArchive(archive, dir.filePath("release"), {"t"}));
    {
        const Result<StagedInstallation> staged = StagedInstallation::unpack(archive, root, "tarnwick");
        QVERIFY(staged.ok());
        // The executable bit must survive unpacking.
        QVERIFY(QFileInfo(staged->newRoot() + "/bin/tarnwick").isExecutable());
    }
    // The staged value went out of scope without swapIn(); the parent must look exactly as before,
    // with no unpacked tree left.
    QCOMPARE(treeSnapshot(dir.filePath("apps")), before);
}

TW_TEST_GUILESS_MAIN(TestPortableInstall)
#include "tst_PortableInstall.moc"
