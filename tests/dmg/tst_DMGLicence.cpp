#include "core/PropertyList.h"
#include "dmg/DMGCreator.h"
#include "platform/SystemTools.h"
#include "support/FakeTool.h"
#include "support/TestEnvironment.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// The resource blocks written out field by field from their published layout, independently of
// the encoded copies the program carries.
QByteArray bigEndian(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    write(stream);
    return bytes;
}

void pascal(QDataStream &out, const QByteArray &text)
{
    out << quint8(text.size());
    out.writeRawData(text.constData(), int(text.size()));
}

QByteArray buttonSet(const QList<QByteArray> &texts)
{
    return bigEndian([&](QDataStream &out) {
        out << quint16(texts.size());
        for (const QByteArray &text : texts)
            pascal(out, text);
    });
}

QByteArray expectedLanguageTable()
{
    return bigEndian([](QDataStream &out) {
        for (quint16 word : {0, 2, 0, 0, 0, 0, 4, 0})
            out << word;
    });
}

QByteArray expectedButtons1()
{
    return buttonSet({"English test1", "Agree", "Disagree", "Print", "Save...",
                      "If you agree with the terms of this license, click \"Agree\" to access the software. "
                      "If you do not agree, click \"Disagree\"."});
}

QByteArray expectedButtons2()
{
    return buttonSet({"English", "Agree", "Disagree", "Print", "Save...",
                      "If you agree with the terms of this license, press \"Agree\" to install the software. "
                      "If you do not agree, click \"Disagree\"."});
}

QByteArray expectedTemplate()
{
    const QList<std::pair<QByteArray, QByteArray>> items = {{"Default Language ID", "DWRD"},
                                                            {"Count", "OCNT"},
                                                            {"****", "LSTC"},
                                                            {"sys lang ID", "DWRD"},
                                                            {"local res ID (offset from 5000", "DWRD"},
                                                            {"2-byte language?", "DWRD"},
                                                            {"****", "LSTE"}};
    return bigEndian([&](QDataStream &out) {
        for (const auto &[label, type] : items) {
            pascal(out, label);
            out.writeRawData(type.constData(), 4);
        }
    });
}

QByteArray expectedStyles()
{
    return bigEndian([](QDataStream &out) {
        out << quint16(3);
        for (const auto &[start, face] : {std::pair{0u, 0}, {39u, 1}, {42u, 0}}) {
            out << quint32(start) << quint16(12) << quint16(9) << quint16(20) << quint8(face) << quint8(0)
                << quint16(0) << quint16(0) << quint16(0) << quint16(0);
        }
    });
}

// Checks that the bytes follow the layout of their resource type; returns what is wrong.
QString layoutProblem(const QString &type, const QByteArray &data)
{
    QDataStream in(data);
    in.setByteOrder(QDataStream::BigEndian);
    if (type == QLatin1String("LPic")) {
        quint16 defaultLanguage = 0, count = 0;
        in >> defaultLanguage >> count;
        return data.size() == 4 + 6 * count ? QString()
                                            : QStringLiteral("LPic size does not match its count");
    }
    if (type == QLatin1String("STR#")) {
        quint16 count = 0;
        in >> count;
        qsizetype offset = 2;
        for (int i = 0; i < count; ++i) {
            if (offset >= data.size())
                return QStringLiteral("STR# ends early");
            offset += 1 + quint8(data.at(offset));
        }
        return offset == data.size() ? QString() : QStringLiteral("STR# length bytes do not add up");
    }
    if (type == QLatin1String("styl")) {
        quint16 count = 0;
        in >> count;
        return data.size() == 2 + 20 * count ? QString()
                                             : QStringLiteral("styl size does not match its count");
    }
    return {};
}

// The resource dictionary of a UDIF image: the property list the koly trailer points at.
QVariantMap imageResources(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    const QByteArray trailer = image.right(512);
    if (!trailer.startsWith("koly"))
        return {};
    QDataStream in(trailer.mid(216, 16));
    in.setByteOrder(QDataStream::BigEndian);
    quint64 offset = 0, length = 0;
    in >> offset >> length;
    const auto list = readPropertyListDictionary(image.mid(qsizetype(offset), qsizetype(length)));
    return list ? list->value(QStringLiteral("resource-fork")).toMap() : QVariantMap();
}

QVariantMap resourceOf(const QVariantMap &resources, const QString &type, int index = 0)
{
    return resources.value(type).toList().value(index).toMap();
}

} // namespace

class TestDMGLicence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resourceSetCarriesTheFixedBlocksByteForByte_data();
    void resourceSetCarriesTheFixedBlocksByteForByte();
    void layoutMatchesAnImageMadeByApplesTools();
    void contentChoice_data();
    void contentChoice();
    void failuresOfHdiutil();
    void unreadableLicenceFileFails();
    void templateHasItsFourSections();

private:
    QString m_folder;
    QString m_record;
};

void TestDMGLicence::initTestCase()
{
    m_folder = QDir::tempPath() + QStringLiteral("/licence");
    m_record = m_folder + QStringLiteral("/record");
    QDir().mkpath(m_record);
    // Records its arguments and keeps a copy of the resource list it was given.
    const QString hdiutil = writeFakeTool(m_folder, QStringLiteral("hdiutil"),
                                          QStringLiteral("printf '%s\\n' \"$@\" > '%1/args'\n"
                                                         "cp \"$4\" '%1/list.xml'\n")
                                              .arg(m_record));
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), hdiutil);
}

void TestDMGLicence::init()
{
    QFile::remove(m_record + QStringLiteral("/args"));
    QFile::remove(m_record + QStringLiteral("/list.xml"));
}

void TestDMGLicence::resourceSetCarriesTheFixedBlocksByteForByte_data()
{
    QTest::addColumn<bool>("richText");
    QTest::newRow("plain text") << false;
    QTest::newRow("rich text") << true;
}

void TestDMGLicence::resourceSetCarriesTheFixedBlocksByteForByte()
{
    QFETCH(bool, richText);
    const QByteArray content = "Terms\r\nMore terms \xc3\xa9";
    const auto list = DMGCreator::licenceResourceList(content, richText);
    QVERIFY2(list.ok(), qPrintable(list.errorDescription()));
    QVERIFY(list->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto resources = readPropertyListDictionary(*list);
    QVERIFY(resources.ok());

    const QString contentType = richText ? QStringLiteral("RTF ") : QStringLiteral("TEXT");
    QStringList types = resources->keys();
    types.sort();
    QStringList expectedTypes = {QStringLiteral("LPic"), contentType, QStringLiteral("STR#"),
                                 QStringLiteral("TMPL"), QStringLiteral("styl")};
    expectedTypes.sort();
    QCOMPARE(types, expectedTypes);

    struct Expected
    {
        QString type;
        int index;
        QString id;
        QString name;
        QByteArray data;
    };
    const Expected expected[] = {
        {QStringLiteral("LPic"), 0, QStringLiteral("5000"), QString(), expectedLanguageTable()},
        {QStringLiteral("STR#"), 0, QStringLiteral("5000"), QStringLiteral("English buttons"),
         expectedButtons1()},
        {QStringLiteral("STR#"), 1, QStringLiteral("5002"), QStringLiteral("English"), expectedButtons2()},
        {contentType, 0, QStringLiteral("5000"), QStringLiteral("English"), content},
        {QStringLiteral("TMPL"), 0, QStringLiteral("128"), QStringLiteral("LPic"), expectedTemplate()},
        {QStringLiteral("styl"), 0, QStringLiteral("5000"), QStringLiteral("English"), expectedStyles()},
    };
    for (const Expected &e : expected) {
        const QVariantMap entry = resourceOf(*resources, e.type, e.index);
        QCOMPARE(entry.keys(), (QStringList{QStringLiteral("Attributes"), QStringLiteral("Data"),
                                            QStringLiteral("ID"), QStringLiteral("Name")}));
        QCOMPARE(entry.value(QStringLiteral("Attributes")).toString(), QStringLiteral("0x0000"));
        QCOMPARE(entry.value(QStringLiteral("ID")).toString(), e.id);
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), e.name);
        QCOMPARE(entry.value(QStringLiteral("Data")).typeId(), QMetaType::QByteArray);
        QCOMPARE(entry.value(QStringLiteral("Data")).toByteArray(), e.data);
    }
    QCOMPARE(resources->value(QStringLiteral("STR#")).toList().size(), 2);
    // The sizes the layout fixes, as a cross-check of the field-by-field copies above.
    QCOMPARE(expectedLanguageTable().size(), 16);
    QCOMPARE(expectedButtons1().size(), 167);
    QCOMPARE(expectedButtons2().size(), 162);
    QCOMPARE(expectedTemplate().size(), 124);
    QCOMPARE(expectedStyles().size(), 62);
}

void TestDMGLicence::layoutMatchesAnImageMadeByApplesTools()
{
    const QVariantMap apple = imageResources(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.dmg"));
    QVERIFY2(!apple.isEmpty(), "the fixture's resource list cannot be read");
    const auto ours = readPropertyListDictionary(*DMGCreator::licenceResourceList("Terms", false));
    QVERIFY(ours.ok());

    for (const QString &type :
         {QStringLiteral("LPic"), QStringLiteral("STR#"), QStringLiteral("TEXT"), QStringLiteral("styl")}) {
        const QVariantMap theirs = resourceOf(apple, type);
        const QVariantMap mine = resourceOf(*ours, type);
        QVERIFY2(!theirs.isEmpty(), qPrintable(type));
        QCOMPARE(mine.keys(), theirs.keys());
        for (const QString &key : theirs.keys())
            QCOMPARE(mine.value(key).typeId(), theirs.value(key).typeId());
        QCOMPARE(mine.value(QStringLiteral("ID")), theirs.value(QStringLiteral("ID")));
        QCOMPARE(mine.value(QStringLiteral("Attributes")), theirs.value(QStringLiteral("Attributes")));
        QCOMPARE(layoutProblem(type, theirs.value(QStringLiteral("Data")).toByteArray()), QString());
        QCOMPARE(layoutProblem(type, mine.value(QStringLiteral("Data")).toByteArray()), QString());
    }
    // Our second button set sits at the resource the language table names for its second entry.
    const QByteArray table =
        resourceOf(*ours, QStringLiteral("LPic")).value(QStringLiteral("Data")).toByteArray();
    QCOMPARE(5000 + quint8(table.at(13)), 5004);
}

void TestDMGLicence::contentChoice_data()
{
    QTest::addColumn<QString>("fileName"); // empty: no path given
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedType"); // empty: nothing embedded
    QTest::addColumn<QByteArray>("expectedData");

    const QByteArray rtf = "{\\rtf1\\ansi Terms}";
    const QByteArray latin1 = "Conditions g\xe9n\xe9rales\n";
    QTest::newRow("nothing given") << QString() << QByteArray() << QString() << QString() << QByteArray();
    QTest::newRow("only blanks typed")
        << QString() << QByteArray() << QStringLiteral(" \n\t ") << QString() << QByteArray();
    QTest::newRow("typed text, leading blank lines dropped")
        << QString() << QByteArray() << QStringLiteral("\n\n  Terms of use \xe9\n") << QStringLiteral("TEXT")
        << QStringLiteral("Terms of use \xe9").toUtf8();
    QTest::newRow("RTF in capitals wins over typed text")
        << QStringLiteral("LICENSE.RTF") << rtf << QStringLiteral("typed") << QStringLiteral("RTF ") << rtf;
    QTest::newRow("empty RTF file embeds nothing") << QStringLiteral("empty.rtf") << QByteArray()
                                                   << QStringLiteral("typed") << QString() << QByteArray();
    QTest::newRow("typed text wins over a text file")
        << QStringLiteral("licence.txt") << latin1 << QStringLiteral("typed") << QStringLiteral("TEXT")
        << QByteArray("typed");
    QTest::newRow("text file bytes unchanged")
        << QStringLiteral("licence.txt") << latin1 << QString() << QStringLiteral("TEXT") << latin1;
    QTest::newRow("missing file, typed text")
        << QStringLiteral("-missing.txt") << QByteArray() << QStringLiteral("typed") << QStringLiteral("TEXT")
        << QByteArray("typed");
}

void TestDMGLicence::contentChoice()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, text);
    QFETCH(QString, expectedType);
    QFETCH(QByteArray, expectedData);

    QString path;
    if (!fileName.isEmpty()) {
        const bool missing = fileName.startsWith(QLatin1Char('-'));
        path = m_folder + QStringLiteral("/content/") + fileName.mid(missing ? 1 : 0);
        QFile::remove(path);
        if (!missing)
            writeFile(path, fileBytes);
    }
    const QString dmg = m_folder + QStringLiteral("/Foo.dmg");
    // The path arrives with blanks around it, as typed.
    const Status status = DMGCreator::embedEULA(dmg, QStringLiteral(" ") + path + QStringLiteral("\n"), text);
    QVERIFY2(status.ok(), qPrintable(status.errorDescription()));

    if (expectedType.isEmpty()) {
        QVERIFY(!QFile::exists(m_record + QStringLiteral("/args")));
        return;
    }
    QFile args(m_record + QStringLiteral("/args"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList arguments =
        QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 4);
    QCOMPARE(arguments.mid(0, 3), (QStringList{QStringLiteral("udifrez"), dmg, QStringLiteral("-xml")}));
    QVERIFY(QFileInfo(arguments.at(3)).fileName().startsWith(QLatin1String("eula_")));
    QVERIFY(arguments.at(3).endsWith(QLatin1String(".xml")));
    QCOMPARE(QFileInfo(arguments.at(3)).absolutePath(), QDir::tempPath());
    QVERIFY2(!QFile::exists(arguments.at(3)), "the resource list outlived the run");

    QFile list(m_record + QStringLiteral("/list.xml"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const auto resources = readPropertyListDictionary(list.readAll());
    QVERIFY(resources.ok());
    const QString otherType =
        expectedType == QLatin1String("TEXT") ? QStringLiteral("RTF ") : QStringLiteral("TEXT");
    QVERIFY(!resources->contains(otherType));
    QCOMPARE(resourceOf(*resources, expectedType).value(QStringLiteral("Data")).toByteArray(), expectedData);
}

void TestDMGLicence::failuresOfHdiutil()
{
    const QString dmg = m_folder + QStringLiteral("/Foo.dmg");
    const QString failing = writeFakeTool(m_folder, QStringLiteral("hdiutil-failing"),
                                          QStringLiteral("echo 'hdiutil: udifrez: resource error'\nexit 1"));
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), failing);
    const Status failed = DMGCreator::embedEULA(dmg, QString(), QStringLiteral("Terms"));
    QCOMPARE(failed.errorDescription(), QStringLiteral("create-dmg failed to build the disk image.\n"
                                                       "Failed to embed EULA agreement: "
                                                       "hdiutil: udifrez: resource error\n"));

    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"),
                             m_folder + QStringLiteral("/no-such-hdiutil"));
    const Status unlaunched = DMGCreator::embedEULA(dmg, QString(), QStringLiteral("Terms"));
    QVERIFY(!unlaunched.ok());
    QVERIFY(!unlaunched.errorDescription().isEmpty());
    QVERIFY(!unlaunched.errorDescription().contains(QLatin1String("create-dmg")));

    const QStringList left = QDir(QDir::tempPath()).entryList({QStringLiteral("eula_*")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    initTestCase();
}

void TestDMGLicence::unreadableLicenceFileFails()
{
    // A folder under the licence's name: there, and not readable as a file (a test run as root
    // reads any file whatever its permissions). Without typed text to fall back on, the image
    // would lose the agreement the user asked for.
    const QString dmg = m_folder + QStringLiteral("/Foo.dmg");
    for (const QString &name : {QStringLiteral("licence.rtf"), QStringLiteral("licence.txt")}) {
        const QString path = m_folder + QStringLiteral("/unreadable/") + name;
        QVERIFY(QDir().mkpath(path));
        const Status status = DMGCreator::embedEULA(dmg, path, QString());
        QVERIFY2(!status.ok(), qPrintable(name));
        QVERIFY2(status.errorDescription().startsWith(QStringLiteral("The licence file could not be read: ") +
                                                      path + QStringLiteral(": ")),
                 qPrintable(status.errorDescription()));
        QVERIFY(!QFile::exists(m_record + QStringLiteral("/args")));
    }
    // Typed text stands in for a plain-text file, so that one is not needed.
    const QString txt = m_folder + QStringLiteral("/unreadable/licence.txt");
    QVERIFY(DMGCreator::embedEULA(dmg, txt, QStringLiteral("Terms")).ok());
}

void TestDMGLicence::templateHasItsFourSections()
{
    const QString text = DMGCreator::eulaTemplate();
    QCOMPARE(text.size(), 959);
    QVERIFY(text.startsWith(QLatin1String("END USER LICENSE AGREEMENT\n\n")));
    qsizetype at = 0;
    for (const char *heading :
         {"1. LICENSE GRANT", "2. RESTRICTIONS", "3. DISCLAIMER OF WARRANTY", "4. LIMITATION OF LIABILITY"}) {
        const qsizetype found = text.indexOf(QLatin1String(heading), at);
        QVERIFY2(found > at, heading);
        at = found;
    }
}

TW_TEST_GUILESS_MAIN(TestDMGLicence)
#include "tst_DMGLicence.moc"
