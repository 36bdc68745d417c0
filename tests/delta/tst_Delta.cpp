// Delta patches: round trips over a table of bundle changes, read back by our applier and by an
// independent one (independent_apply.py); header fields byte by byte; damaged patches refused.
#include "DeltaTestData.h"
#include "delta/BinaryDiff.h"
#include "delta/DeltaApply.h"
#include "delta/DeltaCreate.h"
#include "delta/DeltaTree.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <bzlib.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace tw;
using namespace tw::test;
using namespace tw::delta;
namespace fs = std::filesystem;

namespace {

void put(const QString &path, const QByteArray &data, int mode = 0644)
{
    // Creates missing parent folders first, so callers can write deep paths into an empty tree.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY inside a helper returns only from the helper; the test function carries on and fails
    // at the end.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
    file.close();
    // Sets the mode explicitly, because the mode a new file gets depends on the process umask;
    // tree descriptions compare these bits.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

void link(const QString &path, const QByteArray &target)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The target is stored verbatim, so relative targets such as "A" stay relative and are
    // resolved from the link's folder.
    QCOMPARE(::symlink(target.constData(), QFile::encodeName(path).constData()), 0);
}

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Merged output, so a failure message shows stdout and stderr together.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A timeout of -1 waits as long as the program runs.
    QVERIFY(process.waitForFinished(-1));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(program + QStringLiteral(": ") + QString::fromUtf8(process.readAll())));
}

// A small app bundle with something of each kind: large binaries (diffed), small files (stored
// whole), a framework with version links, an empty folder.
void makeOldBundle(const QString &root)
{
    put(root + "/Contents/Info.plist",
        "<plist><dict><key>CFBundleVersion</key><string>1</string></dict></plist>");
    // Distinct seeds give every large file different contents, so a "Cloned" log line can only
    // come from a real move or copy.
    put(root + "/Contents/MacOS/App", noise(1, 64 * 1024), 0755);
    put(root + "/Contents/Resources/big.dat", noise(2, 40 * 1024));
    put(root + "/Contents/Resources/gone.dat", noise(3, 24 * 1024));
    put(root + "/Contents/Resources/small.txt", "small");
    put(root + "/Contents/Resources/en.lproj/Localizable.strings", "\"a\" = \"b\";");
    put(root + "/Contents/Frameworks/Lib.framework/Versions/A/Lib", noise(4, 30 * 1024), 0755);
    link(root + "/Contents/Frameworks/Lib.framework/Versions/Current", "A");
    link(root + "/Contents/Frameworks/Lib.framework/Lib", "Versions/Current/Lib");
    QVERIFY(QDir().mkpath(root + "/Contents/Empty"));
}

QByteArray edited(QByteArray bytes)
{
    // Flips every 997th byte from offset 100 onward; a 64 KiB input (65536 bytes) has 66 flipped
    // bytes, at 100, 1097, … 64905.
    for (int i = 100; i < bytes.size(); i += 997)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    // Adds 22 bytes in the middle and 14 at the end, so 65536 bytes become 65572. The argument is
    // a copy, so the caller's bytes stay unchanged.
    return bytes.insert(bytes.size() / 2, "inserted in the middle") + "and at the end";
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, so describe hashes it as empty contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One line per entry: path, type, permissions and contents (or link target), sorted; two trees
// are the same when their descriptions are.
QStringList describe(const QString &root)
{
    QStringList lines;
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(root.toStdString()))) {
        // Cutting the root's length off leaves a path that starts with "/", so the same relative
        // path lines up across different roots.
        const QString path = QString::fromStdString(entry.path().string()).mid(root.size());
        struct stat info = {};
        ::lstat(entry.path().c_str(), &info);
        // Only the permission bits, printed in octal: 0755 becomes "755".
        QString line = path + QStringLiteral(" %1").arg(info.st_mode & 07777, 0, 8);
        if (S_ISLNK(info.st_mode))
            line +=
                QStringLiteral(" link ") + QString::fromStdString(fs::read_symlink(entry.path()).string());
        else if (S_ISDIR(info.st_mode))
            line += QStringLiteral(" folder");
        else
            line += QStringLiteral(" file ") +
                    QString::fromLatin1(
                        QCryptographicHash::hash(readAll(QString::fromStdString(entry.path().string())),
                                                 QCryptographicHash::Sha256)
                            .toHex());
        lines << line;
    }
    // Sorted because directory iteration order is not specified, and comparing two lists depends
    // on order.
    lines.sort();
    struct stat rootInfo = {};
    ::lstat(QFile::encodeName(root).constData(), &rootInfo);
    // The root's own mode goes first, so a change to the root folder's permissions also shows as a
    // difference.
    lines.prepend(QStringLiteral("root %1").arg(rootInfo.st_mode & 07777, 0, 8));
    return lines;
}

QString independentApplier()
{
    // The macro's string literal is joined to the file name at compile time.
    return QStringLiteral(TARNWICK_DELTA_TEST_DIR "/independent_apply.py");
}

using Change = std::function<void(const QString &root)>;

} // namespace

// Registered so QTest data columns can hold a Change and a Compression.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(tw::delta::Compression)

class DeltaTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void headerFieldsOfASmallPatch();
    void treeHashDecomposesNames();
    void compressedStreams_data();
    void compressedStreams();
    void damagedPatchesAreRefused_data();
    void damagedPatchesAreRefused();
    void craftedSeeksAreRefused();
    void aPathTableOfMillionsIsRefused();
    void unavailableCompressionIsNamed();
    void readsDebianBsdiffPatches();
};

void DeltaTest::roundTrip_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("expectedLog"); // proves the change took the intended path

    const QString r = "/Contents/Resources";
    // Rows default to LZMA and major version 4; only the "everything" rows pass other values.
    const auto row = [](const char *name, const Change &change, const QString &log,
                        Compression compression = Compression::Lzma,
                        int version = 4) { QTest::newRow(name) << change << compression << version << log; };
    // An empty expected log means roundTrip requires that no log line is written at all.
    row(
        "nothing changed", [](const QString &) {}, QString());
    row(
        "file added",
        [r](const QString &root) {
            put(root + r + "/new.txt", "new");
            put(root + r + "/new.bin", noise(9, 9000));
        },
        "Added /Contents/Resources/new.bin");
    row(
        "file and folder removed",
        [r](const QString &root) {
            QFile::remove(root + r + "/small.txt");
            QDir(root + r + "/en.lproj").removeRecursively();
        },
        "Removed /Contents/Resources/en.lproj/Localizable.strings");
    row(
        "small file changed",
        [](const QString &root) { put(root + "/Contents/Info.plist", "<plist>2</plist>"); },
        "Updated /Contents/Info.plist");
    // Names are hashed decomposed, as macOS hands them to the file system; the independent
    // applier reaches the same hashes only if ours does.
    row(
        "file with an accented name added",
        [r](const QString &root) { put(root + r + QString::fromUtf8("/Z\u00fcrich N\u00f6tes.txt"), "gruezi"); },
        QString::fromUtf8("Added /Contents/Resources/Z\u00fcrich N\u00f6tes.txt"));
    row(
        "large file changed",
        [](const QString &root) {
            put(root + "/Contents/MacOS/App", edited(readAll(root + "/Contents/MacOS/App")), 0755);
        },
        "Diffed /Contents/MacOS/App");
    row(
        "large file changed with its mode",
        [](const QString &root) {
            put(root + "/Contents/MacOS/App", edited(readAll(root + "/Contents/MacOS/App")), 0700);
        },
        "Diffed /Contents/MacOS/App");
    row(
        "file moved",
        [r](const QString &root) {
            QDir().mkpath(root + "/Contents/Other");
            QVERIFY(QFile::rename(root + r + "/big.dat", root + "/Contents/Other/big.dat"));
        },
        "Cloned /Contents/Resources/big.dat -> /Contents/Other/big.dat");
    row(
        "file copied with another mode",
        [r](const QString &root) {
            QVERIFY(QFile::copy(root + r + "/big.dat", root + r + "/copy.dat"));
            QCOMPARE(::chmod(QFile::encodeName(root + r + "/copy.dat").constData(), 0600), 0);
        },
        "Cloned /Contents/Resources/big.dat -> /Contents/Resources/copy.dat");
    row(
        "file moved and edited",
        [r](const QString &root) {
            // The edited copy lands at a new path and the original is removed, so the expected
            // line is a diff against the old path.
            put(root + "/Contents/Data/gone.dat", edited(readAll(root + r + "/gone.dat")));
            QFile::remove(root + r + "/gone.dat");
        },
        "Diffed /Contents/Resources/gone.dat -> /Contents/Data/gone.dat");
    row(
        "framework version replaced",
        [](const QString &root) {
            const QString versions = root + "/Contents/Frameworks/Lib.framework/Versions";
            put(versions + "/B/Lib", edited(readAll(versions + "/A/Lib")), 0755);
            QDir(versions + "/A").removeRecursively();
            QFile::remove(versions + "/Current");
            link(versions + "/Current", "B");
        },
        "Diffed /Contents/Frameworks/Lib.framework/Versions/A/Lib -> "
        "/Contents/Frameworks/Lib.framework/Versions/B/Lib");
    row(
        "modes only",
        [r](const QString &root) {
            // Only permissions change: a file with a large body, a small file and a folder.
            QCOMPARE(::chmod(QFile::encodeName(root + "/Contents/MacOS/App").constData(), 0700), 0);
            QCOMPARE(::chmod(QFile::encodeName(root + r + "/small.txt").constData(), 0600), 0);
            // This folder's mode change has no expected line of its own; the round trip compares
            // its mode through describe.
            QCOMPARE(::chmod(QFile::encodeName(root + r + "/en.lproj").constData(), 0700), 0);
        },
        "Modified /Contents/MacOS/App (0755 -> 0700)");
    row(
        "link target changed",
        [](const QString &root) {
            const QString lib = root + "/Contents/Frameworks/Lib.framework/Lib";
            QFile::remove(lib);
            link(lib, "Versions/A/Lib");
        },
        "Updated /Contents/Frameworks/Lib.framework/Lib");
    row(
        "file becomes folder",
        [r](const QString &root) {
            QFile::remove(root + r + "/small.txt");
            // The same path is now a folder holding a file, which the expected log shows as an
            // update of that path.
            put(root + r + "/small.txt/inside.txt", "inside");
        },
        "Updated /Contents/Resources/small.txt");
    row(
        "folder becomes file",
        [r](const QString &root) {
            QDir(root + r + "/en.lproj").removeRecursively();
            put(root + r + "/en.lproj", "now a file");
        },
        "Updated /Contents/Resources/en.lproj");
    row(
        "link becomes file",
        [](const QString &root) {
            const QString current = root + "/Contents/Frameworks/Lib.framework/Versions/Current";
            QFile::remove(current);
            put(current, "plain");
        },
        "Updated /Contents/Frameworks/Lib.framework/Versions/Current");
    row(
        "empty folders",
        [](const QString &root) {
            QVERIFY(QDir(root + "/Contents/Empty").removeRecursively());
            QVERIFY(QDir().mkpath(root + "/Contents/NewEmpty/Nested"));
        },
        "Added /Contents/NewEmpty/Nested");
    row(
        "renamed by case only",
        [r](const QString &root) {
            QVERIFY(QFile::rename(root + r + "/small.txt", root + r + "/Small.txt"));
        },
        "Added /Contents/Resources/Small.txt");

    // Every kind of change at once, through each compression and both format versions.
    const Change everything = [r](const QString &root) {
        put(root + "/Contents/MacOS/App", edited(readAll(root + "/Contents/MacOS/App")), 0755);
        put(root + "/Contents/Info.plist", "<plist>3</plist>");
        QVERIFY(QFile::rename(root + r + "/big.dat", root + r + "/moved.dat"));
        QFile::remove(root + r + "/small.txt");
        put(root + r + "/small.txt/inside.txt", "inside");
        QVERIFY(QDir().mkpath(root + "/Contents/NewEmpty"));
        QCOMPARE(::chmod(QFile::encodeName(root + r + "/en.lproj").constData(), 0700), 0);
    };
    // Every variant runs the same change; only compression and format version differ.
    row("everything, LZMA", everything, "Diffed /Contents/MacOS/App");
    row("everything, ZLIB", everything, "Diffed /Contents/MacOS/App", Compression::Zlib);
    row("everything, bzip2", everything, "Diffed /Contents/MacOS/App", Compression::Bzip2);
    row("everything, uncompressed", everything, "Diffed /Contents/MacOS/App", Compression::None);
    // The version 3 row expects the clone line for the moved file, while the others expect the
    // diff line for App; each row checks one line it contains.
    row("everything, version 3", everything,
        "Cloned /Contents/Resources/big.dat -> /Contents/Resources/moved.dat", Compression::Lzma, 3);
    row("everything, version 3 bzip2", everything, "Diffed /Contents/MacOS/App", Compression::Bzip2, 3);
}

void DeltaTest::roundTrip()
{
    QFETCH(Change, change);
    QFETCH(Compression, compression);
    QFETCH(int, version);
    QFETCH(QString, expectedLog);

    QTemporaryDir work;
    const QString oldTree = work.filePath("old/App.app");
    const QString newTree = work.filePath("new/App.app");
    // The new tree starts as a copy of the old one; cp -a keeps modes and symlinks as they are, so
    // only the row's change tells the two trees apart.
    makeOldBundle(oldTree);
    QDir().mkpath(work.filePath("new"));
    run("/bin/cp", {"-a", oldTree, newTree});
    change(newTree);
    // A failed QVERIFY inside the change lambda returns only from the lambda, so the failure is
    // checked here before anything is built on a broken tree.
    if (QTest::currentTestFailed())
        return;
    // Both descriptions are taken before the patch is made; later checks compare the applied trees
    // and the untouched old tree against them.
    const QStringList expected = describe(newTree);
    const QStringList oldBefore = describe(oldTree);

    QStringList log;
    CreateOptions options;
    options.compression = compression;
    options.majorVersion = static_cast<std::uint16_t>(version);
    // Collects each log line the creator reports, for the expectedLog check.
    options.log = [&log](const QString &line) { log << line; };
    const QString patch = work.filePath("update.delta");
    const Status created = createDelta(QFile::encodeName(oldTree), QFile::encodeName(newTree),
                                       QFile::encodeName(patch), options);
    QVERIFY2(created.ok(), qPrintable(created.errorDescription()));
    // Rows with an expected line must contain it; the "nothing changed" row must produce no log at
    // all.
    if (!expectedLog.isEmpty())
        QVERIFY2(log.contains(expectedLog), qPrintable(log.join('\n')));
    else
        QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));

    const QString ours = work.filePath("ours/App.app");
    QDir().mkpath(work.filePath("ours"));
    const Status applied =
        applyDelta(QFile::encodeName(oldTree), QFile::encodeName(ours), QFile::encodeName(patch));
    QVERIFY2(applied.ok(), qPrintable(applied.errorDescription()));
    // Our applier must rebuild the new tree exactly: paths, types, modes, contents and link
    // targets.
    QCOMPARE(describe(ours), expected);

    const QString theirs = work.filePath("theirs/App.app");
    QDir().mkpath(work.filePath("theirs"));
    // The same patch is applied by the independent Python applier into a separate folder.
    run("/usr/bin/python3", {independentApplier(), oldTree, theirs, patch});
    QCOMPARE(describe(theirs), expected);

    // Neither creating nor applying the patch may change the old tree.
    QCOMPARE(describe(oldTree), oldBefore);
}

// Old tree: /a = "hi" (0644); new tree: /a = "ho". Every byte of the uncompressed patch is
// laid down here from the format's description, the tree hashes computed with zlib's crc32.
// A name hashes the same in its composed and decomposed forms (clients hash it decomposed, so a
// tree unpacked with composed names still matches); HFS+ keeps U+2000-U+2FFF whole.
void DeltaTest::treeHashDecomposesNames()
{
    QTemporaryDir work;
    const auto treeWith = [&](const QString &name) {
        // Each variant gets its own folder, named by qHash of the entry name, holding one file
        // with identical contents.
        const QString root = work.filePath(QString::number(qHash(name)));
        put(root + "/Contents/" + name, "same");
        return QFile::encodeName(root);
    };
    const QByteArray composed = treeWith(QString::fromUtf8("Z\u00fcrich"));
    const QByteArray decomposed = treeWith(QString::fromUtf8("Zu\u0308rich"));
    const QByteArray plain = treeWith(QStringLiteral("Zurich"));
    const QByteArray keptWhole = treeWith(QString::fromUtf8("\u2126hm")); // OHM SIGN: NFD makes it OMEGA
    const QByteArray omega = treeWith(QString::fromUtf8("\u03a9hm"));
    // The same rules are checked for both major format versions.
    for (const std::uint16_t version : {delta::majorVersion3, delta::majorVersion4}) {
        const auto hash = [version](const QByteArray &root) {
            const auto digest = delta::hashTree(root, version);
            // A failed hash becomes an empty array; the first check rules that out, so the
            // equality that follows cannot be two failures.
            return digest ? digest->hash : QByteArray();
        };
        QVERIFY(!hash(composed).isEmpty());
        // Composed and decomposed spellings of the same name give the same tree hash.
        QCOMPARE(hash(composed), hash(decomposed));
        // Dropping the accent entirely gives a different hash, so the hash still depends on the
        // name.
        QVERIFY(hash(composed) != hash(plain));
        // If the ohm sign were decomposed like other names, this tree would hash the same as the
        // omega one.
        QVERIFY(hash(keptWhole) != hash(omega));
    }
}

void DeltaTest::headerFieldsOfASmallPatch()
{
    QTemporaryDir work;
    put(work.filePath("old/a"), "hi");
    put(work.filePath("new/a"), "ho");
    // Both roots get mode 0755, so the header bytes do not depend on the umask.
    QCOMPARE(::chmod(QFile::encodeName(work.filePath("old")).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(work.filePath("new")).constData(), 0755), 0);
    CreateOptions options;
    options.compression = Compression::None;
    const QString patch = work.filePath("p.delta");
    const Status created =
        createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                    QFile::encodeName(patch), options);
    QVERIFY2(created.ok(), qPrintable(created.errorDescription()));

    // Little-endian encoding of the lowest `bytes` bytes: le(4, 2) is 04 00.
    const auto le = [](quint64 value, int bytes) -> QByteArray {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    // Builds one 20-byte tree-hash field: an 8-byte crc32 followed by 12 zero bytes.
    const auto treeHash = [&le](const QByteArray &contents) -> QByteArray {
        // The file's checksum covers its size as 8 little-endian bytes, then its contents.
        uLong file = crc32(0, Z_NULL, 0);
        const QByteArray size = le(static_cast<quint64>(contents.size()), 8);
        file = crc32(file, reinterpret_cast<const Bytef *>(size.constData()), 8);
        file = crc32(file, reinterpret_cast<const Bytef *>(contents.constData()),
                     static_cast<uInt>(contents.size()));
        // The tree's entry for the single file, laid down field by field: file checksum, path, the
        // 16-bit value 8 and the 16-bit mode 0644.
        const QByteArray entry = le(file, 8) + "/a" + le(8, 2) + le(0644, 2);
        const uLong tree = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(entry.constData()),
                                 static_cast<uInt>(entry.size()));
        return le(tree, 8) + QByteArray(12, '\0');
    };
    // Bytes 0-3 are the magic; the six-byte prefix the compression test strips is this magic plus
    // the two bytes that follow.
    QByteArray expected = "spk!";
    expected += '\0';                // no compression
    expected += '\0';                // level 0, no file-system compression
    expected += le(4, 2) + le(2, 2); // version 4.2
    // Two 20-byte tree hashes, old then new, take bytes 10-49.
    expected += treeHash("hi") + treeHash("ho");
    // With the date, the header ends at byte 58, where the path table's size begins; the
    // path-table test relies on this offset.
    expected += le(0, 8);                       // no creation date
    // The size 3 counts the terminating zero that QByteArray("/a", 3) includes.
    expected += le(3, 8) + QByteArray("/a", 3); // path table
    // The file-type bits plus 0644 make 0100644, followed by the content length 2 as 8 bytes.
    expected += static_cast<char>(CommandExtract) + le(0100644, 2) + le(2, 8);
    expected += '\0'; // end of commands
    expected += "ho";
    // Hex with spaces between bytes, so a mismatch shows which byte differs.
    QCOMPARE(readAll(patch).toHex(' '), expected.toHex(' '));

    // The header reader must return the same version and old tree hash that were built by hand
    // above.
    const Result<DeltaHeader> header = readDeltaHeader(QFile::encodeName(patch));
    QVERIFY(header.ok());
    QCOMPARE(header->majorVersion, std::uint16_t(4));
    QCOMPARE(header->beforeTreeHash, treeHash("hi"));
}

void DeltaTest::compressedStreams_data()
{
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<int>("compressionByte");
    QTest::addColumn<int>("metadataByte");
    QTest::addColumn<QByteArray>("streamStart");
    // Expected prefix bytes and the leading bytes of each compressed stream; for ZLIB the empty
    // prefix matches anything, and the decoding branch checks the first byte instead.
    QTest::newRow("default LZMA: xz stream, level 6")
        << Compression::Lzma << 2 << 6 << QByteArray::fromHex("fd377a585a00");
    QTest::newRow("ZLIB: raw DEFLATE, level 5") << Compression::Zlib << 5 << 5 << QByteArray();
    QTest::newRow("bzip2, block size 9") << Compression::Bzip2 << 1 << 9 << QByteArray("BZh9");
}

// The stream after the first six bytes decodes with the standard decoder of its kind (whole
// buffer at once, unlike the program's piecewise reader) to the uncompressed patch's body.
void DeltaTest::compressedStreams()
{
    QFETCH(Compression, compression);
    QFETCH(int, compressionByte);
    QFETCH(int, metadataByte);
    QFETCH(QByteArray, streamStart);

    QTemporaryDir work;
    makeOldBundle(work.filePath("old"));
    run("/bin/cp", {"-a", work.filePath("old"), work.filePath("new")});
    put(work.filePath("new/Contents/MacOS/App"), edited(readAll(work.filePath("old/Contents/MacOS/App"))),
        0755);
    put(work.filePath("new/added.txt"), "added");
    CreateOptions plain;
    plain.compression = Compression::None;
    CreateOptions packed;
    packed.compression = compression;
    QVERIFY(createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                        QFile::encodeName(work.filePath("plain.delta")), plain)
                .ok());
    QVERIFY(createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                        QFile::encodeName(work.filePath("packed.delta")), packed)
                .ok());
    // The uncompressed patch minus its magic and two flag bytes: what every compressed stream must
    // decode to.
    const QByteArray body = readAll(work.filePath("plain.delta")).mid(6);
    const QByteArray file = readAll(work.filePath("packed.delta"));
    QCOMPARE(file.left(4), QByteArray("spk!"));
    QCOMPARE(int(quint8(file.at(4))), compressionByte);
    QCOMPARE(int(quint8(file.at(5))), metadataByte);
    const QByteArray stream = file.mid(6);
    QVERIFY(stream.startsWith(streamStart));

    // 1024 bytes larger than the expected body, so a decoder that writes too much shows up in the
    // size comparison below.
    QByteArray decoded(body.size() + 1024, '\0');
    if (compression == Compression::Lzma) {
        // No memory limit for the one-shot xz decoder.
        std::uint64_t memory = UINT64_MAX;
        size_t in = 0;
        size_t out = 0;
        QCOMPARE(lzma_stream_buffer_decode(
                     &memory, 0, nullptr, reinterpret_cast<const uint8_t *>(stream.constData()), &in,
                     stream.size(), reinterpret_cast<uint8_t *>(decoded.data()), &out, decoded.size()),
                 LZMA_OK);
        // The whole stream must be consumed, so no trailing bytes follow the xz stream.
        QCOMPARE(in, size_t(stream.size()));
        decoded.truncate(qsizetype(out));
    } else if (compression == Compression::Zlib) {
        QVERIFY(uchar(stream.at(0)) != 0x78); // no zlib header
        z_stream z = {};
        // A negative windowBits asks zlib for raw DEFLATE with a 32 KiB window and no header or
        // trailer.
        QCOMPARE(inflateInit2(&z, -15), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = reinterpret_cast<Bytef *>(decoded.data());
        z.avail_out = static_cast<uInt>(decoded.size());
        QCOMPARE(inflate(&z, Z_FINISH), Z_STREAM_END);
        QCOMPARE(z.avail_in, 0U); // nothing after the DEFLATE stream (no adler32 trailer)
        // total_out is the number of bytes inflate wrote.
        decoded.truncate(qsizetype(z.total_out));
        inflateEnd(&z);
    } else {
        // On input the buffer's capacity; on return bzip2 stores the decoded length in it.
        unsigned int length = static_cast<unsigned int>(decoded.size());
        QCOMPARE(BZ2_bzBuffToBuffDecompress(decoded.data(), &length, const_cast<char *>(stream.constData()),
                                            static_cast<unsigned int>(stream.size()), 0, 0),
                 BZ_OK);
        decoded.truncate(qsizetype(length));
    }
    QCOMPARE(decoded.size(), body.size());
    QVERIFY(decoded == body);
}

void DeltaTest::damagedPatchesAreRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    // Rows with an empty message match any text, so they only check that the patch is refused and
    // nothing is written.
    QTest::newRow("truncated") << "truncate"
                               << "truncated";
    QTest::newRow("one byte flipped in the data") << "flip"
                                                  << "";
    QTest::newRow("one byte flipped in the header") << "flip-header"
                                                    << "";
    QTest::newRow("not a patch") << "garbage"
                                 << "does not start with \"spk!\"";
    QTest::newRow("applied to the wrong old version") << "wrong-base"
                                                      << "made from a different old version";
    QTest::newRow("unknown major version") << "version"
                                           << "format version 9";
}

void DeltaTest::damagedPatchesAreRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);

    QTemporaryDir work;
    makeOldBundle(work.filePath("old"));
    run("/bin/cp", {"-a", work.filePath("old"), work.filePath("new")});
    put(work.filePath("new/Contents/MacOS/App"), edited(readAll(work.filePath("old/Contents/MacOS/App"))),
        0755);
    put(work.filePath("new/Contents/Resources/added.bin"), noise(7, 50000));
    CreateOptions options;
    // The version row uses an uncompressed patch, where byte 6 is the low byte of the plain major
    // version.
    options.compression = damage == "version" ? Compression::None : Compression::Lzma;
    const QString patch = work.filePath("p.delta");
    QVERIFY(createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                        QFile::encodeName(patch), options)
                .ok());
    QByteArray bytes = readAll(patch);
    QString base = work.filePath("old");
    if (damage == "truncate")
        bytes.truncate(bytes.size() / 2);
    else if (damage == "flip")
        bytes[bytes.size() * 2 / 3] = static_cast<char>(bytes.at(bytes.size() * 2 / 3) ^ 0x01);
    else if (damage == "flip-header")
        bytes[12] = static_cast<char>(bytes.at(12) ^ 0x01);
    else if (damage == "garbage")
        bytes = "PK\x03\x04 not a delta at all";
    else if (damage == "version")
        bytes[6] = 9;
    else if (damage == "wrong-base")
        base = work.filePath("new");
    put(patch, bytes);

    // A refused patch must leave the base tree exactly as it was.
    const QStringList baseBefore = describe(base);
    const QString target = work.filePath("out");
    const Status applied =
        applyDelta(QFile::encodeName(base), QFile::encodeName(target), QFile::encodeName(patch));
    QVERIFY(!applied.ok());
    QVERIFY2(applied.errorDescription().contains(message), qPrintable(applied.errorDescription()));
    // Nothing may be left at the target after a failure.
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(describe(base), baseBefore);
}

void DeltaTest::unavailableCompressionIsNamed()
{
    QTemporaryDir work;
    put(work.filePath("old/a"), "a");
    put(work.filePath("new/a"), "b");
    CreateOptions options;
    // Expected to fail in this build, with a message naming both LZFSE and Debian.
    options.compression = Compression::Lzfse;
    const Status created =
        createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                    QFile::encodeName(work.filePath("p.delta")), options);
    QVERIFY(!created.ok());
    QVERIFY2(created.errorDescription().contains("LZFSE") && created.errorDescription().contains("Debian"),
             qPrintable(created.errorDescription()));
    // A failed creation leaves no patch file behind.
    QVERIFY(!QFileInfo::exists(work.filePath("p.delta")));
}

// The diff's control, diff and extra blocks mean what bsdiff means by them: our applier takes
// Debian's bsdiff output (the bzip2 variant of the same layout), and our own diff applies back.
void DeltaTest::readsDebianBsdiffPatches()
{
    QTemporaryDir work;
    const QByteArray oldBytes = noise(11, 200 * 1024);
    // The last 150 KiB of the edited old bytes, plus 5000 new random bytes; the 22-byte insertion
    // and 14-byte tail both fall in that range.
    const QByteArray newBytes = edited(oldBytes).right(150 * 1024) + noise(12, 5000);
    put(work.filePath("old"), oldBytes);
    put(work.filePath("new"), newBytes);
    // The system bsdiff tool writes the patch that our applier must read.
    run("/usr/bin/bsdiff", {work.filePath("old"), work.filePath("new"), work.filePath("debian.patch")});
    QVERIFY(applyBinaryDiff(QFile::encodeName(work.filePath("old")),
                            QFile::encodeName(work.filePath("debian.patch")),
                            QFile::encodeName(work.filePath("from-debian")))
                .ok());
    QVERIFY(readAll(work.filePath("from-debian")) == newBytes);

    QVERIFY(createBinaryDiff(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                             QFile::encodeName(work.filePath("ours.patch")))
                .ok());
    const QByteArray ours = readAll(work.filePath("ours.patch"));
    // Our patches start with this magic; three 8-byte little-endian numbers follow, so the blocks
    // begin at byte 32.
    QVERIFY(ours.startsWith("BSDIFN40"));
    // The edits are found in the old file: only the appended noise and the insertion are new.
    const auto number = [&ours](int at) { return qFromLittleEndian<qint64>(ours.constData() + at); };
    // Extra-block length = file size − 32 header bytes − control-block length (at 8) − diff-block
    // length (at 16).
    const qint64 extraLength = ours.size() - 32 - number(8) - number(16);
    // About 5036 truly new bytes (5000 random, 22 inserted, 14 appended) should be all the extra
    // block holds, so it stays under 6000.
    QVERIFY2(extraLength < 6000, qPrintable(QString::number(extraLength)));
    // The field at 24 holds the size of the new file.
    QCOMPARE(number(24), qint64(newBytes.size()));
    QVERIFY(applyBinaryDiff(QFile::encodeName(work.filePath("old")),
                            QFile::encodeName(work.filePath("ours.patch")),
                            QFile::encodeName(work.filePath("from-ours")))
                .ok());
    QVERIFY(readAll(work.filePath("from-ours")) == newBytes);
}

// A binary diff whose seeks add up past the range of a position: refused as damaged, never
// computed with an overflowing position (the sanitizer build traps on that).
void DeltaTest::craftedSeeksAreRefused()
{
    // Encodes in bsdiff's sign-magnitude form: -5 becomes 05 00 00 00 00 00 00 80, with the sign
    // in the top bit of the last byte.
    const auto offset = [](qint64 value) {
        QByteArray bytes(8, '\0');
        const quint64 magnitude = value < 0 ? quint64(-value) : quint64(value);
        qToLittleEndian<quint64>(magnitude, bytes.data());
        if (value < 0)
            bytes[7] = char(bytes.at(7) | 0x80);
        return bytes;
    };
    constexpr qint64 farthest = std::numeric_limits<qint64>::max();
    // Each control triple holds bytes to add from the diff block, bytes to copy from the extra
    // block, and a seek in the old file.
    const QByteArray control = offset(0) + offset(0) + offset(farthest) + // seek to the end of the range
                               offset(0) + offset(0) + offset(farthest) + // and past it
                               offset(1) + offset(0) + offset(0);         // then read the old file there
    // The single diff byte the last triple adds, taken from an old position that can no longer be
    // represented.
    const QByteArray diff(1, '\x01');
    // Header fields: control length, diff length, and a new size of 1 byte.
    QByteArray patch = "BSDIFN40" + offset(control.size()) + offset(diff.size()) + offset(1) + control + diff;

    QTemporaryDir work;
    put(work.filePath("old"), noise(3, 4096));
    put(work.filePath("crafted.patch"), patch);
    const Status applied = applyBinaryDiff(QFile::encodeName(work.filePath("old")),
                                           QFile::encodeName(work.filePath("crafted.patch")),
                                           QFile::encodeName(work.filePath("new")));
    // A Status tests false when it failed.
    QVERIFY(!applied);
    QVERIFY2(applied.errorDescription().contains("is damaged"), qPrintable(applied.errorDescription()));
}

// A few megabytes of "/a" paths would cost gigabytes once split into items: the count is bounded
// as well as the bytes, before anything is allocated per path.
void DeltaTest::aPathTableOfMillionsIsRefused()
{
    QTemporaryDir work;
    put(work.filePath("old/a"), "hi");
    put(work.filePath("new/a"), "ho");
    CreateOptions options;
    options.compression = Compression::None;
    const QString patch = work.filePath("p.delta");
    QVERIFY(createDelta(QFile::encodeName(work.filePath("old")), QFile::encodeName(work.filePath("new")),
                        QFile::encodeName(patch), options)
                .ok());
    // The header as made (58 bytes up to the path table's size), then a table of a million and one paths.
    QByteArray table;
    // Runs 1000001 times, so the table holds 1000001 three-byte entries: 3000003 bytes.
    for (int i = 0; i <= 1000000; ++i)
        table += QByteArray("/a", 3);
    QByteArray size(8, '\0');
    qToLittleEndian<quint64>(quint64(table.size()), size.data());
    // Keeps the 58 header bytes made by createDelta, then the new table size, the table and a zero
    // byte ending the commands.
    put(patch, readAll(patch).left(58) + size + table + QByteArray(1, '\0'));

    const Status applied = applyDelta(QFile::encodeName(work.filePath("old")),
                                      QFile::encodeName(work.filePath("out")), QFile::encodeName(patch));
    QVERIFY(!applied);
    // The count alone is rejected with this exact message, before any per-path work.
    QCOMPARE(applied.errorDescription(),
             QStringLiteral(
                 "The patch's path table names 1000001 items, more than any bundle holds; it is damaged."));
    // Nothing is written to the target when the path table is refused.
    QVERIFY(!QFileInfo::exists(work.filePath("out")));
}

TW_TEST_GUILESS_MAIN(DeltaTest)
#include "tst_Delta.moc"
