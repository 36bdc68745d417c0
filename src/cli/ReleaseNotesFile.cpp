#include "ReleaseNotesFile.h"

#include "core/PathNames.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"
#include "platform/Utf8.h"

#include <QFile>
#include <cmark.h>
#include <cstdlib>

namespace tw::cli {

Result<QString> readReleaseNotes(const QString &path)
{
    const auto failure = [&path](const QString &reason) {
        return Error{QStringLiteral("Cannot read the release notes ") + path + QStringLiteral(": ") + reason};
    };
    const BoundedRead file = readFile(path, maxReleaseNotesBytes);
    if (!file.ok())
        return failure(file.reason + QLatin1Char('.'));
    const auto text = decodeUtf8(file.bytes);
    if (!text)
        return failure(QStringLiteral("it is not UTF-8 text."));
    // Text and HTML are used exactly as written, as the window's changelog import uses them.
    if (!hasPathExtension(path, QLatin1String("md")) && !hasPathExtension(path, QLatin1String("markdown")))
        return *text;
    // Raw HTML inside Markdown is left out, as CommonMark's safe default does.
    const QByteArray markdown = text->toUtf8();
    char *html = cmark_markdown_to_html(markdown.constData(), size_t(markdown.size()), CMARK_OPT_DEFAULT);
    if (!html)
        return failure(QStringLiteral("the Markdown could not be converted."));
    const QString converted = QString::fromUtf8(html).trimmed();
    std::free(html);
    return converted;
}

} // namespace tw::cli
