/*
 * Turns the build-time constants into the feed address, the public key text and the version text.
 */
#include "BuiltInUpdateSettings.h"

#include "BuiltInUpdateSettingsValues.h"

namespace tw {

QUrl BuiltInUpdateSettings::feedURL()
{
    const QString text = QStringLiteral(TARNWICK_BUILT_IN_FEED_URL).trimmed();
    // Blank text gives an empty QUrl; strict parsing turns malformed text into an invalid URL.
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

QString BuiltInUpdateSettings::publicKey()
{
    return QStringLiteral(TARNWICK_BUILT_IN_PUBLIC_KEY).trimmed();
}

QString BuiltInUpdateSettings::programVersion()
{
    return QStringLiteral(TARNWICK_BUILT_IN_VERSION);
}

} // namespace tw
