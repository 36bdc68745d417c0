#include "AppcastGeneratorViewModel.h"

#include "core/AppcastXml.h"

namespace tw {

Result<QString> AppcastGeneratorViewModel::generateAppcastXML(const QString &updateFilePath,
                                                              const QString &signature, qint64 fileSize) const
{
    const AppcastItem item{title(),   description(), releaseNotesURL(), updateURL(),
                           version(), shortVersion(), isWindowsApp()};
    return tw::generateAppcastXML(item, updateFilePath, signature, fileSize, QDateTime::currentDateTimeUtc());
}

} // namespace tw
