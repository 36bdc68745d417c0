#include "core/PropertyList.h"
#include "support/FakeTool.h"
#include "support/TestEnvironment.h"

#include <QtTest>
#include <sys/stat.h>

using namespace tw;
using tw::test::writeFile;

namespace {

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A binary property list of `depth` arrays, each holding the next, built by hand: the writer
// would itself run out of stack long before 200,000 levels.
QByteArray nestedBinaryArrays(int depth)
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (int i = 0; i < depth; ++i) {
        offsets.append(quint64(out.size()));
        if (i + 1 < depth) {
            out.append(char(0xA1));
            appendBigEndian(out, quint64(i + 1), 4);
        } else {
            out.append(char(0xA0));
        }
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out.append(QByteArray(6, '\0'));
    out.append(char(4)); // offset size
    out.append(char(4)); // reference size
    appendBigEndian(out, quint64(depth), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// One array that holds itself.
QByteArray selfContainingArray()
{
    QByteArray out("bplist00");
    out.append(char(0xA1));
    out.append(char(0));
    out.append(char(8)); // offset table: object 0 at byte 8
    out.append(QByteArray(6, '\0'));
    out.append(char(1));
    out.append(char(1));
    appendBigEndian(out, 1, 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, 10, 8);
    return out;
}

QVariant nestedValue(int depth)
{
    QVariant value = QVariantList{QStringLiteral("core")};
    for (int i = 1; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

int depthOf(QVariant value)
{
    int depth = 0;
    while (value.typeId() == QMetaType::QVariantList) {
        ++depth;
        const QVariantList list = value.toList();
        value = list.isEmpty() ? QVariant() : list.first();
    }
    return depth;
}

QByteArray xmlOfArrays(int depth, const QByteArray &prefix = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
           "1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           prefix + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) +
           "</plist>";
}

} // namespace

class TestPropertyList : public QObject
{
    Q_OBJECT

private slots:
    void deepListsAreRefused_data();
    void deepListsAreRefused();
    void deepButReasonableListsAreRead_data();
    void deepButReasonableListsAreRead();
    void sizeLimits();
};

void TestPropertyList::deepListsAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("XML, 200,000 levels") << xmlOfArrays(200000);
    QTest::newRow("binary, 200,000 levels") << nestedBinaryArrays(200000);
    QTest::newRow("binary, one level past the limit") << nestedBinaryArrays(maxPropertyListDepth + 1);
    QTest::newRow("XML, one level past the limit (the plist element counts)")
        << xmlOfArrays(maxPropertyListDepth);
    QTest::newRow("binary, an array holding itself") << selfContainingArray();
}

void TestPropertyList::deepListsAreRefused()
{
    QFETCH(QByteArray, bytes);
    const auto value = readPropertyList(bytes);
    QVERIFY(!value);
    QCOMPARE(value.errorDescription(), QStringLiteral("The property list is nested deeper than 256 levels."));
}

void TestPropertyList::deepButReasonableListsAreRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("depth");
    QTest::newRow("binary by the writer")
        << writePropertyList(nestedValue(200), PropertyListFormat::Binary).value() << 200;
    QTest::newRow("XML by the writer")
        << writePropertyList(nestedValue(200), PropertyListFormat::Xml).value() << 200;
    QTest::newRow("binary at the limit") << nestedBinaryArrays(maxPropertyListDepth) << maxPropertyListDepth;
    // Markup inside comments and CDATA is text, not nesting.
    QTest::newRow("XML with markup in a comment")
        << xmlOfArrays(3, "<!-- " + QByteArray("<array>").repeated(1000) + " -->") << 3;
    QTest::newRow("XML with markup in CDATA")
        << QByteArray("<plist version=\"1.0\"><array><string><![CDATA[" +
                      QByteArray("<array>").repeated(1000) + "]]></string></array></plist>")
        << 1;
}

void TestPropertyList::deepButReasonableListsAreRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, depth);
    const auto value = readPropertyList(bytes);
    QVERIFY2(value, qPrintable(value.errorDescription()));
    QCOMPARE(depthOf(*value), depth);
}

void TestPropertyList::sizeLimits()
{
    const QByteArray info =
        writePropertyList(QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("7")}},
                          PropertyListFormat::Xml)
            .value();
    QCOMPARE(readPropertyList(info + QByteArray(maxPropertyListBytes, ' ')).errorDescription(),
             QStringLiteral("The property list is larger than 8 MB."));
    QCOMPARE(readPropertyList(QByteArray()).errorDescription(),
             QStringLiteral("The property list is empty."));

    const QString folder = QDir::tempPath();
    const QString plain = writeFile(folder + QStringLiteral("/Info.plist"), info);
    QCOMPARE(readPropertyListDictionaryFile(plain)->value(QStringLiteral("CFBundleVersion")).toString(),
             QStringLiteral("7"));

    // A link to an endless device and a huge (sparse) file are refused without reading them.
    const QString toZero = folder + QStringLiteral("/zero.plist");
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), toZero));
    QCOMPARE(readPropertyListFile(toZero).errorDescription(),
             toZero + QStringLiteral(" is not a regular file."));
    // A FIFO with no writer would block an open for reading for ever; it is refused at once.
    const QString fifo = folder + QStringLiteral("/fifo.plist");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(readPropertyListFile(fifo).errorDescription(), fifo + QStringLiteral(" is not a regular file."));
    const QString huge = folder + QStringLiteral("/huge.plist");
    QFile hugeFile(huge);
    QVERIFY(hugeFile.open(QIODevice::WriteOnly) && hugeFile.resize(qint64(4) << 30));
    hugeFile.close();
    QCOMPARE(readPropertyListFile(huge).errorDescription(),
             huge + QStringLiteral(" is larger than 8 MB, too large for a property list."));
    QVERIFY(readPropertyListFile(folder + QStringLiteral("/missing.plist"))
                .errorDescription()
                .startsWith(QStringLiteral("Cannot read ") + folder + QStringLiteral("/missing.plist: ")));
}

TW_TEST_GUILESS_MAIN(TestPropertyList)
#include "tst_PropertyList.moc"
