// The archive writer behind our ditto, checked against Debian's unzip, zipinfo and zip.
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "zip/PieceCompressor.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace tw;

namespace {

// Outcome of one external program: its exit code, or -1 when it crashed, and its output with both
// channels merged.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs `program` through test::runProgram with stdout and stderr merged into one text. Tests that
// expect silence therefore also require an empty stderr. fileSizeLimit is passed straight through,
// and every caller here passes 0 except the rows that make writes fail.
Run runTool(const QString &program, const QStringList &arguments, const QString &workingFolder = {},
            qint64 fileSizeLimit = 0)
{
    test::ProgramOptions options;
    options.workingFolder = workingFolder;
    options.fileSizeLimit = fileSizeLimit; // writes fail the way a full disk does, without a mount
    options.mergeChannels = true;
    const test::ProgramRun run = test::runProgram(program, arguments, options);
    // A crash maps to -1, so it can never compare equal to an expected exit code such as 0, 1 or
    // 64.
    return Run{run.crashed ? -1 : run.exitCode, run.outText()};
}

// Path of the ditto binary under the built resource folder's bin directory; every ditto run in
// this file goes through it.
QString dittoPath()
{
    return test::builtResourceFolder() + QStringLiteral("/bin/ditto");
}

// Archives `source` with the one flag set ditto accepts here: the "other options" row drops
// --sequesterRsrc and expects exit code 64 with a usage message.
Run ditto(const QString &source, const QString &archive, qint64 fileSizeLimit = 0)
{
    return runTool(dittoPath(),
                   {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                    QStringLiteral("--keepParent"), source, archive},
                   {}, fileSizeLimit);
}

// Creates the parent folders first. A QVERIFY or QCOMPARE failure here returns only from this
// helper, so callers that go on must check QTest::currentTestFailed(). Empty permissions keep the
// defaults the file was created with.
void writeFile(const QString &path, const QByteArray &data, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
    file.close();
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// Deterministic for a given seed, so a file can be regenerated later for comparison. It is filled
// four bytes per generated word.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 v = generator.generate();
        memcpy(data.data() + i, &v, 4);
    }
    return data;
}

// Text that compresses well but not trivially, so deflate emits real Huffman blocks.
QByteArray textBytes(qsizetype size, quint32 seed)
{
    // bounded(10) picks an index from 0 to 9, so this array must keep exactly ten words.
    static const char *const words[] = {"bundle ",  "update ",  "signature ", "appcast ", "framework\n",
                                        "version ", "release ", "archive ",   "0.4.2 ",   "Info.plist\n"};
    QRandomGenerator generator(seed);
    QByteArray data;
    while (data.size() < size)
        data += words[generator.bounded(10)];
    // The last word appended may overshoot `size`, so the text is cut back to exactly `size`
    // bytes.
    data.truncate(size);
    return data;
}

// Everything unzip restores that matters for a bundle: type, permissions, link target, bytes and
// modification time, for every item below `root`.
QStringList describeTree(const QString &root)
{
    // Only items below `root` are listed, not `root` itself. QDirIterator does not descend through
    // the symlinked folders, so each link is described once as a link.
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st
        {
        };
        // lstat rather than stat describes a link itself, which keeps a dangling link such as
        // Contents/dangling describable.
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return {QStringLiteral("cannot stat ") + path};
        // The mode is printed in octal, so a plain rw-r--r-- file reads mode=100644 and a link
        // reads mode=120777 or similar.
        QString line = QDir(root).relativeFilePath(path) + QStringLiteral(" mode=%1").arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink does not terminate the buffer, so the returned length `n` bounds the
            // conversion.
            const ssize_t n = readlink(QFile::encodeName(path).constData(), target, sizeof target);
            line += QStringLiteral(" -> ") + QString::fromUtf8(target, n);
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return {QStringLiteral("cannot read ") + path};
            // The comparison takes in the CRC of the whole contents, the size and the whole-second
            // mtime. Unzip therefore has to restore modification times as well as bytes.
            line += QStringLiteral(" crc=%1 size=%2 mtime=%3")
                        .arg(crc32(0, reinterpret_cast<const Bytef *>(file.readAll().constData()),
                                   uInt(st.st_size)))
                        .arg(st.st_size)
                        .arg(st.st_mtime);
        }
        lines.append(line);
    }
    // Iteration order is not specified, so sorting makes two trees with the same items compare
    // equal.
    lines.sort();
    return lines;
}

// "permissions size name" of every entry, as zipinfo lists them.
QStringList zipinfoEntries(const QString &archive)
{
    const Run listing = runTool(QStringLiteral("/usr/bin/zipinfo"), {archive});
    // The pattern captures zipinfo's ten-character permissions, skips version and system, captures
    // the size, skips type, method, date and time, and takes the rest of the line after one space
    // as the name. The name is captured this way because names like "My Tool.app/" contain spaces.
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S{10})\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s(.*)$)"));
    QStringList entries;
    for (const QString &l : listing.output.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        // Header and summary lines do not fit the pattern and are dropped.
        if (m.hasMatch())
            entries.append(m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') +
                           m.captured(3));
    }
    // Sorting lets two archives that store the same entries in different orders compare equal.
    entries.sort();
    return entries;
}

// Returns the compression method ("defN", "stor", …) of `name`, or an empty string when no listing
// line ends with a space and that name.
QString zipinfoMethod(const QString &archive, const QString &name)
{
    const Run listing = runTool(QStringLiteral("/usr/bin/zipinfo"), {archive});
    for (const QString &l : listing.output.split(QLatin1Char('\n'))) {
        // The method is the sixth whitespace-separated field: permissions, version, system, size,
        // type, method.
        if (l.endsWith(QLatin1Char(' ') + name))
            return l.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(5);
    }
    return {};
}

// The general purpose flags of the local and the central header that carry `name`.
QList<int> nameFlags(const QString &archive, const QByteArray &name)
{
    // An unreadable archive yields an empty list, which fails any comparison with a two-element
    // list.
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QList<int> flags;
    // Local file headers are found first, then central directory headers. The third signature byte
    // (3 or 1) tells the two kinds apart below.
    for (const QByteArray &signature : {QByteArrayLiteral("PK\x03\x04"), QByteArrayLiteral("PK\x01\x02")}) {
        // The fixed part of a local header is 30 bytes and of a central header 46 bytes, and the
        // name follows immediately.
        const int nameOffset = signature[2] == 3 ? 30 : 46;
        // The search resumes four bytes on, past the signature just found, so each header is
        // visited once.
        for (qsizetype at = data.indexOf(signature); at >= 0; at = data.indexOf(signature, at + 4)) {
            const auto u = [&](qsizetype i) { return int(uchar(data[at + i])); };
            // The 16-bit little-endian name length sits at offset 26 in a local header and 28 in a
            // central one.
            const int lengthAt = signature[2] == 3 ? 26 : 28;
            if (data.mid(at + nameOffset, u(lengthAt) | u(lengthAt + 1) << 8) == name) {
                // The flags sit at offset 6 or 8. Masking with 0x800 keeps only bit 11, so each
                // value is 0 or 0x800. The break takes only the first matching header of each
                // kind, giving at most two values: local first, then central.
                flags.append((u(signature[2] == 3 ? 6 : 8) | u(signature[2] == 3 ? 7 : 9) << 8) & 0x800);
                break;
            }
        }
    }
    return flags;
}

} // namespace

class TestZipWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void bundleRoundTripsThroughUnzip();
    void piecesJoinIntoOneStream();
    void largeFilesInPieces_data();
    void largeFilesInPieces();
    void failuresLeaveNothingBehind_data();
    void failuresLeaveNothingBehind();
    void fullDiskKeepsTheOldArchive();
    void interruptedRunLeavesNothing_data();
    void interruptedRunLeavesNothing();
    void partialsOfKilledRunsAreRemovedByTheNextRun();

private:
    void makeBundle(const QString &app);
    // Replaced in init() before each test function and data row; resetting the pointer deletes the
    // previous folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestZipWriter::init()
{
    // Every test gets a fresh, empty folder, so the file-count checks in the failure tests see
    // only that test's leftovers.
    m_dir = std::make_unique<QTemporaryDir>(test::temporaryFolder() + QStringLiteral("/zip-XXXXXX"));
    QVERIFY(m_dir->isValid());
}

// Builds a bundle covering each case ditto must keep: executable, owner-only and default
// permissions, an empty file, a non-ASCII name, an empty folder, relative symlinks that chain
// through Versions/Current, and a dangling link.
void TestZipWriter::makeBundle(const QString &app)
{
    writeFile(app + QStringLiteral("/Contents/Info.plist"), textBytes(3000, 1));
    // Larger than a piece (4 MiB), compressible: deflated in several pieces.
    writeFile(app + QStringLiteral("/Contents/MacOS/Tool"), textBytes(9 * 1024 * 1024 + 123, 2),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                  QFile::ExeOther);
    // Random bytes barely compress, so this file exercises the stored method.
    writeFile(app + QStringLiteral("/Contents/Resources/art.bin"), randomBytes(300000, 3));
    writeFile(app + QStringLiteral("/Contents/Resources/private.txt"), textBytes(500, 4),
              QFile::ReadOwner | QFile::WriteOwner);
    writeFile(app + QStringLiteral("/Contents/Resources/empty"), {});
    writeFile(app + QStringLiteral("/Contents/Resources/Größe – 表.txt"), textBytes(100, 5));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/Resources/Empty Folder")));
    const QString framework = app + QStringLiteral("/Contents/Frameworks/Kit.framework");
    writeFile(framework + QStringLiteral("/Versions/A/Kit"), textBytes(70000, 6));
    writeFile(framework + QStringLiteral("/Versions/A/Resources/Info.plist"), textBytes(800, 7));
    // Link targets are relative. Kit and Resources resolve through Versions/Current -> A, so unzip
    // must restore links as links for the tree comparison to hold.
    QVERIFY(QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current")));
    QVERIFY(QFile::link(QStringLiteral("Versions/Current/Kit"), framework + QStringLiteral("/Kit")));
    QVERIFY(
        QFile::link(QStringLiteral("Versions/Current/Resources"), framework + QStringLiteral("/Resources")));
    QVERIFY(QFile::link(QStringLiteral("../nowhere/at/all"), app + QStringLiteral("/Contents/dangling")));
}

void TestZipWriter::bundleRoundTripsThroughUnzip()
{
    const QString folder = m_dir->path();
    const QString app = folder + QStringLiteral("/My Tool.app");
    makeBundle(app);
    // Failures inside writeFile only return from that helper, so they are caught here before
    // archiving a half-built bundle.
    if (QTest::currentTestFailed())
        return;

    const QString archive = folder + QStringLiteral("/My Tool.zip");
    const Run run = ditto(app, archive);
    QCOMPARE(run.exitCode, 0);
    // Output merges stderr, so a successful run must print no warnings at all.
    QCOMPARE(run.output, QString());

    const Run check = runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-t"), archive});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));

    // The folder itself is the archive's top entry.
    const Run names = runTool(QStringLiteral("/usr/bin/zipinfo"), {QStringLiteral("-1"), archive});
    // --keepParent is what makes "My Tool.app/" the first listed name.
    QCOMPARE(names.output.section(QLatin1Char('\n'), 0, 0), QStringLiteral("My Tool.app/"));

    const QString unpacked = folder + QStringLiteral("/unpacked");
    QVERIFY(QDir().mkpath(unpacked));
    // Unzipping in a separate folder allows the restored tree to be compared with the original.
    const Run unzip = runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), archive}, unpacked);
    QVERIFY2(unzip.exitCode == 0, qPrintable(unzip.output));
    const QStringList original = describeTree(folder + QStringLiteral("/My Tool.app"));
    QCOMPARE(describeTree(unpacked + QStringLiteral("/My Tool.app")), original);
    // With the bundle's 21 items, this guards against a vacuous match where both descriptions are
    // short or empty.
    QVERIFY(original.size() > 15);

    // What zip -r -y records: the same entries with the same permissions and sizes.
    const QString reference = folder + QStringLiteral("/reference.zip");
    // -y stores symlinks as links rather than their targets. Running in `folder` gives names
    // relative to it, as --keepParent does.
    const Run zip = runTool(QStringLiteral("/usr/bin/zip"),
                            {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"), reference,
                             QStringLiteral("My Tool.app")},
                            folder);
    QCOMPARE(zip.exitCode, 0);
    // zipinfoEntries leaves out the method, so ditto may choose stored or deflated differently
    // from zip while still matching.
    QCOMPARE(zipinfoEntries(archive), zipinfoEntries(reference));

    // Compressible data is deflated, random data stored.
    QCOMPARE(zipinfoMethod(archive, QStringLiteral("My Tool.app/Contents/MacOS/Tool")),
             QStringLiteral("defN"));
    QCOMPARE(zipinfoMethod(archive, QStringLiteral("My Tool.app/Contents/Resources/art.bin")),
             QStringLiteral("stor"));

    // Non-ASCII names carry the UTF-8 flag (bit 11) in both headers; ASCII names need none.
    QCOMPARE(nameFlags(archive, "My Tool.app/Contents/Resources/Gr\xc3\xb6\xc3\x9f"
                                "e \xe2\x80\x93 \xe8\xa1\xa8.txt"),
             (QList<int>{0x800, 0x800}));
    // An ASCII-only name yields {0, 0}: a header was found of each kind, with bit 11 clear.
    QCOMPARE(nameFlags(archive, "My Tool.app/Contents/Info.plist"), (QList<int>{0, 0}));
}

void TestZipWriter::piecesJoinIntoOneStream()
{
    // Every way a piece can end within its last byte has to give a stream that inflates to the
    // input: many piece sizes and contents, joined and inflated as one stream.
    PieceCompressor compressor(6);
    for (int round = 0; round < 48; ++round) {
        // Piece sizes run from 1000 to 1000 + 47 * 997 = 47859. The extra round * 31 bytes give
        // every round but the first a short last piece. For round 1 the pieces are 1997, 1997,
        // 1997 and 31 bytes.
        const qsizetype pieceSize = 1000 + round * 997;
        QByteArray input = textBytes(pieceSize * 3 + round * 31, quint32(round));
        if (round % 3 == 1)
            input.replace(pieceSize, 5000, randomBytes(5000, quint32(round))); // a stored block inside
        QByteArray joined;
        for (qsizetype at = 0; at < input.size(); at += pieceSize) {
            const qsizetype length = std::min(pieceSize, input.size() - at);
            QByteArray piece = compressor.compress(input.constData() + at, length);
            // Only the last piece is left as compressed; continuePiece is applied to every earlier
            // one. The stream may end only where the last piece ends.
            if (at + length < input.size()) {
                QString error;
                QVERIFY2(PieceCompressor::continuePiece(piece, &error), qPrintable(error));
            }
            joined += piece;
        }
        // The spare byte lets a stream that inflates to more than the input show up in `produced`
        // and the final comparison.
        QByteArray output(input.size() + 1, '\0');
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header or trailer, the form zip
        // entries store.
        QCOMPARE(inflateInit2(&z, -MAX_WBITS), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(joined.data());
        z.avail_in = uInt(joined.size());
        z.next_out = reinterpret_cast<Bytef *>(output.data());
        z.avail_out = uInt(output.size());
        // One call with Z_FINISH: all input and output space are available up front.
        const int ret = inflate(&z, Z_FINISH);
        const qsizetype produced = qsizetype(z.total_out);
        const qsizetype unused = qsizetype(z.avail_in);
        inflateEnd(&z);
        // Z_STREAM_END together with no unused input means the final block was reached exactly at
        // the end of `joined`, not inside an earlier piece.
        QCOMPARE(ret, Z_STREAM_END);
        QCOMPARE(unused, 0);
        output.truncate(produced);
        QVERIFY2(output == input, qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void TestZipWriter::largeFilesInPieces_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("alwaysZip64");
    QTest::newRow("one thread") << 1 << false;
    QTest::newRow("three threads") << 3 << false;
    QTest::newRow("three threads, ZIP64 records") << 3 << true;
}

void TestZipWriter::largeFilesInPieces()
{
    QFETCH(int, threads);
    QFETCH(bool, alwaysZip64);
    const QString source = m_dir->path() + QStringLiteral("/Data");
    // Pieces of 64 KiB: the text file is deflated in 25 pieces, the random one stored in 10,
    // and a file that starts random but continues as text is stored (its start decides).
    const QByteArray text = textBytes(25 * 65536 - 17, 11);
    const QByteArray random = randomBytes(10 * 65536, 12);
    const QByteArray mixed = randomBytes(70000, 13) + textBytes(300000, 14);
    writeFile(source + QStringLiteral("/text"), text);
    writeFile(source + QStringLiteral("/random"), random);
    writeFile(source + QStringLiteral("/mixed"), mixed);
    // Sizes 0 to 3900 bytes, so small/0.txt is empty.
    for (int i = 0; i < 40; ++i)
        writeFile(source + QStringLiteral("/small/%1.txt").arg(i), textBytes(i * 100, quint32(i)));

    ZipWriterOptions options;
    options.threads = threads;
    options.pieceSize = 65536;
    options.alwaysZip64 = alwaysZip64;
    const QString archive = m_dir->path() + QStringLiteral("/data.zip");
    // Calls the writer directly rather than through ditto, so thread count, piece size and ZIP64
    // records can be chosen.
    const Status written = ZipWriter::writeFolder(source, archive, options);
    QVERIFY2(written.ok(), qPrintable(written.errorDescription()));

    const Run check = runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-t"), archive});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    QCOMPARE(zipinfoMethod(archive, QStringLiteral("Data/text")), QStringLiteral("defN"));
    QCOMPARE(zipinfoMethod(archive, QStringLiteral("Data/random")), QStringLiteral("stor"));
    QCOMPARE(zipinfoMethod(archive, QStringLiteral("Data/mixed")), QStringLiteral("stor"));
    // Every file here is far below the 4 GiB limit, so ZIP64 extra fields appear only because
    // alwaysZip64 forces them.
    if (alwaysZip64) {
        const Run verbose = runTool(QStringLiteral("/usr/bin/zipinfo"), {QStringLiteral("-v"), archive});
        QVERIFY2(verbose.output.contains(QStringLiteral("PKWARE 64-bit sizes")),
                 qPrintable(verbose.output.left(3000)));
    }

    // Our own reader sees the same contents.
    const auto reader = ZipReader::open(archive);
    QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
    // The second argument, 1 << 24 (16 MiB), is larger than every file written here.
    QCOMPARE(reader->read(QStringLiteral("Data/text"), 1 << 24).value(), text);
    QCOMPARE(reader->read(QStringLiteral("Data/random"), 1 << 24).value(), random);
    QCOMPARE(reader->read(QStringLiteral("Data/mixed"), 1 << 24).value(), mixed);
    // The expected bytes are regenerated from the same size and seed that wrote small/39.txt.
    QCOMPARE(reader->read(QStringLiteral("Data/small/39.txt"), 1 << 24).value(), textBytes(3900, 39));
}

void TestZipWriter::failuresLeaveNothingBehind_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("a FIFO inside") << "fifo" << 1 << "not a file, folder or symbolic link";
    QTest::newRow("writes fail") << "limit" << 1 << "cannot write";
    QTest::newRow("source missing") << "missing" << 1 << "No such file or directory";
    // Leaving out --sequesterRsrc must be refused with exit code 64 and the usage text.
    QTest::newRow("other options") << "options" << 64 << "usage: ditto";
}

void TestZipWriter::failuresLeaveNothingBehind()
{
    QFETCH(QString, what);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString folder = m_dir->path();
    const QString app = folder + QStringLiteral("/Big.app");
    // Random data is stored uncompressed, so the archive passes 2 MiB and outgrows the 256 KiB
    // limit of the "limit" row.
    writeFile(app + QStringLiteral("/Contents/MacOS/Big"), randomBytes(2 * 1024 * 1024, 21));
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(app + QStringLiteral("/Contents/pipe")).constData(), 0644), 0);
    const QString archive = folder + QStringLiteral("/Big.zip");

    Run run;
    if (what == QLatin1String("options"))
        run = runTool(dittoPath(), {QStringLiteral("-c"), QStringLiteral("-k"),
                                    QStringLiteral("--keepParent"), app, archive});
    else
        run = ditto(what == QLatin1String("missing") ? folder + QStringLiteral("/Gone.app") : app, archive,
                    what == QLatin1String("limit") ? 256 * 1024 : 0);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.output.contains(message), qPrintable(run.output));
    // Big.app is a folder and is not listed, so no file at all may remain: neither the archive nor
    // a hidden partial file.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

void TestZipWriter::fullDiskKeepsTheOldArchive()
{
    const QString folder = m_dir->path();
    const QString app = folder + QStringLiteral("/Big.app");
    writeFile(app + QStringLiteral("/Contents/MacOS/Big"), randomBytes(2 * 1024 * 1024, 22));
    const QString archive = folder + QStringLiteral("/Big.zip");
    // Stands for an earlier release that a failed run must leave intact.
    writeFile(archive, QByteArrayLiteral("the previous release"));

    // The 512 KiB limit is well under the 2 MiB of stored data, so writing the new archive fails
    // partway.
    const Run run = ditto(app, archive, 512 * 1024);
    QCOMPARE(run.exitCode, 1);
    // The error must name the archive path the user gave, not the partial file actually being
    // written.
    QVERIFY2(run.output.startsWith(QStringLiteral("ditto: cannot write ") + archive), qPrintable(run.output));
    QFile old(archive);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArrayLiteral("the previous release"));
    // Only the old archive is left; the partial file of the failed run is gone.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("Big.zip")});
}

void TestZipWriter::interruptedRunLeavesNothing_data()
{
    QTest::addColumn<bool>("killParent");
    QTest::newRow("ditto terminated") << false;
    QTest::newRow("the program that started ditto killed") << true;
}

void TestZipWriter::interruptedRunLeavesNothing()
{
    QFETCH(bool, killParent);
    const QString folder = m_dir->path();
    const QString app = folder + QStringLiteral("/Huge.app");
    QVERIFY(QDir().mkpath(app));
    // Sparse: 8 GB to archive (many seconds of work) without using the disk.
    QFile huge(app + QStringLiteral("/zeros"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // Resizing without writing leaves a file of 8 GiB (8 << 30) that uses no disk space on
    // filesystems with holes.
    QVERIFY(huge.resize(8ll << 30));
    huge.close();

    // Without a parent of its own in between, ditto is our child; otherwise a shell's.
    QProcess process;
    const QStringList dittoArguments = {QStringLiteral("-c"),
                                        QStringLiteral("-k"),
                                        QStringLiteral("--sequesterRsrc"),
                                        QStringLiteral("--keepParent"),
                                        app,
                                        folder + QStringLiteral("/Huge.zip")};
    if (killParent)
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" & wait"), dittoPath()} +
                          dittoArguments);
    else
        process.start(dittoPath(), dittoArguments);
    QVERIFY(process.waitForStarted());
    // The partial file is hidden beside the archive, named ".Huge.zip.partial-" plus a suffix.
    const auto partials = [&] {
        return QDir(folder).entryList({QStringLiteral(".Huge.zip.partial-*")}, QDir::Files | QDir::Hidden);
    };
    // Waiting until the partial exists ensures the interruption comes in the middle of writing.
    QTRY_COMPARE_WITH_TIMEOUT(partials().size(), 1, 20000);
    if (killParent)
        process.kill();
    else
        process.terminate();
    QVERIFY(process.waitForFinished());
    // Qt reports CrashExit when the process ends by a signal. In the terminate row, ditto must
    // therefore die from SIGTERM after cleaning up rather than exit with a code.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // The partial may vanish only after the process ended, as with ditto left behind by the shell,
    // hence the 20-second retry.
    QTRY_COMPARE_WITH_TIMEOUT(partials(), QStringList(), 20000);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/Huge.zip")));
}

void TestZipWriter::partialsOfKilledRunsAreRemovedByTheNextRun()
{
    const QString folder = m_dir->path();
    // Sparse apps: many seconds of work each, without using the disk.
    const auto startHuge = [&folder](QProcess &process, const QString &name) {
        const QString app = folder + QLatin1Char('/') + name + QStringLiteral(".app");
        QDir().mkpath(app);
        QFile huge(app + QStringLiteral("/zeros"));
        if (!huge.open(QIODevice::WriteOnly) || !huge.resize(8ll << 30))
            return false;
        huge.close();
        process.start(dittoPath(), {QStringLiteral("-c"), QStringLiteral("-k"),
                                    QStringLiteral("--sequesterRsrc"), QStringLiteral("--keepParent"), app,
                                    folder + QLatin1Char('/') + name + QStringLiteral(".zip")});
        return process.waitForStarted();
    };
    const auto partials = [&folder](const QString &name) {
        return QDir(folder).entryList({QLatin1Char('.') + name + QStringLiteral(".zip.partial-*")},
                                      QDir::Files | QDir::Hidden);
    };
    // kill -9 leaves no chance to clean up: the partial file stays.
    QProcess killed;
    QVERIFY(startHuge(killed, QStringLiteral("Killed")));
    QTRY_COMPARE_WITH_TIMEOUT(partials(QStringLiteral("Killed")).size(), 1, 20000);
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished());
    // The partial must still be there, otherwise the clean-up check below would prove nothing.
    QCOMPARE(partials(QStringLiteral("Killed")).size(), 1);
    // A run still writing keeps its partial file through the next run's clean-up.
    QProcess live;
    QVERIFY(startHuge(live, QStringLiteral("Live")));
    QTRY_COMPARE_WITH_TIMEOUT(partials(QStringLiteral("Live")).size(), 1, 20000);

    makeBundle(folder + QStringLiteral("/Next.app"));
    // This third run is the one whose start-up clean-up is under test.
    QCOMPARE(ditto(folder + QStringLiteral("/Next.app"), folder + QStringLiteral("/Next.zip")).exitCode, 0);
    // The clean-up has to tell the killed run's partial apart from one still being written.
    QCOMPARE(partials(QStringLiteral("Killed")), QStringList());
    // Live is still writing, so its partial must survive the clean-up.
    QCOMPARE(partials(QStringLiteral("Live")).size(), 1);
    live.terminate();
    QVERIFY(live.waitForFinished());
    // Checked without a retry: after SIGTERM, ditto must remove its partial before it exits.
    QCOMPARE(partials(QStringLiteral("Live")), QStringList());
}

TW_TEST_GUILESS_MAIN(TestZipWriter)
#include "tst_ZipWriter.moc"
