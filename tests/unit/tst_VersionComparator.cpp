/*
 * Checks compareVersions, which returns a negative, zero or positive int, on pairs of version
 * strings and by sorting a mixed release history. Each row is checked in both orders and each
 * string against itself, so the test covers symmetric results and equality along with the expected
 * order.
 */
#include "core/VersionComparator.h"
#include "support/TestEnvironment.h"

#include <QtTest>

using namespace tw;

class TestVersionComparator : public QObject
{
    Q_OBJECT

private slots:
    void ordering_data();
    void ordering();
    void sortsAReleaseHistory();
};

void TestVersionComparator::ordering_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<bool>("equal");
    // Each row holds a strictly older and a newer version; rows added by same expect 0 in both
    // directions instead.
    const auto less = [](const char *name, const char *a, const char *b) {
        QTest::newRow(name) << QString::fromUtf8(a) << QString::fromUtf8(b) << false;
    };
    const auto same = [](const char *name, const char *a, const char *b) {
        QTest::newRow(name) << QString::fromUtf8(a) << QString::fromUtf8(b) << true;
    };
    less("more parts", "1.0", "1.0.1");
    less("minor beats patch", "1.0.1", "1.1b1");
    less("beta before release", "1.1b1", "1.1");
    // Numeric parts compare by value: 9 < 10, though the text "1.9" sorts after "1.10".
    less("numbers by value, not text", "1.9", "1.10");
    less("build numbers", "99", "100");
    less("major beats longer minor", "1.9.9", "2");
    less("letters as text", "1.0a", "1.0b");
    // Numbers after letters also compare by value, so b2 comes before b10.
    less("beta numbers by value", "1.0b2", "1.0b10");
    less("beta before release candidate", "1.0b1", "1.0rc1");
    // A pre-release of 1.0 sorts before 1.0.0, even though 1.0.0 equals 1.0.
    less("pre-release before padded release", "1.0b5", "1.0.0");
    less("letters after the number", "1.0a", "1.0");
    less("empty before anything", "", "1");
    less("bracketed build", "1.0 (42)", "1.0 (43)");
    // At the second part, the empty number between the two dots loses to 1.
    less("number beats separator", "1..1", "1.1");
    same("trailing zero", "1.0", "1.0.0");
    same("identical", "2.3.4", "2.3.4");
    same("text after a dash is ignored", "1.2-beta3", "1.2");
    same("leading zeros", "1.02", "1.2");
    // Both numbers exceed 64 bits and clamp to the same maximum, so they compare equal.
    same("numbers beyond 64 bits saturate", "99999999999999999999", "99999999999999999998");
}

void TestVersionComparator::ordering()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(bool, equal);
    if (equal) {
        QCOMPARE(compareVersions(older, newer), 0);
        QCOMPARE(compareVersions(newer, older), 0);
    } else {
        QVERIFY(compareVersions(older, newer) < 0);
        QVERIFY(compareVersions(newer, older) > 0);
    }
    QCOMPARE(compareVersions(older, older), 0);
}

void TestVersionComparator::sortsAReleaseHistory()
{
    QStringList versions = {QStringLiteral("2.0"),    QStringLiteral("1.0"),    QStringLiteral("1.10"),
                            QStringLiteral("1.2b3"),  QStringLiteral("1.2"),    QStringLiteral("1.2.1"),
                            QStringLiteral("1.2b10"), QStringLiteral("2.0rc1"), QStringLiteral("1.9")};
    // std::sort needs a strict weak order from "< 0"; the expected list puts each beta before its
    // release, b3 before b10, and 1.9 before 1.10.
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return compareVersions(a, b) < 0; });
    QCOMPARE(versions,
             QStringList({QStringLiteral("1.0"), QStringLiteral("1.2b3"), QStringLiteral("1.2b10"),
                          QStringLiteral("1.2"), QStringLiteral("1.2.1"), QStringLiteral("1.9"),
                          QStringLiteral("1.10"), QStringLiteral("2.0rc1"), QStringLiteral("2.0")}));
}

TW_TEST_GUILESS_MAIN(TestVersionComparator)
#include "tst_VersionComparator.moc"
