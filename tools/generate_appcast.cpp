// generate_appcast: signs every update archive in a folder and writes the folder's appcast.xml.
#include "common/ToolSupport.h"
#include "core/AppcastXml.h"
#include "core/PathNames.h"
#include "core/PropertyList.h"
#include "core/XmlText.h"
#include "platform/SystemTools.h"
#include "platform/ToolRun.h"
#include "signing/EdDSA.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

using namespace tw;
using namespace tw::tools;

namespace {

const char *const usage =
    "Usage: generate_appcast [options] FOLDER\n"
    "\n"
    "Signs every update archive directly in FOLDER (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe)\n"
    "and writes FOLDER/appcast.xml with one item per archive. Versions come from the app's\n"
    "Info.plist when the archive is a ZIP holding an app.\n"
    "\n"
    "Options:\n"
    "  --ed-key-file FILE, -f FILE   read the private key (base64) from FILE instead of the keyring\n"
    "  --account NAME                keyring account of the key (default: ed25519)\n"
    "  --download-url-prefix URL     prefix for the enclosure URLs (default: the file name alone)\n"
    "  -h, --help                    show this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 64 usage error.\n";

const QStringList archiveSuffixes = {QStringLiteral(".zip"),     QStringLiteral(".dmg"),
                                     QStringLiteral(".tar.gz"),  QStringLiteral(".tar.xz"),
                                     QStringLiteral(".tar.bz2"), QStringLiteral(".exe")};

int usageError(const QString &message)
{
    printError(message);
    std::fputs("Run generate_appcast --help for usage.\n", stderr);
    return ExitUsage;
}

bool isArchive(const QString &name)
{
    for (const QString &suffix : archiveSuffixes) {
        if (name.endsWith(suffix, Qt::CaseInsensitive) && name.size() > suffix.size())
            return true;
    }
    return false;
}

// unzip treats entry names as wildcard patterns; brackets make each special character literal.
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

// The Info.plist of the app at the top of a ZIP (or one folder down), when there is one.
std::optional<QVariantMap> appInfoInZip(const QString &archive)
{
    const QString unzip = SystemTools::path(QStringLiteral("/usr/bin/unzip"));
    ToolRun list(unzip, {QStringLiteral("-Z1"), archive});
    list.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult listed = list.run();
    if (!listed.succeeded())
        return std::nullopt;
    static const QRegularExpression infoPlist(
        QStringLiteral("^(?:[^/]+/)?[^/]+\\.app/Contents/Info\\.plist$"));
    QString entry;
    for (const QString &line : listed.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("__MACOSX/")) || line.contains(QLatin1Char('\\')) ||
            !infoPlist.match(line).hasMatch())
            continue;
        if (entry.isEmpty() || line.count(QLatin1Char('/')) < entry.count(QLatin1Char('/')))
            entry = line;
    }
    if (entry.isEmpty())
        return std::nullopt;
    ToolRun extract(unzip, {QStringLiteral("-p"), archive, literalUnzipPattern(entry)});
    extract.capture = OutputCapture::StandardOutputOnly;
    const ToolRunResult extracted = extract.run();
    if (!extracted.succeeded())
        return std::nullopt;
    const auto info = readPropertyListDictionary(extracted.rawOutput);
    if (!info)
        return std::nullopt;
    return info.value();
}

struct Item
{
    QString title;
    QString version;
    QString shortVersion;
    QString url;
    qint64 length = 0;
    QString signature;
    QDateTime published;
};

QString itemXml(const Item &item)
{
    const auto text = [](const QString &value) { return xmlEscaped(withoutXmlForbiddenCharacters(value)); };
    const auto attribute = [](const QString &value) {
        return xmlAttributeEscaped(withoutXmlForbiddenCharacters(value));
    };
    QString xml = QStringLiteral("        <item>\n");
    xml += QStringLiteral("            <title>") + text(item.title) + QStringLiteral("</title>\n");
    xml += QStringLiteral("            <pubDate>") + appcastPublicationDate(item.published) +
           QStringLiteral("</pubDate>\n");
    if (!item.version.isEmpty())
        xml += QStringLiteral("            <sparkle:version>") + text(item.version) +
               QStringLiteral("</sparkle:version>\n");
    if (!item.shortVersion.isEmpty())
        xml += QStringLiteral("            <sparkle:shortVersionString>") + text(item.shortVersion) +
               QStringLiteral("</sparkle:shortVersionString>\n");
    xml += QStringLiteral("            <enclosure url=\"") + attribute(item.url) +
           QStringLiteral("\" length=\"") + QString::number(item.length) +
           QStringLiteral("\" type=\"application/octet-stream\" sparkle:edSignature=\"") +
           attribute(item.signature) + QStringLiteral("\"/>\n");
    xml += QStringLiteral("        </item>\n");
    return xml;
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
    const auto key = loadSigningKey(keySource);
    if (!key) {
        printError(key.errorDescription());
        return ExitFailure;
    }

    QFileInfoList archives;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (isArchive(entry.fileName()))
            archives << entry;
    }
    if (archives.isEmpty()) {
        printError(QStringLiteral("No update archives (.zip, .dmg, .tar.gz, .tar.xz, .tar.bz2, .exe) in ") +
                   folder.path() + QLatin1Char('.'));
        return ExitFailure;
    }

    QString items;
    for (const QFileInfo &archive : std::as_const(archives)) {
        const auto file = eddsa::MappedFile::open(archive.absoluteFilePath());
        if (!file) {
            printError(QStringLiteral("Cannot read ") + archive.absoluteFilePath() + QStringLiteral(": ") +
                       file.errorDescription());
            return ExitFailure;
        }
        Item item;
        const auto signature = key->sign(*file);
        if (!signature) {
            printError(QStringLiteral("Cannot sign ") + archive.absoluteFilePath() + QStringLiteral(": ") +
                       signature.errorDescription());
            return ExitFailure;
        }
        item.signature = eddsa::toBase64(*signature);
        item.length = qint64(file->size());
        item.published = archive.lastModified();
        item.url = urlPrefix + QString::fromLatin1(QUrl::toPercentEncoding(archive.fileName()));
        item.title = deletingPathExtension(archive.fileName());
        if (archive.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) {
            if (const auto info = appInfoInZip(archive.absoluteFilePath())) {
                item.version = info->value(QStringLiteral("CFBundleVersion")).toString();
                item.shortVersion = info->value(QStringLiteral("CFBundleShortVersionString")).toString();
                const QString name = info->value(QStringLiteral("CFBundleDisplayName"),
                                                 info->value(QStringLiteral("CFBundleName")))
                                         .toString();
                if (!name.isEmpty())
                    item.title =
                        item.shortVersion.isEmpty() ? name : name + QLatin1Char(' ') + item.shortVersion;
            }
        }
        items += itemXml(item);
    }

    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                       "<rss version=\"2.0\" xmlns:sparkle=\"") +
        QLatin1String(sparkleNamespaceURI) + QStringLiteral("\">\n    <channel>\n        <title>") +
        xmlEscaped(withoutXmlForbiddenCharacters(QFileInfo(folder.absolutePath()).fileName())) +
        QStringLiteral("</title>\n") + items + QStringLiteral("    </channel>\n</rss>\n");

    const QString target = folder.filePath(QStringLiteral("appcast.xml"));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(xml.toUtf8()) < 0 || !out.commit()) {
        printError(QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
        return ExitFailure;
    }
    printOut(QStringLiteral("Wrote ") + target +
             QStringLiteral(" with %1 item%2.\n")
                 .arg(archives.size())
                 .arg(archives.size() == 1 ? QString() : QStringLiteral("s")));
    return ExitSuccess;
}
