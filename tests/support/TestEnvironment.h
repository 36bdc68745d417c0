#pragma once

#include "platform/Async.h"

#include <QScopeGuard>

#include <QString>
#include <QStringList>

namespace tw::test {

// Gives the test process its own HOME, TMPDIR and XDG folders (removed at exit), so nothing
// touches the real user's files, keyring or Downloads folder, and points the resource folder
// at the build tree's. Call before the application object exists.
void isolateEnvironment();

// The isolated folders.
QString homeFolder();
QString temporaryFolder();

// The entries currently in the temporary folder (to prove nothing was left behind).
QStringList temporaryFolderEntries();

// Scratch folders (UUID-named) still in the temporary folder.
QStringList scratchFoldersLeft();
// The same, once background work that outlived its test has finished.
QStringList scratchFoldersLeftAfterWorkersFinish();

// The build tree's resource folder.
QString builtResourceFolder();
// A program in the build tree's bin/ folder ("tarnwick-cli").
QString builtProgram(const QString &name);

} // namespace tw::test

// QTEST_MAIN / QTEST_GUILESS_MAIN with the environment isolated first.
#define TW_TEST_MAIN_IMPL(TestObject, AppType)                                                               \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        tw::test::isolateEnvironment();                                                                      \
        AppType app(argc, argv);                                                                             \
        /* Once the test object is gone, and while the pools still exist: no worker may outlive the */      \
        /* statics it uses. */                                                                               \
        const auto drain = qScopeGuard([] { tw::waitForBackgroundWork(); });                                 \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#define TW_TEST_GUILESS_MAIN(TestObject) TW_TEST_MAIN_IMPL(TestObject, QCoreApplication)
#define TW_TEST_GUI_MAIN(TestObject) TW_TEST_MAIN_IMPL(TestObject, QGuiApplication)
#define TW_TEST_WIDGETS_MAIN(TestObject) TW_TEST_MAIN_IMPL(TestObject, QApplication)
