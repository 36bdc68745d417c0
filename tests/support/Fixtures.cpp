/*
 * Holds the helpers that tests use to run external programs and to build files on disk. runProgram
 * starts a process with optional input, environment, working folder, merged output and a file-size
 * limit, waits for it while the event loop turns, and collects both output streams. The other
 * helpers build app bundles and a versioned Sparkle framework, check signatures through the
 * openssl command, zip folders with the zip command, and corrupt one zip entry's CRC. Their
 * failures stop the test run through qFatal.
 */
#include "Fixtures.h"

#include "FakeTool.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace tw::test {

ProgramRun runProgram(const QString &program, const QStringList &arguments, const ProgramOptions &options)
{
    QProcess process;
    // Extra variables are laid over the test's own environment. An empty map leaves the process
    // with the inherited environment.
    if (!options.environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
    }
    if (!options.workingFolder.isEmpty())
        process.setWorkingDirectory(options.workingFolder);
    if (options.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    if (const qint64 limit = options.fileSizeLimit; limit > 0) {
        // Runs in the child before the program starts. With SIGXFSZ ignored, writes past the limit
        // fail with EFBIG instead of killing the program, the same way writes on a full disk fail.
        process.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
        });
    }
    process.start(program, arguments);
    ProgramRun run;
    // A program that fails to start returns the default run, whose exit code is -1.
    if (!process.waitForStarted(-1))
        return run;
    if (!options.input.isEmpty())
        process.write(options.input);
    // Closing standard input lets programs that read until end of input finish.
    process.closeWriteChannel();
    // qWaitFor keeps processing events, so a test server on this thread can answer the program.
    // When the deadline passes, the program is killed and its exit status becomes CrashExit.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                         options.deadlineMs)) {
        process.kill();
        process.waitForFinished(-1);
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Shorthand for the common case of input and environment only.
ProgramRun runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      const QMap<QString, QString> &environment)
{
    ProgramOptions options;
    options.input = input;
    options.environment = environment;
    return runProgram(program, arguments, options);
}

QString builtTool(const QString &name)
{
    return builtResourceFolder() + QStringLiteral("/Tools/") + name;
}

QString makeAppBundle(const QString &parent, const QString &name, const QVariantMap &info,
                      PropertyListFormat format)
{
    const QString bundle = parent + QLatin1Char('/') + name;
    const auto plist = writePropertyList(info, format);
    if (!plist)
        qFatal("cannot write Info.plist: %s", qPrintable(plist.errorDescription()));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist.value());
    // The executable takes the bundle name without its extension, so "Demo.app" gets
    // Contents/MacOS/Demo.
    writeFakeTool(bundle + QStringLiteral("/Contents/MacOS"), QFileInfo(name).completeBaseName(),
                  QStringLiteral("echo app"));
    return bundle;
}

void addSparkleFramework(const QString &bundle, const QString &shortVersion)
{
    const QString framework = bundle + QStringLiteral("/Contents/Frameworks/Sparkle.framework");
    const auto plist = writePropertyList(
        QVariantMap{{QStringLiteral("CFBundleShortVersionString"), shortVersion},
                    {QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.sparkle-project.Sparkle")}},
        PropertyListFormat::Xml);
    writeFile(framework + QStringLiteral("/Versions/A/Resources/Info.plist"), plist.value());
    writeFakeTool(framework + QStringLiteral("/Versions/A"), QStringLiteral("Sparkle"),
                  QStringLiteral("exit 0"));
    // The links are relative, so they still resolve after the bundle is zipped with -y and
    // unpacked elsewhere.
    QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"));
    QFile::link(QStringLiteral("Versions/Current/Sparkle"), framework + QStringLiteral("/Sparkle"));
    QFile::link(QStringLiteral("Versions/Current/Resources"), framework + QStringLiteral("/Resources"));
}

bool opensslVerifies(const QString &file, const QString &signatureBase64, const QString &publicKeyBase64)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/openssl-verify");
    // The fixed prefix followed by the decoded raw key gives the key structure that the PEM armour
    // below wraps.
    const QByteArray spki =
        QByteArray::fromHex("302a300506032b6570032100") + QByteArray::fromBase64(publicKeyBase64.toLatin1());
    const QString pem =
        writeFile(folder + QStringLiteral("/pub.pem"),
                  "-----BEGIN PUBLIC KEY-----\n" + spki.toBase64() + "\n-----END PUBLIC KEY-----\n");
    const QString sig =
        writeFile(folder + QStringLiteral("/sig.bin"), QByteArray::fromBase64(signatureBase64.toLatin1()));
    const ProgramRun run =
        runProgram(QStringLiteral("/usr/bin/openssl"),
                   {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"),
                    QStringLiteral("-inkey"), pem, QStringLiteral("-rawin"), QStringLiteral("-in"), file,
                    QStringLiteral("-sigfile"), sig});
    // Both conditions are required: exit status 0 and openssl's success text in standard output.
    return run.exitCode == 0 && run.outText().contains(QStringLiteral("Signature Verified Successfully"));
}

void zipItem(const QString &folder, const QString &item, const QString &zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    // Running inside `folder` keeps the paths in the archive relative to it. -y stores symbolic
    // links as links.
    zip.start(QStringLiteral("/usr/bin/zip"),
              {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"), zipPath, item});
    if (!zip.waitForFinished(-1) || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
}

void damageZipEntryCrc(const QString &zipPath, const QString &entryName)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", qPrintable(zipPath));
    QByteArray data = file.readAll();
    const QByteArray name = entryName.toUtf8();
    // Each match is a central-directory header. The file name length is at offset 28, the name
    // starts at 46, the local header's offset is at 42 and the CRC-32 is at 16.
    for (qsizetype at = data.indexOf("PK\x01\x02"); at >= 0; at = data.indexOf("PK\x01\x02", at + 4)) {
        const int nameLength = uchar(data[at + 28]) | (uchar(data[at + 29]) << 8);
        if (data.mid(at + 46, nameLength) != name)
            continue;
        // Both records of the entry, the central and the local one, as unzip -t reads the latter.
        const auto *offset = reinterpret_cast<const uchar *>(data.constData() + at + 42);
        const qsizetype local =
            qsizetype(offset[0] | offset[1] << 8 | offset[2] << 16 | quint32(offset[3]) << 24);
        // Inverting one CRC byte in the central record and the same byte at offset 14 of the local
        // header keeps the two records in agreement while making them disagree with the data.
        data[at + 16] = char(data[at + 16] ^ 0xff);
        data[local + 14] = char(data[local + 14] ^ 0xff);
        file.seek(0);
        file.write(data);
        return;
    }
    // Reached only when no central record names the entry.
    qFatal("%s is not in %s", name.constData(), qPrintable(zipPath));
}

} // namespace tw::test
