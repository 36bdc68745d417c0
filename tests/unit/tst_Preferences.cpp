// The one table of preference keys: every key once, every fallback of its declared kind, and the
// model reading exactly those fallbacks from an empty store.
#include "core/Preferences.h"
#include "support/ModelFixture.h"

#include <QSet>
#include <QtTest>

using namespace tw;

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void tableIsConsistent();
    void emptyStoreGivesTheTablesFallbacks();
};

void TestPreferences::tableIsConsistent()
{
    QSet<QString> seen;
    for (const Preference &preference : Preferences::all()) {
        QVERIFY2(!seen.contains(preference.key), qPrintable(preference.key));
        seen.insert(preference.key);
        switch (preference.kind) {
        case Preference::Kind::Boolean:
            QCOMPARE(preference.fallback.typeId(), int(QMetaType::Bool));
            break;
        case Preference::Kind::Text:
            QCOMPARE(preference.fallback.typeId(), int(QMetaType::QString));
            break;
        case Preference::Kind::Number:
        case Preference::Kind::Data:
            QVERIFY(!preference.fallback.isValid());
            break;
        }
    }
    QVERIFY(seen.contains(QStringLiteral("SavedAppcastDownloadURLs")));
    QVERIFY(seen.contains(QStringLiteral("SUScheduledCheckInterval")));
}

void TestPreferences::emptyStoreGivesTheTablesFallbacks()
{
    test::ModelFixture fixture;
    AppcastGeneratorViewModel &m = fixture.make();
    QCOMPARE(m.dmg().dmgWindowWidth(), Preferences::textFallback(QStringLiteral("DMGWindowWidth")));
    QCOMPARE(m.dmg().dmgBackgroundTextFontWeight(),
             Preferences::textFallback(QStringLiteral("DMGBackgroundTextFontWeight")));
    QCOMPARE(m.dmg().dmgAlsoZip(), Preferences::boolFallback(QStringLiteral("DMGAlsoZip")));
    QCOMPARE(m.compressAppcastAndArchive(),
             Preferences::boolFallback(Preferences::compressAppcastAndArchive));
    // A stored boolean wins over the fallback.
    fixture.settings.setValue(Preferences::compressAppcastAndArchive, false);
    QVERIFY(!m.compressAppcastAndArchive());
}

TW_TEST_GUILESS_MAIN(TestPreferences)
#include "tst_Preferences.moc"
