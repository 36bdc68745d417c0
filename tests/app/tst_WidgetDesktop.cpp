#include "support/FakeTool.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "ui/WidgetDesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QImageWriter>
#include <QtTest>

using namespace tw;
using namespace tw::test;

class TestWidgetDesktop : public QObject
{
    Q_OBJECT

private slots:
    void bundleIconComesFromItsIcnsFile();
    void clipboardHoldsTheText();
};

void TestWidgetDesktop::bundleIconComesFromItsIcnsFile()
{
    if (!QImageWriter::supportedImageFormats().contains("icns"))
        QSKIP("Qt's icns plugin (qt6-image-formats-plugins) is not installed");
    const QString app = makeAppBundle(QDir::tempPath(), QStringLiteral("Iconic.app"),
                                      {{QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")}});
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QDir().mkpath(app + QStringLiteral("/Contents/Resources"));
    QVERIFY(image.save(app + QStringLiteral("/Contents/Resources/AppIcon.icns"), "icns"));

    WidgetDesktop desktop;
    const QIcon icon = desktop.fileIcon(app);
    QVERIFY(!icon.isNull());
    const QImage shown = icon.pixmap(64, 64).toImage();
    QCOMPARE(shown.pixelColor(32, 32).red(), 200); // the bundle's own picture, not a generic icon

    // Without an icon file of its own a bundle still gets a (generic) icon.
    const QString plain = makeAppBundle(QDir::tempPath(), QStringLiteral("Plain.app"), {});
    QVERIFY(!desktop.fileIcon(plain).isNull());
}

void TestWidgetDesktop::clipboardHoldsTheText()
{
    WidgetDesktop desktop;
    desktop.setClipboardText(QStringLiteral("Failed to sign the update file.\nError: no key"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Failed to sign the update file.\nError: no key"));
}

TW_TEST_WIDGETS_MAIN(TestWidgetDesktop)
#include "tst_WidgetDesktop.moc"
