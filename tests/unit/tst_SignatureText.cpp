/*
 * Table-driven checks of the signature-text helpers. They cover validating a base64 signature
 * candidate and the error text that results, pulling an edSignature attribute value out of text,
 * recovering a public key from key-generation output, and parsing tagged report lines into rows.
 * Each data function fills rows that its paired test function fetches by column name, so the
 * column names and types in the two must match. Expected error messages are rebuilt from the
 * shared sentence and format texts, so a wording change there needs no edit here.
 */
#include "core/DiagnosticReport.h"
#include "core/SignatureText.h"
#include "support/SigningTexts.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;

namespace {
// The expected error begins with this sentence on a line of its own; the format text and the shown
// part of the candidate follow it.
const QString sentence = test::signingFailedText + QLatin1Char('\n');
const QString &formatText = test::signatureFormatText;
// Base64 of a buffer of the given length filled with one repeated byte, so rows differ only in
// length; 64 bytes encode to 88 characters ending in two padding signs, which the "padding
// missing" row chops off.
QString base64Of(int bytes)
{
    return test::base64OfBytes(bytes, '\x5a');
}
} // namespace

class TestSignatureText : public QObject
{
    Q_OBJECT

private slots:
    void signatureValidation_data();
    void signatureValidation();
    void signatureExtraction();
    void publicKeyFromOutput_data();
    void publicKeyFromOutput();
    void reportLines_data();
    void reportLines();
    void reportRows();
};

void TestSignatureText::signatureValidation_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shownCandidate"); // the part of the candidate the message shows

    // Only the 64-byte row is valid; its error text is never compared, so its shown column stays
    // empty.
    QTest::newRow("64 bytes") << base64Of(64) << true << QString();
    QTest::newRow("63 bytes") << base64Of(63) << false << base64Of(63);
    QTest::newRow("65 bytes") << base64Of(65) << false << base64Of(65);
    QTest::newRow("padding missing") << base64Of(64).chopped(2) << false << base64Of(64).chopped(2);
    // The line break sits in the middle rather than at an end, so trimming the candidate cannot
    // remove it.
    const QString broken = base64Of(64).insert(40, QLatin1Char('\n'));
    QTest::newRow("line break inside") << broken << false << broken;
    QTest::newRow("blank inside") << base64Of(64).insert(10, QLatin1Char(' ')) << false
                                  << base64Of(64).insert(10, QLatin1Char(' '));
    QTest::newRow("URL-safe alphabet") << base64Of(64).replace(QLatin1Char('a'), QLatin1Char('-')) << false
                                       << base64Of(64).replace(QLatin1Char('a'), QLatin1Char('-'));
    // For long junk the message is expected to show only the first 120 of the 200 characters.
    const QString noise = QString(200, QLatin1Char('#'));
    QTest::newRow("200 characters of noise") << noise << false << noise.left(120);
    QTest::newRow("empty") << QString() << false << QString();
}

void TestSignatureText::signatureValidation()
{
    QFETCH(QString, candidate);
    QFETCH(bool, valid);
    QFETCH(QString, shownCandidate);
    const Result<QString> result = validatedSignature(candidate);
    QCOMPARE(result.ok(), valid);
    if (valid)
        QCOMPARE(result.value(), candidate);
    else
        QCOMPARE(result.errorDescription(), sentence + QString(formatText + shownCandidate).trimmed());
}

void TestSignatureText::signatureExtraction()
{
    // Text without the attribute is expected back whole, as a bare signature.
    QCOMPARE(extractedEdSignature(QStringLiteral("c2ln")), QStringLiteral("c2ln"));
    QCOMPARE(extractedEdSignature(QStringLiteral("sparkle:edSignature=\"QUJD\" length=\"12\"")),
             QStringLiteral("QUJD"));
    // With two attributes in one text, the first value is expected.
    QCOMPARE(extractedEdSignature(QStringLiteral("a sparkle:edSignature=\"X\" sparkle:edSignature=\"Y\"")),
             QStringLiteral("X"));
    // An empty quoted value is expected to give no attribute at all rather than an empty one.
    QCOMPARE(edSignatureAttribute(QStringLiteral("sparkle:edSignature=\"\"")), std::nullopt);
}

void TestSignatureText::publicKeyFromOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QVariant>("key");                                          // invalid: no key
    // 32 bytes encode to 44 characters with one padding sign.
    const QString key = QString::fromLatin1(QByteArray(32, '\x07').toBase64()); // ends in "="
    QTest::newRow("quoted on the key line")
        << QStringLiteral("SUPublicEDKey = \"abc123\"\n") << QVariant(QStringLiteral("abc123"));
    // For a bare KEY=value line the expected key is the full key minus its final '='.
    QTest::newRow("trailing equals lost")
        << QStringLiteral("SUPublicEDKey=") + key + QStringLiteral("\n") << QVariant(key.chopped(1));
    QTest::newRow("Info.plist lines, no equals")
        << QStringLiteral("Add this:\n    <key>SUPublicEDKey</key>\n    <string>") + key +
               QStringLiteral("</string>\n")
        << QVariant(key);
    // The run of 41 'A's comes before the real key and is the one expected back.
    QTest::newRow("first run wins") << QStringLiteral("id ") + QString(41, QLatin1Char('A')) +
                                           QStringLiteral(" then ") + key
                                    << QVariant(QString(41, QLatin1Char('A')));
    QTest::newRow("short runs only") << QStringLiteral("no key here, just words") << QVariant();
    // The key name followed by "==" is expected to yield a found but empty key, so has_value() is
    // true.
    QTest::newRow("empty text between the equals signs is a key")
        << QStringLiteral("SUPublicEDKey==x") << QVariant(QString());
}

void TestSignatureText::publicKeyFromOutput()
{
    QFETCH(QString, output);
    QFETCH(QVariant, key);
    const auto found = publicKeyFromGenerateKeysOutput(output);
    // An invalid QVariant in the key column means no key is expected, so has_value() must be
    // false.
    QCOMPARE(found.has_value(), key.isValid());
    if (found)
        QCOMPARE(*found, key.toString());
}

void TestSignatureText::reportLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("message");
    QTest::newRow("ok") << "[OK] File is properly signed" << int(ReportTag::Ok) << "File is properly signed";
    QTest::newRow("fail") << "[FAIL] x" << int(ReportTag::Fail) << "x";
    QTest::newRow("warn") << "[WARN] y" << int(ReportTag::Warn) << "y";
    QTest::newRow("info") << "[INFO] z" << int(ReportTag::Info) << "z";
    QTest::newRow("issues") << "[ISSUES] Issues Found:" << int(ReportTag::Issues) << "Issues Found:";
    QTest::newRow("tip") << "[TIP] t" << int(ReportTag::Tip) << "t";
    QTest::newRow("help") << "[HELP] h" << int(ReportTag::Help) << "h";
    // A tag counts only at the very start of a line, in upper case and followed by a blank;
    // otherwise the whole line is the message and the tag is None.
    QTest::newRow("no blank after the tag") << "[OK]done" << int(ReportTag::None) << "[OK]done";
    QTest::newRow("lower case") << "[ok] fine" << int(ReportTag::None) << "[ok] fine";
    QTest::newRow("bullet") << "• Size: 12" << int(ReportTag::None) << "• Size: 12";
    QTest::newRow("tag later in the line") << "x [OK] y" << int(ReportTag::None) << "x [OK] y";
    QTest::newRow("empty") << "" << int(ReportTag::None) << "";
}

void TestSignatureText::reportLines()
{
    QFETCH(QString, line);
    QFETCH(int, tag);
    QFETCH(QString, message);
    QCOMPARE(parseReportLine(line), (ReportLine{ReportTag(tag), message}));
}

void TestSignatureText::reportRows()
{
    const QList<ReportLine> rows =
        parseReport(QStringLiteral("[OK] File is properly signed\nSignature: abc...\n"));
    // The trailing newline is expected to yield a third, empty row, and an empty text still yields
    // one row.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1), (ReportLine{ReportTag::None, QStringLiteral("Signature: abc...")}));
    QCOMPARE(rows.at(2), (ReportLine{ReportTag::None, QString()}));
    QCOMPARE(parseReport(QString()).size(), 1);
    // Each tag maps to a named icon; Issues uses the warning triangle.
    QCOMPARE(reportTagIconName(ReportTag::Issues), QStringLiteral("exclamationmark.triangle.fill"));
}

TW_TEST_GUILESS_MAIN(TestSignatureText)
#include "tst_SignatureText.moc"
