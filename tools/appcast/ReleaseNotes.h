#pragma once

#include "platform/FileLimits.h"
#include "platform/Result.h"
#include "signing/EdDSA.h"

#include <QList>
#include <QString>
#include <optional>

namespace tw::tools {

enum class NotesFormat
{
    Html,
    PlainText,
    Markdown
};

// A release notes file beside an archive: "NAME.html", "NAME.txt", "NAME.md" or
// "NAME.markdown", or the same with a language code before the extension ("NAME.de.html").
struct ReleaseNotesFile
{
    QString path;
    QString fileName;
    NotesFormat format = NotesFormat::Html;
    QString language; // the code of a translated file; empty for the item's own notes
};

// The archive's own notes: the first of NAME.html, NAME.txt, NAME.md and NAME.markdown that
// exists; nothing when there is none.
std::optional<ReleaseNotesFile> releaseNotesFileFor(const QString &folder, const QString &archiveBaseName);

// The translated notes ("NAME.fr.html", "NAME.pt.md"...), one per language (two or three
// lowercase letters), by language code; for each, the first extension in the order above.
QList<ReleaseNotesFile> translatedReleaseNotesFor(const QString &folder, const QString &archiveBaseName);

// The notes as an item's description: the text (without the signing warning) and its
// sparkle:format ("plain-text", "markdown"; empty for HTML).
struct EmbeddedNotes
{
    QString text;
    QString format;
};

// Whether the notes go into the item's description rather than behind a link: always when asked
// to (--embed-release-notes), and for an HTML fragment (no <!DOCTYPE, no <body>) otherwise.
// An unreadable, oversized or non-UTF-8 file is an error.
Result<std::optional<EmbeddedNotes>> embeddedNotes(const ReleaseNotesFile &notes, bool embedAlways);

// A linked notes file signed as clients that require signed feeds check it: HTML and Markdown
// files first get the warning comment that tells editors to sign them again (the file is
// rewritten in place, `warningAdded`), then the whole file is signed.
struct SignedNotes
{
    QString signature;
    qint64 length = 0;
    bool warningAdded = false;
};
Result<SignedNotes> signReleaseNotes(const ReleaseNotesFile &notes, const eddsa::SigningKey &key);

} // namespace tw::tools
