/*
 * Checks the keyring wrapper against a real Secret Service: storing, replacing and reading items,
 * asking whether any item exists for a service, and reporting an unreachable keyring. main has two
 * roles. Normally it runs the QTest slots. When TW_SECRET_STORE_CHILD is set, it acts as the probe
 * that the second slot starts in a fresh process with a broken bus address, and it prints the
 * errors it gets.
 */
#include "platform/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;

class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void readWriteAndItemQuery();
    void unreachableKeyringIsAnErrorNotAnEmptyAnswer();
};

// The first checks expect no items yet. The slot therefore relies on starting against a keyring
// that holds nothing for the Sparkle service.
void TestSecretStore::readWriteAndItemQuery()
{
    const QString service = QStringLiteral("https://sparkle-project.org");
    QCOMPARE(SecretStore::sparkleService(), service);
    // The result is tested for success before value() is read, so a keyring failure fails the test
    // with its own message rather than as a plain false.
    const auto before = SecretStore::hasItems();
    QVERIFY2(before, qPrintable(before.errorDescription()));
    QCOMPARE(before.value(), false);
    QVERIFY(!SecretStore::read(QStringLiteral("ed25519")).value().has_value());

    // An item under another account still counts: the query filters by service only.
    QVERIFY(SecretStore::write(QStringLiteral("release-bot"), QStringLiteral("c2VjcmV0")));
    QCOMPARE(SecretStore::hasItems().value(), true);
    // A different service name finds nothing, although an item now exists under the Sparkle
    // service.
    QCOMPARE(SecretStore::hasItems(QStringLiteral("https://other.example")).value(), false);
    QCOMPARE(SecretStore::read(QStringLiteral("release-bot")).value(),
             std::optional<QString>(QStringLiteral("c2VjcmV0")));
    QVERIFY(!SecretStore::read(QStringLiteral("ed25519")).value().has_value());

    // Writing again replaces the item instead of adding a second one.
    QVERIFY(SecretStore::write(QStringLiteral("release-bot"), QStringLiteral("bmV3")));
    QCOMPARE(SecretStore::read(QStringLiteral("release-bot")).value(),
             std::optional<QString>(QStringLiteral("bmV3")));
}

void TestSecretStore::unreachableKeyringIsAnErrorNotAnEmptyAnswer()
{
    // Compared again at the end to show that only the child was given the broken address, not this
    // process.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // libsecret keeps its connection for the process; a fresh process sees the missing bus.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.insert(QStringLiteral("TW_SECRET_STORE_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Starts this same test binary again. The child sees TW_SECRET_STORE_CHILD and takes the probe
    // branch in main.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childProbe")});
    // -1 waits with no time limit.
    QVERIFY(child.waitForFinished(-1));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(output.contains(QStringLiteral("read: The keyring (Secret Service) is not available: ")),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("hasItems: The keyring (Secret Service) is not available: ")),
             qPrintable(output));
    QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), saved);
}

int main(int argc, char **argv)
{
    // Probe branch: prints the error text of read and hasItems, one prefixed line each, for the
    // parent to match. It returns before any test runs.
    if (qEnvironmentVariableIsSet("TW_SECRET_STORE_CHILD")) {
        QCoreApplication app(argc, argv);
        std::printf("read: %s\n",
                    qPrintable(SecretStore::read(QStringLiteral("ed25519")).errorDescription()));
        std::printf("hasItems: %s\n", qPrintable(SecretStore::hasItems().errorDescription()));
        return 0;
    }
    // The probe branch returns before this call, so the child runs with exactly the environment
    // its parent set.
    tw::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestSecretStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SecretStore.moc"
