/*
 * Finds an update's sparkle:edSignature in an appcast file. The file is read with a size bound and
 * parsed, every enclosure is gathered (deltas and skipped items included), and one is picked by
 * the file name its URL ends in.
 */
#include "AppcastSignature.h"

#include "feed/AppcastFeed.h"
#include "platform/BoundedRead.h"
#include "platform/FileLimits.h"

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
    // Reads at most maxAppcastFeedBytes; a read failure is returned with its reason, prefixed by
    // the appcast path.
    const BoundedRead read = readFile(appcastPath, maxAppcastFeedBytes);
    if (!read.ok())
        return failure(read.reason);
    const auto feed = parseAppcastFeed(read.bytes);
    if (!feed)
        return failure(feed.errorDescription());

    // Items clients cannot use still name their files; the signature is asked for, not judged.
    QList<AppcastEnclosure> enclosures;
    const auto collect = [&enclosures](const AppcastItem &item) {
        if (item.enclosure)
            enclosures << *item.enclosure;
        enclosures << item.deltas;
    };
    for (const AppcastItem &item : feed->items)
        collect(item);
    for (const SkippedItem &skipped : feed->skipped)
        collect(skipped.read);

    // A single enclosure is chosen by default even if its name differs. With two or more
    // enclosures and no name match, nothing is chosen and an error results.
    const AppcastEnclosure *chosen = enclosures.size() == 1 ? &enclosures.first() : nullptr;
    for (const AppcastEnclosure &enclosure : std::as_const(enclosures)) {
        const QString name = QUrl(enclosure.url).fileName(QUrl::FullyDecoded);
        if (!name.isEmpty() && name.compare(fileName, Qt::CaseInsensitive) == 0) {
            // The first match wins when several enclosures name the same file. Example: with
            // Foo-2.zip and Foo-2.delta, the file name foo-2.ZIP picks Foo-2.zip.
            chosen = &enclosure;
            break;
        }
    }
    if (!chosen)
        return failure(QStringLiteral("no item's enclosure names ") + fileName + QLatin1Char('.'));
    // An enclosure without a signature is an error, never an empty answer.
    if (chosen->edSignature.isEmpty())
        return failure(QStringLiteral("the item for ") + fileName +
                       QStringLiteral(" has no sparkle:edSignature."));
    return chosen->edSignature;
}

} // namespace tw::cli
