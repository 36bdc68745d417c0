/*
 * Exercises the DMG artwork code: parsing of user-given scale, text position, font weight and size
 * strings; the composite volume icon made from an app icon and a badge; the drawn background with
 * its chevron and optional text; and writing .icns files through iconutil. Images are checked by
 * probing single pixels against expected colours within a tolerance, or by measuring the box and
 * count of dark text pixels. cleanup drops tool overrides and restores the built resource folder
 * after every test. Tests that clear the resource folder or swap iconutil therefore do not affect
 * the next one.
 */
#include "dmg/DMGCreator.h"
#include "dmg/IcnsFile.h"
#include "platform/ResourceFolder.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "support/FakeTool.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QStandardPaths>
#include <QtTest>

using namespace tw;
using namespace tw::test;

namespace {

// An opaque square of one colour, 64 pixels unless told otherwise.
QImage solid(QColor colour, int pixels = 64)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Encodes into memory, for .icns elements and for a plain PNG file.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .icns with one 512-pixel image of one colour.
QString writeSolidIcns(const QString &path, QColor colour)
{
    // Returns what writeFile returns, which the tests use as the file's path.
    return writeFile(path, IcnsFile::write({{"ic09", pngOf(solid(colour, 512))}}));
}

// Walks every image in a multi-image file and keeps the widest. qMax(1, …) still reads once from
// formats that report no image count, and a failed jump ends the walk.
QImage largest(const QString &path)
{
    QImageReader reader(path);
    QImage best;
    for (int i = 0; i < qMax(1, reader.imageCount()); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (image.width() > best.width())
            best = image;
    }
    return best;
}

// Each colour channel must be within the tolerance and the pixel nearly opaque. With the default
// of 6, (250, 3, 0) counts as red but a half-transparent red does not.
bool near(QRgb pixel, QColor expected, int tolerance = 6)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance &&
           qAbs(qGreen(pixel) - expected.green()) <= tolerance &&
           qAbs(qBlue(pixel) - expected.blue()) <= tolerance && qAlpha(pixel) >= 250;
}

// The box around the text's pixels: those clearly darker than the background and the chevron.
QRect darkPixels(const QImage &image)
{
    // Starts as a null rectangle and stays null when no pixel is dark enough, which the tests read
    // as "no text drawn".
    QRect box;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            // The cutoff of 110 lies below both the fill (grey 245) and the chevron (grey 142), so
            // only text can pass it.
            if (qGray(rgb.pixel(x, y)) < 110)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

int darkPixelCount(const QImage &image)
{
    int count = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x)
            count += qGray(rgb.pixel(x, y)) < 110;
    }
    return count;
}

} // namespace

class TestDMGArtwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void appIconScale_data();
    void appIconScale();
    void textPosition_data();
    void textPosition();
    void fontWeight_data();
    void fontWeight();
    void compositeCentresTheAppIconOnTheBadge();
    void compositeFallsBackToOurBadgeThenToNone();
    void volumeIconTakesCustomIcnsAndTheAppsOwnIcon();
    void backgroundChevronAndFill();
    void backgroundTextPlacement_data();
    void backgroundTextPlacement();
    void backgroundTextWeightAndSize();
    void writeIcnsThroughIconutil();
    void writeIcnsFailures();
    void shippedBadges();

private:
    QString m_folder;
};

void TestDMGArtwork::initTestCase()
{
    // One folder shared by all tests for apps, icons and fake tools.
    m_folder = QDir::tempPath() + QStringLiteral("/artwork");
    QDir().mkpath(m_folder);
}

void TestDMGArtwork::cleanup()
{
    SystemTools::clearOverrides();
    ResourceFolder::setOverride(builtResourceFolder());
}

void TestDMGArtwork::appIconScale_data()
{
    QTest::addColumn<QString>("percent");
    QTest::addColumn<double>("fraction");
    // Spaces and tabs around the number are ignored but a line break is not. Results clamp to
    // 10..90 percent: 5 gives 0.10 and 95 gives 0.90. Anything unreadable, empty or followed by
    // other characters gives 0.50.
    QTest::newRow("blanks around") << QStringLiteral(" 75 ") << 0.75;
    QTest::newRow("tabs around") << QStringLiteral("\t60\t") << 0.60;
    QTest::newRow("fraction") << QStringLiteral("12.5") << 0.125;
    QTest::newRow("below the range") << QStringLiteral("5") << 0.10;
    QTest::newRow("at the lower bound") << QStringLiteral("10") << 0.10;
    QTest::newRow("above the range") << QStringLiteral("95") << 0.90;
    QTest::newRow("letters") << QStringLiteral("big") << 0.50;
    QTest::newRow("empty") << QString() << 0.50;
    QTest::newRow("line break is not cut") << QStringLiteral("75\n") << 0.50;
    QTest::newRow("trailing letters") << QStringLiteral("75%") << 0.50;
}

void TestDMGArtwork::appIconScale()
{
    QFETCH(QString, percent);
    QFETCH(double, fraction);
    QCOMPARE(DMGCreator::appIconScaleFraction(percent), fraction);
}

void TestDMGArtwork::textPosition_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<double>("expectedX");
    QTest::addColumn<double>("expectedY");
    // Canvas 660 by 400, text 200 by 17.
    QTest::newRow("defaults") << QString() << QString() << 230.0 << 400.0 / 3;
    // Centring gives (660 - 200) / 2 = 230, and the default height is a third of 400. Left and
    // bottom are a margin of 20. Right is 660 - 200 - 20 = 440, top is 400 - 17 - 20 = 363, and
    // middle is (400 - 17) / 2 = 191.5.
    QTest::newRow("left bottom") << QStringLiteral("left") << QStringLiteral("bottom") << 20.0 << 20.0;
    QTest::newRow("right top") << QStringLiteral("right") << QStringLiteral("top") << 440.0 << 363.0;
    QTest::newRow("middle") << QString() << QStringLiteral("middle") << 230.0 << 191.5;
    QTest::newRow("numbers") << QStringLiteral("12.5") << QStringLiteral("-3") << 12.5 << -3.0;
    // Keywords match only in lower case, and numbers with blanks are not read. Both fall back to
    // the defaults.
    QTest::newRow("capitals are no keywords")
        << QStringLiteral("Left") << QStringLiteral("Top") << 230.0 << 400.0 / 3;
    QTest::newRow("number with a blank")
        << QStringLiteral(" 12") << QStringLiteral("12 ") << 230.0 << 400.0 / 3;
}

void TestDMGArtwork::textPosition()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(double, expectedX);
    QFETCH(double, expectedY);
    QCOMPARE(DMGCreator::resolvedTextX(x, 660, 200), expectedX);
    QCOMPARE(DMGCreator::resolvedTextY(y, 400, 17), expectedY);
}

void TestDMGArtwork::fontWeight_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("weight");
    QTest::newRow("regular") << QStringLiteral("regular") << int(QFont::Normal);
    QTest::newRow("semibold") << QStringLiteral("semibold") << int(QFont::DemiBold);
    QTest::newRow("bold") << QStringLiteral("bold") << int(QFont::Bold);
    // The keywords match only in lower case, so "Bold" and the empty string both fall to Medium.
    QTest::newRow("Bold") << QStringLiteral("Bold") << int(QFont::Medium);
    QTest::newRow("medium") << QStringLiteral("medium") << int(QFont::Medium);
    QTest::newRow("empty") << QString() << int(QFont::Medium);
}

void TestDMGArtwork::fontWeight()
{
    QFETCH(QString, keyword);
    QFETCH(int, weight);
    QCOMPARE(int(DMGCreator::resolvedFontWeight(keyword)), weight);
}

void TestDMGArtwork::compositeCentresTheAppIconOnTheBadge()
{
    const QImage icon =
        DMGCreator::createCompositeVolumeIcon(solid(Qt::red), solid(Qt::blue), 0.5, QSize(1024, 1024));
    QCOMPARE(icon.size(), QSize(1024, 1024));
    // The app icon covers 256 to 768 on both axes; the badge shows around it.
    const QList<std::pair<QPoint, QColor>> probes = {
        {{255, 512}, Qt::blue}, {{256, 512}, Qt::red},   {{767, 512}, Qt::red}, {{768, 512}, Qt::blue},
        {{512, 255}, Qt::blue}, {{512, 256}, Qt::red},   {{512, 767}, Qt::red}, {{512, 768}, Qt::blue},
        {{0, 0}, Qt::blue},     {{1023, 1023}, Qt::blue}};
    for (const auto &[point, colour] : probes)
        QVERIFY2(near(icon.pixel(point), colour, 2),
                 qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));

    // A fractional size is not truncated: 0.3 of 1000 is 300, from 350 to 650.
    const QImage small =
        DMGCreator::createCompositeVolumeIcon(solid(Qt::red), solid(Qt::blue), 0.3, QSize(1000, 1000));
    QVERIFY(near(small.pixel(349, 500), Qt::blue, 2));
    QVERIFY(near(small.pixel(350, 500), Qt::red, 2));
    QVERIFY(near(small.pixel(649, 500), Qt::red, 2));
    QVERIFY(near(small.pixel(650, 500), Qt::blue, 2));
}

void TestDMGArtwork::compositeFallsBackToOurBadgeThenToNone()
{
    // Our disk badge has its body across the middle band and nothing in the corners.
    const QImage withBadge =
        DMGCreator::createCompositeVolumeIcon(solid(Qt::red), std::nullopt, 0.2, QSize(1024, 1024));
    QCOMPARE(qAlpha(withBadge.pixel(150, 500)), 255);
    QCOMPARE(qAlpha(withBadge.pixel(5, 5)), 0);
    QVERIFY(near(withBadge.pixel(512, 512), Qt::red, 2));

    // With no resource folder, no badge remains, only the app icon over transparency.
    ResourceFolder::setOverride(QString());
    const QImage bare =
        DMGCreator::createCompositeVolumeIcon(solid(Qt::red), std::nullopt, 0.2, QSize(1024, 1024));
    QCOMPARE(qAlpha(bare.pixel(150, 500)), 0);
    QVERIFY(near(bare.pixel(512, 512), Qt::red, 2));
}

void TestDMGArtwork::volumeIconTakesCustomIcnsAndTheAppsOwnIcon()
{
    const QString app = m_folder + QStringLiteral("/Iconic.app");
    // The plist names the icon file AppIcon, which matches the .icns written next to it.
    writeFile(app + QStringLiteral("/Contents/Info.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>");
    writeSolidIcns(app + QStringLiteral("/Contents/Resources/AppIcon.icns"), Qt::red);
    // The capitalised extension still counts as an .icns, since the green corners checked below
    // come from this file.
    const QString custom = writeSolidIcns(m_folder + QStringLiteral("/Badge.ICNS"), Qt::green);
    const QString png = writeFile(m_folder + QStringLiteral("/badge.png"), pngOf(solid(Qt::green)));

    // "50" scales the red app icon to 512 pixels from 256 to 768, so (250, 512) still shows the
    // green badge.
    const QImage icon = DMGCreator::resolvedVolumeIcon(custom, app, QStringLiteral("50"));
    QCOMPARE(icon.size(), QSize(1024, 1024));
    QVERIFY(near(icon.pixel(5, 5), Qt::green, 2));
    QVERIFY(near(icon.pixel(512, 512), Qt::red, 2));
    QVERIFY(near(icon.pixel(250, 512), Qt::green, 2));

    // Not an .icns: our own badge instead, whose corners are empty.
    const QImage fromPng = DMGCreator::resolvedVolumeIcon(png, app, QStringLiteral("50"));
    QCOMPARE(qAlpha(fromPng.pixel(5, 5)), 0);
    QCOMPARE(qAlpha(fromPng.pixel(150, 500)), 255);

    // A tilde path reaches the home folder.
    QFile::copy(custom, homeFolder() + QStringLiteral("/Home.icns"));
    const QImage fromHome =
        DMGCreator::resolvedVolumeIcon(QStringLiteral("~/Home.icns"), app, QStringLiteral("90"));
    QVERIFY(near(fromHome.pixel(5, 5), Qt::green, 2));
    QVERIFY(near(fromHome.pixel(60, 512), Qt::red, 2)); // 90 %: from 51.2 to 972.8

    // An app without an icon of its own still gets a picture in the middle.
    const QImage plain = DMGCreator::appBundleIcon(m_folder + QStringLiteral("/NoIcon.app"));
    QVERIFY(!plain.isNull());
    QCOMPARE(qAlpha(plain.pixel(plain.width() / 2, plain.height() / 2)), 255);
}

void TestDMGArtwork::backgroundChevronAndFill()
{
    // An empty BackgroundText asks for no text.
    const QImage image = DMGCreator::createDMGBackground(660, 400, {});
    QCOMPARE(image.size(), QSize(660, 400));
    const QColor fill(245, 245, 245);
    // Points off the chevron's strokes, including the centre (330, 200) - (30, 0) and (330, 160)
    // above it.
    for (const QPoint point :
         {QPoint(0, 0), QPoint(659, 399), QPoint(300, 200), QPoint(355, 200), QPoint(330, 160)})
        QVERIFY2(near(image.pixel(point), fill, 1),
                 qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
    // The chevron's corners (320,180), (340,200), (320,220) and points along its two strokes.
    const QColor grey(142, 142, 142);
    for (const QPoint point :
         {QPoint(320, 180), QPoint(340, 200), QPoint(320, 220), QPoint(330, 190), QPoint(330, 210)})
        QVERIFY2(near(image.pixel(point), grey, 8),
                 qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
    // Round ends and joins reach 4 points past the corners, no further.
    QVERIFY(near(image.pixel(343, 200), grey, 20));
    QVERIFY(near(image.pixel(346, 200), fill, 1));
    QVERIFY(near(image.pixel(320, 173), fill, 1));

    // Whole-number halves of an odd canvas: centre (100, 50) of 201 by 101, drawn 51 from the top.
    const QImage odd = DMGCreator::createDMGBackground(201, 101, {});
    QVERIFY(near(odd.pixel(110, 51), grey, 8));
    QVERIFY(near(odd.pixel(90, 31), grey, 8));
    QVERIFY(near(odd.pixel(90, 71), grey, 8));
    // No text asked for, none drawn.
    QVERIFY(darkPixels(image).isNull());
    BackgroundText blanks;
    blanks.text = QStringLiteral("  \n ");
    QVERIFY(darkPixels(DMGCreator::createDMGBackground(660, 400, blanks)).isNull());
}

void TestDMGArtwork::backgroundTextPlacement_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QRect>("area");    // where the text's pixels must lie, in image coordinates
    QTest::addColumn<QPoint>("anchor"); // the pixel corner the text's lower-left is near
    // 660 by 400 canvas; text lower-left corner at (x, y) counted from the bottom.
    QTest::newRow("left bottom") << QStringLiteral("left") << QStringLiteral("bottom")
                                 << QRect(20, 0, 640, 380) << QPoint(20, 380);
    // y is counted from the bottom, so 300 puts the text's lower edge at image row 400 - 300 =
    // 100, and all its pixels lie above it.
    QTest::newRow("numbers") << QStringLiteral("100") << QStringLiteral("300") << QRect(100, 0, 560, 100)
                             << QPoint(100, 100);
    // Text width depends on the font, so there is no fixed anchor. The (-1, -1) marker switches to
    // checking the right and top margins of 20.
    QTest::newRow("right top") << QStringLiteral("right") << QStringLiteral("top") << QRect(0, 20, 640, 380)
                               << QPoint(-1, -1);
}

void TestDMGArtwork::backgroundTextPlacement()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QRect, area);
    QFETCH(QPoint, anchor);
    BackgroundText text;
    // Leading blanks and the trailing line break must not shift the text, since the left edge is
    // checked within 4 pixels of the anchor.
    text.text = QStringLiteral("  Drag to install\n");
    text.x = x;
    text.y = y;
    text.fontSize = QStringLiteral("20");
    const QRect box = darkPixels(DMGCreator::createDMGBackground(660, 400, text));
    QVERIFY(!box.isNull());
    QVERIFY2(area.contains(box), qPrintable(QStringLiteral("text at %1,%2 %3x%4")
                                                .arg(box.x())
                                                .arg(box.y())
                                                .arg(box.width())
                                                .arg(box.height())));
    if (anchor.x() >= 0) {
        // Glyphs sit a few pixels inside their box (side bearing, descent).
        QVERIFY(box.left() - anchor.x() <= 4);
        // QRect's bottom is inclusive, hence the + 1 to get the edge below the last row.
        QVERIFY(anchor.y() - (box.bottom() + 1) <= 8);
    } else {
        // 640 is the canvas width 660 less the 20 margin. right() is inclusive like bottom().
        QVERIFY(640 - (box.right() + 1) <= 4);
        QVERIFY(box.top() - 20 <= 8);
    }
}

void TestDMGArtwork::backgroundTextWeightAndSize()
{
    BackgroundText text;
    text.text = QStringLiteral("Drag the app onto Applications");
    // Changes the shared text between calls, so each call renders with only the weight and size
    // given.
    const auto dark = [&](const QString &weight, const QString &size) {
        text.fontWeight = weight;
        text.fontSize = size;
        return darkPixelCount(DMGCreator::createDMGBackground(660, 400, text));
    };
    // At the same size, heavier weight yields more dark pixels.
    QVERIFY(dark(QStringLiteral("bold"), QStringLiteral("14")) >
            dark(QStringLiteral("regular"), QStringLiteral("14")));
    // Unreadable sizes fall back to 14.
    QCOMPARE(dark(QStringLiteral("medium"), QStringLiteral("14pt")),
             dark(QStringLiteral("medium"), QStringLiteral("14")));
    QCOMPARE(dark(QStringLiteral("medium"), QStringLiteral(" 28")),
             dark(QStringLiteral("medium"), QStringLiteral("14")));
    // A readable 28 really is larger than 14, so the equal counts above come from the fallback.
    QVERIFY(dark(QStringLiteral("medium"), QStringLiteral("28")) >
            dark(QStringLiteral("medium"), QStringLiteral("14")));
}

void TestDMGArtwork::writeIcnsThroughIconutil()
{
    // The real stand-in from the build tree.
    QVERIFY(QFileInfo(SystemTools::path(QStringLiteral("/usr/bin/iconutil"))).isExecutable());
    const QImage icon =
        DMGCreator::createCompositeVolumeIcon(solid(Qt::red), solid(Qt::blue), 0.5, QSize(1024, 1024));
    const QString destination = m_folder + QStringLiteral("/Volume.icns");
    // Writes the composite through iconutil, found at SystemTools' path for /usr/bin/iconutil.
    const Status status = DMGCreator::writeICNS(icon, destination);
    QVERIFY2(status.ok(), qPrintable(status.errorDescription()));

    QFile file(destination);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto elements = IcnsFile::read(file.readAll());
    QVERIFY(elements.ok());
    // Apple's element types and the pixel size each one holds.
    const QList<std::pair<QByteArray, int>> expected{
        {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
    QList<std::pair<QByteArray, int>> written;
    // Every element must hold a square PNG. Its side is recorded with its type so the order is
    // checked too.
    for (const IcnsFile::Element &element : *elements) {
        const QSize size = IcnsFile::pngSize(element.png);
        QCOMPARE(size.width(), size.height());
        written.append({element.type, size.width()});
    }
    QCOMPARE(written, expected);

    // The largest element read back holds the composite. It is red at the centre and blue at (100,
    // 100), outside the 256..768 square.
    const QImage back = largest(destination);
    QCOMPARE(back.size(), QSize(1024, 1024));
    QVERIFY(near(back.pixel(512, 512), Qt::red, 2));
    QVERIFY(near(back.pixel(100, 100), Qt::blue, 2));

    // An optional cross-check with an independent reader of the written file.
    const QString icns2png = QStandardPaths::findExecutable(QStringLiteral("icns2png"));
    if (icns2png.isEmpty())
        QSKIP("icns2png (Debian icnsutils) is not installed");
    const ToolRunResult listing = ToolRun(icns2png, {QStringLiteral("-l"), destination}).run();
    QVERIFY(listing.succeeded());
    QVERIFY2(listing.output.contains(QLatin1String("10 elements total")), qPrintable(listing.output));
    QVERIFY(listing.output.contains(QLatin1String("'ic10' 1024x1024 32-bit icon")));

    // Writing must leave no .iconset folder behind in the temp folder.
    const QStringList left = QDir(QDir::tempPath()).entryList({QStringLiteral("*.iconset")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void TestDMGArtwork::writeIcnsFailures()
{
    // A fake that exits 0 without doing anything gets the same message as one that exits 1. So
    // success is not judged by exit status alone.
    const QString expected = QStringLiteral("create-dmg failed to build the disk image.\n"
                                            "iconutil failed to build a valid .icns for the volume icon.");
    const QString destination = m_folder + QStringLiteral("/Failed.icns");
    for (const QString &body : {QStringLiteral("exit 1"), QStringLiteral("exit 0")}) {
        SystemTools::setOverride(QStringLiteral("/usr/bin/iconutil"),
                                 writeFakeTool(m_folder, QStringLiteral("iconutil-fake"), body));
        QCOMPARE(DMGCreator::writeICNS(solid(Qt::red), destination).errorDescription(), expected);
    }
    // Points at a file that is never written, so the tool cannot start. The error must then differ
    // from the iconutil failure message.
    SystemTools::setOverride(QStringLiteral("/usr/bin/iconutil"),
                             m_folder + QStringLiteral("/missing-iconutil"));
    const Status unlaunched = DMGCreator::writeICNS(solid(Qt::red), destination);
    QVERIFY(!unlaunched.ok());
    QVERIFY(!unlaunched.errorDescription().contains(QLatin1String("iconutil failed")));
    // Even the failed runs must not leave an .iconset folder behind.
    const QStringList left = QDir(QDir::tempPath()).entryList({QStringLiteral("*.iconset")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void TestDMGArtwork::shippedBadges()
{
    // The order of all() fixes which name, resource and finish belong to each index below.
    QCOMPARE(DefaultDMGIcons::all().size(), 3);
    const QStringList names = {QStringLiteral("Space Gray"), QStringLiteral("Dark Metal"),
                               QStringLiteral("White Ceramic")};
    const QStringList resources = {QStringLiteral("dmg-icon-spacegray"), QStringLiteral("dmg-icon-darkmetal"),
                                   QStringLiteral("dmg-icon-whiteceramic")};
    QList<QRgb> centres;
    for (int i = 0; i < 3; ++i) {
        const DefaultDMGIcon icon = DefaultDMGIcons::all().at(i);
        QCOMPARE(DefaultDMGIcons::displayName(icon), names.at(i));
        QCOMPARE(DefaultDMGIcons::resourceName(icon), resources.at(i));
        const auto path = DefaultDMGIcons::filePath(icon);
        QVERIFY(path.has_value());
        QCOMPARE(QFileInfo(*path).fileName(), resources.at(i) + QStringLiteral(".icns"));
        const QImage image = largest(*path);
        QCOMPARE(image.size(), QSize(1024, 1024));
        // One pixel on each badge's body tells the finishes apart.
        centres.append(image.pixel(512, 400));
    }
    // Three different finishes.
    QVERIFY(centres.at(0) != centres.at(1) && centres.at(1) != centres.at(2) &&
            centres.at(0) != centres.at(2));

    // Without a resource folder no badge file can be found.
    ResourceFolder::setOverride(QString());
    QVERIFY(!DefaultDMGIcons::filePath(DefaultDMGIcon::spacegray).has_value());
}

TW_TEST_GUI_MAIN(TestDMGArtwork)
#include "tst_DMGArtwork.moc"
