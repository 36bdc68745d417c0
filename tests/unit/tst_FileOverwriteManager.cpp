/*
 * Tests FileOverwriteManager::canOverwrite against a scripted prompt object that records each
 * question and answers with a preset button index. A path with no file must be allowed without any
 * question. For an existing file, the test pins the exact title, message, button order and warning
 * style, and checks that the answer alone decides the result while the file itself stays
 * unchanged.
 */
#include "platform/FileOverwriteManager.h"
#include "support/FakeTool.h"
#include "support/ScriptedUserPrompts.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QtTest>

using namespace tw;
using namespace tw::test;
using tw::test::ScriptedUserPrompts;

class TestFileOverwriteManager : public QObject
{
    Q_OBJECT

private slots:
    void missingFileNeedsNoQuestion();
    void existingFileAsksWithTheExactTexts_data();
    void existingFileAsksWithTheExactTexts();
};

void TestFileOverwriteManager::missingFileNeedsNoQuestion()
{
    ScriptedUserPrompts prompts;
    // No file is written at this path, so the call must return true without asking anything.
    QVERIFY(FileOverwriteManager::canOverwrite(QDir::tempPath() + QStringLiteral("/new.zip"), prompts));
    QVERIFY(prompts.asked().isEmpty());
}

void TestFileOverwriteManager::existingFileAsksWithTheExactTexts_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("allowed");
    // Button indexes follow the order Replace, Cancel. -1 stands for closing the alert any other
    // way, which counts as a refusal.
    QTest::newRow("Replace") << 0 << true;
    QTest::newRow("Cancel") << 1 << false;
    QTest::newRow("closed otherwise") << -1 << false;
}

void TestFileOverwriteManager::existingFileAsksWithTheExactTexts()
{
    QFETCH(int, button);
    QFETCH(bool, allowed);
    // The space in the name shows the file name is used as it is in the message. Only the name
    // appears there, not the folder.
    const QString path = tw::test::writeFile(QDir::tempPath() + QStringLiteral("/out/My App.zip"), "old");
    ScriptedUserPrompts prompts;
    prompts.answerAlert(button);

    QCOMPARE(FileOverwriteManager::canOverwrite(path, prompts), allowed);
    QCOMPARE(prompts.asked().size(), 1);
    const auto &asked = prompts.asked().first();
    QCOMPARE(asked.title, QStringLiteral("File already exists"));
    QCOMPARE(asked.message,
             QStringLiteral(
                 "A file named My App.zip already exists in this location. Do you want to replace it?"));
    QCOMPARE(asked.buttons, QStringList({QStringLiteral("Replace"), QStringLiteral("Cancel")}));
    QCOMPARE(asked.alertRequest.style, AlertStyle::Warning);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old")); // asking never touches the file
}

TW_TEST_GUILESS_MAIN(TestFileOverwriteManager)
#include "tst_FileOverwriteManager.moc"
