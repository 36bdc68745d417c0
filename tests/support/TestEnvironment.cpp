#include "TestEnvironment.h"

#include <QFileInfo>

#include "platform/Async.h"

#include "platform/ResourceFolder.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstdlib>

namespace tw::test {
namespace {

QTemporaryDir *&root()
{
    static QTemporaryDir *dir = nullptr;
    return dir;
}

void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}

} // namespace

void isolateEnvironment()
{
    if (root())
        return;
    root() = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tarnwick-test-XXXXXX"));
    std::atexit([] {
        delete root();
        root() = nullptr;
    });
    const QString base = root()->path();
    for (const char *sub : {"home", "tmp", "config", "data", "cache", "runtime"})
        QDir(base).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Messages, dates and sort orders are checked as the program writes them in a plain UTF-8
    // locale, whatever the machine's own is.
    setEnv("LANG", QStringLiteral("C.UTF-8"));
    setEnv("LC_ALL", QStringLiteral("C.UTF-8"));
    setEnv("LANGUAGE", QString());
    setEnv("HOME", base + QStringLiteral("/home"));
    setEnv("TMPDIR", base + QStringLiteral("/tmp"));
    setEnv("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
    setEnv("XDG_DATA_HOME", base + QStringLiteral("/data"));
    setEnv("XDG_CACHE_HOME", base + QStringLiteral("/cache"));
    // Only tests run inside the private keyring session may reach a Secret Service; every
    // other test gets a bus address that leads nowhere, never the user's own session.
    if (qEnvironmentVariableIsEmpty("TARNWICK_PRIVATE_KEYRING")) {
        setEnv("DBUS_SESSION_BUS_ADDRESS",
               QStringLiteral("unix:path=") + base + QStringLiteral("/runtime/no-bus"));
        setEnv("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ResourceFolder::setOverride(builtResourceFolder());
}

QString homeFolder()
{
    return QDir::homePath();
}

QString temporaryFolder()
{
    return QDir::tempPath();
}

QStringList temporaryFolderEntries()
{
    return QDir(temporaryFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList scratchFoldersLeft()
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return temporaryFolderEntries().filter(uuid);
}

QStringList scratchFoldersLeftAfterWorkersFinish()
{
    // Work queued by a test may start only after the test's model is gone; it cleans up after
    // itself, so wait until the pool has nothing queued or running.
    tw::toolPool().waitForDone(20000);
    QThreadPool::globalInstance()->waitForDone(20000);
    return scratchFoldersLeft();
}

QString builtResourceFolder()
{
    return QStringLiteral(TARNWICK_BUILT_RESOURCE_DIR);
}

QString builtProgram(const QString &name)
{
    return QFileInfo(builtResourceFolder() + QStringLiteral("/../../bin/") + name).canonicalFilePath();
}

} // namespace tw::test
