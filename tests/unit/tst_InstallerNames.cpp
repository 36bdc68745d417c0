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
    void namesWithoutAVersion();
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
    // The kinds that went wrong before: the version glued to the name, a release word or a
    // `git describe` suffix after it, a toolchain's version after the app's, a bitness number
    // before it, a version written with underscores and a letter.
    row("App5.12.0_installer", "App", "5.12.0");
    row("Shotcut5.1.2", "Shotcut", "5.1.2");
    row("Tool-2.5.0-RELEASE", "Tool", "2.5.0");
    row("tool-2.5.0-final-x64", "tool", "2.5.0");
    row("Tool-2.5.0-14-g1a2b3c4", "Tool", "2.5.0");
    row("Tool-2.5.0-3-gdeadbeef-dirty", "Tool", "2.5.0");
    row("Tool-2.5.0-qt6.5.3-win64", "Tool", "2.5.0");
    row("Tool-1.2.3-py3.11-setup", "Tool", "1.2.3");
    row("Tool-64-2.5.0", "Tool", "2.5.0");
    row("Tool_32_1.4.0_setup", "Tool", "1.4.0");
    row("putty-64bit-0.80-installer", "putty-64bit", "0.80");
    row("Tool_1_5a", "Tool", "1.5a");
    row("Tool-v2_0_1-setup", "Tool", "2.0.1");
    // The form's own edge cases: words inside the name or after the version, a "v" taken as the
    // separator, no version at all, an upper-case suffix.
    row("MyApp-1.2.3-setup", "MyApp", "1.2.3");
    row("MyApp_v2.0.1_x64", "MyApp", "2.0.1");
    row("My App Setup 1.0.0", "My App Setup", "1.0.0");
    row("Tool 3.1 beta", "Tool", "3.1 beta");
    row("Dev 1.0", "De", "1.0");
    row("MyApp 12", "MyApp 12", "1.0");
    row("v1.2", "", "1.2");
    row("Tool-2.0-Win", "Tool", "2.0");
    row("Big_Tool_4.5.6.INSTALLER", "Big_Tool", "4.5.6");
}

void TestInstallerNames::namesWithoutAVersion()
{
    // No version is found, and callers can tell: the "1.0" is a placeholder, never published.
    for (const char *name : {"ChromeSetup", "7z2301-x64", "Tool-setup"}) {
        const InstallerName parsed = parseWindowsInstallerName(QString::fromUtf8(name));
        QVERIFY2(!parsed.versionFound, name);
        QCOMPARE(parsed.name, QString::fromUtf8(name));
    }
    QVERIFY(parseWindowsInstallerName(QStringLiteral("Tool-2.0")).versionFound);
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
