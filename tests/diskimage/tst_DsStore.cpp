// .DS_Store files and the Finder layout script: the Finder's own file read by our reader, ours
// shaped like it, and the script parsed exactly.
#include "diskimage/BigEndian.h"
#include "diskimage/DsStore.h"
#include "diskimage/FinderScript.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace tw::diskimage;

namespace {

QByteArray fixtureStore()
{
    QFile f(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.DS_Store"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
        const QString who = r.name == QLatin1String(".") ? QStringLiteral(".")
                            : r.name == app              ? QStringLiteral("app")
                                                         : r.name;
        out << who + QLatin1Char(' ') + codeText(r.code) + QLatin1Char(' ') + codeText(r.type);
    }
    return out;
}

const DsRecord *find(const QList<DsRecord> &records, const QString &name, const char *code)
{
    static const DsRecord missing;
    for (const DsRecord &r : records) {
        if (r.name == name && r.code == get32(QByteArray(code, 4), 0))
            return &r;
    }
    return &missing;
}

QString sampleScript()
{
    FinderScript s;
    s.diskName = QStringLiteral("Foo \"Beta\" \\ 2");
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
        const DsRecord *fwi0 = find(*records, QStringLiteral("."), "fwi0");
        QVERIFY(fwi0->code != 0);
        QCOMPARE(get16(fwi0->value, 0), quint16(120)); // top, left, bottom, right
        QCOMPARE(get16(fwi0->value, 2), quint16(200));
        QCOMPARE(get16(fwi0->value, 4), quint16(480));
        QCOMPARE(get16(fwi0->value, 6), quint16(800));
        const DsRecord *app = find(*records, QStringLiteral("SparkleTestCodeSignApp.app"), "Iloc");
        QVERIFY(app->code != 0);
        QCOMPARE(get32(app->value, 0), 168u);
        QCOMPARE(get32(app->value, 4), 150u);
        const DsRecord *pict = find(*records, QStringLiteral("."), "pict");
        QVERIFY(pict && pict->value.contains("/.background/backgroundImage.tiff"));
    }

    // Ours has the Finder's records, in the Finder's order, in the same allocator layout, and
    // reads back with the values of the layout.
    void writesFinderShapedFile()
    {
        auto finder = readDsStore(fixtureStore());
        QVERIFY(finder.ok());
        AliasTarget target{QStringLiteral("Sparkle Test App"),
                           QDateTime::currentDateTimeUtc(),
                           19,
                           QStringLiteral(".background"),
                           20,
                           QStringLiteral("backgroundImage.tiff"),
                           QDateTime::currentDateTimeUtc(),
                           QStringLiteral("/.background/backgroundImage.tiff")};
        FinderWindowLayout layout;
        layout.left = 200;
        layout.top = 120;
        layout.right = 800;
        layout.bottom = 480;
        layout.sidebarWidth = 160;
        layout.iconSize = 128;
        layout.backgroundAlias = aliasRecord(target);
        layout.icons = {{QStringLiteral("SparkleTestCodeSignApp.app"), 168, 150},
                        {QStringLiteral("Applications"), 410, 148}};
        auto written = writeDsStore(layoutRecords(layout));
        QVERIFY2(written.ok(), qPrintable(written.errorDescription()));
        const QByteArray fixture = fixtureStore();
        QCOMPARE(written->size(), fixture.size());
        QCOMPARE(written->left(36), fixture.left(36)); // allocator header
        QCOMPARE(written->mid(4 + 0x800, 0x800),
                 fixture.mid(4 + 0x800, 0x800));                       // blocks, directory, free lists
        QCOMPARE(written->mid(4 + 0x20, 4), fixture.mid(4 + 0x20, 4)); // DSDB root node

        auto ours = readDsStore(written.value());
        QVERIFY2(ours.ok(), qPrintable(ours.errorDescription()));
        const QString app = QStringLiteral("SparkleTestCodeSignApp.app");
        QCOMPARE(shape(*ours, app), shape(*finder, app));
        for (const char *code : {"fwi0", "fwsw", "fwvh", "ICVO", "icvt"})
            QCOMPARE(find(*ours, QStringLiteral("."), code)->value.toHex(),
                     find(*finder, QStringLiteral("."), code)->value.toHex());
        QCOMPARE(find(*ours, app, "Iloc")->value, find(*finder, app, "Iloc")->value);
        QCOMPARE(find(*ours, QStringLiteral("Applications"), "Iloc")->value,
                 find(*finder, QStringLiteral("Applications"), "Iloc")->value);
        QCOMPARE(get16(find(*ours, QStringLiteral("."), "icvo")->value, 30 - 2), quint16(128));

        // The alias: the Finder's fixed part and tags, our values.
        const QByteArray alias = find(*ours, QStringLiteral("."), "pict")->value;
        const QByteArray theirs = find(*finder, QStringLiteral("."), "pict")->value;
        QCOMPARE(get16(alias, 4), quint16(alias.size()));
        QCOMPARE(alias.mid(6, 32), theirs.mid(6, 32));     // version, kind, volume name
        QCOMPARE(alias.mid(42, 72), theirs.mid(42, 72));   // file system, parent ID, file name
        QCOMPARE(alias.mid(114, 4), theirs.mid(114, 4));   // file ID
        QCOMPARE(alias.mid(122, 28), theirs.mid(122, 28)); // type, creator, levels, attributes
        QVERIFY(alias.contains("Sparkle Test App:.background:"));
        QVERIFY(alias.contains("/Volumes/Sparkle Test App"));
    }

    void refusesDamagedFiles()
    {
        const QByteArray good = fixtureStore();
        for (qsizetype cut : {qsizetype(0), qsizetype(20), qsizetype(0x900), qsizetype(0x1100)})
            QVERIFY(!readDsStore(good.left(cut)).ok());
        QByteArray badCount = good;
        put32(badCount, 4 + 0x1000 + 4, 5000); // more records than the node holds
        QVERIFY(!readDsStore(badCount).ok());
        // Random damage to the allocator and the tree: an error or records, never a crash.
        QRandomGenerator random(3);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = good;
            const qsizetype base = round % 2 ? 4 + 0x1000 : 0;
            for (int hit = 0; hit < 6; ++hit)
                bytes[base + qsizetype(random.bounded(round % 2 ? 0x300 : 0x900))] = char(random.bounded(256));
            readDsStore(bytes);
        }
    }

    // The script the engine builds parses back to its values, names unescaped.
    void parsesLayoutScript()
    {
        auto s = FinderScript::parse(sampleScript());
        QVERIFY2(s.ok(), qPrintable(s.errorDescription()));
        QCOMPARE(s->diskName, QStringLiteral("Foo \"Beta\" \\ 2"));
        QCOMPARE(s->width, 700);
        QCOMPARE(s->height, 420);
        QCOMPARE(s->iconSize, 96);
        QCOMPARE(s->appName, QStringLiteral("Foo.app"));
        QVERIFY(sampleScript().contains(QLatin1String("tell disk \"Foo \\\"Beta\\\" \\\\ 2\"")));
        QCOMPARE(sampleScript().count(QLatin1Char('\n')), 23); // 24 lines
    }

    void refusesOtherScripts_data()
    {
        QTest::addColumn<QString>("script");
        const QString good = sampleScript();
        QTest::newRow("empty") << QString();
        QTest::newRow("another program")
            << QString(good).replace(QLatin1String("\"Finder\""), QLatin1String("\"Terminal\""));
        QTest::newRow("extra line") << good + QLatin1Char('\n');
        QTest::newRow("link not at width - 160")
            << QString(good).replace(QLatin1String("{540, 190}"), QLatin1String("{500, 190}"));
        QTest::newRow("second bounds differ")
            << QString(good).replace(good.lastIndexOf(QLatin1String("700")), 3, QLatin1String("701"));
        QTest::newRow("command smuggled in a name") << QString(good).replace(
            QLatin1String("Foo.app"), QLatin1String("Foo.app\"\n do shell script \"x"));
        QTest::newRow("size not a number")
            << QString(good).replace(QLatin1String("to 96"), QLatin1String("to 9x6"));
    }
    void refusesOtherScripts()
    {
        QFETCH(QString, script);
        QVERIFY(!FinderScript::parse(script).ok());
    }
};

TW_TEST_GUILESS_MAIN(tst_DsStore)
#include "tst_DsStore.moc"
