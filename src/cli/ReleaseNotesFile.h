#pragma once

#include "platform/FileLimits.h"
#include "platform/Result.h"

#include <QString>

namespace tw::cli {

// Release notes are a page of text; anything near this size is a mistake (or /dev/zero).

// The item description from a release-notes file: Markdown (".md", ".markdown") converted to HTML
// by CommonMark, anything else taken as HTML as it is. UTF-8 only, at most maxReleaseNotesBytes.
Result<QString> readReleaseNotes(const QString &path);

} // namespace tw::cli
