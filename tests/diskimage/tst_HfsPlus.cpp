// HFS+ volumes written by our writer, checked with sleuthkit (an independent reader) and with
// our own reader.
#include "diskimage/BigEndian.h"
#include "diskimage/HfsPlus.h"
#include "diskimage/HfsPlusFormat.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <sys/time.h>

using namespace tw::diskimage;
using tw::test::runProgram;

namespace {

// Creates the parent folders first. A failing QVERIFY returns from this helper only, yet still
// marks the test failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Deterministic bytes: seed + 7i alone wraps every 256 bytes, so each 4096-byte block would repeat
// the one before; the i / 4093 term shifts the pattern about every 4093 bytes, so a block read
// from the wrong place shows.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + i / 4093);
    return b;
}

// fls -r -p output as "type path" lines, sorted.
QStringList listed(const QString &image)
{
    // fls -r -p lists the image recursively with full paths.
    const auto run = runProgram(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), image});
    // A failure becomes a single line that cannot match any expected list and carries the error
    // text into the failure message.
    if (run.exitCode != 0)
        return {QStringLiteral("fls failed: ") + run.errText()};
    QStringList lines;
    for (const QString &line : run.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "r/r 17:\tpath" -> "r path"
        const QString type = line.section(QLatin1Char('/'), 0, 0);
        const QString path = line.section(QLatin1Char('\t'), 1);
        if (path.startsWith(QLatin1Char('$')))
            continue; // sleuthkit's own metadata entries
        lines << type + QLatin1Char(' ') + path;
    }
    lines.sort();
    return lines;
}

QString inodeOf(const QString &image, const QString &path)
{
    // ifind -n prints the metadata address of the named path; the trimmed output is empty when
    // nothing is printed.
    const auto run = runProgram(QStringLiteral("ifind"), {QStringLiteral("-n"), path, image});
    return run.outText().trimmed();
}

} // namespace

class tst_HfsPlus : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests; the images they write stay there for later tests.
    QTemporaryDir m_dir;
    // Path of the Demo.app tree built once in initTestCase.
    QString m_source;

    // Writes the tree as an HFS+ volume at offset 0 with default options. Returns the image's
    // path, or an empty string if the file cannot be opened or writing fails (the error is
    // logged), so callers check isEmpty. Truncate lets a name be written again.
    QString writeVolume(const QString &name, const VolumeTree &tree)
    {
        const QString image = m_dir.filePath(name);
        QFile out(image);
        if (!out.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return {};
        const auto size = writeHfsPlus(out, 0, tree, HfsOptions{});
        if (!size) {
            qWarning() << size.errorDescription();
            return {};
        }
        return image;
    }

private slots:
    // Runs once before the tests. The tree holds an executable of 3 × 4096 + 17 bytes, an empty
    // file, a precomposed "Café" name, names that test sort order ("A.txt", "b.txt", "_under"),
    // and two relative links inside a framework.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("Demo.app"));
        writeFile(m_source + QStringLiteral("/Contents/Info.plist"), "<plist/>\n");
        writeFile(m_source + QStringLiteral("/Contents/MacOS/Demo"), pattern(3 * 4096 + 17, 'a'));
        writeFile(m_source + QStringLiteral("/Contents/Resources/empty"), {});
        writeFile(m_source + QStringLiteral("/Contents/Resources/Caf\u00e9.txt"), "decomposed on the volume");
        writeFile(m_source + QStringLiteral("/Contents/Resources/b.txt"), "b");
        writeFile(m_source + QStringLiteral("/Contents/Resources/A.txt"), "A");
        writeFile(m_source + QStringLiteral("/Contents/Resources/_under"), "_");
        QDir().mkpath(m_source + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/A"));
        writeFile(m_source + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/A/Kit"),
                  pattern(5000, 'k'));
        // QFile::link makes symbolic links: "Current" points at "A" and "Kit" at
        // "Versions/Current/Kit", the text icat must give back later.
        QVERIFY(
            QFile::link(QStringLiteral("A"),
                        m_source + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/Current")));
        QVERIFY(QFile::link(QStringLiteral("Versions/Current/Kit"),
                            m_source + QStringLiteral("/Contents/Frameworks/Kit.framework/Kit")));
    }

    // Catalog order: case-insensitive, then by code point of the folded letters; shorter first.
    void nameOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("case ignored") << QStringLiteral("Info.plist") << QStringLiteral("info.PLIST") << 0;
        // Folded "b" follows "a", though raw "B" precedes "a".
        QTest::newRow("folded before compared") << QStringLiteral("B") << QStringLiteral("a") << 1;
        // '_' is 0x5F, below 'a' at 0x61.
        QTest::newRow("underscore between cases") << QStringLiteral("_x") << QStringLiteral("a") << -1;
        // 'Z' folds to 'z' at 0x7A, so '_' comes first though raw 'Z' precedes it.
        QTest::newRow("underscore after upper as folded")
            << QStringLiteral("_x") << QStringLiteral("Z") << -1;
        QTest::newRow("prefix first") << QStringLiteral("App") << QStringLiteral("Apple") << -1;
        QTest::newRow("empty first") << QString() << QStringLiteral(".") << -1;
        QTest::newRow("ignorable skipped") << QStringLiteral("a\u200Db") << QStringLiteral("ab") << 0;
        QTest::newRow("Latin-1 capitals") << QStringLiteral("\u00C6sir") << QStringLiteral("\u00E6SIR") << 0;
        // × and ÷ are not a case pair, so they compare as they are: 0xD7 < 0xF7.
        QTest::newRow("multiplication sign stays")
            << QStringLiteral("\u00D7") << QStringLiteral("\u00F7") << -1;
        QTest::newRow("Cyrillic") << QStringLiteral("\u042F") << QStringLiteral("\u044F") << 0;
        QTest::newRow("Armenian") << QStringLiteral("\u0531") << QStringLiteral("\u0561") << 0;
        QTest::newRow("Georgian to its old lower case")
            << QStringLiteral("\u10A0") << QStringLiteral("\u10D0") << 0;
        QTest::newRow("Roman numerals") << QStringLiteral("\u2160") << QStringLiteral("\u2170") << 0;
        QTest::newRow("full-width Latin") << QStringLiteral("\uFF21") << QStringLiteral("\uFF41") << 0;
        // U+2C00 and U+2C30 are a case pair in Unicode, but outside the folding table they compare
        // by raw value.
        QTest::newRow("scripts outside the table compare as they are")
            << QStringLiteral("\u2C00") << QStringLiteral("\u2C30") << -1;
        QTest::newRow("NUL sorts last") << QStringLiteral("a") + QChar(0) << QStringLiteral("a\uFFFE") << 1;
    }
    void nameOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(compareHfsNames(a, b), expected);
        // Swapping the arguments must negate the result.
        QCOMPARE(compareHfsNames(b, a), -expected);
    }

    void storedNamesAreDecomposedWithColonsSwapped()
    {
        // é becomes e plus combining acute U+0301, and a colon becomes a slash.
        QCOMPARE(hfsStoredName(QStringLiteral("Caf\u00e9")), QStringLiteral("Cafe\u0301"));
        QCOMPARE(hfsStoredName(QStringLiteral("a:b")), QStringLiteral("a/b"));
    }

    void fsArgs_data()
    {
        QTest::addColumn<QString>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("catalog");
        // Only the catalog value is checked; the a= and e= parts need only be accepted.
        QTest::newRow("as the engine passes them") << QStringLiteral("-c c=64,a=16,e=16") << true << 64u;
        QTest::newRow("catalog only") << QStringLiteral("-c c=128") << true << 128u;
        QTest::newRow("unknown key") << QStringLiteral("-c x=1") << false << 0u;
        // A zero clump is refused, as are unknown keys and other options.
        QTest::newRow("zero") << QStringLiteral("-c c=0") << false << 0u;
        QTest::newRow("other option") << QStringLiteral("-J") << false << 0u;
    }
    void fsArgs()
    {
        QFETCH(QString, args);
        QFETCH(bool, ok);
        QFETCH(quint32, catalog);
        const auto options = parseFsArgs(args);
        QCOMPARE(options.ok(), ok);
        // The value is read only when parsing succeeded.
        if (ok)
            QCOMPARE(options->catalogClumpBlocks, catalog);
    }

    // Records carry what a Mac-made image's do: owner 501, group 20 and a "date added" (here the
    // item's own date), read back by Debian's libfshfs.
    void recordsCarryOwnerAndDateAdded()
    {
        // readItem reads the whole Demo.app folder as one item.
        auto item = readItem(m_source);
        QVERIFY2(item.ok(), qPrintable(item.errorDescription()));
        // The tree's fields in order: volume name, date, Finder info and children.
        const QString image =
            writeVolume(QStringLiteral("added.hfs"),
                        {QStringLiteral("Added"), QDateTime::currentDateTimeUtc(), {}, {item.value()}});
        QVERIFY(!image.isEmpty());
        for (const QString &path :
             {QStringLiteral("/Demo.app"), QStringLiteral("/Demo.app/Contents/Info.plist")}) {
            // fshfsinfo -F prints the file entry at a path, one field per line as a tab, a name, a
            // colon and a value.
            const auto run = runProgram(QStringLiteral("fshfsinfo"), {QStringLiteral("-F"), path, image});
            QVERIFY2(run.exitCode == 0, qPrintable(run.outText() + run.errText()));
            const QString out = run.outText();
            // Captures the text after "\tname :" up to the line's end; a missing field gives an
            // empty string.
            const auto field = [&out](const QString &name) {
                return QRegularExpression(QLatin1Char('\t') + name + QStringLiteral("\\s*: ([^\n]*)"))
                    .match(out)
                    .captured(1);
            };
            QCOMPARE(field(QStringLiteral("Owner identifier")), QStringLiteral("501"));
            QCOMPARE(field(QStringLiteral("Group identifier")), QStringLiteral("20"));
            QVERIFY2(!field(QStringLiteral("Added time")).isEmpty() &&
                         !field(QStringLiteral("Added time")).startsWith(QLatin1String("Not set")),
                     qPrintable(out));
            // The added time is the item's own modification time.
            QCOMPARE(field(QStringLiteral("Added time")), field(QStringLiteral("Modification time")));
        }
    }

    // Dates the 32-bit field cannot hold take its nearest end rather than wrapping round.
    void datesOutsideTheFieldAreClamped_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QDateTime>("stored");
        const QDateTime first(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc());
        // The field holds unsigned 32-bit seconds counted from first, so 0xFFFFFFFF seconds later
        // is the latest value it can hold.
        const QDateTime last = first.addSecs(0xFFFFFFFF);
        const QDateTime inside(QDate(2026, 12, 14), QTime(1, 2, 3), QTimeZone::utc());
        // The 1901 row precedes the field and takes its first second; the 2200 row follows it and
        // takes its last.
        QTest::newRow("1901") << QDateTime(QDate(1901, 6, 1), QTime(0, 0), QTimeZone::utc()) << first;
        QTest::newRow("2200") << QDateTime(QDate(2200, 1, 1), QTime(0, 0), QTimeZone::utc()) << last;
        // Dates inside the range, the last second itself included, come back unchanged.
        QTest::newRow("2026") << inside << inside;
        QTest::newRow("last second") << last << last;
    }
    void datesOutsideTheFieldAreClamped()
    {
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, stored);
        QCOMPARE(hfs::fromHfsTime(hfs::hfsTime(date)), stored);
    }

    // A link on the volume carries its own date, not its target's.
    void linksKeepTheirOwnDates()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        writeFile(folder + QStringLiteral("/target"), "t");
        QVERIFY(QFile::link(QStringLiteral("target"), folder + QStringLiteral("/link")));
        const QByteArray link = QFile::encodeName(folder + QStringLiteral("/link"));
        // One billion seconds after the Unix epoch, far from the target's current time.
        const timeval old[2] = {{1000000000, 0}, {1000000000, 0}}; // 2001-09-09
        // lutimes sets the link's own times without following it, so the target keeps its new time
        // and a reader that followed the link would report that instead.
        QVERIFY(::lutimes(link.constData(), old) == 0);
        auto items = readFolderItems(folder);
        QVERIFY2(items.ok(), qPrintable(items.errorDescription()));
        const auto it = std::find_if(items->begin(), items->end(),
                                     [](const VolumeItem &i) { return i.name == QLatin1String("link"); });
        QVERIFY(it != items->end());
        QCOMPARE(it->modified, QDateTime::fromSecsSinceEpoch(1000000000, QTimeZone::utc()));
    }

    // sleuthkit reads the volume: it is HFS+, lists every item with the right kind and name, and
    // gives back each file's bytes and each link's target.
    void sleuthkitReadsTheVolume()
    {
        auto item = readItem(m_source);
        QVERIFY2(item.ok(), qPrintable(item.errorDescription()));
        VolumeTree tree{QStringLiteral("Demo Volume"), QDateTime::currentDateTimeUtc(), {}, {}};
        tree.children.push_back(item.value());
        const QString image = writeVolume(QStringLiteral("demo.hfs"), tree);
        QVERIFY(!image.isEmpty());

        // fsstat must see an HFS+ volume with this name that is marked unmounted properly.
        const auto fsstat = runProgram(QStringLiteral("fsstat"), {image});
        QCOMPARE(fsstat.exitCode, 0);
        QVERIFY2(fsstat.outText().contains(QLatin1String("File System Type: HFS+")),
                 qPrintable(fsstat.outText()));
        QVERIFY(fsstat.outText().contains(QLatin1String("Volume Name: Demo Volume")));
        QVERIFY(fsstat.outText().contains(QLatin1String("Volume Unmounted Properly")));

        const QStringList expected = {
            QStringLiteral("d Demo.app"),
            QStringLiteral("d Demo.app/Contents"),
            QStringLiteral("d Demo.app/Contents/Frameworks"),
            QStringLiteral("d Demo.app/Contents/Frameworks/Kit.framework"),
            QStringLiteral("d Demo.app/Contents/Frameworks/Kit.framework/Versions"),
            QStringLiteral("d Demo.app/Contents/Frameworks/Kit.framework/Versions/A"),
            QStringLiteral("d Demo.app/Contents/MacOS"),
            QStringLiteral("d Demo.app/Contents/Resources"),
            QStringLiteral("l Demo.app/Contents/Frameworks/Kit.framework/Kit"),
            QStringLiteral("l Demo.app/Contents/Frameworks/Kit.framework/Versions/Current"),
            QStringLiteral("r Demo.app/Contents/Frameworks/Kit.framework/Versions/A/Kit"),
            QStringLiteral("r Demo.app/Contents/Info.plist"),
            QStringLiteral("r Demo.app/Contents/MacOS/Demo"),
            QStringLiteral("r Demo.app/Contents/Resources/A.txt"),
            QStringLiteral("r Demo.app/Contents/Resources/Cafe\u0301.txt"),
            QStringLiteral("r Demo.app/Contents/Resources/_under"),
            QStringLiteral("r Demo.app/Contents/Resources/b.txt"),
            QStringLiteral("r Demo.app/Contents/Resources/empty"),
        };
        QCOMPARE(listed(image), expected);

        const QStringList files = {QStringLiteral("Contents/MacOS/Demo"),
                                   QStringLiteral("Contents/Info.plist"),
                                   QStringLiteral("Contents/Frameworks/Kit.framework/Versions/A/Kit"),
                                   QStringLiteral("Contents/Resources/empty")};
        // Each file is found by path with ifind and read with icat, then compared byte for byte
        // with its source, the empty file included.
        for (const QString &file : files) {
            const QString inode = inodeOf(image, QStringLiteral("/Demo.app/") + file);
            QVERIFY2(!inode.isEmpty(), qPrintable(file));
            QFile original(m_source + QLatin1Char('/') + file);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QCOMPARE(runProgram(QStringLiteral("icat"), {image, inode}).out, original.readAll());
        }
        const QString link =
            inodeOf(image, QStringLiteral("/Demo.app/Contents/Frameworks/Kit.framework/Kit"));
        // icat of a link gives its target text.
        QCOMPARE(runProgram(QStringLiteral("icat"), {image, link}).out, QByteArray("Versions/Current/Kit"));
    }

    // Enough items for a catalog of several levels: every one is still found, in order.
    void largeCatalogNeedsIndexNodes()
    {
        VolumeTree tree{QStringLiteral("Many"), QDateTime::currentDateTimeUtc(), {}, {}};
        VolumeItem folder;
        folder.kind = VolumeItem::Kind::Folder;
        folder.name = QStringLiteral("many");
        folder.mode = 0755;
        QStringList expected{QStringLiteral("d many")};
        // 3000 links with long names need more than one catalog node, hence index nodes above the
        // leaves.
        for (int i = 0; i < 3000; ++i) {
            VolumeItem link;
            link.kind = VolumeItem::Kind::SymLink;
            // Indexes are zero-padded to four digits, e.g. 7 becomes "0007", so the sorted
            // expected list follows the names.
            link.name =
                QStringLiteral("entry with a long name to fill nodes %1").arg(i, 4, 10, QLatin1Char('0'));
            // Target "x", so size 1 matches the target's length.
            link.linkTarget = "x";
            link.size = 1;
            folder.children.push_back(link);
            expected << QStringLiteral("l many/") + link.name;
        }
        tree.children.push_back(folder);
        const QString image = writeVolume(QStringLiteral("many.hfs"), tree);
        QVERIFY(!image.isEmpty());
        expected.sort();
        QCOMPARE(listed(image), expected);
    }

    // Our reader gives back what the writer was given: names, kinds, contents, Finder info.
    void roundTripThroughOurReader()
    {
        MetadataMap finder;
        // Info.plist gets a type, a creator and the invisible flag; Resources keeps node ID 500,
        // checked after extraction.
        finder.insert(QStringLiteral("Demo.app/Contents/Info.plist"),
                      {{fourCC("icnC"), fourCC("tnwk"), FinderFlag::isInvisible}, 0});
        finder.insert(QStringLiteral("Demo.app/Contents/Resources"), {{}, 500});
        auto items = readFolderItems(
            m_dir.path(), finder,
            {QStringLiteral("demo.hfs"), QStringLiteral("many.hfs"), QStringLiteral("rt.hfs")});
        QVERIFY2(items.ok(), qPrintable(items.errorDescription()));
        // The root's Finder flags carry hasCustomIcon, read back as the volume's rootFinder and as
        // the extracted entry with an empty path.
        VolumeTree tree{QStringLiteral("RT"),
                        QDateTime::currentDateTimeUtc(),
                        {0, 0, FinderFlag::hasCustomIcon},
                        items.value()};
        const QString image = writeVolume(QStringLiteral("rt.hfs"), tree);
        QVERIFY(!image.isEmpty());

        QFile in(image);
        QVERIFY(in.open(QIODevice::ReadOnly));
        auto read = readHfsPlus(in, 0);
        QVERIFY2(read.ok(), qPrintable(read.errorDescription()));
        QCOMPARE(read->volumeName, QStringLiteral("RT"));
        QCOMPARE(read->rootFinder.flags, FinderFlag::hasCustomIcon);
        QTemporaryDir out;
        // Writes the read tree into out and returns its metadata keyed by relative path.
        auto extracted = extractHfsPlus(in, 0, read.value(), out.path());
        QVERIFY2(extracted.ok(), qPrintable(extracted.errorDescription()));
        QCOMPARE(extracted->value(QStringLiteral("Demo.app/Contents/Info.plist")).finder,
                 (FinderInfo{fourCC("icnC"), fourCC("tnwk"), FinderFlag::isInvisible}));
        QCOMPARE(extracted->value(QString()).finder.flags, FinderFlag::hasCustomIcon);
        // A kept node ID stays; new items are numbered after the highest one.
        QCOMPARE(extracted->value(QStringLiteral("Demo.app/Contents/Resources")).id, 500u);
        QVERIFY(extracted->value(QStringLiteral("Demo.app/Contents/Resources/b.txt")).id > 500u);
        QVERIFY(read->nextId > extracted->value(QStringLiteral("Demo.app/Contents/Resources/b.txt")).id);

        // Names come back as the volume stores them: decomposed.
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("Demo.app/Contents/Resources/Cafe\u0301.txt"))));
        // diff -r with --no-dereference compares links as links. The "Caf*" file is left out
        // because its name differs in normalization between source and copy; its presence is
        // checked above.
        const auto diff =
            runProgram(QStringLiteral("diff"),
                       {QStringLiteral("-r"), QStringLiteral("--no-dereference"), QStringLiteral("-x"),
                        QStringLiteral("Caf*"), m_source, out.filePath(QStringLiteral("Demo.app"))});
        QVERIFY2(diff.exitCode == 0, qPrintable(diff.outText() + diff.errText()));
        QFileInfo exe(out.filePath(QStringLiteral("Demo.app/Contents/MacOS/Demo")));
        // The owner's execute bit must survive the round trip.
        QCOMPARE(exe.permissions() & QFile::ExeOwner,
                 QFileInfo(m_source + QStringLiteral("/Contents/MacOS/Demo")).permissions() &
                     QFile::ExeOwner);
    }

    // A damaged catalog gives an error or a tree, never a crash, and extraction stays inside
    // the target folder.
    void damagedVolumes()
    {
        auto item = readItem(m_source);
        QVERIFY(item.ok());
        VolumeTree tree{QStringLiteral("Damaged"), QDateTime::currentDateTimeUtc(), {}, {}};
        tree.children.push_back(item.value());
        const QString image = writeVolume(QStringLiteral("damaged-src.hfs"), tree);
        QVERIFY(!image.isEmpty());
        QFile original(image);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        // The volume header starts at 1024; the catalog's fork data sits 272 bytes in, a 64-bit
        // logical size first and the first extent's start block 16 bytes in. The start block is
        // multiplied by 4096, the block size taken for this volume.
        const quint64 catalogStart = quint64(get32(bytes, 1024 + 272 + 16)) * 4096;
        const quint64 catalogBytes = get64(bytes, 1024 + 272);

        QTemporaryDir out;
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.hfs"));
        // Seed 11 makes each round repeat from run to run.
        QRandomGenerator random(11);
        int refused = 0;
        for (int round = 0; round < 200; ++round) {
            QByteArray copy = bytes;
            // The first ten rounds cut the image short somewhere before the catalog ends; the rest
            // change 8 random bytes within the catalog's first 24576 bytes.
            if (round < 10) {
                copy.truncate(qsizetype(random.bounded(quint32(catalogStart + catalogBytes))));
            } else {
                for (int hit = 0; hit < 8; ++hit)
                    copy[qsizetype(catalogStart + random.bounded(quint32(8192 * 3)))] =
                        char(random.bounded(256));
            }
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
            f.write(copy);
            auto read = readHfsPlus(f, 0);
            if (!read) {
                ++refused;
                // A refusal must come with a message.
                QVERIFY(!read.errorDescription().isEmpty());
                continue;
            }
            const QString target = out.filePath(QString::number(round));
            QVERIFY(QDir().mkpath(target));
            // Extraction may also refuse a tree that read; either counts.
            if (!extractHfsPlus(f, 0, read.value(), target))
                ++refused;
        }
        // At least one refusal shows the damage reached the checks.
        QVERIFY(refused > 0);
        // Nothing was written beside the per-round folders.
        for (const QString &name :
             QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            // Only folder names that are round numbers may appear.
            bool number = false;
            name.toInt(&number);
            QVERIFY2(number, qPrintable(name));
        }
    }

    // Extraction writes no more than the volume holds: forks named twice become hard links,
    // runs of zeros stay holes, and forks that overlap past the volume's size are refused.
    void extractionIsBoundedByTheVolume()
    {
        auto app = readItem(m_source);
        QVERIFY(app.ok());
        VolumeTree tree{QStringLiteral("Bounded"), QDateTime::currentDateTimeUtc(), {}, {app.value()}};
        const QString image = m_dir.filePath(QStringLiteral("bounded.hfs"));
        {
            QFile out(image);
            QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
            HfsOptions options;
            // 32 MiB leaves unused blocks for the zeros item below, and is the size the refusal
            // names.
            options.minimumBytes = 32 << 20;
            QVERIFY(writeHfsPlus(out, 0, tree, options).ok());
        }
        QFile in(image);
        QVERIFY(in.open(QIODevice::ReadOnly));
        in.seek(1024);
        const QByteArray header = in.read(512);
        // The volume header at 1024 holds the block size at byte 40 and the total block count at
        // 44, 32-bit each.
        const quint32 blockSize = get32(header, 40);
        const quint32 totalBlocks = get32(header, 44);
        auto read = readHfsPlus(in, 0);
        QVERIFY2(read.ok(), qPrintable(read.errorDescription()));
        const VolumeItem *executable = nullptr;
        // Walks Demo.app, then Contents, then each subfolder, to find "Demo" in MacOS.
        for (const VolumeItem &contents : read->children.front().children) {
            for (const VolumeItem &folder : contents.children) {
                for (const VolumeItem &file : folder.children) {
                    if (file.name == QLatin1String("Demo"))
                        executable = &file;
                }
            }
        }
        QVERIFY(executable && !executable->extents.empty());

        // The executable's fork named 300 times, and 8 MB of the volume's unused blocks.
        VolumeTree shared = read.value();
        for (int i = 0; i < 300; ++i) {
            // Each copy reuses the executable's extents, so the same blocks are named 301 times.
            VolumeItem copy = *executable;
            copy.name = QStringLiteral("copy %1").arg(i);
            shared.children.push_back(copy);
        }
        VolumeItem zeros;
        zeros.name = QStringLiteral("zeros");
        zeros.size = 8 << 20;
        // Starts mid-volume and runs 8 MiB / blockSize blocks; at 4096-byte blocks that is 2048.
        zeros.extents = {{totalBlocks / 2, quint32((8 << 20) / blockSize)}};
        shared.children.push_back(zeros);
        QTemporaryDir out;
        auto extracted = extractHfsPlus(in, 0, shared, out.path());
        QVERIFY2(extracted.ok(), qPrintable(extracted.errorDescription()));
        struct stat first = {}, last = {}, hole = {};
        QCOMPARE(::stat(QFile::encodeName(out.filePath(QStringLiteral("Demo.app/Contents/MacOS/Demo"))), &first), 0);
        QCOMPARE(::stat(QFile::encodeName(out.filePath(QStringLiteral("copy 299"))), &last), 0);
        // Equal inode numbers show the copy was written as a hard link of the first.
        QCOMPARE(last.st_ino, first.st_ino);
        QFile copy(out.filePath(QStringLiteral("copy 299")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), pattern(3 * 4096 + 17, 'a'));
        QCOMPARE(::stat(QFile::encodeName(out.filePath(QStringLiteral("zeros"))), &hole), 0);
        QCOMPARE(qint64(hole.st_size), qint64(8 << 20));
        // st_blocks counts 512-byte units; under 1 MiB allocated for an 8 MiB file means the zeros
        // stayed holes.
        QVERIFY2(qint64(hole.st_blocks) * 512 < (1 << 20), qPrintable(QString::number(hole.st_blocks)));

        // Two forks that each cover nearly the whole volume.
        VolumeTree overlapping = read.value();
        // Forks from block 1 and block 2 to the volume's end together claim nearly twice its size.
        for (quint32 start : {1u, 2u}) {
            VolumeItem big;
            big.name = QStringLiteral("big %1").arg(start);
            big.size = quint64(totalBlocks - start) * blockSize;
            big.extents = {{start, totalBlocks - start}};
            overlapping.children.push_back(big);
        }
        QTemporaryDir refused;
        auto result = extractHfsPlus(in, 0, overlapping, refused.path());
        QVERIFY(!result.ok());
        QVERIFY2(result.errorDescription().contains(QStringLiteral("more than the volume's 32 MB")),
                 qPrintable(result.errorDescription()));
        // The refusal comes before anything is written.
        QVERIFY(QDir(refused.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // A catalog naming a link and a folder alike must not write through the link (the link
    // sorts first, so it is on disk before the folder is made).
    void extractionNeverFollowsLinks()
    {
        QTemporaryDir outside;
        VolumeTree tree{QStringLiteral("Trap"), QDateTime::currentDateTimeUtc(), {}, {}};
        VolumeItem link;
        link.kind = VolumeItem::Kind::SymLink;
        link.name = QStringLiteral("aaalinkz");
        // The link points at a folder outside the extraction target.
        link.linkTarget = QFile::encodeName(outside.path());
        link.size = quint64(link.linkTarget.size());
        VolumeItem folder;
        folder.kind = VolumeItem::Kind::Folder;
        folder.name = QStringLiteral("zzdirzzz");
        VolumeItem payload;
        payload.kind = VolumeItem::Kind::SymLink;
        payload.name = QStringLiteral("payload");
        payload.linkTarget = "x";
        payload.size = 1;
        folder.children.push_back(payload);
        tree.children = {link, folder};
        const QString image = writeVolume(QStringLiteral("trap.hfs"), tree);
        QVERIFY(!image.isEmpty());
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        QByteArray from, to;
        // Names are stored as 16-bit big-endian units, so each ASCII letter follows a zero byte.
        // Both names have eight letters, so renaming the folder to the link's name changes no
        // record's length.
        for (QChar c : QStringLiteral("zzdirzzz"))
            from.append('\0').append(char(c.unicode()));
        for (QChar c : QStringLiteral("aaalinkz"))
            to.append('\0').append(char(c.unicode()));
        QVERIFY(bytes.contains(from));
        // Every occurrence of the folder's name becomes the link's.
        bytes.replace(from, to);
        f.seek(0);
        f.write(bytes);
        auto read = readHfsPlus(f, 0);
        QVERIFY(read.ok());
        QTemporaryDir out;
        // Extraction must fail, and the folder the link points at must stay empty.
        QVERIFY(!extractHfsPlus(f, 0, read.value(), out.path()).ok());
        QVERIFY(QDir(outside.path())
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }

    // Unpacking a volume stops at the limits it is given, whichever is met first.
    void unpackingStaysWithinItsLimits()
    {
        // Reading m_source's contents puts Contents itself at the volume's root.
        auto items = readFolderItems(m_source, {}, {});
        QVERIFY2(items.ok(), qPrintable(items.errorDescription()));
        const QString image =
            writeVolume(QStringLiteral("limits.hfs"),
                        {QStringLiteral("Limits"), QDateTime::currentDateTimeUtc(), {}, items.value()});
        QVERIFY(!image.isEmpty());
        QFile in(image);
        QVERIFY(in.open(QIODevice::ReadOnly));

        VolumeReadLimits fewItems;
        // Three items are fewer than the volume holds, so reading stops with exactly this message.
        fewItems.maxItems = 3;
        const auto tooMany = readHfsPlus(in, 0, fewItems);
        QVERIFY(!tooMany.ok());
        QCOMPARE(tooMany.errorDescription(),
                 QStringLiteral("the volume holds more than 3 items; it is damaged or crafted"));

        VolumeReadLimits shallow;
        // Depth 1 is given, while the framework's folders lie several deep.
        shallow.maxFolderDepth = 1;
        const auto tooDeep = readHfsPlus(in, 0, shallow);
        QVERIFY(!tooDeep.ok());
        QVERIFY2(tooDeep.errorDescription().contains(QStringLiteral("nested more than 1 deep")),
                 qPrintable(tooDeep.errorDescription()));

        VolumeReadLimits littleScratch;
        // 4096 bytes let the catalog read succeed, but the same limits passed to extraction refuse
        // the files, and nothing is written.
        littleScratch.maxScratchBytes = 4096;
        const auto read = readHfsPlus(in, 0, littleScratch);
        QVERIFY2(read.ok(), qPrintable(read.errorDescription()));
        QTemporaryDir out;
        const auto extracted = extractHfsPlus(in, 0, read.value(), out.path(), littleScratch);
        QVERIFY(!extracted.ok());
        QVERIFY2(extracted.errorDescription().contains(QStringLiteral("more than this reader unpacks")),
                 qPrintable(extracted.errorDescription()));
        QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // Two folders inside "mid" claim the ID of "outer", above them: walked naively, the tree
    // doubles at every level until the memory is gone. The walk refuses the loop at once.
    void foldersThatLoopAreRefused()
    {
        // Builds a folder item with the given children.
        const auto folder = [](const QString &name, std::vector<VolumeItem> children = {}) {
            VolumeItem item;
            item.kind = VolumeItem::Kind::Folder;
            item.name = name;
            item.children = std::move(children);
            return item;
        };
        VolumeTree tree{QStringLiteral("Loop"), QDateTime::currentDateTimeUtc(), {}, {}};
        tree.children = {folder(QStringLiteral("outer"),
                                {folder(QStringLiteral("mid"), {folder(QStringLiteral("loopa")),
                                                                folder(QStringLiteral("loopb"))})})};
        const QString image = writeVolume(QStringLiteral("loop.hfs"), tree);
        QVERIFY(!image.isEmpty());
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // A folder record's key ends in the name, and its data (type 1) holds the ID 8 bytes in.
        const auto folderIdAt = [&bytes](const QString &name) {
            QByteArray stored;
            for (QChar c : name)
                stored.append('\0').append(char(c.unicode()));
            const qsizetype at = bytes.indexOf(QByteArray(stored + QByteArray("\0\1", 2)));
            return at < 0 ? qsizetype(-1) : at + stored.size() + 8;
        };
        const qsizetype outerAt = folderIdAt(QStringLiteral("outer"));
        QVERIFY(outerAt > 0);
        for (const QString &name : {QStringLiteral("loopa"), QStringLiteral("loopb")}) {
            const qsizetype at = folderIdAt(name);
            QVERIFY(at > 0);
            // Both inner folders now carry the ID of "outer", two levels up.
            put32(bytes, at, get32(bytes, outerAt));
        }
        f.seek(0);
        f.write(bytes);
        // Flushed so the same file reads back the changed bytes.
        f.flush();
        const auto read = readHfsPlus(f, 0);
        QVERIFY(!read.ok());
        QCOMPARE(read.errorDescription(), QStringLiteral("corrupt catalog: a folder is its own ancestor"));
    }

    // Names compare case-insensitively (the "case ignored" row of nameOrder), so the writer must
    // refuse "readme" beside "README" rather than write two equal keys.
    void namesDifferingOnlyInCaseAreRefused()
    {
        // The tree's date is left empty.
        VolumeTree tree{QStringLiteral("Case"), {}, {}, {}};
        for (const char *name : {"readme", "README"}) {
            VolumeItem item;
            item.kind = VolumeItem::Kind::SymLink;
            item.name = QString::fromLatin1(name);
            item.linkTarget = "x";
            item.size = 1;
            tree.children.push_back(item);
        }
        QFile out(m_dir.filePath(QStringLiteral("case.hfs")));
        QVERIFY(out.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto result = writeHfsPlus(out, 0, tree, HfsOptions{});
        QVERIFY(!result.ok());
        QVERIFY(result.errorDescription().contains(QLatin1String("differ only in case")));
    }
};

TW_TEST_GUILESS_MAIN(tst_HfsPlus)
#include "tst_HfsPlus.moc"
