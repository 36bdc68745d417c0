// .DS_Store files and the Finder layout script: the Finder's own file read by our reader, ours
// shaped like it, and the script parsed exactly.
#include "core/PropertyList.h"
#include "diskimage/BigEndian.h"
#include "diskimage/DsStore.h"
#include "diskimage/FinderScript.h"
#include "diskimage/HfsPlus.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace tw::diskimage;

namespace {

// Reads the Finder-written fixture whole; if it cannot be opened the result is empty, which
// readDsStore refuses (refusesDamagedFiles cuts to 0 bytes), so the tests fail rather than pass on
// nothing.
QByteArray fixtureStore()
{
    QFile f(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.DS_Store"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the code into four bytes with put32 and reads them back as Latin-1, so a code made by
// fourCC("Iloc") prints as "Iloc" and records compare as readable text.
QString codeText(quint32 code)
{
    QByteArray b(4, '\0');
    put32(b, 0, code);
    return QString::fromLatin1(b);
}

// "name code type" per record, with item names replaced by their role.
QStringList shape(const QList<DsRecord> &records, const QString &app)
{
    QStringList out;
    for (const DsRecord &r : records) {
        // Only "." and the app's name are rewritten, so one expected list serves any app name; a
        // record ("Zürich Nötes.app" decomposed, Iloc, blob) becomes "app Iloc blob", while
        // ".Trashes" stays as it is.
        const QString who = r.name == QLatin1String(".") ? QStringLiteral(".")
                            : r.name == app              ? QStringLiteral("app")
                                                         : r.name;
        out << who + QLatin1Char(' ') + codeText(r.code) + QLatin1Char(' ') + codeText(r.type);
    }
    return out;
}

// Returns the first record whose name and code both match. On a miss it returns the address of one
// shared default record rather than null, so callers may dereference at once and tell a miss by a
// code of 0, as readsFinderFile does. The code string must hold at least four characters, since
// exactly four bytes are read from it.
const DsRecord *find(const QList<DsRecord> &records, const QString &name, const char *code)
{
    static const DsRecord missing;
    for (const DsRecord &r : records) {
        if (r.name == name && r.code == get32(QByteArray(code, 4), 0))
            return &r;
    }
    return &missing;
}

// Normalization form D splits precomposed letters, so "ü" becomes "u" followed by U+0308; the
// tests use it wherever a name must match the decomposed form the volume stores.
QString nfd(const char *utf8)
{
    return QString::fromUtf8(utf8).normalized(QString::NormalizationForm_D);
}

// The tags of an alias record (after its 150-byte fixed part), by tag number.
QHash<int, QByteArray> aliasTags(const QByteArray &alias)
{
    QHash<int, QByteArray> tags;
    // Tags start right after the 150-byte fixed part.
    qsizetype at = 150;
    // Each tag needs a 4-byte head, a 16-bit tag number and a 16-bit length; fewer bytes left ends
    // the walk.
    while (at + 4 <= alias.size()) {
        const quint16 tag = get16(alias, at);
        const quint16 length = get16(alias, at + 2);
        if (tag == 0xFFFF)
            break;
        // mid clips a length that runs past the end, and a repeated tag number keeps the later
        // value.
        tags.insert(tag, alias.mid(at + 4, length));
        // Odd lengths are padded to an even boundary: a 5-byte tag advances 4 + 5 + 1 = 10 bytes,
        // a 6-byte one 4 + 6 + 0 = 10.
        at += 4 + length + (length % 2);
    }
    return tags;
}

QString unicodeTag(const QByteArray &tag)
{
    QString text;
    // The first 16-bit value counts characters and each follows as a 16-bit unit, so "ab" takes 6
    // bytes: 2, 'a', 'b'. A tag shorter than 2 bytes, including a missing one, gives an empty
    // string.
    for (quint16 i = 0; i < (tag.size() >= 2 ? get16(tag, 0) : 0); ++i)
        text += QChar(get16(tag, 2 + 2 * i));
    return text;
}

QString sampleScript()
{
    FinderScript s;
    // Quotes and a backslash in the name exercise the script's escaping.
    s.diskName = QStringLiteral("Foo \"Beta\" \\ 2");
    // Other tests edit this text by value: "to 96", the last "700", and "{540, 190}", the link
    // placed at width - 160 = 540.
    s.width = 700;
    s.height = 420;
    s.iconSize = 96;
    s.backgroundPath = QStringLiteral("/Volumes/Foo/.background/background.png");
    s.appName = QStringLiteral("Foo.app");
    return s.text();
}

} // namespace

class tst_DsStore : public QObject
{
    Q_OBJECT

private slots:
    // The Finder's file: our reader finds the window and icon records the Finder wrote.
    void readsFinderFile()
    {
        auto records = readDsStore(fixtureStore());
        QVERIFY2(records.ok(), qPrintable(records.errorDescription()));
        // "." holds the records of the window's own folder.
        const DsRecord *fwi0 = find(*records, QStringLiteral("."), "fwi0");
        QVERIFY(fwi0->code != 0);
        // Four 16-bit values in order top, left, bottom, right: the window spans 200 to 800 across
        // and 120 to 480 down.
        QCOMPARE(get16(fwi0->value, 0), quint16(120)); // top, left, bottom, right
        QCOMPARE(get16(fwi0->value, 2), quint16(200));
        QCOMPARE(get16(fwi0->value, 4), quint16(480));
        QCOMPARE(get16(fwi0->value, 6), quint16(800));
        const DsRecord *app = find(*records, QStringLiteral("SparkleTestCodeSignApp.app"), "Iloc");
        QVERIFY(app->code != 0);
        // The app's icon sits at x 168, y 150, each a 32-bit value.
        QCOMPARE(get32(app->value, 0), 168u);
        QCOMPARE(get32(app->value, 4), 150u);
        const DsRecord *pict = find(*records, QStringLiteral("."), "pict");
        // The picture record is an alias whose bytes include the picture's path within the volume.
        QVERIFY(pict && pict->value.contains("/.background/backgroundImage.tiff"));
    }

    // Ours has the Finder's records, in the Finder's order, in the same allocator layout, and
    // reads back with the values of the layout.
    void writesFinderShapedFile()
    {
        auto finder = readDsStore(fixtureStore());
        QVERIFY(finder.ok());
        // The fields in order: volume name, a date, parent ID 19, parent name, file ID 20, file
        // name, a date and the path in the volume; the IDs and names equal the fixture's, so the
        // alias byte ranges compared below can match.
        AliasTarget target{QStringLiteral("Sparkle Test App"),
                           QDateTime::currentDateTimeUtc(),
                           19,
                           QStringLiteral(".background"),
                           20,
                           QStringLiteral("backgroundImage.tiff"),
                           QDateTime::currentDateTimeUtc(),
                           QStringLiteral("/.background/backgroundImage.tiff")};
        FinderWindowLayout layout;
        // The same rectangle the fixture's fwi0 holds (top 120, left 200, bottom 480, right 800),
        // and below the same two icon positions as its Iloc records.
        layout.left = 200;
        layout.top = 120;
        layout.right = 800;
        layout.bottom = 480;
        layout.sidebarWidth = 160;
        layout.iconSize = 128;
        layout.backgroundAlias = aliasRecord(target);
        layout.icons = {{QStringLiteral("SparkleTestCodeSignApp.app"), 168, 150},
                        {QStringLiteral("Applications"), 410, 148}};
        auto records = layoutRecords(layout);
        QVERIFY2(records.ok(), qPrintable(records.errorDescription()));
        auto written = writeDsStore(records.value());
        QVERIFY2(written.ok(), qPrintable(written.errorDescription()));
        const QByteArray fixture = fixtureStore();
        // Same size first, so the byte ranges below compare like with like.
        QCOMPARE(written->size(), fixture.size());
        QCOMPARE(written->left(36), fixture.left(36)); // allocator header
        QCOMPARE(written->mid(4 + 0x800, 0x800),
                 fixture.mid(4 + 0x800, 0x800));                       // blocks, directory, free lists
        QCOMPARE(written->mid(4 + 0x20, 4), fixture.mid(4 + 0x20, 4)); // DSDB root node

        auto ours = readDsStore(written.value());
        QVERIFY2(ours.ok(), qPrintable(ours.errorDescription()));
        const QString app = QStringLiteral("SparkleTestCodeSignApp.app");
        // The classic family, record for record; the current one is checked on its own below.
        QList<DsRecord> classic = *ours;
        // The fixture holds none of bwsp, icvp and vSrn, so they are dropped from ours before the
        // record-for-record comparison.
        classic.removeIf([](const DsRecord &r) {
            return r.code == fourCC("bwsp") || r.code == fourCC("icvp") || r.code == fourCC("vSrn");
        });
        QCOMPARE(shape(classic, app), shape(*finder, app));
        // Values are compared as hex so a mismatch prints readable bytes.
        for (const char *code : {"fwi0", "fwsw", "fwvh", "ICVO", "icvt"})
            QCOMPARE(find(*ours, QStringLiteral("."), code)->value.toHex(),
                     find(*finder, QStringLiteral("."), code)->value.toHex());
        QCOMPARE(find(*ours, app, "Iloc")->value, find(*finder, app, "Iloc")->value);
        QCOMPARE(find(*ours, QStringLiteral("Applications"), "Iloc")->value,
                 find(*finder, QStringLiteral("Applications"), "Iloc")->value);
        // The 16-bit value at byte 28 of icvo must carry the layout's icon size of 128.
        QCOMPARE(get16(find(*ours, QStringLiteral("."), "icvo")->value, 30 - 2), quint16(128));

        // The alias: the Finder's fixed part and tags, our values.
        const QByteArray alias = find(*ours, QStringLiteral("."), "pict")->value;
        const QByteArray theirs = find(*finder, QStringLiteral("."), "pict")->value;
        // The 16-bit value at offset 4 holds the alias's own length, so a tag added or dropped
        // shows here.
        QCOMPARE(get16(alias, 4), quint16(alias.size()));
        // Bytes 0 to 5, 38 to 41 and 118 to 121, outside the compared ranges, are left out of the
        // comparison.
        QCOMPARE(alias.mid(6, 32), theirs.mid(6, 32));     // version, kind, volume name
        QCOMPARE(alias.mid(42, 72), theirs.mid(42, 72));   // file system, parent ID, file name
        QCOMPARE(alias.mid(114, 4), theirs.mid(114, 4));   // file ID
        QCOMPARE(alias.mid(122, 28), theirs.mid(122, 28)); // type, creator, levels, attributes
        // The volume and folder appear joined by colons, the way HFS paths are written, and the
        // mount point under /Volumes.
        QVERIFY(alias.contains("Sparkle Test App:.background:"));
        QVERIFY(alias.contains("/Volumes/Sparkle Test App"));
    }

    // The current Finder's records beside the classic ones, compared with a Finder-written
    // store of a disk window with a background picture as the public notes on the format
    // describe it (Wim Lewis's "DS_Store Format" after Mark Mentovai's notes): records in the
    // order HFS+ compares names, then by code; the window's own under "."; the browser window
    // (bwsp) and the icon view (icvp) as binary property lists; vSrn 1; an Iloc per item.
    void writesCurrentFinderRecords()
    {
        // The app name is decomposed, as the volume stores it, and sorts last among the items
        // since "z" follows "a".
        const QString app = nfd("Zürich Nötes.app");
        const AliasTarget target{nfd("Zürich Nötes"),
                                 QDateTime::currentDateTimeUtc(),
                                 19,
                                 QStringLiteral(".background"),
                                 20,
                                 QStringLiteral("background.png"),
                                 QDateTime::currentDateTimeUtc(),
                                 QStringLiteral("/.background/background.png")};
        // The whole layout is built twice, with both bars hidden and then shown; bwsp must follow
        // the flags while everything else stays the same.
        for (const bool barsShown : {false, true}) {
            FinderWindowLayout layout;
            // The window spans 400 to 1060 across and 100 to 500 down: width 660, height 400,
            // which bwsp writes as "{{400, 100}, {660, 400}}".
            layout.left = 400;
            layout.top = 100;
            layout.right = 1060;
            layout.bottom = 500;
            layout.toolbarVisible = barsShown;
            layout.statusBarVisible = barsShown;
            layout.backgroundAlias = aliasRecord(target);
            layout.icons = {{app, 160, 190}, {QStringLiteral("Applications"), 500, 190}};
            // The names found by hiddenVolumeItems are looked up below as Iloc records, beside the
            // two icons.
            layout.parkedItems = hiddenVolumeItems();
            auto records = layoutRecords(layout);
            QVERIFY2(records.ok(), qPrintable(records.errorDescription()));
            auto written = writeDsStore(records.value());
            QVERIFY2(written.ok(), qPrintable(written.errorDescription()));
            auto read = readDsStore(written.value());
            QVERIFY2(read.ok(), qPrintable(read.errorDescription()));

            // Records of "." come first, then by code with capitals before small letters (BKGD and
            // ICVO before bwsp). Item names follow the HFS+ order with case folded: ".background"
            // precedes ".DS_Store" since b < d, and "Applications" precedes the app since a < z.
            const QStringList finderWritten{
                QStringLiteral(". BKGD blob"),
                QStringLiteral(". ICVO bool"),
                QStringLiteral(". bwsp blob"),
                QStringLiteral(". fwi0 blob"),
                QStringLiteral(". fwsw long"),
                QStringLiteral(". fwvh shor"),
                QStringLiteral(". icvo blob"),
                QStringLiteral(". icvp blob"),
                QStringLiteral(". icvt shor"),
                QStringLiteral(". pict blob"),
                QStringLiteral(". vSrn long"),
                QStringLiteral(".background Iloc blob"),
                QStringLiteral(".DS_Store Iloc blob"),
                QStringLiteral(".fseventsd Iloc blob"),
                QStringLiteral(".Trashes Iloc blob"),
                QStringLiteral(".VolumeIcon.icns Iloc blob"),
                QStringLiteral("Applications Iloc blob"),
                QStringLiteral("app Iloc blob"),
            };
            QCOMPARE(shape(*read, app), finderWritten);

            // bwsp and icvp are binary property lists; each is read back as a dictionary.
            const auto bwsp = tw::readPropertyListDictionary(find(*read, QStringLiteral("."), "bwsp")->value);
            QVERIFY2(bwsp.ok(), qPrintable(bwsp.errorDescription()));
            QCOMPARE(bwsp->value(QStringLiteral("WindowBounds")).toString(),
                     QStringLiteral("{{400, 100}, {660, 400}}"));
            QCOMPARE(bwsp->value(QStringLiteral("ShowToolbar")), QVariant(barsShown));
            QCOMPARE(bwsp->value(QStringLiteral("ShowStatusBar")), QVariant(barsShown));
            // The sidebar stays hidden with width 0 whatever the bars are set to.
            QCOMPARE(bwsp->value(QStringLiteral("ShowSidebar")), QVariant(false));
            QCOMPARE(bwsp->value(QStringLiteral("SidebarWidth")).toInt(), 0);

            const auto icvp = tw::readPropertyListDictionary(find(*read, QStringLiteral("."), "icvp")->value);
            QVERIFY2(icvp.ok(), qPrintable(icvp.errorDescription()));
            QCOMPARE(icvp->value(QStringLiteral("backgroundType")).toInt(), 2);
            // The icon view's alias must be byte for byte the pict record, so both families name
            // the same picture.
            QCOMPARE(icvp->value(QStringLiteral("backgroundImageAlias")).toByteArray(),
                     find(*read, QStringLiteral("."), "pict")->value);
            QCOMPARE(icvp->value(QStringLiteral("iconSize")).toDouble(), 128.0);
            QCOMPARE(icvp->value(QStringLiteral("textSize")).toDouble(), 12.0);
            QCOMPARE(icvp->value(QStringLiteral("labelOnBottom")), QVariant(true));
            QCOMPARE(icvp->value(QStringLiteral("arrangeBy")).toString(), QStringLiteral("none"));
            // vSrn is four bytes holding 1.
            QCOMPARE(find(*read, QStringLiteral("."), "vSrn")->value.toHex(), QByteArray("00000001"));

            // Hidden items sit below the window, each in a place of its own.
            QSet<quint32> columns;
            for (const QString &hidden : hiddenVolumeItems()) {
                const QByteArray iloc = find(*read, hidden, "Iloc")->value;
                // Each Iloc is 16 bytes and its y, the second 32-bit value, exceeds 400, the
                // window's height, so the item lies below the visible area.
                QVERIFY2(iloc.size() == 16 && get32(iloc, 4) > 400, qPrintable(hidden));
                // The x values go into a set, whose size equals the item count only if no two
                // items share a column.
                columns.insert(get32(iloc, 0));
            }
            QCOMPARE(columns.size(), hiddenVolumeItems().size());
        }
    }

    // The background alias names the volume and the picture as the Finder resolves them,
    // whatever characters the volume's name holds.
    void aliasNamesResolve_data()
    {
        QTest::addColumn<QString>("volume");       // as its folder under /Volumes shows it
        QTest::addColumn<QString>("hfsName");      // as HFS+ and the Finder name it
        QTest::addColumn<QByteArray>("mountPath"); // where the volume is mounted
        QTest::newRow("plain") << QStringLiteral("Tarn Demo") << QStringLiteral("Tarn Demo")
                               << QByteArray("/Volumes/Tarn Demo");
        // Typed precomposed, the volume name is stored decomposed, and its mount path is the
        // decomposed name's UTF-8.
        QTest::newRow("precomposed") << QString::fromUtf8("Zürich Nötes") << nfd("Zürich Nötes")
                                     << nfd("Zürich Nötes").prepend(QStringLiteral("/Volumes/")).toUtf8();
        // A colon in the POSIX name is a slash in the HFS name, while the mount path keeps the
        // colon.
        QTest::newRow("colon, a slash to the Finder")
            << QStringLiteral("A:B") << QStringLiteral("A/B") << QByteArray("/Volumes/A:B");
    }
    void aliasNamesResolve()
    {
        QFETCH(QString, volume);
        QFETCH(QString, hfsName);
        QFETCH(QByteArray, mountPath);
        AliasTarget target;
        target.volumeName = volume;
        target.parentId = 19;
        target.parentName = QStringLiteral(".background");
        target.fileId = 20;
        target.fileName = QStringLiteral("background.png");
        target.pathInVolume = QStringLiteral("/.background/background.png");
        const QByteArray alias = aliasRecord(target);
        QCOMPARE(get16(alias, 4), quint16(alias.size()));
        const auto tags = aliasTags(alias);
        // Tags by number: 15 the volume name and 14 the file name as counted 16-bit strings, 18
        // the path within the volume, 19 the mount path.
        QCOMPARE(unicodeTag(tags.value(15)), hfsName);
        QCOMPARE(unicodeTag(tags.value(14)), QStringLiteral("background.png"));
        QCOMPARE(tags.value(18), QByteArray("/.background/background.png"));
        QCOMPARE(tags.value(19), mountPath);
        // Tag 2 is the volume, ":.background:", a NUL and the file name. The explicit length 28 is
        // needed because the literal holds a NUL: 13 characters for ":.background:", 1 for the NUL
        // and 14 for "background.png".
        QCOMPARE(tags.value(2), hfsName.toUtf8() + QByteArray(":.background:\0background.png", 28));
        // The parent ID 19 sits at offset 46 and the file ID 20 at offset 114, both 32-bit.
        QCOMPARE(get32(alias, 46), 19u);
        QCOMPARE(get32(alias, 114), 20u);
    }

    void finderNamesMatch_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("precomposed and decomposed")
            << QString::fromUtf8("Zürich Nötes.app") << nfd("Zürich Nötes.app") << true;
        QTest::newRow("POSIX colon, Finder slash")
            << QStringLiteral("A:B.app") << QStringLiteral("A/B.app") << true;
        QTest::newRow("accent missing") << QString::fromUtf8("Zürich") << QStringLiteral("Zurich") << false;
        QTest::newRow("other name") << QStringLiteral("Foo.app") << QStringLiteral("Foo .app") << false;
    }
    void finderNamesMatch()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Checked both ways so the match must be symmetric.
        QCOMPARE(sameFinderName(a, b), same);
        QCOMPARE(sameFinderName(b, a), same);
    }

    // More than one node holds (long names): a root over several leaves, read back whole and
    // in order, every block inside the file.
    void splitsLargeStoresOverNodes()
    {
        QList<DsRecord> records;
        // Forty records whose names are 250 repeats of one letter plus the index, e.g. i = 27
        // gives 250 "b"s then "27"; names this long fill a node after a few records.
        for (int i = 0; i < 40; ++i)
            records.append({QString(250, QChar(u'a' + i % 26)) + QString::number(i), fourCC("Iloc"),
                            fourCC("blob"), QByteArray(16, char(i))});
        auto file = writeDsStore(records);
        QVERIFY2(file.ok(), qPrintable(file.errorDescription()));
        QCOMPARE(get32(file.value(), 4 + 0x20 + 4), 1u); // one level below the root
        QVERIFY(get32(file.value(), 4 + 0x20 + 12) > 2); // nodes
        auto read = readDsStore(file.value());
        QVERIFY2(read.ok(), qPrintable(read.errorDescription()));
        // The reader returns records in stored order, so the expected list is sorted the HFS+ way
        // before the whole-list comparison.
        std::sort(records.begin(), records.end(),
                  [](const DsRecord &a, const DsRecord &b) { return compareHfsNames(a.name, b.name) < 0; });
        QCOMPARE(read.value(), records);
        const QByteArray root = file->mid(4 + 0x800, 0x800);
        // The first 32-bit value of the block at 4 + 0x800 counts the addresses that follow from
        // byte 8.
        for (quint32 i = 0; i < get32(root, 0); ++i) {
            const quint32 address = get32(root, 8 + 4 * i);
            // An address keeps its offset in the upper bits and a power-of-two size in its low
            // five: 0x100C is 4096 bytes at 0x1000, so the file past its first 4 bytes must hold
            // at least 0x2000 bytes.
            QVERIFY((address & ~31u) + (1u << (address & 31)) <= quint32(file->size() - 4));
        }

        // A record too large for any node is refused, not cut.
        QVERIFY(!writeDsStore({{QString(2100, QLatin1Char('x')), fourCC("Iloc"), fourCC("blob"), {}}}).ok());
    }

    void refusesDamagedFiles()
    {
        const QByteArray good = fixtureStore();
        // Each cut, the empty input included, must be refused.
        for (qsizetype cut : {qsizetype(0), qsizetype(20), qsizetype(0x900), qsizetype(0x1100)})
            QVERIFY(!readDsStore(good.left(cut)).ok());
        QByteArray badCount = good;
        // Writes 5000 into the count field at 4 + 0x1000 + 4.
        put32(badCount, 4 + 0x1000 + 4, 5000); // more records than the node holds
        QVERIFY(!readDsStore(badCount).ok());
        // Random damage to the allocator and the tree: an error or records, never a crash.
        QRandomGenerator random(3);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = good;
            // Odd rounds hit the 0x300 bytes from 4 + 0x1000, even rounds the first 0x900 bytes;
            // six random bytes a round.
            const qsizetype base = round % 2 ? 4 + 0x1000 : 0;
            for (int hit = 0; hit < 6; ++hit)
                bytes[base + qsizetype(random.bounded(round % 2 ? 0x300 : 0x900))] =
                    char(random.bounded(256));
            // The result is ignored: the test passes as long as reading returns.
            readDsStore(bytes);
        }
    }

    // The script the engine builds parses back to its values, names unescaped.
    void parsesLayoutScript()
    {
        auto s = FinderScript::parse(sampleScript());
        QVERIFY2(s.ok(), qPrintable(s.errorDescription()));
        // The name comes back with its quotes and backslash unescaped.
        QCOMPARE(s->diskName, QStringLiteral("Foo \"Beta\" \\ 2"));
        QCOMPARE(s->width, 700);
        QCOMPARE(s->height, 420);
        QCOMPARE(s->iconSize, 96);
        QCOMPARE(s->appName, QStringLiteral("Foo.app"));
        // In the script each quote is written \" and the backslash \\.
        QVERIFY(sampleScript().contains(QLatin1String("tell disk \"Foo \\\"Beta\\\" \\\\ 2\"")));
        // No newline follows the last line, so an appended one is refused by the "extra line" row.
        QCOMPARE(sampleScript().count(QLatin1Char('\n')), 23); // 24 lines
        QVERIFY(!s->toolbarVisible && !s->statusBarVisible);
        // The bars' settings are read, not assumed.
        FinderScript shown = s.value();
        // Only the toolbar flips, so the parser must read each bar on its own.
        shown.toolbarVisible = true;
        auto parsed = FinderScript::parse(shown.text());
        QVERIFY2(parsed.ok(), qPrintable(parsed.errorDescription()));
        QVERIFY(parsed->toolbarVisible && !parsed->statusBarVisible);
    }

    void refusesOtherScripts_data()
    {
        QTest::addColumn<QString>("script");
        const QString good = sampleScript();
        QTest::newRow("empty") << QString();
        QTest::newRow("another program")
            << QString(good).replace(QLatin1String("\"Finder\""), QLatin1String("\"Terminal\""));
        QTest::newRow("extra line") << good + QLatin1Char('\n');
        // The link's x is tied to the width: 700 - 160 = 540, so 500 breaks the rule.
        QTest::newRow("link not at width - 160")
            << QString(good).replace(QLatin1String("{540, 190}"), QLatin1String("{500, 190}"));
        QTest::newRow("second bounds differ")
            << QString(good).replace(good.lastIndexOf(QLatin1String("700")), 3, QLatin1String("701"));
        // The name gains a quote and a new line holding another command; the parser must refuse
        // rather than keep the extra line.
        QTest::newRow("command smuggled in a name") << QString(good).replace(
            QLatin1String("Foo.app"), QLatin1String("Foo.app\"\n do shell script \"x"));
        QTest::newRow("toolbar neither true nor false")
            << QString(good).replace(QLatin1String("toolbar visible of container window to false"),
                                     QLatin1String("toolbar visible of container window to maybe"));
        QTest::newRow("size not a number")
            << QString(good).replace(QLatin1String("to 96"), QLatin1String("to 9x6"));
    }
    void refusesOtherScripts()
    {
        QFETCH(QString, script);
        // Every row must fail to parse.
        QVERIFY(!FinderScript::parse(script).ok());
    }
};

TW_TEST_GUILESS_MAIN(tst_DsStore)
#include "tst_DsStore.moc"
