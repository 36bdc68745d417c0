#include "FeedChoice.h"

#include "feed/AppcastFeed.h"

namespace tw {
namespace {

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Whether this installation can put the archive at `url` in place: a portable installation is
// replaced from the portable tar archive, a system one gets the Debian package.
bool suitsInstallation(const QUrl &url, Installation::Kind kind)
{
    const QString name = url.fileName().toLower();
    if (kind == Installation::Kind::System)
        return name.endsWith(QLatin1String(".deb"));
    return name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tgz")) ||
           name.endsWith(QLatin1String(".tar.xz")) || name.endsWith(QLatin1String(".tar"));
}

} // namespace

Result<FeedChoice> chooseUpdate(const QByteArray &feed, const QUrl &feedURL, const QString &currentVersion,
                                Installation::Kind kind)
{
    Result<AppcastFeed> parsed = parseAppcastFeed(feed);
    if (!parsed)
        return parsed.error();
    // A Sparkle client gives up on a feed with an item it cannot read; so do we.
    if (!parsed->clientsAccept())
        return Error{QStringLiteral("The feed's item %1 cannot be read: %2.")
                         .arg(parsed->skipped.first().index + 1)
                         .arg(parsed->skipped.first().reason)};
    AppcastFeed usable = std::move(parsed).value();
    FeedChoice choice;
    choice.itemCount = usable.itemCount;

    // Items with nothing this installation can download and install are not offered at all, so
    // that a newer package of the other kind does not hide the one we can use.
    usable.items.removeIf([&](const AppcastItem &item) {
        return !item.enclosure || item.isInformationalFor(currentVersion) ||
               !isWebAddress(item.enclosure->resolvedUrl(feedURL)) ||
               !suitsInstallation(item.enclosure->resolvedUrl(feedURL), kind);
    });

    ClientProfile client;
    client.installedVersion = currentVersion;
    client.os = QStringLiteral("linux");
    client.osOfUnmarkedItems = QStringLiteral("macos"); // an unmarked item is a Mac build
    const FeedSelection selection = selectUpdate(usable, client);
    if (!selection.update)
        return choice;

    const AppcastItem &item = *selection.update;
    UpdateOffer offer;
    offer.version = item.version;
    offer.displayVersion = item.displayVersion();
    offer.archiveURL = item.enclosure->resolvedUrl(feedURL);
    offer.length = item.enclosure->length.value_or(0);
    offer.edSignature = item.enclosure->edSignature;
    if (!item.releaseNotesLink.isEmpty()) {
        const QUrl notes = feedURL.resolved(QUrl(item.releaseNotesLink));
        if (isWebAddress(notes))
            offer.releaseNotesURL = notes;
    }
    choice.update = std::move(offer);
    return choice;
}

} // namespace tw
