#pragma once

#include "platform/Result.h"

#include <QString>
#include <optional>

namespace tw::tools {

// Release notes larger than this are refused (a notes file is a page of text, not a download).
constexpr qint64 maxReleaseNotesBytes = 1024 * 1024;

// Markdown (CommonMark) as HTML. Raw HTML in the Markdown is left out, as cmark does by default.
QString markdownToHtml(const QByteArray &markdown);

// The release notes that sit next to an archive under its base name: "NAME.html" as written,
// else "NAME.md" converted to HTML; nothing when there is neither. An unreadable or oversized
// notes file is an error.
Result<std::optional<QString>> releaseNotesFor(const QString &folder, const QString &archiveBaseName);

} // namespace tw::tools
