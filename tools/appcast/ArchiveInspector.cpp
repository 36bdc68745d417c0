#include "ArchiveInspector.h"

#include "core/AppcastGeneratorError.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "diskimage/DiskImageApps.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "zip/ZipReader.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace tw::tools {
namespace {

// Brackets make each wildcard character literal for unzip.
QString literalUnzipPattern(const QString &name)
{
    QString pattern;
    for (const QChar c : name) {
        if (c == QLatin1Char('[') || c == QLatin1Char('*') || c == QLatin1Char('?'))
            pattern += QLatin1Char('[') + c + QLatin1Char(']');
        else
            pattern += c;
    }
    return pattern;
}

QString firstLine(const QString &output)
{
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QStringLiteral("no details");
}

const QString noApp = QStringLiteral("no app with an Info.plist at its top");

Error invalidBundle()
{
    return Error(AppcastGeneratorError::invalidAppBundle());
}

// The app bundle at the top of an archive or one folder down, the shallowest first, as the
// name of its Info.plist ("My.app/Contents/Info.plist"), among `names`.
std::optional<QString> infoPlistName(const QStringList &names)
{
    static const QRegularExpression infoPlist(
        QStringLiteral("^(?:\\./)?(?:[^/]+/)?[^/]+\\.app/Contents/Info\\.plist$"));
    std::optional<QString> best;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1String("__MACOSX/")) || name.contains(QLatin1Char('\\')) ||
            !infoPlist.match(name).hasMatch())
            continue;
        if (!best || name.count(QLatin1Char('/')) < best->count(QLatin1Char('/')))
            best = name;
    }
    return best;
}

// The bundle that holds `infoPlist` ("X.app" of "X.app/Contents/Info.plist").
QString bundleOf(const QString &infoPlist)
{
    return infoPlist.chopped(QStringLiteral("/Contents/Info.plist").size());
}

void readInto(ArchiveReport &report, const Result<QByteArray> &bytes, const QString &name)
{
    if (!bytes) {
        report.warnings << name + QStringLiteral(" cannot be read (") + bytes.errorDescription() +
                               QLatin1Char(')');
        return;
    }
    const auto info = readPropertyListDictionary(*bytes);
    if (!info) {
        report.warnings << name + QStringLiteral(" cannot be read (") + info.errorDescription() +
                               QLatin1Char(')');
        return;
    }
    report.info = *info;
}

// unzip tests every entry (sizes and checksums); a damaged or encrypted archive fails here.
Status testZip(const QString &path)
{
    // -P "" answers a password question at once instead of waiting on the terminal.
    ToolRun test(SystemTools::path(QStringLiteral("/usr/bin/unzip")),
                 {QStringLiteral("-tqq"), QStringLiteral("-P"), QString(), literalUnzipArchive(path)});
    const ToolRunResult tested = test.run();
    if (!tested.launched)
        return Error{QStringLiteral("unzip could not be started: ") + tested.launchError};
    if (tested.exitCode == 82 || tested.output.contains(QLatin1String("incorrect password")))
        return Error{QStringLiteral("it is encrypted; an update must open without a password")};
    if (!tested.succeeded())
        return Error{QStringLiteral("it is damaged or not a ZIP archive (unzip: ") + firstLine(tested.output) +
                     QLatin1Char(')')};
    return Done{};
}

Result<ArchiveReport> inspectZip(const QString &path)
{
    const auto reader = ZipReader::open(path);
    if (!reader) {
        // unzip says best what is wrong with an archive that cannot be opened at all.
        if (const Status tested = testZip(path); !tested)
            return tested.error();
        return Error{QStringLiteral("it cannot be read (") + reader.errorDescription() + QLatin1Char(')')};
    }
    // A linked Contents or Info.plist appears only as a link entry, so the names are matched as
    // the listing gives them and links are then followed inside the archive.
    QStringList candidates;
    for (const ZipEntry &entry : reader->entries()) {
        candidates << entry.name;
        if (entry.isLink && entry.name.endsWith(QLatin1String(".app/Contents")))
            candidates << entry.name + QStringLiteral("/Info.plist");
        if (entry.isLink && isAppBundleName(entry.name))
            candidates << entry.name + QStringLiteral("/Contents/Info.plist");
    }
    ArchiveReport report;
    const auto name = infoPlistName(candidates);
    if (!name) {
        if (const Status tested = testZip(path); !tested)
            return tested.error();
        report.warnings << noApp;
        return report;
    }
    // Links inside the bundle are followed as unpacking would; one that leaves the bundle (or
    // the archive) is not the app's own Info.plist.
    const auto bundle = reader->resolve(bundleOf(*name));
    const auto target = reader->resolve(*name);
    if (!bundle || !target || !target->startsWith(*bundle + QLatin1Char('/')))
        return invalidBundle();
    const ZipEntry *entry = reader->entry(*target);
    if (!entry || entry->isFolder || entry->isLink)
        return invalidBundle();
    // The Info.plist is read first, never past its declared size: an entry that lies about its
    // size (a ZIP bomb) is refused here, before the whole archive is tested.
    const Result<QByteArray> bytes = reader->read(*target, maxPropertyListBytes);
    if (!bytes && !entry->isEncrypted && entry->size <= maxPropertyListBytes)
        return Error{QStringLiteral("it is damaged (") + bytes.errorDescription() + QLatin1Char(')')};
    if (const Status tested = testZip(path); !tested)
        return tested.error();
    readInto(report, bytes, *name);
    return report;
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive *)>;

QString archiveErrorText(archive *handle)
{
    const char *text = archive_error_string(handle);
    return text ? QString::fromUtf8(text) : QStringLiteral("no details");
}

Error tarDamaged(archive *handle)
{
    return Error{QStringLiteral("it is damaged or not a tar archive (") + archiveErrorText(handle) +
                 QLatin1Char(')')};
}

// What a tar entry on the way to an Info.plist is.
struct TarEntry
{
    QString name;
    bool isRegular = false;
    bool isLink = false; // symbolic or hard
    std::optional<Result<QByteArray>> data; // read only for Info.plist candidates
};

QString withoutDotSlash(QString name)
{
    while (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

// Up to `limit` bytes of the current entry; more is an error, whatever the header said.
Result<QByteArray> readTarData(archive *handle, qint64 limit)
{
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, buffer, sizeof buffer);
        if (got < 0)
            return tarDamaged(handle);
        if (got == 0)
            return data;
        if (data.size() + got > limit)
            return Error{QStringLiteral("it is larger than %1 MB").arg(limit >> 20)};
        data.append(buffer, qsizetype(got));
    }
}

Result<ArchiveReport> inspectTar(const QString &path)
{
    static const QRegularExpression candidate(QStringLiteral("\\.app(?:/Contents(?:/Info\\.plist)?)?$"));
    ArchivePtr handle(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(handle.get());
    archive_read_support_filter_bzip2(handle.get());
    archive_read_support_filter_xz(handle.get());
    archive_read_support_format_tar(handle.get());
    archive_read_support_format_gnutar(handle.get());
    if (archive_read_open_filename(handle.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        return tarDamaged(handle.get());
    // The whole stream is read, so that a truncated or corrupt archive fails here; only the
    // entries on the way to an app's Info.plist are kept.
    QHash<QString, TarEntry> entries;
    QStringList names;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return tarDamaged(handle.get());
        const char *rawName = archive_entry_pathname_utf8(entry);
        const QString name = withoutDotSlash(rawName ? QString::fromUtf8(rawName)
                                                     : QString::fromLocal8Bit(archive_entry_pathname(entry)));
        if (!candidate.match(name).hasMatch()) {
            if (archive_read_data_skip(handle.get()) < ARCHIVE_WARN)
                return tarDamaged(handle.get());
            continue;
        }
        TarEntry read;
        read.name = name;
        read.isRegular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
        read.isLink = archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry);
        if (read.isRegular && name.endsWith(QLatin1String("/Info.plist")))
            read.data = readTarData(handle.get(), maxPropertyListBytes);
        else if (archive_read_data_skip(handle.get()) < ARCHIVE_WARN)
            return tarDamaged(handle.get());
        names << name << name + QStringLiteral("/Info.plist") << name + QStringLiteral("/Contents/Info.plist");
        entries.insert(name, read);
    }
    ArchiveReport report;
    const auto name = infoPlistName(names);
    if (!name) {
        report.warnings << noApp;
        return report;
    }
    // The app, its Contents and its Info.plist must be what they seem: links there lead outside
    // the bundle as often as not, and unpacking on the Mac would not follow them for us.
    const QString bundle = bundleOf(*name);
    for (const QString &step : QStringList{bundle, bundle + QStringLiteral("/Contents")}) {
        if (entries.value(step).isLink)
            return invalidBundle();
    }
    const TarEntry plist = entries.value(*name);
    if (!plist.isRegular)
        return invalidBundle();
    readInto(report, plist.data.value_or(Error{QStringLiteral("it was not read")}), *name);
    return report;
}

} // namespace

std::optional<ArchiveKind> archiveKind(const QString &fileName)
{
    static const QList<std::pair<QString, ArchiveKind>> suffixes = {
        {QStringLiteral(".zip"), ArchiveKind::Zip},
        {QStringLiteral(".tar.gz"), ArchiveKind::Tar},
        {QStringLiteral(".tar.xz"), ArchiveKind::Tar},
        {QStringLiteral(".tar.bz2"), ArchiveKind::Tar},
        {QStringLiteral(".dmg"), ArchiveKind::DiskImage},
        {QStringLiteral(".aar"), ArchiveKind::AppleArchive},
        {QStringLiteral(".exe"), ArchiveKind::WindowsInstaller},
    };
    for (const auto &[suffix, kind] : suffixes) {
        if (fileName.endsWith(suffix, Qt::CaseInsensitive) && fileName.size() > suffix.size())
            return kind;
    }
    return std::nullopt;
}

QString archiveBaseName(const QString &fileName)
{
    for (const QString &suffix :
         {QStringLiteral(".tar.gz"), QStringLiteral(".tar.xz"), QStringLiteral(".tar.bz2")}) {
        if (fileName.endsWith(suffix, Qt::CaseInsensitive))
            return fileName.chopped(suffix.size());
    }
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString literalUnzipArchive(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + literalUnzipPattern(path.mid(slash + 1));
}

Result<ArchiveReport> inspectArchive(const QString &path, ArchiveKind kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("it cannot be read: ") + file.errorString()};
    const qint64 size = file.size();
    if (size == 0)
        return Error{QStringLiteral("the file is empty")};

    ArchiveReport report;
    switch (kind) {
    case ArchiveKind::WindowsInstaller:
        if (file.read(2) != "MZ")
            return Error{QStringLiteral("it is not a Windows program (it does not start with \"MZ\")")};
        return report;
    case ArchiveKind::DiskImage: {
        // Every UDIF image ends in a 512-byte "koly" block; a cut-off download has none.
        if (size < 512 || !file.seek(size - 512) || file.read(4) != "koly")
            return Error{QStringLiteral("it has no disk-image trailer; it is truncated or not a disk image")};
        file.close();
        // The app's Info.plist straight from the volume's catalog (HFS+ or APFS), nothing unpacked.
        const auto app = diskimage::readDiskImageApp(path);
        if (!app) {
            report.warnings << QStringLiteral("its app cannot be read (") + app.errorDescription() +
                                   QLatin1Char(')');
            return report;
        }
        readInto(report, app->infoPlist, app->name + QStringLiteral("/Contents/Info.plist"));
        return report;
    }
    case ArchiveKind::AppleArchive:
        return Error{QStringLiteral("it is an Apple Archive (.aar), which no library on Linux reads, so its "
                                    "versions cannot be found; publish a .zip, .tar.xz or .dmg instead")};
    case ArchiveKind::Zip:
        file.close();
        return inspectZip(path);
    case ArchiveKind::Tar:
        file.close();
        return inspectTar(path);
    }
    return report;
}

} // namespace tw::tools
