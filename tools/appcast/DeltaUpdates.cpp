#include "DeltaUpdates.h"

#include "ArchiveInspector.h"
#include "core/BundleInfo.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "core/VersionComparator.h"
#include "delta/DeltaApply.h"
#include "delta/DeltaCreate.h"
#include "delta/DeltaTree.h"
#include "diskimage/DiskImageApps.h"
#include "signing/EdDSA.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>

namespace tw::tools {

namespace {

constexpr int unpackTimeoutMs = 30 * 60 * 1000;

// Unpacks an update archive into `folder`: ZIPs and tar archives with the system's tools, disk
// images with our reader; links stay links.
Status unpack(const QString &archive, const QString &folder)
{
    const auto kind = archiveKind(QFileInfo(archive).fileName());
    QString program;
    QStringList arguments;
    if (kind == ArchiveKind::Zip) {
        program = QStringLiteral("/usr/bin/unzip");
        arguments = {QStringLiteral("-qq"), literalUnzipArchive(archive), QStringLiteral("-d"), folder};
    } else if (kind == ArchiveKind::Tar) {
        program = QStringLiteral("/bin/tar");
        arguments = {QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder};
    } else if (kind == ArchiveKind::DiskImage) {
        // The volume as a client sees it once the image is attached.
        if (const Status unpacked = diskimage::unpackDiskImage(archive, folder); !unpacked)
            return Error{QStringLiteral("it could not be unpacked: ") + unpacked.errorDescription()};
        return Done{};
    } else {
        return Error{QStringLiteral("deltas are made from ZIP and tar archives and disk images only")};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(unpackTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        // The first line of what the tool said is the reason; the rest may be endless.
        return Error{QStringLiteral("it could not be unpacked: ") +
                     QString::fromUtf8(process.read(4096)).trimmed().section(QLatin1Char('\n'), 0, 0)};
    }
    return Done{};
}

// The app at the top of an unpacked archive, or one folder down.
Result<QString> findApp(const QString &folder)
{
    QStringList apps;
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isSymLink())
            continue;
        if (isAppBundleName(name))
            apps << path;
        else
            for (const QString &inner :
                 QDir(path).entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot))
                if (!QFileInfo(path + QLatin1Char('/') + inner).isSymLink())
                    apps << path + QLatin1Char('/') + inner;
    }
    if (apps.size() != 1)
        return Error{apps.isEmpty() ? QStringLiteral("it holds no app")
                                    : QStringLiteral("it holds more than one app")};
    return apps.first();
}

// A Sparkle.framework folder below `folder`, Resources folders (which hold no frameworks) and
// hidden entries aside; links are not followed.
std::optional<QString> findFramework(const QString &folder, int depth)
{
    if (depth > 8)
        return std::nullopt;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isSymLink() || entry.fileName() == QLatin1String("Resources"))
            continue;
        if (entry.fileName() == sparkleFrameworkName)
            return entry.filePath();
        if (auto found = findFramework(entry.filePath(), depth + 1))
            return found;
    }
    return std::nullopt;
}

// The app's Sparkle framework: where apps keep it, else wherever a framework or plug-in of the app
// embeds it. Nothing when the app has none.
std::optional<QString> sparkleFrameworkOf(const QString &app)
{
    const QString usual = app + QLatin1Char('/') + sparkleFrameworkPath;
    if (QFileInfo(usual).isDir())
        return usual;
    return findFramework(app, 0);
}

// What a client checks of its own installed framework before it applies a delta made from this
// app: the framework executable's size, and some of its localizations (a copy whose framework was
// changed or slimmed down after installing gets the full update instead). Up to seven locales,
// English and Base left out as the least likely to be removed.
struct FrameworkFacts
{
    std::optional<qint64> executableSize;
    QString locales; // comma-separated, empty when none
};

FrameworkFacts frameworkFacts(const std::optional<QString> &framework)
{
    FrameworkFacts facts;
    if (!framework)
        return facts;
    const QFileInfo executable(QFileInfo(*framework + QStringLiteral("/Sparkle")).canonicalFilePath());
    if (executable.isFile())
        facts.executableSize = executable.size();
    const QString resources = QFileInfo(*framework + QStringLiteral("/Resources")).canonicalFilePath();
    QStringList locales;
    if (!resources.isEmpty()) {
        for (const QString &name : QDir(resources).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name)) {
            const QString locale = name.chopped(6);
            if (locale == QLatin1String("en") || locale == QLatin1String("Base") || locale.isEmpty() ||
                locale.contains(QLatin1Char(',')))
                continue;
            locales << locale;
            if (locales.size() == 7)
                break;
        }
    }
    facts.locales = locales.join(QLatin1Char(','));
    return facts;
}

// The newest delta format the app's own Sparkle applies: 4 from Sparkle 2.7, 3 from 2.1. An app
// whose framework version cannot be read gets 3, which every Sparkle 2 from 2.1 on applies.
std::optional<std::uint16_t> formatFor(const std::optional<QString> &framework, QString *why)
{
    const QString plist = framework ? *framework + QStringLiteral("/Resources/Info.plist") : QString();
    const auto info = readPropertyListDictionaryFile(plist);
    const QString version =
        info ? info->value(QStringLiteral("CFBundleShortVersionString")).toString() : QString();
    if (version.isEmpty())
        return delta::majorVersion3;
    if (compareVersions(version, QStringLiteral("2.7")) >= 0)
        return delta::majorVersion4;
    if (compareVersions(version, QStringLiteral("2.1")) >= 0)
        return delta::majorVersion3;
    *why = QStringLiteral("its Sparkle %1 applies only an older delta format").arg(version);
    return std::nullopt;
}

QString fileNamePart(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return text;
}

std::optional<AppcastEnclosure> sign(const QString &path, const DeltaJob &job, const QString &from,
                                     const eddsa::SigningKey &key, QString *why)
{
    const auto file = eddsa::MappedFile::open(path);
    if (!file) {
        *why = file.errorDescription();
        return std::nullopt;
    }
    const auto signature = key.sign(*file);
    if (!signature) {
        *why = signature.errorDescription();
        return std::nullopt;
    }
    AppcastEnclosure delta;
    delta.url =
        job.downloadUrlPrefix + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).fileName()));
    delta.version = job.newVersion;
    delta.deltaFrom = from;
    delta.length = qint64(file->size());
    delta.type = QStringLiteral("application/octet-stream");
    delta.edSignature = eddsa::toBase64(*signature);
    return delta;
}

// Whether the delta at `path` is a regular file whose header says it turns `oldApp` into `newApp`
// (both tree hashes, in the delta's own format). The new app's hash is the same for every delta
// of a run: `newAppHashes` keeps it per format.
bool existingDeltaMatches(const QString &path, const QString &oldApp, const QString &newApp,
                          QHash<std::uint16_t, QByteArray> &newAppHashes)
{
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile())
        return false;
    const auto header = delta::readDeltaHeader(QFile::encodeName(path));
    if (!header)
        return false;
    if (!newAppHashes.contains(header->majorVersion)) {
        const auto after = delta::hashTree(QFile::encodeName(newApp), header->majorVersion);
        newAppHashes.insert(header->majorVersion, after ? after->hash : QByteArray());
    }
    const QByteArray after = newAppHashes.value(header->majorVersion);
    if (after.isEmpty() || after != header->afterTreeHash)
        return false;
    const auto before = delta::hashTree(QFile::encodeName(oldApp), header->majorVersion);
    return before && before->hash == header->beforeTreeHash;
}

} // namespace

std::optional<DeltaJob> deltaJobForNewest(const QList<DeltaSource> &archives, int maximumDeltas,
                                          const QString &compression, const QString &downloadUrlPrefix)
{
    QList<DeltaSource> sorted = archives;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DeltaSource &a, const DeltaSource &b) {
        return compareVersions(a.version, b.version) > 0;
    });
    if (maximumDeltas <= 0 || sorted.size() < 2)
        return std::nullopt;
    DeltaJob job;
    job.folder = QFileInfo(sorted.first().archivePath).absolutePath();
    job.newArchive = sorted.first().archivePath;
    job.newVersion = sorted.first().version;
    for (const DeltaSource &source : sorted.mid(1)) {
        if (compareVersions(source.version, job.newVersion) < 0)
            job.earlier.append(source);
    }
    job.maximumDeltas = maximumDeltas;
    job.compression = compression;
    job.downloadUrlPrefix = downloadUrlPrefix;
    if (job.earlier.isEmpty())
        return std::nullopt;
    return job;
}

QList<AppcastEnclosure> makeDeltaUpdates(const DeltaJob &job, const eddsa::SigningKey &key,
                                         const std::function<void(const QString &)> &message)
{
    QList<AppcastEnclosure> made;
    if (job.maximumDeltas <= 0 || job.earlier.isEmpty())
        return made;
    const auto compression = delta::compressionFromName(job.compression);
    if (!compression || !delta::compressionUnsupportedReason(*compression).isEmpty()) {
        message(QStringLiteral("No deltas were made: ") +
                (compression ? delta::compressionUnsupportedReason(*compression)
                             : QStringLiteral("unknown delta compression \"%1\".").arg(job.compression)));
        return made;
    }
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/generate_appcast-deltas-XXXXXX"));
    const QString newFolder = scratch.filePath(QStringLiteral("new"));
    QDir().mkpath(newFolder);
    Result<QString> newApp = Error{QString()};
    if (const Status unpacked = unpack(job.newArchive, newFolder); !unpacked)
        newApp = unpacked.error();
    else
        newApp = findApp(newFolder);
    if (!newApp) {
        message(QStringLiteral("No deltas were made for ") + job.newArchive + QStringLiteral(": ") +
                newApp.errorDescription() + QLatin1Char('.'));
        return made;
    }
    const qint64 fullLength = QFileInfo(job.newArchive).size();
    const QString appName = fileNamePart(QFileInfo(*newApp).completeBaseName());

    int index = 0;
    QHash<std::uint16_t, QByteArray> newAppHashes;
    for (const DeltaSource &source : job.earlier) {
        if (made.size() >= job.maximumDeltas)
            break;
        const QString name = appName + fileNamePart(job.newVersion) + QLatin1Char('-') +
                             fileNamePart(source.version) + QStringLiteral(".delta");
        const QString path = QDir(job.folder).filePath(name);
        const QString skipped = QStringLiteral("No delta from version ") + source.version +
                                QStringLiteral(" (") + QFileInfo(source.archivePath).fileName() +
                                QStringLiteral("): ");
        QString why;
        // The earlier app is read even for a delta made by an earlier run: its item names what
        // the earlier app's framework must be for the delta to apply.
        const QString oldFolder = scratch.filePath(QStringLiteral("old%1").arg(++index));
        QDir().mkpath(oldFolder);
        const auto removeOld = qScopeGuard([&oldFolder] { QDir(oldFolder).removeRecursively(); });
        if (const Status unpacked = unpack(source.archivePath, oldFolder); !unpacked) {
            message(skipped + unpacked.errorDescription() + QLatin1Char('.'));
            continue;
        }
        const Result<QString> oldApp = findApp(oldFolder);
        if (!oldApp) {
            message(skipped + oldApp.errorDescription() + QLatin1Char('.'));
            continue;
        }
        const std::optional<QString> oldFramework = sparkleFrameworkOf(*oldApp);
        // A delta an earlier run made is reused only when it is one, between these two apps;
        // anything else under its name is made again.
        if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) &&
            !existingDeltaMatches(path, *oldApp, *newApp, newAppHashes)) {
            message(QStringLiteral("The existing ") + name + QStringLiteral(" is not a delta from version ") +
                    source.version + QStringLiteral(" to ") + job.newVersion +
                    QStringLiteral(" of this app; it is made again."));
            QFile::remove(path);
        }
        if (!QFileInfo::exists(path)) {
            const auto format = formatFor(oldFramework, &why);
            if (!format) {
                message(skipped + why + QLatin1Char('.'));
                continue;
            }
            delta::CreateOptions options;
            options.compression = *compression;
            options.majorVersion = *format;
            const Status created = delta::createDelta(QFile::encodeName(*oldApp), QFile::encodeName(*newApp),
                                                      QFile::encodeName(path), options);
            if (!created) {
                message(skipped + created.errorDescription());
                continue;
            }
        }
        if (const qint64 size = QFileInfo(path).size(); size >= fullLength) {
            QFile::remove(path);
            message(skipped +
                    QStringLiteral("the delta (%1 bytes) is not smaller than the full archive (%2 bytes).")
                        .arg(size)
                        .arg(fullLength));
            continue;
        }
        auto enclosure = sign(path, job, source.version, key, &why);
        if (!enclosure) {
            message(skipped + QStringLiteral("it cannot be signed: ") + why);
            continue;
        }
        const FrameworkFacts facts = frameworkFacts(oldFramework);
        enclosure->deltaFromSparkleExecutableSize = facts.executableSize;
        enclosure->deltaFromSparkleLocales = facts.locales;
        made.append(*enclosure);
    }
    return made;
}

} // namespace tw::tools
