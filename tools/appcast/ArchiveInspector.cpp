#include "ArchiveInspector.h"

#include "core/PropertyList.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tw::tools {
namespace {

struct Entry
{
    QString name;
    qint64 size = 0;
    bool isLink = false;
};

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

QString unzipProgram()
{
    return SystemTools::path(QStringLiteral("/usr/bin/unzip"));
}

QString tarProgram()
{
    return SystemTools::path(QStringLiteral("/usr/bin/tar"));
}

// The app's Info.plist among the entries: at the top or one folder down, the shallowest first.
std::optional<Entry> infoPlistEntry(const QList<Entry> &entries)
{
    static const QRegularExpression infoPlist(
        QStringLiteral("^(?:\\./)?(?:[^/]+/)?[^/]+\\.app/Contents/Info\\.plist$"));
    std::optional<Entry> best;
    for (const Entry &entry : entries) {
        if (entry.name.startsWith(QLatin1String("__MACOSX/")) || entry.name.contains(QLatin1Char('\\')) ||
            !infoPlist.match(entry.name).hasMatch())
            continue;
        if (!best || entry.name.count(QLatin1Char('/')) < best->name.count(QLatin1Char('/')))
            best = entry;
    }
    return best;
}

Result<QList<Entry>> listZip(const QString &path)
{
    // -P "" answers a password question at once instead of waiting on the terminal.
    ToolRun test(unzipProgram(),
                 {QStringLiteral("-tqq"), QStringLiteral("-P"), QString(), literalUnzipArchive(path)});
    const ToolRunResult tested = test.run();
    if (!tested.launched)
        return Error{QStringLiteral("unzip could not be started: ") + tested.launchError};
    if (tested.exitCode == 82 || tested.output.contains(QLatin1String("incorrect password")))
        return Error{QStringLiteral("it is encrypted; an update must open without a password")};
    if (!tested.succeeded())
        return Error{QStringLiteral("it is damaged or not a ZIP archive (unzip: ") +
                     firstLine(tested.output) + QLatin1Char(')')};

    ToolRun list(unzipProgram(), {QStringLiteral("-Zl"), literalUnzipArchive(path)});
    list.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult listed = list.run();
    if (!listed.succeeded())
        return Error{QStringLiteral("its entries cannot be listed (unzip: ") + firstLine(listed.output) +
                     QLatin1Char(')')};
    // "-rw-r--r--  3.0 unx   1234 tx   567 defN 24-Jan-01 12:00 name"
    static const QRegularExpression line(QStringLiteral(
        "^([-dl?])\\S*\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\S+ (.+)$"));
    QList<Entry> entries;
    for (const QString &text : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            entries.append(
                {match.captured(3), match.captured(2).toLongLong(), match.captured(1) == QLatin1String("l")});
    }
    return entries;
}

Result<QList<Entry>> listTar(const QString &path)
{
    // Listing reads the whole stream, so a truncated or corrupt archive fails here.
    ToolRun list(tarProgram(), {QStringLiteral("--force-local"), QStringLiteral("--quoting-style=literal"),
                                QStringLiteral("-tvf"), path});
    const ToolRunResult listed = list.run();
    if (!listed.launched)
        return Error{QStringLiteral("tar could not be started: ") + listed.launchError};
    if (!listed.succeeded())
        return Error{QStringLiteral("it is damaged or not a tar archive (tar: ") + firstLine(listed.output) +
                     QLatin1Char(')')};
    // "-rw-r--r-- user/group   1234 2024-01-01 12:00 name"
    static const QRegularExpression line(
        QStringLiteral("^([-dlhbcp])\\S*\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+\\S+ (.+)$"));
    QList<Entry> entries;
    for (const QString &text : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString type = match.captured(1);
        QString name = match.captured(3);
        if (type == QLatin1String("l"))
            name = name.section(QStringLiteral(" -> "), 0, 0);
        if (type == QLatin1String("h"))
            name = name.section(QStringLiteral(" link to "), 0, 0);
        entries.append(
            {name, match.captured(2).toLongLong(), type == QLatin1String("l") || type == QLatin1String("h")});
    }
    return entries;
}

// Unpacks one entry to memory and reads it as the app's Info.plist; a problem is a warning, as
// the archive itself is sound.
void readInfoPlist(const QString &path, ArchiveKind kind, const QList<Entry> &entries, ArchiveReport &report)
{
    const auto entry = infoPlistEntry(entries);
    if (!entry) {
        report.warnings << QStringLiteral("no app with an Info.plist at its top; its item has no version");
        return;
    }
    if (entry->isLink) {
        report.warnings << entry->name +
                               QStringLiteral(" is a link; it was not read and the item has no version");
        return;
    }
    if (entry->size > maxPropertyListBytes) {
        report.warnings << entry->name +
                               QStringLiteral(
                                   " is larger than %1 MB; it was not read and the item has no version")
                                   .arg(maxPropertyListBytes >> 20);
        return;
    }
    ToolRun extract =
        kind == ArchiveKind::Zip
            ? ToolRun(unzipProgram(), {QStringLiteral("-p"), QStringLiteral("-P"), QString(),
                                       literalUnzipArchive(path), literalUnzipPattern(entry->name)})
            : ToolRun(tarProgram(), {QStringLiteral("--force-local"), QStringLiteral("-xOf"), path,
                                     QStringLiteral("--"), entry->name});
    extract.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult extracted = extract.run();
    if (!extracted.succeeded()) {
        report.warnings << entry->name + QStringLiteral(" could not be unpacked; the item has no version");
        return;
    }
    const auto info = readPropertyListDictionary(extracted.rawOutput);
    if (!info) {
        report.warnings << entry->name + QStringLiteral(" cannot be read (") + info.errorDescription() +
                               QStringLiteral("); the item has no version");
        return;
    }
    report.info = *info;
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
        report.warnings << QStringLiteral("versions are not read from disk images; its item has no version");
        return report;
    }
    case ArchiveKind::Zip:
    case ArchiveKind::Tar: {
        file.close();
        const auto entries = kind == ArchiveKind::Zip ? listZip(path) : listTar(path);
        if (!entries)
            return entries.error();
        readInfoPlist(path, kind, *entries, report);
        return report;
    }
    }
    return report;
}

} // namespace tw::tools
