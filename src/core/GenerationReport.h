#pragma once

#include <QString>
#include <optional>

namespace tw {

// "<app name>_<version>_Release.zip": blanks in the trimmed name become "_"; an empty name is
// "Update", an empty version "1.0".
QString releaseBundleName(const QString &appName, const QString &version);

// The note shown when the Update File URL names another file than the one signed: the URL's
// last path component, percent-decoded, compared without regard to case. Empty when they agree
// or the URL names no file.
QString uploadNameNote(const QString &trimmedUpdateURL, const QString &signedFileName);

struct GenerationOutcome
{
    QString appcastPath;
    QString updateFilePath;
    QString sha256;
    qint64 fileSize = 0;
    std::optional<QString> releaseBundlePath;
    QString note;
};
// The success report of a generation run.
QString generationReport(const GenerationOutcome &outcome);

} // namespace tw
