#include "ReleaseNotes.h"

#include <QFile>
#include <QFileInfo>
#include <cmark.h>

namespace tw::tools {
namespace {

Result<QByteArray> readLimited(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("Cannot read the release notes ") + path + QStringLiteral(": ") +
                     file.errorString()};
    // Reads one byte past the limit, so an endless source (a link to /dev/zero) stops early.
    const QByteArray bytes = file.read(maxReleaseNotesBytes + 1);
    if (bytes.size() > maxReleaseNotesBytes)
        return Error{QStringLiteral("The release notes ") + path +
                     QStringLiteral(" are larger than %1 MB.").arg(maxReleaseNotesBytes >> 20)};
    if (file.error() != QFileDevice::NoError)
        return Error{QStringLiteral("Cannot read the release notes ") + path + QStringLiteral(": ") +
                     file.errorString()};
    return bytes;
}

} // namespace

QString markdownToHtml(const QByteArray &markdown)
{
    char *html = cmark_markdown_to_html(markdown.constData(), size_t(markdown.size()), CMARK_OPT_DEFAULT);
    const QString text = QString::fromUtf8(html);
    free(html);
    return text;
}

Result<std::optional<QString>> releaseNotesFor(const QString &folder, const QString &archiveBaseName)
{
    const QString html = folder + QLatin1Char('/') + archiveBaseName + QStringLiteral(".html");
    if (QFileInfo::exists(html)) {
        const auto bytes = readLimited(html);
        if (!bytes)
            return bytes.error();
        return std::optional<QString>(QString::fromUtf8(*bytes));
    }
    const QString markdown = folder + QLatin1Char('/') + archiveBaseName + QStringLiteral(".md");
    if (QFileInfo::exists(markdown)) {
        const auto bytes = readLimited(markdown);
        if (!bytes)
            return bytes.error();
        return std::optional<QString>(markdownToHtml(*bytes));
    }
    return std::optional<QString>();
}

} // namespace tw::tools
