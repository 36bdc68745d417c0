// generate_appcast: signs every update archive in a folder and adds them to the folder's appcast.xml.
#include "appcast/AppcastFeed.h"
#include "appcast/ArchiveInspector.h"
#include "appcast/ReleaseNotes.h"
#include "common/ToolSupport.h"
#include "core/AppcastXml.h"
#include "core/BundleInfo.h"
#include "core/VersionComparator.h"
#include "core/XmlText.h"
#include "signing/EdDSA.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tw;
using namespace tw::tools;

namespace {

const char *const usage =
    "Usage: generate_appcast [options] FOLDER\n"
    "\n"
    "Signs every update archive directly in FOLDER (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe)\n"
    "and adds one item per archive to FOLDER/appcast.xml. An existing appcast.xml is kept: its\n"
    "other items stay as they are, an item with the same version is updated, and the items are\n"
    "ordered newest first. Versions come from the Info.plist of the app inside a ZIP or tar\n"
    "archive, and from the file name of a Windows installer. Release notes in a file next to an\n"
    "archive, with the same name and the extension .html (or .md, Markdown), become the item's\n"
    "description.\n"
    "\n"
    "Options:\n"
    "  --ed-key-file FILE, -f FILE   read the private key (base64) from FILE instead of the keyring\n"
    "  --account NAME                keyring account of the key (default: ed25519)\n"
    "  --download-url-prefix URL     prefix for the enclosure URLs (default: the file name alone)\n"
    "  -h, --help                    show this help\n"
    "  --version                     show the version\n"
    "\n"
    "Exit status: 0 success, 1 failure (nothing is written), 64 usage error.\n";

// A feed larger than this is not an appcast anyone serves.
constexpr qint64 maxAppcastBytes = 32 * 1024 * 1024;

int usageError(const QString &message)
{
    printError(message);
    std::fputs("Run generate_appcast --help for usage.\n", stderr);
    return ExitUsage;
}

struct NewItem
{
    QString fileName;
    QString title;
    QString version;
    QString shortVersion;
    QString minimumSystemVersion;
    std::optional<QString> notesHtml;
    QString url;
    qint64 length = 0;
    QString signature;
    QDateTime published;
    bool windows = false;
};

QString itemXml(const NewItem &item)
{
    const auto text = [](const QString &value) { return xmlEscaped(withoutXmlForbiddenCharacters(value)); };
    const auto attribute = [](const QString &value) {
        return xmlAttributeEscaped(withoutXmlForbiddenCharacters(value));
    };
    const QString indent = QStringLiteral("            ");
    QString xml = QStringLiteral("<item>\n");
    xml += indent + QStringLiteral("<title>") + text(item.title) + QStringLiteral("</title>\n");
    xml += indent + QStringLiteral("<pubDate>") + appcastPublicationDate(item.published) +
           QStringLiteral("</pubDate>\n");
    if (!item.version.isEmpty())
        xml += indent + QStringLiteral("<sparkle:version>") + text(item.version) +
               QStringLiteral("</sparkle:version>\n");
    if (!item.shortVersion.isEmpty())
        xml += indent + QStringLiteral("<sparkle:shortVersionString>") + text(item.shortVersion) +
               QStringLiteral("</sparkle:shortVersionString>\n");
    if (!item.minimumSystemVersion.isEmpty())
        xml += indent + QStringLiteral("<sparkle:minimumSystemVersion>") + text(item.minimumSystemVersion) +
               QStringLiteral("</sparkle:minimumSystemVersion>\n");
    if (item.notesHtml)
        xml += indent + QStringLiteral("<description><![CDATA[\n") +
               cdataSafe(withoutXmlForbiddenCharacters(*item.notesHtml)) +
               QStringLiteral("\n]]></description>\n");
    xml += indent + QStringLiteral("<enclosure url=\"") + attribute(item.url) +
           QStringLiteral("\" length=\"") + QString::number(item.length) +
           QStringLiteral("\" type=\"application/octet-stream\"") +
           (item.windows ? QStringLiteral(" sparkle:os=\"windows\"") : QString()) +
           QStringLiteral(" sparkle:edSignature=\"") + attribute(item.signature) + QStringLiteral("\"/>\n");
    xml += QStringLiteral("        </item>");
    return xml;
}

std::optional<QString> textValue(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

// Versions as Xcode leaves them when a build setting was not substituted.
bool hasUnexpandedVariable(const QString &value)
{
    static const QRegularExpression variable(QStringLiteral("\\$\\([^)]*\\)|\\$\\{[^}]*\\}|%%[^%]*%%"));
    return variable.match(value).hasMatch();
}

// Fills the version fields from the app's Info.plist and says what is wrong with them.
void applyInfoPlist(const QVariantMap &info, NewItem &item, QStringList &warnings)
{
    const auto version = textValue(info, QStringLiteral("CFBundleVersion"));
    if (!version)
        warnings << QStringLiteral("the app has no CFBundleVersion; its item has no version");
    else if (version->trimmed().isEmpty())
        warnings << QStringLiteral("the app's CFBundleVersion is empty; its item has no version");
    else
        item.version = version->trimmed();
    item.shortVersion =
        textValue(info, QStringLiteral("CFBundleShortVersionString")).value_or(QString()).trimmed();
    item.minimumSystemVersion =
        textValue(info, QStringLiteral("LSMinimumSystemVersion")).value_or(QString()).trimmed();
    for (const auto &[key, value] :
         {std::pair{QStringLiteral("CFBundleVersion"), item.version},
          std::pair{QStringLiteral("CFBundleShortVersionString"), item.shortVersion}}) {
        if (hasUnexpandedVariable(value))
            warnings << key + QStringLiteral(" \"") + value +
                            QStringLiteral(
                                "\" holds an unexpanded build variable; set the version in the build "
                                "settings");
    }
}

// The existing feed in the folder, or a new one named after the folder.
Result<AppcastFeed> loadFeed(const QString &target, const QString &folderName)
{
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return AppcastFeed::create(folderName);
    if (!info.isFile())
        return Error{QStringLiteral("Cannot write ") + target +
                     QStringLiteral(": it is not a regular file.")};
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("Cannot read ") + target + QStringLiteral(": ") + file.errorString()};
    const QByteArray bytes = file.read(maxAppcastBytes + 1);
    if (bytes.size() > maxAppcastBytes)
        return Error{QStringLiteral("Cannot read ") + target +
                     QStringLiteral(": it is larger than %1 MB.").arg(maxAppcastBytes >> 20)};
    if (bytes.trimmed().isEmpty())
        return AppcastFeed::create(folderName);
    auto feed = AppcastFeed::parse(QString::fromUtf8(bytes));
    if (!feed)
        return Error{QStringLiteral("Cannot add to ") + target + QStringLiteral(": ") +
                     feed.errorDescription() +
                     QStringLiteral(". Fix the file or move it away; it was left as it is.")};
    return feed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    KeySource keySource;
    QString urlPrefix;
    QStringList positional;

    const QStringList args = arguments(argc, argv);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args.at(++i);
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return ExitSuccess;
        } else if (arg == QLatin1String("--version")) {
            printVersion("generate_appcast");
            return ExitSuccess;
        } else if (arg == QLatin1String("--ed-key-file") || arg == QLatin1String("-f")) {
            if (!(keySource.keyFile = value()))
                return usageError(arg + QStringLiteral(" needs a file name."));
        } else if (arg == QLatin1String("--account")) {
            const auto name = value();
            if (!name || name->isEmpty())
                return usageError(QStringLiteral("--account needs a name."));
            keySource.account = *name;
        } else if (arg == QLatin1String("--download-url-prefix")) {
            const auto prefix = value();
            if (!prefix)
                return usageError(QStringLiteral("--download-url-prefix needs a URL."));
            urlPrefix = *prefix;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return usageError(QStringLiteral("Unknown option ") + arg + QLatin1Char('.'));
        } else {
            positional << arg;
        }
    }
    if (positional.size() != 1)
        return usageError(positional.isEmpty() ? QStringLiteral("No folder given.")
                                               : QStringLiteral("Give exactly one folder."));

    const QDir folder(positional.first());
    if (!QFileInfo(folder.path()).isDir()) {
        printError(folder.path() + QStringLiteral(" is not a folder."));
        return ExitFailure;
    }
    QList<std::pair<QFileInfo, ArchiveKind>> archives;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (const auto kind = archiveKind(entry.fileName()))
            archives.append({entry, *kind});
    }
    if (archives.isEmpty()) {
        printError(QStringLiteral("No update archives (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe) in ") +
                   folder.path() + QLatin1Char('.'));
        return ExitFailure;
    }
    const QString target = folder.filePath(QStringLiteral("appcast.xml"));
    // Adding to the feed reads, then replaces it: a second run at the same time would drop the
    // first one's items. The lock is on the folder itself, so nothing is left behind in it.
    const int folderLock =
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;
    if (folderLock < 0 || ::flock(folderLock, LOCK_EX | LOCK_NB) != 0) {
        if (folderLock < 0)
            printError(QStringLiteral("Cannot open ") + folder.path() + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(openError)));
        else
            printError(QStringLiteral("Another generate_appcast is working on ") + target +
                       QStringLiteral("; run this one again when it has finished."));
        return ExitFailure;
    }
    auto loaded = loadFeed(target, QFileInfo(folder.absolutePath()).fileName());
    if (!loaded) {
        printError(loaded.errorDescription());
        return ExitFailure;
    }
    AppcastFeed feed = std::move(loaded).value();
    const auto key = loadSigningKey(keySource);
    if (!key) {
        printError(key.errorDescription());
        return ExitFailure;
    }

    // Every archive is checked and signed before anything is written: one bad archive leaves
    // the appcast as it was.
    const AppcastFeed before = feed;
    bool failed = false;
    int added = 0, updated = 0;
    for (const auto &[archive, kind] : std::as_const(archives)) {
        const QString path = archive.absoluteFilePath();
        const auto report = inspectArchive(path, kind);
        if (!report) {
            printError(QStringLiteral("Not signing ") + path + QStringLiteral(": ") +
                       report.errorDescription() + QLatin1Char('.'));
            failed = true;
            continue;
        }
        QStringList warnings = report->warnings;
        NewItem item;
        item.fileName = archive.fileName();
        item.windows = kind == ArchiveKind::WindowsInstaller;
        if (report->info)
            applyInfoPlist(*report->info, item, warnings);
        if (item.windows) {
            const QString baseName = archiveBaseName(archive.fileName());
            const InstallerName parsed = parseWindowsInstallerName(baseName);
            // The parser's "1.0" for a name without a version is a default, not a version: two
            // such installers must not end up as one item.
            if (parsed.name == baseName && parsed.version == QLatin1String("1.0")) {
                warnings << QStringLiteral("its name holds no version; its item has no version");
            } else {
                item.version = parsed.version;
                item.shortVersion = parsed.version;
            }
        }
        item.title = !item.shortVersion.isEmpty() ? item.shortVersion
                     : !item.version.isEmpty()    ? item.version
                                                  : archiveBaseName(archive.fileName());

        const auto notes = releaseNotesFor(archive.absolutePath(), archiveBaseName(archive.fileName()));
        if (!notes) {
            printError(notes.errorDescription());
            failed = true;
            continue;
        }
        item.notesHtml = *notes;

        const auto file = eddsa::MappedFile::open(path);
        if (!file) {
            printError(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") +
                       file.errorDescription());
            failed = true;
            continue;
        }
        const auto signature = key->sign(*file);
        if (!signature) {
            printError(QStringLiteral("Cannot sign ") + path + QStringLiteral(": ") +
                       signature.errorDescription());
            failed = true;
            continue;
        }
        item.signature = eddsa::toBase64(*signature);
        item.length = qint64(file->size());
        item.published = archive.lastModified();
        item.url = urlPrefix + QString::fromLatin1(QUrl::toPercentEncoding(archive.fileName()));

        FeedItem feedItem = describeItem(itemXml(item));
        const bool known =
            std::any_of(before.items().cbegin(), before.items().cend(), [&](const FeedItem &old) {
                return old.os == feedItem.os && !old.version.isEmpty() && !item.version.isEmpty() &&
                       compareVersions(old.version, item.version) == 0;
            });
        if (const auto newest = before.newestVersion(feedItem.os);
            newest && !known && !item.version.isEmpty() && compareVersions(item.version, *newest) <= 0)
            warnings << QStringLiteral("version ") + item.version + QStringLiteral(" is not newer than ") +
                            *newest +
                            QStringLiteral(
                                ", the newest version already in the appcast; Sparkle will not offer "
                                "it as an update");
        for (const QString &warning : std::as_const(warnings))
            printWarning(path + QStringLiteral(": ") + warning + QLatin1Char('.'));

        const qsizetype count = feed.items().size();
        feed.upsert(feedItem);
        if (feed.items().size() > count)
            ++added;
        else
            ++updated;
    }
    if (failed) {
        printError(QStringLiteral("Nothing was written; ") + target + QStringLiteral(" was left as it was."));
        return ExitFailure;
    }

    feed.sortNewestFirst();
    if (const Status written = writeFileAtomically(target, feed.toXml().toUtf8()); !written) {
        printError(written.errorDescription());
        return ExitFailure;
    }
    const qsizetype total = feed.items().size();
    printOut(QStringLiteral("Wrote ") + target +
             QStringLiteral(" with %1 item%2 (%3 added, %4 updated, %5 kept).\n")
                 .arg(total)
                 .arg(total == 1 ? QString() : QStringLiteral("s"))
                 .arg(added)
                 .arg(updated)
                 .arg(total - added - updated));
    return ExitSuccess;
}
