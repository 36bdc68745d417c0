#include "dmg/DMGCreator.h"
#include "dmg/IcnsFile.h"
#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

QString standIn(const QString &name)
{
    return builtResourceFolder() + QStringLiteral("/bin/") + name;
}

// Draws a square of the given size in one solid colour and encodes it as PNG into a QBuffer over a
// QByteArray. Tests can then write icon files of exact pixel sizes without fixture images. Rows
// whose pixel count is 0 never reach this function, because they write no file.
QByteArray png(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits on single spaces and drops empty parts, so doubled spaces add no empty arguments. There
// is no quoting, so no argument built this way can hold a space; that is why the codesign test
// builds its identity argument by hand.
QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Each slot ending in _data supplies the rows that QtTest feeds, one at a time, to the slot of the
// same name without the suffix.
class TestDMGStandIns : public QObject
{
    Q_OBJECT

private slots:
    void commandLinesOutsideTheContractAreRefused_data();
    void commandLinesOutsideTheContractAreRefused();
    void securityListsNoIdentities();
    void codesignSaysSigningIsUnavailable_data();
    void codesignSaysSigningIsUnavailable();
    void iconutilWritesEveryImage();
    void iconutilRejectsBadIconsets_data();
    void iconutilRejectsBadIconsets();
};

void TestDMGStandIns::commandLinesOutsideTheContractAreRefused_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("security, nothing") << QStringLiteral("security") << QStringList();
    QTest::newRow("security, other order")
        << QStringLiteral("security") << words(QStringLiteral("find-identity -p codesigning -v"));
    QTest::newRow("security, other policy")
        << QStringLiteral("security") << words(QStringLiteral("find-identity -v -p basic"));
    QTest::newRow("security, extra") << QStringLiteral("security")
                                     << words(
                                            QStringLiteral("find-identity -v -p codesigning login.keychain"));
    QTest::newRow("codesign, verify")
        << QStringLiteral("codesign") << words(QStringLiteral("--verify Foo.dmg"));
    QTest::newRow("codesign, no timestamp")
        << QStringLiteral("codesign") << words(QStringLiteral("--sign Jo Foo.dmg"));
    QTest::newRow("codesign, nothing") << QStringLiteral("codesign") << QStringList();
    QTest::newRow("iconutil, to iconset")
        << QStringLiteral("iconutil") << words(QStringLiteral("-c iconset a.icns -o b.iconset"));
    QTest::newRow("iconutil, no output")
        << QStringLiteral("iconutil") << words(QStringLiteral("-c icns a.iconset"));
    QTest::newRow("iconutil, extra") << QStringLiteral("iconutil")
                                     << words(QStringLiteral("-c icns a.iconset -o b.icns -v"));
}

void TestDMGStandIns::commandLinesOutsideTheContractAreRefused()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    const ProgramRun run = runProgram(standIn(tool), arguments);
    // Refusal means exit code 64 and nothing at all on stdout, so a caller that parses stdout
    // never sees partial output.
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.out.isEmpty());
    // The usage line names the tool that refused, for example "usage: iconutil".
    QVERIFY(run.errText().startsWith(QLatin1String("usage: ") + tool));
}

// Only the exact order "find-identity -v -p codesigning" is accepted; the "other order" row shows
// the same words in another order are refused.
void TestDMGStandIns::securityListsNoIdentities()
{
    const ProgramRun run = runProgram(standIn(QStringLiteral("security")),
                                      words(QStringLiteral("find-identity -v -p codesigning")));
    QCOMPARE(run.exitCode, 0);
    // The exact bytes, leading spaces and newline included, are compared.
    // signingIdentitiesInOutput is then fed this realistic output and must find no identities.
    QCOMPARE(run.out, QByteArray("     0 valid identities found\n"));
    QVERIFY(run.err.isEmpty());
    QCOMPARE(signingIdentitiesInOutput(run.outText()), QStringList());
}

// Runs the signing command both with --force at the front and without it.
void TestDMGStandIns::codesignSaysSigningIsUnavailable_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("as the build run signs") << true;
    QTest::newRow("as the native engine signs") << false;
}

void TestDMGStandIns::codesignSaysSigningIsUnavailable()
{
    QFETCH(bool, force);
    // The identity contains spaces and a colon, so the list is built by hand rather than with
    // words().
    QStringList arguments = {QStringLiteral("--sign"), QStringLiteral("Developer ID Application: Jo (X1)"),
                             QStringLiteral("--timestamp"), QDir::tempPath() + QStringLiteral("/Foo.dmg")};
    if (force)
        arguments.prepend(QStringLiteral("--force"));
    const ProgramRun run = runProgram(standIn(QStringLiteral("codesign")), arguments);
    // Exit code 1 rather than 64: the command line is accepted, and it is the signing that fails.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err, QByteArray("code signing is not available on this system\n"));
    // With --force at the front, the list is [--force, --sign, identity, --timestamp, path], so
    // at(2) is the identity and last() is the DMG path. Without --force, at(2) would be
    // --timestamp, which is why the signDMG check runs only in this row.
    if (force) {
        // What the user reads when an identity is chosen.
        QCOMPARE(DMGCreator::signDMG(arguments.last(), arguments.at(2)).errorDescription(),
                 QStringLiteral("Failed to code sign the DMG. Check your signing identity in Settings.\n"
                                "code signing is not available on this system\n"));
    }
}

void TestDMGStandIns::iconutilWritesEveryImage()
{
    // The folder name ends in .iconset; the "not an iconset" row shows that a folder named
    // otherwise is refused.
    const QString iconset = QDir::tempPath() + QStringLiteral("/Every.iconset");
    // The number is the side of the image in pixels. An @2x entry holds twice its nominal size, so
    // icon_16x16@2x is 32 and icon_512x512@2x is 1024.
    const QList<std::pair<QString, int>> entries = {{QStringLiteral("icon_16x16"), 16},
                                                    {QStringLiteral("icon_16x16@2x"), 32},
                                                    {QStringLiteral("icon_64x64"), 64},
                                                    {QStringLiteral("icon_512x512@2x"), 1024}};
    for (const auto &[name, pixels] : entries)
        writeFile(iconset + QLatin1Char('/') + name + QStringLiteral(".png"), png(pixels));
    const QString output = QDir::tempPath() + QStringLiteral("/Every.icns");
    // This is the one argument form iconutil accepts: -c icns, the iconset folder, -o, the output
    // file.
    const ProgramRun run =
        runProgram(standIn(QStringLiteral("iconutil")),
                   {QStringLiteral("-c"), QStringLiteral("icns"), iconset, QStringLiteral("-o"), output});
    QCOMPARE(run.exitCode, 0);
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // IcnsFile::read parses the whole file into a list of typed elements; ok() must hold before
    // the list is walked.
    const auto elements = IcnsFile::read(file.readAll());
    QVERIFY(elements.ok());
    QList<QByteArray> types;
    for (const IcnsFile::Element &element : *elements)
        types.append(element.type);
    // There is one element per PNG written, with type codes in the same order as the entries list
    // (16, 32, 64 and 1024 pixels).
    QCOMPARE(types, (QList<QByteArray>{"icp4", "ic11", "icp6", "ic10"}));
    // pngSize reads the size of the last element's embedded PNG, which must be the full 1024 by
    // 1024 image.
    QCOMPARE(IcnsFile::pngSize(elements->last().png), QSize(1024, 1024));
    // The output must also load through QImage, so it is readable as an image and not only by
    // IcnsFile's own parser.
    QCOMPARE(QImage(output).isNull(), false);
}

// Each row gives a folder name, a file to put in it, the file's pixel size, and text that stderr
// must contain. An empty file name means an empty folder; "-" means the folder is not created at
// all.
void TestDMGStandIns::iconutilRejectsBadIconsets_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QString>("complaint");
    // The folder name lacks the .iconset suffix, even though its content is valid.
    QTest::newRow("not an iconset") << QStringLiteral("Icons") << QStringLiteral("icon_16x16.png") << 16
                                    << QStringLiteral("Invalid Iconset.");
    // The name promises 16 pixels but the image is 32, so the check compares the real PNG size
    // with the name.
    QTest::newRow("wrong size") << QStringLiteral("Wrong.iconset") << QStringLiteral("icon_16x16.png") << 32
                                << QStringLiteral("not a 16 by 16 PNG image");
    // 20x20 is not among the names iconutil knows, even though the image matches the size in its
    // name.
    QTest::newRow("unknown name") << QStringLiteral("Odd.iconset") << QStringLiteral("icon_20x20.png") << 20
                                  << QStringLiteral("not an iconset entry name");
    QTest::newRow("empty") << QStringLiteral("Empty.iconset") << QString() << 0
                           << QStringLiteral("Invalid Iconset.");
    // The folder does not exist, so the complaint comes from the file system.
    QTest::newRow("missing") << QStringLiteral("Missing.iconset") << QStringLiteral("-") << 0
                             << QStringLiteral("No such file or directory");
}

void TestDMGStandIns::iconutilRejectsBadIconsets()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(int, pixels);
    QFETCH(QString, complaint);
    const QString path = QDir::tempPath() + QStringLiteral("/bad/") + folder;
    // "-" skips mkpath, so the path passed to iconutil does not exist.
    if (file != QLatin1String("-"))
        QDir().mkpath(path);
    // An empty name leaves the folder existing but with nothing in it.
    if (!file.isEmpty() && file != QLatin1String("-"))
        writeFile(path + QLatin1Char('/') + file, png(pixels));
    const QString output = QDir::tempPath() + QStringLiteral("/bad/out.icns");
    // The output is filled with known bytes first, so the test can show that a failed run neither
    // truncates nor replaces an existing file.
    writeFile(output, "previous");
    const ProgramRun run =
        runProgram(standIn(QStringLiteral("iconutil")),
                   {QStringLiteral("-c"), QStringLiteral("icns"), path, QStringLiteral("-o"), output});
    QCOMPARE(run.exitCode, 1);
    // The message must start with "iconutil: " and contain the row's complaint; QVERIFY2 prints
    // the whole stderr when it doesn't.
    QVERIFY2(run.errText().startsWith(QLatin1String("iconutil: ")) && run.errText().contains(complaint),
             qPrintable(run.errText()));
    QFile previous(output);
    QVERIFY(previous.open(QIODevice::ReadOnly));
    // The file must still hold exactly "previous".
    QCOMPARE(previous.readAll(), QByteArray("previous"));
}

TW_TEST_GUI_MAIN(TestDMGStandIns)
#include "tst_DMGStandIns.moc"
