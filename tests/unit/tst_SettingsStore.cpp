#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "support/FakeTool.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QtTest>

using tw::SettingsStore;

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaultFileIsInTheUserConfigurationFolder();
    void valuesKeepTheirKindAcrossARestart();
    void readingRules_data();
    void readingRules();
    void registerIfAbsentKeepsExistingValues();
    void damagedFileIsSetAsideAndDefaultsUsed_data();
    void damagedFileIsSetAsideAndDefaultsUsed();
    void changesAreAnnouncedAtOnceAndWrittenTogether();
    void failedWritesAreReportedAndKeepTheOlderFile();
    void aFullDiskKeepsTheOlderPreferences();
    void damagedFileThatCannotBeMovedIsNeverOverwritten();

private:
    QString m_folder;
    QString path() const { return m_folder + QStringLiteral("/preferences.json"); }
};

void TestSettingsStore::init()
{
    m_folder = QDir::tempPath() + QStringLiteral("/settings-") +
               QString::fromLatin1(QTest::currentDataTag()) +
               QString::fromLatin1(QTest::currentTestFunction());
    QDir(m_folder).removeRecursively();
}

void TestSettingsStore::defaultFileIsInTheUserConfigurationFolder()
{
    QCOMPARE(SettingsStore::defaultFilePath(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarnwick/preferences.json"));
}

void TestSettingsStore::valuesKeepTheirKindAcrossARestart()
{
    {
        SettingsStore store(path()); // the folder does not exist yet
        store.setValue(QStringLiteral("flag"), false);
        store.setValue(QStringLiteral("text"), QStringLiteral("true"));
        store.setValue(QStringLiteral("number"), 604800);
        store.setValue(QStringLiteral("fraction"), 0.25);
        store.setValue(QStringLiteral("data"), QByteArray("\x00\xff[{\"", 6));
        store.setValue(QStringLiteral("empty"), QString());
        QVERIFY(store.flush());
    }
    SettingsStore reopened(path());
    QCOMPARE(reopened.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    QCOMPARE(reopened.value(QStringLiteral("flag")).toBool(), false);
    QCOMPARE(reopened.value(QStringLiteral("text")).typeId(), QMetaType::QString);
    QCOMPARE(reopened.value(QStringLiteral("text")).toString(), QStringLiteral("true"));
    QCOMPARE(reopened.value(QStringLiteral("number")).toLongLong(), 604800);
    QCOMPARE(reopened.value(QStringLiteral("fraction")).toDouble(), 0.25);
    QCOMPARE(reopened.data(QStringLiteral("data")), std::optional<QByteArray>(QByteArray("\x00\xff[{\"", 6)));
    QCOMPARE(reopened.text(QStringLiteral("empty")), std::optional<QString>(QString()));
    QVERIFY(!reopened.contains(QStringLiteral("missing")));
}

void TestSettingsStore::readingRules_data()
{
    QTest::addColumn<QVariant>("stored");        // invalid: nothing stored
    QTest::addColumn<bool>("generalPreference"); // the stored-boolean-or-true rule
    QTest::addColumn<bool>("storeBoolReading");
    QTest::addColumn<QVariant>("text"); // invalid: no text

    QTest::newRow("missing") << QVariant() << true << false << QVariant();
    QTest::newRow("false") << QVariant(false) << false << false << QVariant();
    QTest::newRow("true") << QVariant(true) << true << true << QVariant();
    QTest::newRow("text NO") << QVariant(QStringLiteral("NO")) << true << false
                             << QVariant(QStringLiteral("NO"));
    QTest::newRow("text YES") << QVariant(QStringLiteral("YES")) << true << true
                              << QVariant(QStringLiteral("YES"));
    QTest::newRow("number 0") << QVariant(0) << true << false << QVariant(QStringLiteral("0"));
    QTest::newRow("number 128") << QVariant(128) << true << true << QVariant(QStringLiteral("128"));
    QTest::newRow("data") << QVariant(QByteArray("x")) << true << false << QVariant();
}

void TestSettingsStore::readingRules()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, generalPreference);
    QFETCH(bool, storeBoolReading);
    QFETCH(QVariant, text);
    const QString key = QStringLiteral("AutoExtractAppInfo");
    {
        SettingsStore store(path());
        if (stored.isValid())
            store.setValue(key, stored);
    }
    const SettingsStore store(path()); // read back from the file, as after a restart
    QCOMPARE(store.boolOr(key, true), generalPreference);
    QCOMPARE(store.boolValue(key), storeBoolReading);
    QCOMPARE(store.text(key).has_value(), text.isValid());
    if (text.isValid())
        QCOMPARE(*store.text(key), text.toString());
}

void TestSettingsStore::registerIfAbsentKeepsExistingValues()
{
    SettingsStore store(path());
    store.setValue(QStringLiteral("SUEnableAutomaticChecks"), QStringLiteral("odd"));
    store.registerIfAbsent(QStringLiteral("SUEnableAutomaticChecks"), true);
    store.registerIfAbsent(QStringLiteral("SUAutomaticallyUpdate"), false);
    QCOMPARE(store.value(QStringLiteral("SUEnableAutomaticChecks")), QVariant(QStringLiteral("odd")));
    QCOMPARE(store.value(QStringLiteral("SUAutomaticallyUpdate")), QVariant(false));
    QVERIFY(store.flush());
    QCOMPARE(SettingsStore(path()).value(QStringLiteral("SUAutomaticallyUpdate")), QVariant(false));
}

void TestSettingsStore::damagedFileIsSetAsideAndDefaultsUsed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated JSON") << QByteArray("{\"a\": tr");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("binary garbage") << QByteArray("\x00\x01\x02\xff", 4);
}

void TestSettingsStore::damagedFileIsSetAsideAndDefaultsUsed()
{
    QFETCH(QByteArray, content);
    tw::test::writeFile(path(), content);
    QStringList logged;
    tw::setLogSink([&logged](const QString &line) { logged << line; });

    SettingsStore store(path());
    tw::setLogSink({});
    QVERIFY(!store.contains(QStringLiteral("a")));
    QCOMPARE(store.boolOr(QStringLiteral("a"), true), true);
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().startsWith(QLatin1String("Preferences file was damaged; moved it to ")));

    const QStringList setAside = QDir(m_folder).entryList({QStringLiteral("preferences.json.corrupt-*")});
    QCOMPARE(setAside.size(), 1);
    QFile kept(m_folder + QLatin1Char('/') + setAside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);

    // The store works normally afterwards.
    store.setValue(QStringLiteral("a"), true);
    QVERIFY(store.flush());
    QCOMPARE(SettingsStore(path()).storedBool(QStringLiteral("a")), std::optional<bool>(true));
}

void TestSettingsStore::changesAreAnnouncedAtOnceAndWrittenTogether()
{
    SettingsStore store(path());
    QSignalSpy changed(&store, &SettingsStore::valueChanged);
    for (int i = 0; i < 20; ++i)
        store.setValue(QStringLiteral("k%1").arg(i), i);
    store.setValue(QStringLiteral("k3"), 3); // unchanged: nobody hears of it
    QCOMPARE(changed.count(), 20);
    QCOMPARE(changed.at(3).first().toString(), QStringLiteral("k3"));
    // Nothing is written while the burst of changes goes on ...
    QVERIFY(!QFileInfo::exists(path()));
    // ... and all of it once the event loop turns.
    QTRY_VERIFY(QFileInfo::exists(path()));
    QCOMPARE(SettingsStore(path()).value(QStringLiteral("k19")), QVariant(qint64(19)));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("preferences.json")});
}

void TestSettingsStore::failedWritesAreReportedAndKeepTheOlderFile()
{
    // A folder where the file must go: no write can succeed, for root as for anyone.
    QDir().mkpath(m_folder + QStringLiteral("/blocked/preferences.json"));
    SettingsStore store(m_folder + QStringLiteral("/blocked/preferences.json"));
    QSignalSpy failed(&store, &SettingsStore::saveFailed);
    store.setValue(QStringLiteral("a"), true);
    QVERIFY(!store.flush());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(store.lastError().startsWith(QStringLiteral("Could not save preferences to ")),
             qPrintable(store.lastError()));
    QCOMPARE(failed.first().first().toString(), store.lastError());
    QVERIFY(QFileInfo(m_folder + QStringLiteral("/blocked/preferences.json")).isDir());
}

void TestSettingsStore::aFullDiskKeepsTheOlderPreferences()
{
    const QString path = m_folder + QStringLiteral("/preferences.json");
    SettingsStore store(path);
    store.setValue(QStringLiteral("dmgFormat"), QStringLiteral("UDBZ"));
    QVERIFY(store.flush());
    const QByteArray before = tw::test::readFile(path);
    QSignalSpy failed(&store, &SettingsStore::saveFailed);
    store.setValue(QStringLiteral("dmgEULAText"), QString(8192, QLatin1Char('l')));
    bool flushed = true;
    {
        const tw::test::FullDisk full(before.size() + 64);
        flushed = store.flush();
    }
    QVERIFY(!flushed);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(store.lastError().contains(QStringLiteral("File too large")), qPrintable(store.lastError()));
    QCOMPARE(tw::test::readFile(path), before);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("preferences.json")});
}

void TestSettingsStore::damagedFileThatCannotBeMovedIsNeverOverwritten()
{
    // The set-aside name ("….corrupt-<time>") is too long for the file system: the move fails.
    const QString name = QString(240, QLatin1Char('p')) + QStringLiteral(".json");
    const QString file = tw::test::writeFile(m_folder + QLatin1Char('/') + name, "{damaged");
    SettingsStore store(file);
    QVERIFY(!store.lastError().isEmpty());
    store.setValue(QStringLiteral("a"), true);
    QVERIFY(!store.flush());
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{damaged"));
}

TW_TEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_SettingsStore.moc"
