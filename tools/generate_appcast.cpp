// generate_appcast: signs every update archive in a folder and adds them to the folder's appcast.xml.
#include "appcast/ArchiveInspector.h"
#include "appcast/DeltaUpdates.h"
#include "appcast/FeedDocument.h"
#include "appcast/GenerateOptions.h"
#include "appcast/ReleaseNotes.h"
#include "common/ToolSupport.h"
#include "core/AppcastItem.h"
#include "core/AppcastXml.h"
#include "core/BundleInfo.h"
#include "core/VersionComparator.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tw;
using namespace tw::tools;

namespace {

// An archive of the folder and the item it gets.
struct NewItem
{
    QString path;
    QString fileName;
    bool windows = false;
    AppcastItem item;
};

// What the command line asks every new item to carry (channel, critical mark...).
void applyPublishingOptions(AppcastItem &item, const GenerateOptions &options)
{
    item.link = options.link;
    item.fullReleaseNotesLink = options.fullReleaseNotesUrl;
    item.channel = options.channel;
    item.minimumAutoupdateVersion = options.majorVersion;
    item.ignoreSkippedUpgradesBelowVersion = options.ignoreSkippedUpgradesBelowVersion;
    item.phasedRolloutInterval = options.phasedRolloutInterval;
    item.criticalUpdate = options.criticalUpdateVersion.has_value();
    item.criticalBelowVersion = options.criticalUpdateVersion.value_or(QString());
    item.informationalUpdate = options.informationalUpdateVersions.has_value();
    // "<2.0" stands for the versions below 2.0.
    for (const QString &version : options.informationalUpdateVersions.value_or(QStringList())) {
        if (version.startsWith(QLatin1Char('<')))
            item.informationalBelowVersions << version.mid(1);
        else
            item.informationalVersions << version;
    }
}

std::optional<QString> textValue(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed();
    return std::nullopt;
}

// Versions as Xcode leaves them when a build setting was not substituted.
bool hasUnexpandedVariable(const QString &value)
{
    static const QRegularExpression variable(QStringLiteral("\\$\\([^)]*\\)|\\$\\{[^}]*\\}|%%[^%]*%%"));
    return variable.match(value).hasMatch();
}

QString unexpandedWarning(const QString &key, const QString &value)
{
    return key + QStringLiteral(" \"") + value +
           QStringLiteral("\" holds an unexpanded build variable; set the version in the build settings");
}

// A message as one sentence, whether or not it already ends in a full stop.
QString sentence(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

// Fills the version fields from the app's Info.plist and says what is wrong with them. A missing
// short version is the build version, as clients show it; a missing build version is an error.
Status applyInfoPlist(const QVariantMap &info, AppcastItem &item, QStringList &warnings)
{
    item.version = textValue(info, QStringLiteral("CFBundleVersion")).value_or(QString());
    if (item.version.isEmpty())
        return Error{QStringLiteral("the app has no CFBundleVersion (or an empty one); clients compare "
                                    "updates by it, so set it in the app's Info.plist")};
    item.shortVersion = textValue(info, QStringLiteral("CFBundleShortVersionString")).value_or(QString());
    for (const auto &[key, value] :
         {std::pair{QStringLiteral("CFBundleVersion"), item.version},
          std::pair{QStringLiteral("CFBundleShortVersionString"), item.shortVersion}}) {
        if (hasUnexpandedVariable(value))
            warnings << unexpandedWarning(key, value);
    }
    const QString minimum = textValue(info, QStringLiteral("LSMinimumSystemVersion")).value_or(QString());
    if (hasUnexpandedVariable(minimum))
        warnings << unexpandedWarning(QStringLiteral("LSMinimumSystemVersion"), minimum) +
                        QStringLiteral("; no minimum system version was written");
    else
        item.minimumSystemVersion = minimum;
    return Done{};
}

// The versions of an item: from the app inside, from an installer's name, else from the file
// name as clients read one ("MyApp_1.5.zip"). An item without a version is never written.
Status findVersions(const ArchiveReport &report, ArchiveKind kind, const QString &fileName, AppcastItem &item,
                    QStringList &warnings)
{
    if (report.info) {
        if (const Status applied = applyInfoPlist(*report.info, item, warnings); !applied)
            return applied;
    }
    if (kind == ArchiveKind::WindowsInstaller) {
        const QString baseName = archiveBaseName(fileName);
        const InstallerName parsed = parseWindowsInstallerName(baseName);
        // The parser's "1.0" for a name without a version is a default, not a version.
        if (parsed.versionFound) {
            item.version = parsed.version;
            item.shortVersion = parsed.version;
        }
    }
    if (item.version.isEmpty()) {
        static const QRegularExpression digit(QStringLiteral("\\d"));
        const QString fromName = versionFromFileName(fileName);
        if (!fromName.contains(digit))
            return Error{(report.warnings.isEmpty() ? QStringLiteral("no version can be found")
                                                    : report.warnings.join(QStringLiteral("; "))) +
                         QStringLiteral(", and its file name holds none (clients read \"MyApp_1.5.zip\" as "
                                        "version 1.5); no client could read its item")};
        item.version = fromName;
        warnings << QStringLiteral("its version ") + fromName +
                        QStringLiteral(" was taken from its file name");
    }
    return Done{};
}

// A linked notes file's link: its address, and the signature clients that require signed feeds
// check before showing it.
Result<ReleaseNotesLink> releaseNotesLink(const ReleaseNotesFile &notes, const GenerateOptions &options,
                                          const eddsa::SigningKey &key)
{
    const auto signedNotes = signReleaseNotes(notes, key);
    if (!signedNotes)
        return signedNotes.error();
    if (signedNotes->warningAdded)
        printOut(QStringLiteral("Updated ") + notes.fileName +
                 QStringLiteral(" to include a warning that changing it needs new signatures.\n"));
    return ReleaseNotesLink{options.releaseNotesUrlPrefix +
                                QString::fromLatin1(QUrl::toPercentEncoding(notes.fileName)),
                            notes.language, signedNotes->signature, signedNotes->length};
}

// The notes beside an archive, as Sparkle's tool takes them: HTML fragments (and every kind with
// --embed-release-notes) go into the description, other files and translations are linked.
// An item already in the feed that links to its notes keeps linking, even with
// --embed-release-notes (which is for new items and items without a link).
Status addReleaseNotes(AppcastItem &item, const QFileInfo &archive, const GenerateOptions &options,
                       const eddsa::SigningKey &key, bool alreadyLinked)
{
    const QString baseName = archiveBaseName(archive.fileName());
    if (const auto notes = releaseNotesFileFor(archive.absolutePath(), baseName)) {
        auto embedded = embeddedNotes(*notes, options.embedReleaseNotes && !alreadyLinked);
        if (!embedded)
            return embedded.error();
        if (*embedded) {
            item.description = (*embedded)->text;
            item.descriptionFormat = (*embedded)->format;
        } else {
            const auto link = releaseNotesLink(*notes, options, key);
            if (!link)
                return link.error();
            item.releaseNotesLink = link->url;
            item.releaseNotesSignature = link->edSignature;
            item.releaseNotesLength = link->length;
        }
    }
    for (const ReleaseNotesFile &translated : translatedReleaseNotesFor(archive.absolutePath(), baseName)) {
        const auto link = releaseNotesLink(translated, options, key);
        if (!link)
            return link.error();
        item.translatedReleaseNotes << *link;
    }
    return Done{};
}

// Checks, reads and signs one archive.
Result<NewItem> makeItem(const QFileInfo &archive, ArchiveKind kind, const GenerateOptions &options,
                         const eddsa::SigningKey &key, QStringList &warnings)
{
    NewItem made;
    made.path = archive.absoluteFilePath();
    made.fileName = archive.fileName();
    made.windows = kind == ArchiveKind::WindowsInstaller;
    const auto report = inspectArchive(made.path, kind);
    if (!report)
        return report.error();
    AppcastItem &item = made.item;
    if (const Status found = findVersions(*report, kind, made.fileName, item, warnings); !found)
        return found.error();
    item.title = item.shortVersion.isEmpty() ? item.version : item.shortVersion;
    const auto file = eddsa::MappedFile::open(made.path);
    if (!file)
        return Error{QStringLiteral("it cannot be read: ") + file.errorDescription()};
    const auto signature = key.sign(*file);
    if (!signature)
        return Error{QStringLiteral("it cannot be signed: ") + signature.errorDescription()};
    item.pubDateText = appcastPublicationDate(archive.lastModified());
    // The versions are the item's elements, as Sparkle's tool writes them.
    item.versionElement = item.version;
    item.shortVersionElement = item.shortVersion;
    applyPublishingOptions(item, options);
    AppcastEnclosure &enclosure = item.enclosure.emplace();
    enclosure.url = options.downloadUrlPrefix + QString::fromLatin1(QUrl::toPercentEncoding(made.fileName));
    enclosure.length = qint64(file->size());
    enclosure.type = QStringLiteral("application/octet-stream");
    if (made.windows)
        enclosure.os = QStringLiteral("windows");
    enclosure.edSignature = eddsa::toBase64(*signature);
    return made;
}

QList<std::pair<QFileInfo, ArchiveKind>> archivesIn(const QDir &folder)
{
    QList<std::pair<QFileInfo, ArchiveKind>> archives;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (const auto kind = archiveKind(entry.fileName()))
            archives.append({entry, *kind});
    }
    return archives;
}

// Adding to the feed reads, then replaces it: a second run at the same time would drop the
// first one's items. The lock is on the folder itself, so nothing is left behind in it.
Status lockFolder(const QDir &folder, const QString &target)
{
    const int folderLock =
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderLock < 0)
        return Error{QStringLiteral("Cannot open ") + folder.path() + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(errno))};
    // The descriptor stays open (and the lock held) until the program ends.
    if (::flock(folderLock, LOCK_EX | LOCK_NB) != 0)
        return Error{QStringLiteral("Another generate_appcast is working on ") + target +
                     QStringLiteral("; run this one again when it has finished.")};
    return Done{};
}

// The existing feed, or a new one named after the folder.
Result<FeedDocument> loadFeed(const QString &target, const QString &folderName)
{
    const QFileInfo info(target);
    if (!info.exists() && !info.isSymLink())
        return FeedDocument::create(folderName);
    if (!info.isFile())
        return Error{QStringLiteral("Cannot write ") + target +
                     QStringLiteral(": it is not a regular file.")};
    // The feed reader refuses anything larger, so the merge does too.
    const BoundedRead read = readFile(target, maxAppcastFeedBytes);
    if (!read.ok())
        return Error{cannotReadMessage(target, read).chopped(1)};
    const QByteArray &bytes = read.bytes;
    // The old signing block goes: the feed is signed again once the new items are in.
    const QByteArray content = eddsa::contentBeforeClosingSignature(bytes);
    if (content.trimmed().isEmpty())
        return FeedDocument::create(folderName);
    auto feed = FeedDocument::parse(QString::fromUtf8(content));
    if (!feed)
        return Error{QStringLiteral("Cannot add to ") + target + QStringLiteral(": ") +
                     feed.errorDescription() +
                     QStringLiteral(". Fix the file or move it away; it was left as it is.")};
    return feed;
}

// Loads the key from -s, a key file or the keyring.
Result<eddsa::SigningKey> signingKey(const GenerateOptions &options)
{
    if (!options.privateKeyText)
        return loadSigningKey(options.key);
    auto key = eddsa::SigningKey::fromStoredSecret(*options.privateKeyText);
    if (!key)
        return Error{QStringLiteral("Bad key given with -s: ") + key.errorDescription()};
    return key;
}

struct MergeCount
{
    int added = 0;
    int updated = 0;
};

// Signs every archive and merges it into `feed`, each problem printed as it is found. Every
// archive is checked and signed before anything is written: one bad archive leaves the appcast as
// it was.
std::optional<MergeCount> addArchives(FeedDocument &feed,
                                      const QList<std::pair<QFileInfo, ArchiveKind>> &archives,
                                      const GenerateOptions &options, const eddsa::SigningKey &key)
{
    const FeedDocument before = feed;
    MergeCount count;
    QList<NewItem> madeItems;
    QStringList failures;
    for (const auto &[archive, kind] : archives) {
        QStringList warnings;
        auto made = makeItem(archive, kind, options, key, warnings);
        const QString path = archive.absoluteFilePath();
        if (!made) {
            printError(QStringLiteral("Not signing ") + path + QStringLiteral(": ") +
                       sentence(made.errorDescription()));
            failures << path;
            continue;
        }
        if (options.versions && !options.versions->contains(made->item.version))
            continue;
        // The item of the same platform and version the appcast already has, if any.
        const QString os = made->windows ? QStringLiteral("windows") : QStringLiteral("macos");
        const auto old =
            std::find_if(before.items().cbegin(), before.items().cend(), [&](const ItemText &item) {
                return item.os == os && !item.version.isEmpty() &&
                       compareVersions(item.version, made->item.version) == 0;
            });
        const bool known = old != before.items().cend();
        // Its own notes link, translations (xml:lang) aside.
        const bool alreadyLinked = known && !old->read.releaseNotesLink.isEmpty();
        if (const Status notes = addReleaseNotes(made.value().item, archive, options, key, alreadyLinked);
            !notes) {
            printError(notes.errorDescription());
            failures << path;
            continue;
        }
        const ItemText feedItem = describeItem(appcastItemXml(made->item));
        if (const auto newest = before.newestVersion(feedItem.os);
            newest && !known && compareVersions(made->item.version, *newest) <= 0)
            warnings << QStringLiteral("version ") + made->item.version +
                            QStringLiteral(" is not newer than ") + *newest +
                            QStringLiteral(
                                ", the newest version already in the appcast; Sparkle will not offer "
                                "it as an update");
        for (const QString &warning : std::as_const(warnings))
            printWarning(path + QStringLiteral(": ") + sentence(warning));
        (feed.upsert(feedItem) ? count.added : count.updated)++;
        madeItems.append(*made);
    }
    // Deltas from the earlier versions in the folder to the newest one.
    QList<DeltaSource> sources;
    for (const NewItem &item : std::as_const(madeItems))
        if (!item.windows)
            sources.append({item.path, item.item.version});
    if (const auto job = deltaJobForNewest(sources, options.maximumDeltas, options.deltaCompression,
                                           options.downloadUrlPrefix);
        job && failures.isEmpty()) {
        NewItem newest = *std::find_if(madeItems.cbegin(), madeItems.cend(),
                                       [&job](const NewItem &item) { return item.path == job->newArchive; });
        newest.item.deltas = makeDeltaUpdates(*job, key, printWarning);
        if (!newest.item.deltas.isEmpty())
            feed.upsert(describeItem(appcastItemXml(newest.item)));
    }
    if (!failures.isEmpty())
        return std::nullopt;
    return count;
}

// The files an item names in the folder: its archive, its deltas and its notes.
QSet<QString> fileNamesOf(const AppcastItem &item)
{
    QSet<QString> names;
    const auto add = [&names](const QString &url) {
        if (!url.isEmpty())
            names.insert(QUrl(url).fileName(QUrl::FullyDecoded));
    };
    if (item.enclosure)
        add(item.enclosure->url);
    for (const AppcastEnclosure &delta : item.deltas)
        add(delta.url);
    add(item.releaseNotesLink);
    for (const ReleaseNotesLink &notes : item.translatedReleaseNotes)
        add(notes.url);
    return names;
}

// The archives of pruned items go to old_updates/, out of the way of an upload but not lost;
// with --auto-prune-update-files, files there untouched for two weeks are deleted. Only a pruned
// item's own archive moves: never a file a kept item names (a reused "Foo.zip"), never the
// appcast itself, and nothing through an old_updates that is not a plain folder of this one.
Status moveToOldUpdates(const QDir &folder, const QList<ItemText> &pruned, const QList<ItemText> &kept,
                        const QString &target, bool autoPrune)
{
    const QString oldUpdates = folder.filePath(QStringLiteral("old_updates"));
    const QFileInfo oldUpdatesInfo(oldUpdates);
    if (oldUpdatesInfo.isSymLink() || (oldUpdatesInfo.exists() && !oldUpdatesInfo.isDir()))
        return Error{oldUpdates + QStringLiteral(" is not a folder of ") + folder.path() +
                     QStringLiteral(" (a link or a file); no pruned archive was moved and nothing was deleted.")};
    QSet<QString> stillNamed;
    for (const ItemText &item : kept)
        stillNamed.unite(fileNamesOf(item.read));
    const QString appcast = QFileInfo(target).absoluteFilePath();
    const QString appcastFile = QFileInfo(target).canonicalFilePath(); // behind a link
    QStringList failed;
    for (const ItemText &item : pruned) {
        const QFileInfo archive(folder.filePath(item.fileName));
        if (item.fileName.isEmpty() || item.fileName.contains(QLatin1Char('/')) || !archive.isFile() ||
            stillNamed.contains(item.fileName) || archive.absoluteFilePath() == appcast ||
            archive.canonicalFilePath() == appcastFile)
            continue;
        if (!QDir().mkpath(oldUpdates) ||
            !QFile::rename(archive.filePath(), oldUpdates + QLatin1Char('/') + item.fileName))
            failed << item.fileName;
    }
    if (autoPrune) {
        const QDateTime cutoff = QDateTime::currentDateTimeUtc().addDays(-14);
        const auto entries = QDir(oldUpdates).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo &old : entries) {
            if (old.lastModified() < cutoff && !QFile::remove(old.filePath()))
                failed << old.fileName();
        }
    }
    if (failed.isEmpty())
        return Done{};
    return Error{QStringLiteral("Could not move to or clear from ") + oldUpdates + QStringLiteral(": ") +
                 failed.join(QStringLiteral(", ")) + QLatin1Char('.')};
}

int run(const GenerateOptions &options)
{
    const QDir folder(options.folder);
    if (!QFileInfo(folder.path()).isDir()) {
        printError(folder.path() + QStringLiteral(" is not a folder."));
        return ExitFailure;
    }
    const auto archives = archivesIn(folder);
    if (archives.isEmpty()) {
        printError(QStringLiteral("No update archives (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe) in ") +
                   folder.path() + QLatin1Char('.'));
        return ExitFailure;
    }
    const QString target =
        options.outputPath.isEmpty() ? folder.filePath(QStringLiteral("appcast.xml")) : options.outputPath;
    // A linked appcast is replaced where it lies, so that the file served is the one written;
    // a link out of its folder is refused before anything is done.
    const auto writeTo = fileBehindLink(target);
    if (!writeTo) {
        printError(writeTo.errorDescription());
        return ExitFailure;
    }
    if (const Status locked = lockFolder(folder, target); !locked) {
        printError(locked.errorDescription());
        return ExitFailure;
    }
    auto loaded = loadFeed(target, QFileInfo(folder.absolutePath()).fileName());
    if (!loaded) {
        printError(loaded.errorDescription());
        return ExitFailure;
    }
    FeedDocument feed = std::move(loaded).value();
    const auto key = signingKey(options);
    if (!key) {
        printError(key.errorDescription());
        return ExitFailure;
    }
    const auto merged = addArchives(feed, archives, options, *key);
    if (!merged) {
        printError(QStringLiteral("Nothing was written; ") + target + QStringLiteral(" was left as it was."));
        return ExitFailure;
    }
    const QList<ItemText> pruned = feed.prune(options.maximumVersions);
    // Signed as Sparkle 2.9's tool signs it: apps that require signed feeds read nothing else, and
    // the others ignore the trailing comment.
    const auto signedFeed = eddsa::signFeed(feed.toXml().toUtf8(), *key);
    if (!signedFeed) {
        printError(QStringLiteral("Cannot sign ") + target + QStringLiteral(": ") +
                   signedFeed.errorDescription());
        return ExitFailure;
    }
    if (const Status written = writeFileAtomically(*writeTo, *signedFeed); !written) {
        printError(written.errorDescription());
        return ExitFailure;
    }
    if (const Status moved = moveToOldUpdates(folder, pruned, feed.items(), target, options.autoPruneUpdateFiles);
        !moved)
        printWarning(moved.errorDescription());
    const qsizetype total = feed.items().size();
    printOut(QStringLiteral("Wrote ") + target +
             QStringLiteral(" with %1 item%2 (%3 added, %4 updated, %5 pruned).\n")
                 .arg(total)
                 .arg(total == 1 ? QString() : QStringLiteral("s"))
                 .arg(merged->added)
                 .arg(merged->updated)
                 .arg(pruned.size()));
    return ExitSuccess;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto options = parseGenerateOptions(arguments(argc, argv));
    if (const auto *exit = std::get_if<int>(&options))
        return *exit;
    return run(std::get<GenerateOptions>(options));
}
