/*
 * Checks the feed generator and its helpers. generateAppcastXML takes an AppcastForm, an output
 * file path, a signature, a length and a publication time, and returns a whole feed document. Each
 * test either compares that text line by line or reads it back through parseAppcastItem, to see
 * that every value survives escaping. Other tests pin the escaping functions, the removal of
 * characters XML forbids, the choice of MIME type by file extension and the English UTC date text.
 * The fixed time noon keeps every pubDate stable, so whole-text comparisons can hold.
 */
#include "core/AppcastXml.h"
#include "core/XmlText.h"
#include "support/AppcastReading.h"
#include "support/TestEnvironment.h"

#include <QLocale>
#include <QXmlStreamReader>
#include <QtTest>
#include <clocale>

using namespace tw;
using tw::test::parseAppcastItem;
using tw::test::ParsedItem;

namespace {

// Fixed instant used as the publication time throughout. Because it is already UTC, the date text
// shows it with no shift, ending in +0000.
const QDateTime noon(QDate(2026, 12, 12), QTime(12, 0), QTimeZone::utc());

// Every text field is set. The description holds HTML with line breaks, so the exact text shows
// the CDATA wrapping and how a multi-line value spreads over several output lines.
AppcastForm sampleItem()
{
    AppcastForm item;
    item.title = QStringLiteral("MyApp 1.2");
    item.description = QStringLiteral("<ul>\n<li>Fix</li>\n</ul>");
    item.releaseNotesURL = QStringLiteral("https://example.org/notes.html");
    item.updateURL = QStringLiteral("https://example.org/MyApp.zip");
    item.version = QStringLiteral("42");
    item.shortVersion = QStringLiteral("1.2");
    return item;
}

} // namespace

class TestAppcastXml : public QObject
{
    Q_OBJECT

private slots:
    void wholeDocumentIsExact();
    void windowsLineAndMimeType();
    void escapingRoundTrips_data();
    void escapingRoundTrips();
    void optionalAndEmptyValues();
    void forbiddenCharactersNeverReachTheDocument();
    void mimeType_data();
    void mimeType();
    void dateIsEnglishUtcUnderAForeignLocale();
};

void TestAppcastXml::wholeDocumentIsExact()
{
    // The length is larger than a 32-bit integer can hold, so the expected text shows it is
    // written in full without truncation.
    const QString xml = generateAppcastXML(sampleItem(), QStringLiteral("/out/MyApp.zip"),
                                           QStringLiteral("c2lnbmF0dXJl"), 123456789012LL, noon);
    // The url attribute comes from the form's updateURL, not from the /out path; the path only
    // decides the type, here application/zip. The HTML description goes inside CDATA unescaped, so
    // its own line breaks split the description element over three lines.
    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "    <channel>\n"
        "        <title>App Updates</title>\n"
        "        <link>https://www.example.com/</link>\n"
        "        <description>Application updates and release notes</description>\n"
        "        <language>en</language>\n"
        "        <item>\n"
        "            <title>MyApp 1.2</title>\n"
        "            <description><![CDATA[<ul>\n<li>Fix</li>\n</ul>]]></description>\n"
        "                    "
        "<sparkle:releaseNotesLink>https://example.org/notes.html</sparkle:releaseNotesLink>\n"
        "            <pubDate>Sat, 12 Dec 2026 12:00:00 +0000</pubDate>\n"
        "            <enclosure\n"
        "                url=\"https://example.org/MyApp.zip\"\n"
        "                sparkle:version=\"42\"\n"
        "                sparkle:shortVersionString=\"1.2\"\n"
        "                sparkle:edSignature=\"c2lnbmF0dXJl\"\n"
        "                length=\"123456789012\"\n"
        "                type=\"application/zip\" />\n"
        "        </item>\n"
        "    </channel>\n"
        "</rss>");
    QCOMPARE(xml, expected);
    // The document ends at the closing rss tag, with no final newline.
    QVERIFY(!xml.endsWith(QLatin1Char('\n')));
    // Matching the text is not enough: the same output must also parse as well-formed XML.
    QVERIFY(parseAppcastItem(xml).wellFormed);
}

void TestAppcastXml::windowsLineAndMimeType()
{
    AppcastForm item = sampleItem();
    item.isWindowsApp = true;
    // An upper-case .EXE still counts as an executable for the MIME type.
    const QString xml =
        generateAppcastXML(item, QStringLiteral("/out/Setup.EXE"), QStringLiteral("sig"), 10, noon);
    const QStringList lines = xml.split(QLatin1Char('\n'));
    const qsizetype url =
        lines.indexOf(QStringLiteral("                url=\"https://example.org/MyApp.zip\""));
    QVERIFY(url > 0);
    // The Windows marker is the line right after url, indented 24 spaces, deeper than the 16 used
    // by the other attributes.
    QCOMPARE(lines.at(url + 1), QString(24, QLatin1Char(' ')) + QStringLiteral("sparkle:os=\"windows\""));
    QVERIFY(lines.contains(QStringLiteral("                type=\"application/octet-stream\" />")));

    // A ZIP of a Windows installer keeps the Windows line and the ZIP type: the two are independent.
    const ParsedItem zip =
        parseAppcastItem(generateAppcastXML(item, QStringLiteral("/out/Tool.zip"), {}, 1, noon));
    QVERIFY(zip.wellFormed);
    QCOMPARE(zip.enclosure.value(QLatin1String("sparkle:os")), QLatin1String("windows"));
    QCOMPARE(zip.enclosure.value(QLatin1String("type")), QLatin1String("application/zip"));
}

// Each row is a value that needs care in element text, in attributes or inside CDATA. The test
// puts the same value into every field at once.
void TestAppcastXml::escapingRoundTrips_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ampersand and angle brackets") << QStringLiteral("Fish & Chips <beta>");
    QTest::newRow("already an entity") << QStringLiteral("a &amp; b");
    QTest::newRow("quotes and apostrophes") << QStringLiteral("say \"hi\" it's");
    // Besides a plain terminator, the second run has extra closing brackets before the >, so the
    // CDATA split must still work when brackets come before the terminator.
    QTest::newRow("CDATA terminator") << QStringLiteral("a]]>b ]]]]> c");
    QTest::newRow("non-ASCII") << QStringLiteral("Grüße – 日本語 🚀");
    QTest::newRow("multi-line with tabs") << QStringLiteral("line 1\n\tline 2\n");
}

// A feed is built with one value in every field and as the signature, then read back. Element text
// and CDATA must return the value unchanged. This shows the escaping can be undone, not merely
// that it is present.
void TestAppcastXml::escapingRoundTrips()
{
    QFETCH(QString, value);
    AppcastForm item;
    item.title = value;
    item.description = value;
    item.releaseNotesURL = value;
    item.updateURL = value;
    item.version = value;
    item.shortVersion = value;
    const ParsedItem parsed =
        parseAppcastItem(generateAppcastXML(item, QStringLiteral("/x.zip"), value, 1, noon));
    QVERIFY(parsed.wellFormed);
    QCOMPARE(parsed.title, value);
    QCOMPARE(parsed.description, value);
    QCOMPARE(parsed.releaseNotesLink, value);
    // Attribute values are normalised by XML readers (line breaks and tabs become blanks).
    const QString normalised = QString(value)
                                   .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                   .replace(QLatin1Char('\t'), QLatin1Char(' '));
    // All four attribute values must come back as the same normalised text, including the
    // signature, which is passed separately from the form.
    for (const char *attribute :
         {"url", "sparkle:version", "sparkle:shortVersionString", "sparkle:edSignature"})
        QCOMPARE(parsed.enclosure.value(QLatin1String(attribute)).toString(), normalised);
}

// First pins the exact output of the three escaping helpers. Then it checks a feed built from an
// empty form: empty values still produce their elements and attributes, and only the optional
// lines drop out.
void TestAppcastXml::optionalAndEmptyValues()
{
    // The exact escaped forms the feed format fixes.
    QCOMPARE(xmlEscaped(QStringLiteral("Fish & Chips <beta> \"q\"")),
             QStringLiteral("Fish &amp; Chips &lt;beta&gt; \"q\""));
    // Double quotes and ampersands are escaped but apostrophes are not, which is only sound
    // because attributes are written between double quotes.
    QCOMPARE(xmlAttributeEscaped(QStringLiteral("1\"2'3&")), QStringLiteral("1&quot;2'3&amp;"));
    // A ]]> inside CDATA is split. The first section closes after ]], a new one opens, and the >
    // continues there, so a reader joins the pieces back into a]]>b.
    QCOMPARE(cdataSafe(QStringLiteral("a]]>b")), QStringLiteral("a]]]]><![CDATA[>b"));

    AppcastForm item; // every value empty
    // With an empty updateURL, the url attribute falls back to the output file's name without its
    // folder (MyApp.zip). A length of zero is written as 0.
    const QString xml = generateAppcastXML(item, QStringLiteral("/some/where/MyApp.zip"), QString(), 0, noon);
    const QStringList lines = xml.split(QLatin1Char('\n'));
    // The full sample document has 24 lines. An empty description drops its two inner line breaks,
    // and the absent release notes drop one more line, giving 21. That count fixes the indices
    // below: 9 for the description, 12 for url, 16 for length.
    QCOMPARE(lines.size(), 21); // no release-notes line, no Windows line
    QCOMPARE(lines.at(9), QStringLiteral("            <description><![CDATA[]]></description>"));
    QVERIFY(lines.at(10).startsWith(QLatin1String("            <pubDate>")));
    QCOMPARE(lines.at(12), QStringLiteral("                url=\"MyApp.zip\""));
    QCOMPARE(lines.at(13), QStringLiteral("                sparkle:version=\"\""));
    QCOMPARE(lines.at(15), QStringLiteral("                sparkle:edSignature=\"\""));
    QCOMPARE(lines.at(16), QStringLiteral("                length=\"0\""));

    // Blanks count as a release-notes URL; a negative size keeps its sign.
    item.releaseNotesURL = QStringLiteral("  ");
    // The release-notes test is whether the text is empty, not whether it is blank, so two spaces
    // produce the line. The length is written as a signed number.
    const QString withBlanks = generateAppcastXML(item, QStringLiteral("/a.zip"), {}, -5, noon);
    QVERIFY(withBlanks.contains(
        QStringLiteral("\n                    <sparkle:releaseNotesLink>  </sparkle:releaseNotesLink>\n")));
    QVERIFY(withBlanks.contains(QStringLiteral("length=\"-5\"")));
}

// The value mixes control characters, a noncharacter and a lone surrogate, none of which XML
// allows, with tab, CR and LF, which it does allow. The feed must still parse.
void TestAppcastXml::forbiddenCharactersNeverReachTheDocument()
{
    const QString bad = QStringLiteral("A") + QChar(0x0001) + QStringLiteral("B") + QChar(0x000C) +
                        QStringLiteral("C") + QChar(0xFFFE) + QChar(0xD800) + QStringLiteral("D\t\r\nE");
    AppcastForm item;
    item.title = bad;
    item.description = bad;
    item.version = bad;
    item.shortVersion = bad;
    item.releaseNotesURL = bad;
    const QString xml = generateAppcastXML(item, QStringLiteral("/a.zip"), bad, 1, noon);
    const ParsedItem parsed = parseAppcastItem(xml);
    QVERIFY(parsed.wellFormed);
    // Only the forbidden characters are removed, leaving A, B, C and D in order; the tab and line
    // break remain.
    QCOMPARE(parsed.title, QStringLiteral("ABCD\t\nE")); // readers fold CR LF into LF
    // In an attribute, the tab becomes one blank and the CR LF, read as a single line break,
    // becomes the other, giving two blanks before E.
    QCOMPARE(parsed.enclosure.value(QLatin1String("sparkle:version")).toString(), QStringLiteral("ABCD  E"));
    // Characters outside the Basic Multilingual Plane are kept whole.
    QCOMPARE(withoutXmlForbiddenCharacters(QStringLiteral("🚀")), QStringLiteral("🚀"));
}

// Only a file name ending in exe, in any letter case, gets application/octet-stream. Every other
// file gets application/zip, including a .dmg and a name with no extension.
void TestAppcastXml::mimeType_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::newRow("exe") << "/a/Setup.exe"
                         << "application/octet-stream";
    QTest::newRow("EXE upper-case") << "/a/Setup.EXE"
                                    << "application/octet-stream";
    QTest::newRow("zip") << "/a/MyApp.zip"
                         << "application/zip";
    QTest::newRow("dmg") << "/a/MyApp.dmg"
                         << "application/zip";
    QTest::newRow("no extension") << "/a/MyApp"
                                  << "application/zip";
    // Only the file's own name is checked, so a folder ending in .exe does not make the file an
    // executable.
    QTest::newRow("exe in a folder name only") << "/a.exe/file"
                                               << "application/zip";
}

void TestAppcastXml::mimeType()
{
    QFETCH(QString, file);
    QFETCH(QString, type);
    QCOMPARE(appcastMimeType(file), type);
}

// Sets the environment variable, the C library locale and Qt's default locale to German, so any
// locale-dependent day or month name would show up. The expected texts stay English.
void TestAppcastXml::dateIsEnglishUtcUnderAForeignLocale()
{
    qputenv("LC_ALL", "de_DE.UTF-8");
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // 23:30 on a Friday in Berlin is 22:30 UTC the same day; a date-line case moves the day.
    const QDateTime berlin(QDate(2026, 12, 11), QTime(23, 30, 5), QTimeZone("Europe/Berlin"));
    QCOMPARE(appcastPublicationDate(berlin), QStringLiteral("Fri, 11 Dec 2026 22:30:05 +0000"));
    const QDateTime tokyo(QDate(2026, 3, 1), QTime(8, 0), QTimeZone("Asia/Tokyo"));
    // 08:00 in Tokyo, nine hours ahead of UTC, is 23:00 UTC on the day before, which here moves
    // back from March into February.
    QCOMPARE(appcastPublicationDate(tokyo), QStringLiteral("Sat, 28 Feb 2026 23:00:00 +0000"));
    QCOMPARE(appcastPublicationDate(noon), QStringLiteral("Sat, 12 Dec 2026 12:00:00 +0000"));

    const ParsedItem parsed =
        parseAppcastItem(generateAppcastXML(sampleItem(), QStringLiteral("/a.zip"), {}, 1, noon));
    QCOMPARE(parsed.pubDate, QStringLiteral("Sat, 12 Dec 2026 12:00:00 +0000"));
    // Sets Qt's default locale back to C once the checks are done.
    QLocale::setDefault(QLocale::c());
}

TW_TEST_GUILESS_MAIN(TestAppcastXml)
#include "tst_AppcastXml.moc"
