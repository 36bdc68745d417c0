/*
 * Checks the user-facing text each AppcastGeneratorError builds, and that converting one to
 * tw::Error keeps that text. The data slot pairs each factory call with its expected description,
 * and userTexts compares them row by row. The rows show the payload rules differ by kind:
 * signingFailed trims its payload and drops it when blank, zipCreationFailed keeps it untouched,
 * and codesignFailed shows only the payload.
 */
#include "core/AppcastGeneratorError.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using tw::AppcastGeneratorError;
// QTest::addColumn and QFETCH need the type registered as a metatype.
Q_DECLARE_METATYPE(AppcastGeneratorError)

class TestAppcastGeneratorError : public QObject
{
    Q_OBJECT

private slots:
    void userTexts_data();
    void userTexts();
    void convertsToErrorWithItsText();
};

void TestAppcastGeneratorError::userTexts_data()
{
    QTest::addColumn<AppcastGeneratorError>("error");
    QTest::addColumn<QString>("text");

    const QString signing = QStringLiteral(
        "Failed to sign the update file. Check that your EdDSA keys are configured correctly.");
    // The payload is trimmed and added after a newline, so "  x \n" becomes "x".
    QTest::newRow("signingFailed, payload trimmed")
        << AppcastGeneratorError::signingFailed(QStringLiteral("  x \n")) << signing + QStringLiteral("\nx");
    // A payload that is only whitespace is dropped with its newline, leaving the fixed sentence
    // alone, as an empty one does.
    QTest::newRow("signingFailed, blank payload")
        << AppcastGeneratorError::signingFailed(QStringLiteral(" \n\t\n")) << signing;
    QTest::newRow("signingFailed, empty payload")
        << AppcastGeneratorError::signingFailed(QString()) << signing;
    // Only the outer whitespace is trimmed; the line break between the two lines stays.
    QTest::newRow("signingFailed, inner lines kept")
        << AppcastGeneratorError::signingFailed(QStringLiteral("Error: no key\nsecond line\n"))
        << signing + QStringLiteral("\nError: no key\nsecond line");
    // Here the payload is kept as is, leading space and trailing newline included.
    QTest::newRow("zipCreationFailed, untrimmed")
        << AppcastGeneratorError::zipCreationFailed(QStringLiteral(" out \n"))
        << QStringLiteral("Failed to create a ZIP archive from the app bundle.\n out \n");
    // An empty payload still leaves the newline after the sentence.
    QTest::newRow("zipCreationFailed, empty")
        << AppcastGeneratorError::zipCreationFailed(QString())
        << QStringLiteral("Failed to create a ZIP archive from the app bundle.\n");
    QTest::newRow("dmgCreationFailed") << AppcastGeneratorError::dmgCreationFailed(QStringLiteral("p"))
                                       << QStringLiteral("create-dmg failed to build the disk image.\np");
    QTest::newRow("dmgSigningFailed")
        << AppcastGeneratorError::dmgSigningFailed(QStringLiteral("p"))
        << QStringLiteral("Failed to code sign the DMG. Check your signing identity in Settings.\np");
    QTest::newRow("dmgZipFailed") << AppcastGeneratorError::dmgZipFailed(QStringLiteral("p"))
                                  << QStringLiteral("Failed to compress the generated DMG.\np");
    // This kind has no fixed sentence; the text is the payload itself, spaces kept.
    QTest::newRow("codesignFailed") << AppcastGeneratorError::codesignFailed(QStringLiteral(" only this "))
                                    << QStringLiteral(" only this ");
    QTest::newRow("invalidFile") << AppcastGeneratorError::invalidFile()
                                 << QStringLiteral("Invalid file format. Please select a ZIP or DMG file.");
    QTest::newRow("missingSparkleTools")
        << AppcastGeneratorError::missingSparkleTools()
        << QStringLiteral("Sparkle generate_appcast tool not found. Please locate it in Settings.");
    QTest::newRow("fileNotFound") << AppcastGeneratorError::fileNotFound()
                                  << QStringLiteral("File not found or cannot be accessed.");
    QTest::newRow("invalidAppBundle")
        << AppcastGeneratorError::invalidAppBundle()
        << QStringLiteral(
               "Invalid app bundle or missing Info.plist. Ensure your ZIP contains a valid .app bundle.");
    QTest::newRow("toolNotExecutable")
        << AppcastGeneratorError::toolNotExecutable()
        << QStringLiteral("generate_appcast tool found but not executable. Check file permissions.");
    QTest::newRow("missingCreateDmgTool")
        << AppcastGeneratorError::missingCreateDmgTool()
        << QStringLiteral("create-dmg tool not found. Install it or set its path in Settings.");
}

void TestAppcastGeneratorError::userTexts()
{
    // Each row supplies an error and the text its description must equal exactly.
    QFETCH(AppcastGeneratorError, error);
    QFETCH(QString, text);
    QCOMPARE(error.description(), text);
}

void TestAppcastGeneratorError::convertsToErrorWithItsText()
{
    // The conversion is implicit, and the description field must carry the same text as
    // description().
    const tw::Error error = AppcastGeneratorError::fileNotFound();
    QCOMPARE(error.description, QStringLiteral("File not found or cannot be accessed."));
}

TW_TEST_GUILESS_MAIN(TestAppcastGeneratorError)
#include "tst_AppcastGeneratorError.moc"
