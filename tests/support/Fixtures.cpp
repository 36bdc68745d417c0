#include "Fixtures.h"

#include "FakeTool.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace tw::test {

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QMap<QString, QString> &environment)
{
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(-1))
        return run;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString builtTool(const QString &name)
{
    return builtResourceFolder() + QStringLiteral("/Tools/") + name;
}

QString makeAppBundle(const QString &parent, const QString &name, const QVariantMap &info, PropertyListFormat format)
{
    const QString bundle = parent + QLatin1Char('/') + name;
    const auto plist = writePropertyList(info, format);
    if (!plist)
        qFatal("cannot write Info.plist: %s", qPrintable(plist.errorDescription()));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist.value());
    writeFakeTool(bundle + QStringLiteral("/Contents/MacOS"), QFileInfo(name).completeBaseName(),
                  QStringLiteral("echo app"));
    return bundle;
}

void zipItem(const QString &folder, const QString &item, const QString &zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"), zipPath, item});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
}

} // namespace tw::test
