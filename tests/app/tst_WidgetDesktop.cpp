/*
 * Checks that WidgetDesktop::setClipboardText puts the given multi-line text on the application
 * clipboard unchanged, newline included.
 */
#include "support/TestEnvironment.h"
#include "ui/WidgetDesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QtTest>

using namespace tw;
using namespace tw::test;

class TestWidgetDesktop : public QObject
{
    Q_OBJECT

private slots:
    void clipboardHoldsTheText();
};

void TestWidgetDesktop::clipboardHoldsTheText()
{
    WidgetDesktop desktop;
    desktop.setClipboardText(QStringLiteral("Failed to sign the update file.\nError: no key"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Failed to sign the update file.\nError: no key"));
}

TW_TEST_WIDGETS_MAIN(TestWidgetDesktop)
#include "tst_WidgetDesktop.moc"
