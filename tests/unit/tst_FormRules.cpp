// Pure rules behind the form: installer names, preset matching and storage, release names.
#include "core/BundleInfo.h"
#include "core/GenerationReport.h"
#include "core/URLPreset.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tw;

class TestFormRules : public QObject
{
    Q_OBJECT

private slots:
    void bundleInfoFallbacks();
    void presetMatching_data();
    void presetMatching();
    void presetStorage();
    void presetStorageRefusesIncompleteObjects_data();
    void presetStorageRefusesIncompleteObjects();
    void releaseBundleNames_data();
    void releaseBundleNames();
    void uploadNameNotes_data();
    void uploadNameNotes();
};

void TestFormRules::bundleInfoFallbacks()
{
    // No build version: refused, never a made-up "1.0"; a number is not text either.
    QCOMPARE(bundleInfoFromInfoPlist({}).errorDescription(), missingBundleVersionMessage());
    // A CFBundleVersion given as a number is refused just like a missing one, and so is one made
    // only of blanks.
    QVERIFY(!bundleInfoFromInfoPlist({{QStringLiteral("CFBundleVersion"), 42}}));
    QVERIFY(!bundleInfoFromInfoPlist({{QStringLiteral("CFBundleVersion"), QStringLiteral("  ")}}));
    const auto buildOnly = bundleInfoFromInfoPlist({{QStringLiteral("CFBundleVersion"), QStringLiteral("42")}});
    // With only a build version, the short version falls back to it and the name falls back to
    // Unknown App.
    QCOMPARE(buildOnly->shortVersion, QStringLiteral("42")); // shown as the build version
    QCOMPARE(buildOnly->name, QStringLiteral("Unknown App"));
    const auto typed =
        bundleInfoFromInfoPlist({{QStringLiteral("CFBundleVersion"), QStringLiteral("7")},
                                 {QStringLiteral("CFBundleShortVersionString"), QString()},
                                 {QStringLiteral("CFBundleName"), QStringLiteral("Name")},
                                 {QStringLiteral("CFBundleDisplayName"), QStringLiteral("Shown")}});
    QCOMPARE(typed->version, QStringLiteral("7"));
    QCOMPARE(typed->shortVersion, QString()); // an empty text is a value
    // When both are present, CFBundleDisplayName takes precedence over CFBundleName.
    QCOMPARE(typed->name, QStringLiteral("Shown"));
    // A SUPublicEDKey given as a byte value rather than text yields no key.
    QCOMPARE(bundlePublicKey({{QStringLiteral("SUPublicEDKey"), QByteArray("x")}}), std::nullopt);
}

void TestFormRules::presetMatching_data()
{
    QTest::addColumn<QStringList>("names"); // "-" for a preset without a name
    QTest::addColumn<QString>("appName");
    QTest::addColumn<int>("match"); // index, -1 none
    // Matching trims blanks, ignores case and drops a trailing .app on both sides. So "Notion.APP
    // " matches "notion" at index 1.
    QTest::newRow("case and .app ignored") << QStringList{"Other", "notion"} << "Notion.APP  " << 1;
    QTest::newRow("first of two equal names") << QStringList{"Notion", "notion"} << "notion" << 0;
    QTest::newRow("preset name with .app") << QStringList{"Tool.app"} << "tool" << 0;
    // With no named match, an unnamed preset is chosen only when it is the only unnamed one; the
    // next row gives no match for two.
    QTest::newRow("single unnamed preset") << QStringList{"Other", "-"} << "Mine" << 1;
    QTest::newRow("two unnamed presets") << QStringList{"-", "-"} << "Mine" << -1;
    QTest::newRow("only another app") << QStringList{"Other"} << "Mine" << -1;
    // Trimming "  .app" and removing .app leaves an empty name. An empty name matches nothing, not
    // even the single unnamed preset.
    QTest::newRow("empty name") << QStringList{"-"} << "  .app" << -1;
    QTest::newRow("named match beats unnamed") << QStringList{"-", "Mine"} << "mine" << 1;
}

void TestFormRules::presetMatching()
{
    QFETCH(QStringList, names);
    QFETCH(QString, appName);
    QFETCH(int, match);
    QList<URLPreset> presets;
    for (const QString &name : names)
        presets.append({QUuid::createUuid(),
                        name == QLatin1String("-") ? std::nullopt : std::optional<QString>(name),
                        QStringLiteral("https://x/") + name, std::nullopt});
    const auto found = matchingURLPreset(presets, appName);
    QCOMPARE(found.has_value(), match >= 0);
    if (found)
        QCOMPARE(found->id, presets.at(match).id);
}

void TestFormRules::presetStorage()
{
    const QList<URLPreset> presets = {{QUuid::createUuid(), QStringLiteral("My App"),
                                       QStringLiteral("https://dl.example.com/"),
                                       QStringLiteral("https://x/notes")},
                                      {QUuid::createUuid(), std::nullopt, QString(), std::nullopt}};
    const QByteArray stored = encodeURLPresets(presets);
    const QJsonArray array = QJsonDocument::fromJson(stored).array();
    QCOMPARE(array.size(), 2);
    // Ids are stored without braces and in upper case.
    QCOMPARE(array.at(0).toObject().value(QStringLiteral("id")).toString(),
             presets.at(0).id.toString(QUuid::WithoutBraces).toUpper());
    // Absent optional fields are left out of the object rather than stored as null, so the unnamed
    // preset keeps only id and urlString.
    QCOMPARE(array.at(1).toObject().keys(), (QStringList{QStringLiteral("id"), QStringLiteral("urlString")}));
    QVERIFY(!stored.contains('\n')); // compact
    // Decoding the stored bytes must give back the same list, including the absent fields.
    QCOMPARE(decodeURLPresets(stored), std::optional<QList<URLPreset>>(presets));
    QCOMPARE(presets.at(0).displayName(), QStringLiteral("My App"));
    QCOMPARE(presets.at(1).displayName(), QStringLiteral("Unnamed URL"));
}

void TestFormRules::presetStorageRefusesIncompleteObjects_data()
{
    QTest::addColumn<QByteArray>("stored");
    // One complete object used as a base. In the first row a good object comes before the bad one,
    // and decoding still fails, so one bad object rejects the whole list.
    const QByteArray good = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","urlString":"u"})";
    QTest::newRow("missing urlString")
        << QByteArray("[" + good + R"(,{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"}])");
    QTest::newRow("missing id") << QByteArray(R"([{"urlString":"u"}])");
    QTest::newRow("not JSON") << QByteArray("[{");
    // A single object not wrapped in an array is refused.
    QTest::newRow("not an array") << good;
    // appName, when present, must be text; a number is refused.
    QTest::newRow("appName of the wrong kind")
        << QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","urlString":"u","appName":3}])");
}

void TestFormRules::presetStorageRefusesIncompleteObjects()
{
    QFETCH(QByteArray, stored);
    QCOMPARE(decodeURLPresets(stored), std::nullopt);
}

void TestFormRules::releaseBundleNames_data()
{
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("bundle");
    QTest::newRow("plain") << "My App"
                           << "2.1"
                           << "My_App_2.1_Release.zip";
    // A blank name falls back to Update and an empty version to 1.0, giving
    // Update_1.0_Release.zip.
    QTest::newRow("blanks and empty") << "   "
                                      << ""
                                      << "Update_1.0_Release.zip";
    // " My  App \n" trims to "My  App", and each of the two inner blanks becomes an underscore,
    // giving My__App. " 7 " trims to 7.
    QTest::newRow("trimmed") << " My  App \n"
                             << " 7 "
                             << "My__App_7_Release.zip";
}

void TestFormRules::releaseBundleNames()
{
    QFETCH(QString, appName);
    QFETCH(QString, version);
    QFETCH(QString, bundle);
    QCOMPARE(releaseBundleName(appName, version), bundle);
}

void TestFormRules::uploadNameNotes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("note");
    // The URL's last path segment is percent-decoded and compared with the signed file's name,
    // ignoring case. A note appears only when they differ.
    QTest::newRow("percent escapes decoded") << "https://x.com/d/MyApp%202.0.zip"
                                             << "MyApp 2.0.zip" << false;
    QTest::newRow("case ignored") << "https://x.com/myapp.ZIP"
                                  << "MyApp.zip" << false;
    QTest::newRow("other name") << "https://x.com/MyApp-latest.zip"
                                << "MyApp.zip" << true;
    // A trailing slash is skipped and the segment before it is used.
    QTest::newRow("trailing slash uses last segment") << "https://x.com/MyApp.zip/"
                                                      << "MyApp.zip" << false;
    // A URL with no file name in it gives no note.
    QTest::newRow("folder only") << "https://x.com/"
                                 << "MyApp.zip" << false;
    // A segment with an invalid percent escape gives no note, even though it differs from the file
    // name.
    QTest::newRow("invalid escape") << "https://x.com/My%zzApp.zip"
                                    << "MyApp.zip" << false;
}

void TestFormRules::uploadNameNotes()
{
    QFETCH(QString, url);
    QFETCH(QString, file);
    QFETCH(bool, note);
    const QString text = uploadNameNote(url, file);
    // An empty text means no note. A note starts with a line break and quotes both names.
    QCOMPARE(!text.isEmpty(), note);
    if (note)
        QCOMPARE(
            text,
            QStringLiteral(
                "\nNote: Update File URL ends in \"MyApp-latest.zip\" but the signed file is \"MyApp.zip\". "
                "Upload the signed file (any name is fine, but its bytes must not change)."));
}

TW_TEST_GUILESS_MAIN(TestFormRules)
#include "tst_FormRules.moc"
