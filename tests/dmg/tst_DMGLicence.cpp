/*
 * Checks the licence resources that go into disk images. The property list from
 * DMGCreator::licenceResourceList is parsed back, and its LPic, STR#, styl and text resources are
 * compared byte for byte with blocks built here with QDataStream and with the resources of a
 * fixture image. DMGCreator::embedEULA then runs against a fake hdiutil that records its arguments
 * and a copy of the list it was given. That shows which licence source wins, where the temporary
 * list lives, that it is removed, and how launch failures, tool failures and unreadable files are
 * reported. The fake is installed once in initTestCase, and init deletes its records before each
 * test so every row sees only its own run.
 */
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
    // Every word and long the callback writes comes out big-endian, the order the resource blocks
    // use. QDataStream writes plain integers with no size or type prefix, so the result holds only
    // the fields.
    stream.setByteOrder(QDataStream::BigEndian);
    write(stream);
    return bytes;
}

// Writes a length-prefixed string: one byte holding the size, then the raw bytes with no
// terminator, so "Agree" takes 6 bytes. The size is cast to quint8, so a text is expected to be at
// most 255 bytes long.
void pascal(QDataStream &out, const QByteArray &text)
{
    out << quint8(text.size());
    out.writeRawData(text.constData(), int(text.size()));
}

// Builds a string list block: a 16-bit count, then each text as a length-prefixed string. For
// {"Agree"} that is the count 1, the length 5 and the five letters, 8 bytes in all.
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
    // Default language 0; one entry: language 0, resources at 5000 + 0, no two-byte text.
    return bigEndian([](QDataStream &out) {
        // Five 16-bit words, 10 bytes: the default language, the entry count 1, then the single
        // entry's three words. This matches the 4 + 6 * count size rule that layoutProblem checks.
        for (quint16 word : {0, 1, 0, 0, 0})
            out << word;
    });
}

// Six texts in a fixed order: the language name, four button labels and the closing message, each
// short enough for pascal's one-byte length.
QByteArray expectedButtons()
{
    // "Save" ends with the ellipsis of the classic Mac encoding (0xC9).
    return buttonSet({"English", "Agree", "Disagree", "Print", "Save\xc9",
                      "IMPORTANT - Read this License Agreement carefully before clicking on the \"Agree\" "
                      "button. By clicking on the \"Agree\" button, you agree to be bound by the terms of the "
                      "License Agreement."});
}

QByteArray expectedStyles()
{
    // One run from the first character: line height 14, ascent 17, font 21 (Helvetica), plain,
    // size 12, black.
    return bigEndian([](QDataStream &out) {
        // The run after the count is 20 bytes: a 32-bit start offset, three 16-bit words, two
        // single bytes and four 16-bit words (size and three colour parts). The whole block is
        // therefore 2 + 20 = 22 bytes, the size layoutProblem expects for one run.
        out << quint16(1) << quint32(0) << quint16(14) << quint16(17) << quint16(21) << quint8(0) << quint8(0xB0)
            << quint16(12) << quint16(0) << quint16(0) << quint16(0);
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
        // An LPic block is a 4-byte header plus 6 bytes per language entry, so one entry gives 10
        // bytes. A block too short for its header leaves count at zero after the failed read, and
        // it still mismatches because 4 bytes are then expected.
        return data.size() == 4 + 6 * count ? QString()
                                            : QStringLiteral("LPic size does not match its count");
    }
    if (type == QLatin1String("STR#")) {
        quint16 count = 0;
        in >> count;
        qsizetype offset = 2;
        // Walks the strings by their length bytes, starting after the 2-byte count. For count 1
        // and "Agree" the offset goes from 2 to 8, which equals the size. A missing length byte
        // fails inside the loop; a length that runs past the end fails the final comparison.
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
    // Types with no layout rule here, such as TEXT and "RTF ", always pass, so only LPic, STR# and
    // styl are really checked.
    return {};
}

// The resource dictionary of a UDIF image: the property list the koly trailer points at.
QVariantMap imageResources(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    // The trailer is taken as the final 512 bytes. Every failure below returns an empty map, which
    // callers treat as an unreadable image.
    const QByteArray trailer = image.right(512);
    if (!trailer.startsWith("koly"))
        return {};
    // Bytes 216 to 231 of the trailer are read as two 64-bit big-endian numbers: the offset and
    // the length of the XML property list within the image.
    QDataStream in(trailer.mid(216, 16));
    in.setByteOrder(QDataStream::BigEndian);
    quint64 offset = 0, length = 0;
    in >> offset >> length;
    const auto list = readPropertyListDictionary(image.mid(qsizetype(offset), qsizetype(length)));
    // Only the resource-fork dictionary is returned. It maps each resource type to a list of
    // entries, which resourceOf indexes.
    return list ? list->value(QStringLiteral("resource-fork")).toMap() : QVariantMap();
}

QVariantMap resourceOf(const QVariantMap &resources, const QString &type, int index = 0)
{
    // Each missing step gives a default value, so an absent type or an index past the end yields
    // an empty map rather than a failure.
    return resources.value(type).toList().value(index).toMap();
}

} // namespace

// QtTest runs these slots in declaration order, with initTestCase once and init before each test.
// failuresOfHdiutil swaps the fake out and puts it back by calling initTestCase itself.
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
    // Scratch folder under the system temporary directory for the fake tool, licence files and the
    // output image path.
    QString m_folder;
    // Where the recording fake writes args (one argument per line) and list.xml (a copy of its
    // fourth argument). init empties it.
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
    // Installed once for the whole case. failuresOfHdiutil replaces this override, then calls
    // initTestCase again so the recording fake is rewritten and reinstalled for the tests after
    // it.
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), hdiutil);
}

void TestDMGLicence::init()
{
    // Leftover records from an earlier run would make the absence checks in contentChoice and
    // unreadableLicenceFileFails judge the wrong run.
    QFile::remove(m_record + QStringLiteral("/args"));
    QFile::remove(m_record + QStringLiteral("/list.xml"));
}

void TestDMGLicence::resourceSetCarriesTheFixedBlocksByteForByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("richText");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("expectedContent");
    // The UTF-8 input is converted to the classic single-byte encoding, so each of the three
    // multibyte characters becomes one byte. Both CR LF and a lone LF become CR.
    QTest::newRow("plain text in the classic encoding, classic line ends")
        << QByteArray("Terms\r\nMore terms\n\xc3\xa9 \xe2\x80\xa6 \xe2\x84\xa2") << false << QStringLiteral("TEXT")
        << QByteArray("Terms\rMore terms\r\x8e \xc9 \xaa");
    // Rich text passes through unchanged, non-ASCII bytes included.
    QTest::newRow("rich text as given") << QByteArray("{\\rtf1 Terms \xc3\xa9}") << true << QStringLiteral("RTF ")
                                        << QByteArray("{\\rtf1 Terms \xc3\xa9}");
    QTest::newRow("text beyond the classic encoding becomes RTF")
        << QByteArray("\xe5\x88\xa9\xe7\x94\xa8 {a}\\b\n\xf0\x9f\x98\x80") << false << QStringLiteral("RTF ")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 "
                      "\\u21033?\\u29992? \\{a\\}\\\\b\\par\n\\u-10179?\\u-8704?}");
}

void TestDMGLicence::resourceSetCarriesTheFixedBlocksByteForByte()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, richText);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, expectedContent);
    // richText false only says the content is plain text; the last row shows that this can still
    // produce an "RTF " resource.
    const auto list = DMGCreator::licenceResourceList(content, richText);
    QVERIFY2(list.ok(), qPrintable(list.errorDescription()));
    // The raw bytes must open with the XML declaration, not merely parse as a property list.
    QVERIFY(list->startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto resources = readPropertyListDictionary(*list);
    QVERIFY(resources.ok());

    // Styles belong to plain text only.
    const bool plain = contentType == QLatin1String("TEXT");
    // Both lists are sorted before comparing, so the key order does not matter. "RTF " keeps its
    // trailing space as a four-character type.
    QStringList types = resources->keys();
    types.sort();
    QStringList expectedTypes = {QStringLiteral("LPic"), contentType, QStringLiteral("STR#")};
    if (plain)
        expectedTypes << QStringLiteral("styl");
    expectedTypes.sort();
    QCOMPARE(types, expectedTypes);

    struct Expected
    {
        QString type;
        QByteArray data;
    };
    QList<Expected> expected = {{QStringLiteral("LPic"), expectedLanguageTable()},
                                {QStringLiteral("STR#"), expectedButtons()},
                                {contentType, expectedContent}};
    if (plain)
        expected.append({QStringLiteral("styl"), expectedStyles()});
    for (const Expected &e : expected) {
        // Every resource type holds exactly one entry, with ID 5000, attributes 0x0000, an empty
        // name and the expected data.
        QCOMPARE(resources->value(e.type).toList().size(), 1);
        const QVariantMap entry = resourceOf(*resources, e.type);
        // QVariantMap returns its keys sorted, so the expected list is written alphabetically.
        QCOMPARE(entry.keys(), (QStringList{QStringLiteral("Attributes"), QStringLiteral("Data"),
                                            QStringLiteral("ID"), QStringLiteral("Name")}));
        QCOMPARE(entry.value(QStringLiteral("Attributes")).toString(), QStringLiteral("0x0000"));
        QCOMPARE(entry.value(QStringLiteral("ID")).toString(), QStringLiteral("5000"));
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QString());
        // A string value would convert to equal bytes, so this type check is what shows that Data
        // was stored as binary data.
        QCOMPARE(entry.value(QStringLiteral("Data")).typeId(), QMetaType::QByteArray);
        QCOMPARE(entry.value(QStringLiteral("Data")).toByteArray(), e.data);
    }
}

// Given the fixture's text, our resources are the fixture's, byte for byte.
void TestDMGLicence::layoutMatchesAnImageMadeByApplesTools()
{
    const QVariantMap apple = imageResources(QStringLiteral(TARNWICK_DMG_FIXTURES "/apple-hfs-licence.dmg"));
    // An empty map stands for every way reading can fail, so the message only says the list could
    // not be read.
    QVERIFY2(!apple.isEmpty(), "the fixture's resource list cannot be read");
    const QByteArray text = resourceOf(apple, QStringLiteral("TEXT")).value(QStringLiteral("Data")).toByteArray();
    // Pinning the fixture's text keeps the comparison from silently running against a different
    // image.
    QCOMPARE(text, QByteArray("Blah blah blah blah blah blah, ok.. Agree."));
    // The list is built from that same text as plain text, so all four resources should match the
    // fixture's.
    const auto ours = readPropertyListDictionary(*DMGCreator::licenceResourceList(text, false));
    QVERIFY(ours.ok());

    for (const QString &type :
         {QStringLiteral("LPic"), QStringLiteral("STR#"), QStringLiteral("TEXT"), QStringLiteral("styl")}) {
        // Entry counts are compared first; after that, resourceOf takes entry 0 from each side.
        QCOMPARE(ours->value(type).toList().size(), apple.value(type).toList().size());
        const QVariantMap theirs = resourceOf(apple, type);
        const QVariantMap mine = resourceOf(*ours, type);
        // Without this check, a type missing on both sides would give two empty maps that compare
        // equal.
        QVERIFY2(!theirs.isEmpty(), qPrintable(type));
        QCOMPARE(mine, theirs);
        // Each Data block is also checked against its type's size rules, which would catch a
        // malformed block that both sides happen to share.
        QCOMPARE(layoutProblem(type, mine.value(QStringLiteral("Data")).toByteArray()), QString());
    }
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
    // Neither a file nor text: embedEULA succeeds without running hdiutil.
    QTest::newRow("nothing given") << QString() << QByteArray() << QString() << QString() << QByteArray();
    QTest::newRow("only blanks typed")
        << QString() << QByteArray() << QStringLiteral(" \n\t ") << QString() << QByteArray();
    // Typed text is trimmed of surrounding blank lines and spaces, and its one non-ASCII character
    // becomes a single classic byte.
    QTest::newRow("typed text, leading blank lines dropped")
        << QString() << QByteArray() << QStringLiteral("\n\n  Terms of use \xe9\n") << QStringLiteral("TEXT")
        << QByteArray("Terms of use \x8e");
    // An RTF file wins over typed text, and its extension is matched regardless of case.
    QTest::newRow("RTF in capitals wins over typed text")
        << QStringLiteral("LICENSE.RTF") << rtf << QStringLiteral("typed") << QStringLiteral("RTF ") << rtf;
    // An empty RTF file still wins over the typed text, so nothing is embedded and hdiutil is not
    // run.
    QTest::newRow("empty RTF file embeds nothing") << QStringLiteral("empty.rtf") << QByteArray()
                                                   << QStringLiteral("typed") << QString() << QByteArray();
    // For a .txt file the order is reversed: typed text is preferred over the file.
    QTest::newRow("typed text wins over a text file")
        << QStringLiteral("licence.txt") << latin1 << QStringLiteral("typed") << QStringLiteral("TEXT")
        << QByteArray("typed");
    // A Latin-1 file converts the same way typed text does. Unlike typed text, it keeps its
    // trailing line end, which becomes CR.
    QTest::newRow("Latin-1 text file in the classic encoding")
        << QStringLiteral("licence.txt") << latin1 << QString() << QStringLiteral("TEXT")
        << QByteArray("Conditions g\x8en\x8erales\r");
    // A leading '-' marks a file that contentChoice deletes instead of writing. The missing file
    // is ignored and the typed text is used.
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
        // The '-' is stripped from the name. Any file left by an earlier row is deleted first, so
        // a missing-file row really has no file.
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

    // Having nothing to embed must not launch hdiutil at all. init removed any earlier args file,
    // so its absence proves this.
    if (expectedType.isEmpty()) {
        QVERIFY(!QFile::exists(m_record + QStringLiteral("/args")));
        return;
    }
    QFile args(m_record + QStringLiteral("/args"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The fake prints one argument per line, so splitting on line ends recovers them as long as no
    // argument contains a line end.
    const QStringList arguments =
        QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 4);
    QCOMPARE(arguments.mid(0, 3), (QStringList{QStringLiteral("udifrez"), dmg, QStringLiteral("-xml")}));
    // The list goes to a temporary file named eula_*.xml directly in the system temporary folder,
    // and it must be gone once embedEULA returns.
    QVERIFY(QFileInfo(arguments.at(3)).fileName().startsWith(QLatin1String("eula_")));
    QVERIFY(arguments.at(3).endsWith(QLatin1String(".xml")));
    QCOMPARE(QFileInfo(arguments.at(3)).absolutePath(), QDir::tempPath());
    QVERIFY2(!QFile::exists(arguments.at(3)), "the resource list outlived the run");

    // list.xml is the fake's copy of that temporary file, taken while the file still existed.
    QFile list(m_record + QStringLiteral("/list.xml"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const auto resources = readPropertyListDictionary(list.readAll());
    QVERIFY(resources.ok());
    // The other content type must be absent, so exactly one of TEXT and "RTF " is embedded.
    const QString otherType =
        expectedType == QLatin1String("TEXT") ? QStringLiteral("RTF ") : QStringLiteral("TEXT");
    QVERIFY(!resources->contains(otherType));
    QCOMPARE(resourceOf(*resources, expectedType).value(QStringLiteral("Data")).toByteArray(), expectedData);
}

void TestDMGLicence::failuresOfHdiutil()
{
    const QString dmg = m_folder + QStringLiteral("/Foo.dmg");
    // A fake that prints a message and exits 1. The error is the create-dmg prefix, then the EULA
    // prefix, then the tool's output with its line end.
    const QString failing = writeFakeTool(m_folder, QStringLiteral("hdiutil-failing"),
                                          QStringLiteral("echo 'hdiutil: udifrez: resource error'\nexit 1"));
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"), failing);
    const Status failed = DMGCreator::embedEULA(dmg, QString(), QStringLiteral("Terms"));
    QCOMPARE(failed.errorDescription(), QStringLiteral("create-dmg failed to build the disk image.\n"
                                                       "Failed to embed EULA agreement: "
                                                       "hdiutil: udifrez: resource error\n"));

    // A path with no program behind it cannot be started. That failure is reported without the
    // create-dmg prefix used for a nonzero exit.
    SystemTools::setOverride(QStringLiteral("/usr/bin/hdiutil"),
                             m_folder + QStringLiteral("/no-such-hdiutil"));
    const Status unlaunched = DMGCreator::embedEULA(dmg, QString(), QStringLiteral("Terms"));
    QVERIFY(!unlaunched.ok());
    QVERIFY(!unlaunched.errorDescription().isEmpty());
    QVERIFY(!unlaunched.errorDescription().contains(QLatin1String("create-dmg")));

    // Neither failure may leave a eula_ list behind in the temporary folder.
    const QStringList left = QDir(QDir::tempPath()).entryList({QStringLiteral("eula_*")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    // Restores the recording fake for the tests that follow, since overrides last for the whole
    // case.
    initTestCase();
}

void TestDMGLicence::unreadableLicenceFileFails()
{
    // A folder under the licence's name: there, and not readable as a file (a test run as root
    // reads any file whatever its permissions). Without typed text to fall back on, the image
    // would lose the agreement the user asked for.
    const QString dmg = m_folder + QStringLiteral("/Foo.dmg");
    // With no typed text, both the RTF and the plain-text path must fail when the file cannot be
    // read. The message starts with the path and a colon, then gives the reason.
    for (const QString &name : {QStringLiteral("licence.rtf"), QStringLiteral("licence.txt")}) {
        const QString path = m_folder + QStringLiteral("/unreadable/") + name;
        QVERIFY(QDir().mkpath(path));
        const Status status = DMGCreator::embedEULA(dmg, path, QString());
        QVERIFY2(!status.ok(), qPrintable(name));
        QVERIFY2(status.errorDescription().startsWith(QStringLiteral("The licence file could not be read: ") +
                                                      path + QStringLiteral(": ")),
                 qPrintable(status.errorDescription()));
        // A failed read stops before hdiutil is run.
        QVERIFY(!QFile::exists(m_record + QStringLiteral("/args")));
    }
    // Typed text stands in for a plain-text file, so that one is not needed.
    const QString txt = m_folder + QStringLiteral("/unreadable/licence.txt");
    QVERIFY(DMGCreator::embedEULA(dmg, txt, QStringLiteral("Terms")).ok());
}

void TestDMGLicence::templateHasItsFourSections()
{
    const QString text = DMGCreator::eulaTemplate();
    // The length is pinned so that any change to the template's wording shows up here.
    QCOMPARE(text.size(), 959);
    QVERIFY(text.startsWith(QLatin1String("END USER LICENSE AGREEMENT\n\n")));
    qsizetype at = 0;
    for (const char *heading :
         {"1. LICENSE GRANT", "2. RESTRICTIONS", "3. DISCLAIMER OF WARRANTY", "4. LIMITATION OF LIABILITY"}) {
        // Each heading is searched from where the previous one was found and must lie strictly
        // after it, which enforces this order. A missing heading gives -1 and fails. The first
        // heading must come after position 0, where the title sits.
        const qsizetype found = text.indexOf(QLatin1String(heading), at);
        QVERIFY2(found > at, heading);
        at = found;
    }
}

TW_TEST_GUILESS_MAIN(TestDMGLicence)
#include "tst_DMGLicence.moc"
