#include "AppcastSignature.h"

#include "feed/AppcastFeed.h"

#include <QFile>
#include <QList>
#include <QUrl>

namespace tw::cli {

Result<QString> signatureFromAppcast(const QString &appcastPath, const QString &fileName)
{
    const auto failure = [&appcastPath](const QString &reason) {
        return Error{QStringLiteral("Cannot take the signature from ") + appcastPath + QStringLiteral(": ") +
                     reason};
    };
    QFile file(appcastPath);
    if (!file.open(QIODevice::ReadOnly))
        return failure(file.errorString());
    // One byte more than the reader takes, so that it can say the feed is too large.
    const auto feed = parseAppcastFeed(file.read(maxAppcastFeedBytes + 1));
    if (!feed)
        return failure(feed.errorDescription());

    // Items clients cannot use still name their files; the signature is asked for, not judged.
    QList<FeedEnclosure> enclosures;
    const auto collect = [&enclosures](const FeedItem &item) {
        if (item.enclosure)
            enclosures << *item.enclosure;
        enclosures << item.deltas;
    };
    for (const FeedItem &item : feed->items)
        collect(item);
    for (const SkippedItem &skipped : feed->skipped)
        collect(skipped.read);

    const FeedEnclosure *chosen = enclosures.size() == 1 ? &enclosures.first() : nullptr;
    for (const FeedEnclosure &enclosure : std::as_const(enclosures)) {
        const QString name = QUrl(enclosure.url).fileName(QUrl::FullyDecoded);
        if (!name.isEmpty() && name.compare(fileName, Qt::CaseInsensitive) == 0) {
            chosen = &enclosure;
            break;
        }
    }
    if (!chosen)
        return failure(QStringLiteral("no item's enclosure names ") + fileName + QLatin1Char('.'));
    if (chosen->edSignature.isEmpty())
        return failure(QStringLiteral("the item for ") + fileName +
                       QStringLiteral(" has no sparkle:edSignature."));
    return chosen->edSignature;
}

} // namespace tw::cli
