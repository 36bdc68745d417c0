#include "ReleaseNotes.h"

#include "common/ToolSupport.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/Utf8.h"
#include "signing/FeedSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace tw::tools {
namespace {

struct Extension
{
    const char *suffix;
    NotesFormat format;
};

// In the order a file is looked for.
constexpr Extension extensions[] = {{"html", NotesFormat::Html},
                                    {"txt", NotesFormat::PlainText},
                                    {"md", NotesFormat::Markdown},
                                    {"markdown", NotesFormat::Markdown}};

Result<QByteArray> readLimited(const QString &path)
{
    // Notes are the publisher's files in the release folder, published and rewritten with the
    // signing warning: a link is followed only to a file inside the folder, and a FIFO or device
    // is never read (one would wait forever or never end).
    if (!fileBehindLink(path))
        return Error{QStringLiteral("The release notes ") + path +
                     QStringLiteral(" link to a file outside the release folder; they were left alone.")};
    const BoundedRead file = readFile(path, maxReleaseNotesBytes, FileKind::RegularOnly);
    if (file.problem == ReadProblem::NotRegular)
        return Error{QStringLiteral("The release notes ") + path +
                     QStringLiteral(" are not a regular file; they were left alone.")};
    if (file.problem == ReadProblem::TooLarge)
        return Error{QStringLiteral("The release notes ") + path + QStringLiteral(" are larger than ") +
                     sizeLimitText(maxReleaseNotesBytes) + QLatin1Char('.')};
    if (!file.ok())
        return Error{QStringLiteral("Cannot read the release notes ") + path + QStringLiteral(": ") +
                     file.reason};
    return file.bytes;
}

ReleaseNotesFile describe(const QFileInfo &file, NotesFormat format, const QString &language)
{
    return ReleaseNotesFile{file.absoluteFilePath(), file.fileName(), format, language};
}

} // namespace

std::optional<ReleaseNotesFile> releaseNotesFileFor(const QString &folder, const QString &archiveBaseName)
{
    for (const Extension &extension : extensions) {
        const QFileInfo file(folder + QLatin1Char('/') + archiveBaseName + QLatin1Char('.') +
                             QLatin1String(extension.suffix));
        if (file.exists() && !file.isDir())
            return describe(file, extension.format, QString());
    }
    return std::nullopt;
}

QList<ReleaseNotesFile> translatedReleaseNotesFor(const QString &folder, const QString &archiveBaseName)
{
    static const QRegularExpression translated(QStringLiteral("^\\.([a-z]{2,3})\\.([a-z]+)$"));
    QMap<QString, ReleaseNotesFile> byLanguage;
    QMap<QString, int> rank;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = file.fileName();
        if (!name.startsWith(archiveBaseName))
            continue;
        const auto match = translated.match(QStringView(name).mid(archiveBaseName.size()));
        if (!match.hasMatch())
            continue;
        const QString language = match.captured(1);
        for (int i = 0; i < int(std::size(extensions)); ++i) {
            if (match.captured(2) != QLatin1String(extensions[i].suffix))
                continue;
            if (!rank.contains(language) || i < rank.value(language)) {
                rank.insert(language, i);
                byLanguage.insert(language, describe(file, extensions[i].format, language));
            }
        }
    }
    return byLanguage.values();
}

Result<std::optional<EmbeddedNotes>> embeddedNotes(const ReleaseNotesFile &notes, bool embedAlways)
{
    const auto bytes = readLimited(notes.path);
    if (!bytes)
        return bytes.error();
    const QByteArray content =
        notes.format == NotesFormat::PlainText ? *bytes : eddsa::withoutReleaseNotesWarning(*bytes);
    const auto text = decodeUtf8(content);
    if (!text)
        return Error{QStringLiteral("The release notes ") + notes.path + QStringLiteral(" are not UTF-8 text.")};
    if (!embedAlways) {
        // A whole HTML page is shown from its own address; a fragment fits in the item.
        const bool fragment = notes.format == NotesFormat::Html &&
                              !text->contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive) &&
                              !text->contains(QLatin1String("<body"), Qt::CaseInsensitive);
        if (!fragment)
            return std::optional<EmbeddedNotes>();
    }
    const QString format = notes.format == NotesFormat::PlainText  ? QStringLiteral("plain-text")
                           : notes.format == NotesFormat::Markdown ? QStringLiteral("markdown")
                                                                   : QString();
    return std::optional(EmbeddedNotes{*text, format});
}

Result<SignedNotes> signReleaseNotes(const ReleaseNotesFile &notes, const eddsa::SigningKey &key)
{
    const auto read = readLimited(notes.path);
    if (!read)
        return read.error();
    QByteArray bytes = *read;
    SignedNotes signedNotes;
    if (notes.format != NotesFormat::PlainText) {
        // The file itself is rewritten: the server must serve exactly the bytes signed here.
        const auto added = warnReleaseNotesInPlace(notes.path, bytes);
        if (!added)
            return Error{QStringLiteral("Cannot add the signing warning to ") + notes.path + QStringLiteral(": ") +
                         added.errorDescription()};
        signedNotes.warningAdded = *added;
    }
    const auto signature =
        key.sign(reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size()));
    if (!signature)
        return Error{QStringLiteral("Cannot sign the release notes ") + notes.path + QStringLiteral(": ") +
                     signature.errorDescription()};
    signedNotes.signature = eddsa::toBase64(*signature);
    signedNotes.length = bytes.size();
    return signedNotes;
}

} // namespace tw::tools
