#include "core/BundleInfo.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;

class TestInstallerNames : public QObject
{
    Q_OBJECT

private slots:
    void realWorldNames_data();
    void realWorldNames();
};

void TestInstallerNames::realWorldNames_data()
{
    QTest::addColumn<QString>("fileName"); // without ".exe"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    const auto row = [](const char *fileName, const char *name, const char *version) {
        QTest::newRow(fileName) << QString::fromUtf8(fileName) << QString::fromUtf8(name)
                                << QString::fromUtf8(version);
    };
    // Installers as their projects publish them.
    row("VSCodeUserSetup-x64-1.85.1", "VSCodeUserSetup-x64", "1.85.1");
    row("npp.8.6.2.Installer.x64", "npp", "8.6.2");
    row("python-3.12.1-amd64", "python", "3.12.1");
    row("Git-2.43.0-64-bit", "Git", "2.43.0");
    row("vlc-3.0.20-win64", "vlc", "3.0.20");
    row("vlc-3.0.20-win32", "vlc", "3.0.20");
    row("audacity-win-3.4.2-64bit", "audacity-win", "3.4.2");
    row("WinSCP-6.1.2-Setup", "WinSCP", "6.1.2");
    row("Firefox Setup 121.0", "Firefox Setup", "121.0");
    row("rufus-4.3", "rufus", "4.3");
    row("KeePass-2.55-Setup", "KeePass", "2.55");
    row("ShareX-16.0.1-setup", "ShareX", "16.0.1");
    row("Everything-1.4.1.1024.x64-Setup", "Everything", "1.4.1.1024");
    row("HandBrake-1.7.2-x86_64-Win_GUI", "HandBrake", "1.7.2");
    row("7z2301-x64", "7z2301-x64", "1.0");
    row("ChromeSetup", "ChromeSetup", "1.0");
    // Platform words after the version, whatever their case and separator.
    row("Tool-2.5.0-ia32", "Tool", "2.5.0");
    row("Tool_2.5.0_ARM64", "Tool", "2.5.0");
    row("Tool 2.5.0 Installer", "Tool", "2.5.0");
    row("Tool-2.5.0-winter", "Tool", "2.5.0-winter");
    // The version first.
    row("2.5.0-Tool-setup", "Tool", "2.5.0");
    row("2.5.0.x64.Tool", "Tool", "2.5.0");
}

void TestInstallerNames::realWorldNames()
{
    QFETCH(QString, fileName);
    QFETCH(QString, name);
    QFETCH(QString, version);
    const InstallerName parsed = parseWindowsInstallerName(fileName);
    QCOMPARE(parsed.version, version);
    QCOMPARE(parsed.name, name);
}

TW_TEST_GUILESS_MAIN(TestInstallerNames)
#include "tst_InstallerNames.moc"
