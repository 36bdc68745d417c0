// Reading single entries out of archives made by Debian's zip, with crafted hostile ones.
#include "support/TestEnvironment.h"
#include "zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tw;

namespace {

// Creates any missing parent folders, then writes the bytes. A failed QVERIFY here returns only
// from this helper, so callers must check QTest::currentTestFailed() afterwards, as refusals and
// findsDamagedEntries do.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QFile::write returns the count actually written, so a short write fails the test rather than
    // leaving a partial file behind.
    QCOMPARE(file.write(data), data.size());
}

// Runs Debian's zip in `folder` with the given arguments (links stored as links).
void zip(const QString &folder, const QStringList &arguments)
{
    // Entry names inside the archive are relative to `folder`, because zip runs there. For
    // example, initTestCase gets names that start with "My App.app/".
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merging stdout and stderr means the failure message on the next lines carries whatever zip
    // printed on either channel.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/zip"),
                  QStringList{QStringLiteral("-q"), QStringLiteral("-y")} + arguments);
    // -1 waits with no timeout. The 9 MiB executable in the "-large" rows can take longer than the
    // default wait.
    QVERIFY(process.waitForFinished(-1));
    QVERIFY2(process.exitCode() == 0, process.readAll().constData());
}

// Rewrites a 32-bit field (at `field` in the record) of the archive's last central directory entry.
// With `local` the same field of its local header changes too (two bytes earlier there), so that
// the two records agree and only the data contradicts them.
void patchLastCentralEntry(const QString &archive, int field, quint32 value, bool local = false)
{
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // The last "PK\x01\x02" signature in the file is taken as the final central directory record.
    // Local headers come before the central directory, so a valid hit is never at offset 0.
    const qsizetype central = data.lastIndexOf(QByteArrayLiteral("PK\x01\x02"));
    QVERIFY(central > 0);
    // Writes `value` little-endian, low byte first, as ZIP stores every multi-byte field.
    const auto set = [&data, value](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = char((value >> (8 * i)) & 0xff);
    };
    set(central + field);
    if (local) {
        // Offset 42 of a central record holds the offset of its local header. Local-header fields
        // sit two bytes before their central twins: CRC is at 16 centrally and 14 locally, the
        // compressed size at 20 and 18, the uncompressed size at 24 and 22.
        const auto *offset = reinterpret_cast<const uchar *>(data.constData() + central + 42);
        set(qsizetype(offset[0] | offset[1] << 8 | offset[2] << 16 | quint32(offset[3]) << 24) + field - 2);
    }
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(data), data.size());
}

// Field 24 is the uncompressed size. Only the central record changes, so the local header keeps
// the real size.
void patchDeclaredSize(const QString &archive, quint32 size)
{
    patchLastCentralEntry(archive, 24, size);
}

// Flips one byte of the last entry's packed data, which follows its local header.
void damageLastEntryData(const QString &archive, const QByteArray &name)
{
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // Searching backwards from the first central record finds the last local header, which belongs
    // to the last entry.
    const qsizetype local = data.lastIndexOf(QByteArrayLiteral("PK\x03\x04"), data.indexOf("PK\x01\x02"));
    QVERIFY(local >= 0);
    // Checks that the header really belongs to `name`, since the name starts at offset 30 of a
    // local header.
    QCOMPARE(data.mid(local + 30, name.size()), name);
    const int extra = uchar(data[local + 28]) | (uchar(data[local + 29]) << 8);
    // Packed data starts after the 30-byte header, the name and the extra field, whose length is
    // at bytes 28–29. For the 18-byte "Contents/MacOS/App" with no extra field, the flipped byte
    // is at local + 56.
    const qsizetype at = local + 30 + name.size() + extra + 8;
    // XOR with a non-zero constant always changes the byte.
    data[at] = char(data[at] ^ 0x55);
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(data), data.size());
}

// Debian's unzip -t on the archive: 0 when every entry tests sound.
int unzipTest(const QString &archive)
{
    QProcess process;
    // -t tests every entry without extracting; -qq suppresses the listing. Only the exit code is
    // used.
    process.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tqq"), archive});
    process.waitForFinished(-1);
    return process.exitCode();
}

// Content of the framework's Info.plist. Its exact size is the boundary limit used in
// readsWithinLimits.
const QByteArray frameworkPlist = QByteArrayLiteral("<plist><dict><key>CFBundleShortVersionString</key>"
                                                    "<string>2.6.4</string></dict></plist>");

} // namespace

class TestZipReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsEntries();
    void resolvesLinksInsideTheArchive_data();
    void resolvesLinksInsideTheArchive();
    void readsWithinLimits();
    void refusals_data();
    void refusals();
    void namesAreNeverPatterns();
    void localHeaderWithoutSizes();
    void findsDamagedEntries_data();
    void findsDamagedEntries();

private:
    // Root of the temporary tree. Each test builds its own archives in subfolders named after the
    // test or row.
    QString m_folder;
    // Built once in initTestCase and reused by listsEntries, the resolve and read tests, and the
    // "sound" row of findsDamagedEntries.
    QString m_bundleZip;
    // The XXXXXX becomes a unique suffix. QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir m_dir{test::temporaryFolder() + QStringLiteral("/reader-XXXXXX")};
};

void TestZipReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.path();
    // An app shaped like a real one, with the framework's versioned links and hostile links.
    const QString app = m_folder + QStringLiteral("/My App.app");
    writeFile(app + QStringLiteral("/Contents/Info.plist"), QByteArrayLiteral("<plist>app</plist>"));
    const QString framework = app + QStringLiteral("/Contents/Frameworks/Sparkle.framework");
    writeFile(framework + QStringLiteral("/Versions/B/Resources/Info.plist"), frameworkPlist);
    // Versions/Current → B is relative, so it stays valid wherever the bundle is unpacked.
    QVERIFY(QFile::link(QStringLiteral("B"), framework + QStringLiteral("/Versions/Current")));
    QVERIFY(
        QFile::link(QStringLiteral("Versions/Current/Resources"), framework + QStringLiteral("/Resources")));
    const QString contents = app + QStringLiteral("/Contents");
    // From Contents, the first ".." reaches My App.app, the second the archive root, and the third
    // leaves the archive.
    QVERIFY(QFile::link(QStringLiteral("../../../../etc/passwd"), contents + QStringLiteral("/climbs")));
    QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), contents + QStringLiteral("/absolute")));
    // loop-a and loop-b point at each other, so resolving either one never ends on a real entry.
    QVERIFY(QFile::link(QStringLiteral("loop-b"), contents + QStringLiteral("/loop-a")));
    QVERIFY(QFile::link(QStringLiteral("loop-a"), contents + QStringLiteral("/loop-b")));
    // Resolving link by link, Resources becomes Versions/B/Resources; ".." then gives Versions/B,
    // a second ".." gives Versions, and Current leads to Versions/B. Dropping ".." against the
    // spelled-out path instead would give Frameworks/Current, which does not exist.
    QVERIFY(QFile::link(QStringLiteral("Frameworks/Sparkle.framework/Resources/../../Current"),
                        contents + QStringLiteral("/shortcut")));
    m_bundleZip = m_folder + QStringLiteral("/bundle.zip");
    // -r recurses into the bundle. Because zip runs with -y, the links above are stored as links
    // rather than as copies of their targets.
    zip(m_folder, {QStringLiteral("-r"), m_bundleZip, QStringLiteral("My App.app")});
}

void TestZipReader::listsEntries()
{
    const auto reader = ZipReader::open(m_bundleZip);
    QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
    QCOMPARE(reader->topLevelNames(), QStringList{QStringLiteral("My App.app")});

    const ZipEntry *plist = reader->entry(QStringLiteral("My App.app/Contents/Info.plist"));
    QVERIFY(plist);
    // 18 is the length of "<plist>app</plist>": 7 + 3 + 8.
    QCOMPARE(plist->size, 18);
    QVERIFY(!plist->isLink && !plist->isFolder && !plist->isEncrypted);
    const ZipEntry *link =
        reader->entry(QStringLiteral("My App.app/Contents/Frameworks/Sparkle.framework/Resources"));
    QVERIFY(link);
    QVERIFY(link->isLink);
    QVERIFY(!link->isFolder);
    // zip stores folder entries with a trailing slash, yet the lookup here uses the name without
    // one.
    const ZipEntry *folder = reader->entry(QStringLiteral("My App.app/Contents"));
    QVERIFY(folder);
    QVERIFY(folder->isFolder);
    QVERIFY(!reader->entry(QStringLiteral("My App.app/Contents/Nothing")));
}

void TestZipReader::resolvesLinksInsideTheArchive_data()
{
    QTest::addColumn<QString>("name");
    // The error column is matched as a substring of the error description, not compared whole.
    QTest::addColumn<QString>("resolved"); // empty: refused
    QTest::addColumn<QString>("error");
    const QString framework = QStringLiteral("My App.app/Contents/Frameworks/Sparkle.framework");
    QTest::newRow("plain file") << "My App.app/Contents/Info.plist"
                                << "My App.app/Contents/Info.plist"
                                << "";
    QTest::newRow("through two links")
        << framework + QStringLiteral("/Resources/Info.plist")
        << framework + QStringLiteral("/Versions/B/Resources/Info.plist") << "";
    // ".." after a link climbs from where the link leads, as the file system does.
    QTest::newRow("link with .. inside")
        << "My App.app/Contents/shortcut" << framework + QStringLiteral("/Versions/B") << "";
    QTest::newRow("climbs out") << "My App.app/Contents/climbs"
                                << ""
                                << "leads outside the archive";
    QTest::newRow("absolute target") << "My App.app/Contents/absolute"
                                     << ""
                                     << "link out of the archive";
    QTest::newRow("loop") << "My App.app/Contents/loop-a"
                          << ""
                          << "too many levels of symbolic links";
    // The missing part is a folder partway along the path, not just the last name.
    QTest::newRow("missing") << "My App.app/Contents/Missing/Info.plist"
                             << ""
                             << "is not in the archive";
    // Here the ".." is in the requested name itself, not in a link target.
    QTest::newRow("dot-dot in the name") << "../My App.app/Contents/Info.plist"
                                         << ""
                                         << "leads outside the archive";
}

void TestZipReader::resolvesLinksInsideTheArchive()
{
    QFETCH(QString, name);
    QFETCH(QString, resolved);
    QFETCH(QString, error);
    // Each row opens its own reader, so the rows do not depend on one another.
    const auto reader = ZipReader::open(m_bundleZip);
    QVERIFY(reader.ok());
    const auto result = reader->resolve(name);
    if (resolved.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY2(result.errorDescription().contains(error), qPrintable(result.errorDescription()));
    } else {
        QVERIFY2(result.ok(), qPrintable(result.errorDescription()));
        QCOMPARE(result.value(), resolved);
    }
}

void TestZipReader::readsWithinLimits()
{
    const auto reader = ZipReader::open(m_bundleZip);
    QVERIFY(reader.ok());
    // Reads go through the resolved name, because the requested path crosses the Resources and
    // Current links.
    const QString plist =
        reader
            ->resolve(QStringLiteral("My App.app/Contents/Frameworks/Sparkle.framework/Resources/Info.plist"))
            .value();
    QCOMPARE(reader->read(plist, 4096).value(), frameworkPlist);
    // Exactly at the limit is allowed, one byte over is not.
    QCOMPARE(reader->read(plist, frameworkPlist.size()).value(), frameworkPlist);
    // With the limit one byte below the size, the read is refused. The message carries both the
    // declared size and the limit.
    const auto over = reader->read(plist, frameworkPlist.size() - 1);
    QVERIFY(!over.ok());
    QVERIFY2(over.errorDescription().contains(QStringLiteral("declares %1 bytes, more than the limit of %2")
                                                  .arg(frameworkPlist.size())
                                                  .arg(frameworkPlist.size() - 1)),
             qPrintable(over.errorDescription()));
    // A link's data is its target; folders have none.
    QCOMPARE(
        reader->read(QStringLiteral("My App.app/Contents/Frameworks/Sparkle.framework/Versions/Current"), 100)
            .value(),
        QByteArrayLiteral("B"));
    // A folder entry has no data to return, so reading one fails.
    QVERIFY(!reader->read(QStringLiteral("My App.app/Contents"), 100).ok());
}

void TestZipReader::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("error");
    QTest::newRow("encrypted") << "encrypted" << qint64(1 << 20) << "secret.txt is encrypted";
    // 64 MiB of zero bytes compresses very small but declares 67108864 bytes, far above the 1 MiB
    // limit.
    QTest::newRow("deflate bomb") << "bomb" << qint64(1 << 20)
                                  << "declares 67108864 bytes, more than the limit";
    // 0xfffffff0 declared bytes is refused against an 8 MiB limit before any inflation starts.
    QTest::newRow("huge declared size") << "huge" << qint64(8 << 20) << "declares 4294967280 bytes";
    // The declared 100 bytes passes the limit check, so the fault can only be found while
    // inflating the 64 MiB of real data.
    QTest::newRow("inflates past its declared size") << "liar" << qint64(1 << 20) << "is damaged";
    QTest::newRow("not a ZIP") << "text" << qint64(1 << 20) << "not a ZIP archive";
    QTest::newRow("cut short") << "truncated" << qint64(1 << 20) << "not a ZIP archive";
}

void TestZipReader::refusals()
{
    QFETCH(QString, kind);
    QFETCH(qint64, limit);
    QFETCH(QString, error);
    const QString folder = m_folder + QLatin1Char('/') + kind;
    const QString archive = folder + QStringLiteral(".zip");
    QString entry = QStringLiteral("secret.txt");
    if (kind == QLatin1String("encrypted")) {
        writeFile(folder + QStringLiteral("/secret.txt"), QByteArrayLiteral("key material"));
        zip(folder, {QStringLiteral("-P"), QStringLiteral("pass"), archive, entry});
    } else if (kind == QLatin1String("bomb") || kind == QLatin1String("liar")) {
        // Shifting 64 by 20 gives 67108864 zero bytes, the size the "bomb" row expects in its
        // message.
        writeFile(folder + QStringLiteral("/secret.txt"), QByteArray(64 << 20, '\0'));
        zip(folder, {archive, entry});
        // Only the archive is needed from here on. Removing the 64 MiB source keeps the temporary
        // folder small.
        QFile::remove(folder + QStringLiteral("/secret.txt"));
        if (kind == QLatin1String("liar"))
            patchDeclaredSize(archive, 100);
    } else if (kind == QLatin1String("huge")) {
        writeFile(folder + QStringLiteral("/secret.txt"), QByteArrayLiteral("small"));
        zip(folder, {archive, entry});
        patchDeclaredSize(archive, 0xfffffff0u);
    } else if (kind == QLatin1String("text")) {
        writeFile(archive, QByteArrayLiteral("this is not an archive at all, just some text"));
    } else {
        writeFile(folder + QStringLiteral("/secret.txt"), QByteArrayLiteral("small"));
        zip(folder, {archive, entry});
        QFile file(archive);
        // Cutting 10 bytes breaks the end-of-central-directory record at the file's tail, which is
        // at least 22 bytes long. The archive then no longer opens.
        QVERIFY(file.resize(file.size() - 10));
    }
    if (QTest::currentTestFailed())
        return;

    const auto reader = ZipReader::open(archive);
    // Only the "text" and "truncated" rows are expected to fail at open. The other rows must fail
    // later, in read.
    if (!reader.ok()) {
        QVERIFY2(reader.errorDescription().contains(error), qPrintable(reader.errorDescription()));
        return;
    }
    if (kind == QLatin1String("encrypted"))
        QVERIFY(reader->entry(entry) && reader->entry(entry)->isEncrypted);
    const auto data = reader->read(entry, limit);
    QVERIFY(!data.ok());
    QVERIFY2(data.errorDescription().contains(error), qPrintable(data.errorDescription()));
    // Errors are prefixed with the archive's path and ": ", so the caller can tell which file
    // failed.
    QVERIFY(data.errorDescription().startsWith(archive + QStringLiteral(": ")));
}

void TestZipReader::namesAreNeverPatterns()
{
    // Entry names and archive names with wildcard characters are taken literally.
    const QString folder = m_folder + QStringLiteral("/patterns");
    writeFile(folder + QStringLiteral("/br[1].txt"), QByteArrayLiteral("brackets"));
    writeFile(folder + QStringLiteral("/br1.txt"), QByteArrayLiteral("plain"));
    writeFile(folder + QStringLiteral("/x.txt"), QByteArrayLiteral("x"));
    // -nw makes zip treat "br[1].txt" and the archive name literally instead of as wildcards.
    zip(folder, {QStringLiteral("-nw"), QStringLiteral("br[1].zip"), QStringLiteral("br[1].txt"),
                 QStringLiteral("br1.txt"), QStringLiteral("x.txt")});
    // br1.zip holds only x.txt. If "br[1].zip" were matched as a pattern, it could open this
    // archive, and the entry count of 3 would fail.
    zip(folder, {QStringLiteral("br1.zip"), QStringLiteral("x.txt")});

    const auto reader = ZipReader::open(folder + QStringLiteral("/br[1].zip"));
    QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
    QCOMPARE(reader->entries().size(), 3);
    QCOMPARE(reader->read(QStringLiteral("br[1].txt"), 100).value(), QByteArrayLiteral("brackets"));
    QCOMPARE(reader->read(QStringLiteral("br1.txt"), 100).value(), QByteArrayLiteral("plain"));
    // "*.txt" and "br?.txt" would match real entries if names were patterns. Being names that do
    // not exist, they must fail.
    QVERIFY(!reader->read(QStringLiteral("*.txt"), 100).ok());
    QVERIFY(!reader->read(QStringLiteral("br?.txt"), 100).ok());
}

void TestZipReader::localHeaderWithoutSizes()
{
    // Archivers that stream (macOS's among them) leave checksum and sizes out of the local
    // header and set flag bit 3; the central directory has them.
    const QString folder = m_folder + QStringLiteral("/streamed");
    // 1800 bytes of text, large enough for zip to deflate.
    const QByteArray text = QByteArray("streamed ").repeated(200);
    writeFile(folder + QStringLiteral("/notes.txt"), text);
    const QString archive = folder + QStringLiteral(".zip");
    zip(folder, {archive, QStringLiteral("notes.txt")});
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // notes.txt is the only entry, so its local header is at offset 0.
    QVERIFY(data.startsWith("PK\x03\x04"));
    // Byte 6 is the low byte of the general-purpose flags; 0x08 sets bit 3.
    data[6] = char(data[6] | 0x08);
    // Zeroes the CRC at 14, the compressed size at 18 and the uncompressed size at 22. No data
    // descriptor is appended, so the reader must take these values from the central directory.
    data.replace(14, 12, QByteArray(12, '\0'));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(data), data.size());
    file.close();

    const auto reader = ZipReader::open(archive);
    QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
    QCOMPARE(reader->read(QStringLiteral("notes.txt"), 4096).value(), text);
}

void TestZipReader::findsDamagedEntries_data()
{
    QTest::addColumn<QString>("kind");
    // -1 marks a sound archive; any other value is an EntryFault::Kind cast to int.
    QTest::addColumn<int>("fault"); // -1 for none, else an EntryFault::Kind
    const int damaged = int(EntryFault::Kind::Damaged);
    QTest::newRow("sound, with links and folders") << "sound" << -1;
    // Small entries are inflated whole, large ones in pieces: each path sees each fault.
    QTest::newRow("wrong CRC, small entry") << "crc-small" << damaged;
    QTest::newRow("wrong CRC, large entry") << "crc-large" << damaged;
    QTest::newRow("damaged data, small entry") << "data-small" << damaged;
    QTest::newRow("damaged data, large entry") << "data-large" << damaged;
    QTest::newRow("inflates past its declared size, large entry") << "liar-large" << damaged;
    // The declared size is one byte more than the data actually inflates to.
    QTest::newRow("declares more than it inflates to") << "short" << damaged;
    QTest::newRow("wrong CRC, stored entry") << "crc-stored" << damaged;
    // The compressed size is set so large that the packed data would run past the end of the file.
    QTest::newRow("packed data past the end of the file") << "past-end" << damaged;
    // The data matches its local header but not the central directory's record.
    QTest::newRow("central and local records disagree") << "records-disagree" << damaged;
    QTest::newRow("bzip2") << "bzip2" << int(EntryFault::Kind::UnsupportedMethod);
}

void TestZipReader::findsDamagedEntries()
{
    QFETCH(QString, kind);
    QFETCH(int, fault);
    // Each row gets its own folder and archive, so patches from one row never reach another.
    const QString folder = m_folder + QStringLiteral("/check-") + kind;
    QString archive = folder + QStringLiteral(".zip");
    const QByteArray name = "Contents/MacOS/App";
    // A few sound entries first; the one made faulty is the last.
    writeFile(folder + QStringLiteral("/Contents/Info.plist"), QByteArrayLiteral("<plist>app</plist>"));
    // 25000 bytes. Being the larger of the two sound files, this is the one zip packs with bzip2
    // in the "bzip2" row.
    writeFile(folder + QStringLiteral("/Contents/Resources/a.txt"), QByteArray("text ").repeated(5000));
    QByteArray executable;
    const bool large = kind.endsWith(QLatin1String("-large"));
    // Builds varied text of more than 9 MiB for the "-large" rows, or about 50000 bytes otherwise.
    // The qint64 keeps the product from overflowing int once i grows past about 271000.
    for (int i = 0; executable.size() < (large ? 9 << 20 : 50000); ++i)
        executable += QByteArray::number(qint64(i) * 7919 % 100003) + ' ';
    writeFile(folder + QLatin1Char('/') + QString::fromLatin1(name), executable);
    QStringList options{QStringLiteral("-r")};
    // -0 stores the entries without compression, so the CRC fault is in an entry that needs no
    // inflating.
    if (kind == QLatin1String("crc-stored"))
        options << QStringLiteral("-0");
    if (kind == QLatin1String("bzip2"))
        options << QStringLiteral("-Z") << QStringLiteral("bzip2");
    // The bundle archive has links and folders that the generated archives lack. The files written
    // above go unused in this row.
    if (kind == QLatin1String("sound"))
        archive = m_bundleZip;
    else
        zip(folder, options + QStringList{archive, QStringLiteral("Contents/Info.plist"),
                                          QStringLiteral("Contents/Resources"), QString::fromLatin1(name)});

    // Central and local records are changed alike, so that only the data contradicts them.
    if (kind.startsWith(QLatin1String("crc-")))
        patchLastCentralEntry(archive, 16, 0x12345678, true);
    else if (kind.startsWith(QLatin1String("data-")))
        damageLastEntryData(archive, name);
    else if (kind == QLatin1String("liar-large"))
        patchLastCentralEntry(archive, 24, 5 << 20, true);
    else if (kind == QLatin1String("short"))
        patchLastCentralEntry(archive, 24, quint32(executable.size() + 1), true);
    else if (kind == QLatin1String("past-end"))
        patchLastCentralEntry(archive, 20, quint32(QFileInfo(archive).size() - 10), true);
    else if (kind == QLatin1String("records-disagree"))
        patchLastCentralEntry(archive, 16, 0x12345678);
    // Any failed QVERIFY in the helpers above has already been recorded; stop before opening a
    // broken archive.
    if (QTest::currentTestFailed())
        return;

    const auto reader = ZipReader::open(archive);
    QVERIFY2(reader.ok(), qPrintable(reader.errorDescription()));
    const std::optional<EntryFault> found = reader->findDamagedEntry();
    // Compares the fault kind as an int, with -1 for "no fault found", matching the data column.
    QCOMPARE(found ? int(found->kind) : -1, fault);
    // zip leaves the tiny Info.plist stored: the first bzip2 entry is the text file.
    if (found)
        QCOMPARE(found->name, kind == QLatin1String("bzip2") ? QStringLiteral("Contents/Resources/a.txt")
                                                             : QString::fromLatin1(name));
    // Debian's unzip -t agrees on the data and CRC faults. It lets contradictory sizes pass,
    // which are refused here all the same: an unpacker that trusts them writes the wrong file.
    if (kind == QLatin1String("sound") || kind.startsWith(QLatin1String("crc-")) ||
        kind.startsWith(QLatin1String("data-")))
        QCOMPARE(unzipTest(archive) == 0, fault < 0);
}

TW_TEST_GUILESS_MAIN(TestZipReader)
#include "tst_ZipReader.moc"
