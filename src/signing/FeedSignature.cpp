/*
 * Reads, writes and checks the signature comment block at the end of an appcast feed, and adds or
 * strips the warning comment on release notes. splitSignedFeed parses the last block as clients
 * do. contentBeforeClosingSignature strips a block only when it actually ends the feed. signFeed
 * signs what remains and appends a fresh block built by block, and verifyFeed checks a split's
 * length and signature against a public key. All of them search for the markers blockPrefix and
 * blockSuffix.
 */
#include "FeedSignature.h"

#include <QList>

namespace tw::eddsa {
namespace {

// The line feed is part of the marker, so a prefix followed by \r\n is not recognised.
const QByteArray blockPrefix = QByteArrayLiteral("<!-- sparkle-signatures:\n");
const QByteArray blockSuffix = QByteArrayLiteral("-->");

// Produces "edSignature: <base64>", "length: N" and "-->" on their own lines after the prefix,
// with a final line feed; N is the signed content's size.
QByteArray block(const QByteArray &signature, qint64 length)
{
    return blockPrefix + "edSignature: " + signature.toBase64() + "\nlength: " + QByteArray::number(length) +
           "\n" + blockSuffix + "\n";
}

} // namespace

SignedFeed splitSignedFeed(const QByteArray &feed)
{
    SignedFeed split;
    split.content = feed;
    // The last block wins, as clients search for it.
    const qsizetype prefixAt = feed.lastIndexOf(blockPrefix);
    if (prefixAt < 0)
        return split;
    const qsizetype bodyAt = prefixAt + blockPrefix.size();
    // Without a closing "-->" the whole feed stays content and neither field is set, so hasBlock
    // is false.
    const qsizetype suffixAt = feed.indexOf(blockSuffix, bodyAt);
    if (suffixAt < 0)
        return split;
    // Lines ending in \r still parse, because each value is trimmed.
    const QString body = QString::fromUtf8(feed.mid(bodyAt, suffixAt - bodyAt));
    split.content = feed.left(prefixAt);
    for (const QString &line : body.split(QLatin1Char('\n'))) {
        // 12 and 7 are the lengths of "edSignature:" and "length:". A length that is not a number
        // reads as 0, not as nothing.
        if (line.startsWith(QLatin1String("edSignature:")))
            split.signature = line.mid(12).trimmed();
        else if (line.startsWith(QLatin1String("length:")))
            split.length = line.mid(7).trimmed().toLongLong();
    }
    // A block with neither line still cuts the content, as clients cut it; it just signs nothing.
    if (!split.signature && !split.length)
        split.signature = QString();
    return split;
}

QByteArray contentBeforeClosingSignature(const QByteArray &feed)
{
    // Only white space may follow the block's "-->": a feed ending in "-->\n" is cut, while one
    // ending in "-->\n</rss>" is returned whole.
    const qsizetype prefixAt = feed.lastIndexOf(blockPrefix);
    if (prefixAt < 0)
        return feed;
    const qsizetype suffixAt = feed.indexOf(blockSuffix, prefixAt + blockPrefix.size());
    if (suffixAt < 0 || !feed.mid(suffixAt + blockSuffix.size()).trimmed().isEmpty())
        return feed;
    return feed.left(prefixAt);
}

Result<QByteArray> signFeed(const QByteArray &feed, const SigningKey &key)
{
    // Any closing block is dropped first, so signing an already signed feed replaces its block
    // instead of signing it too.
    const QByteArray content = contentBeforeClosingSignature(feed);
    const auto signature =
        key.sign(reinterpret_cast<const unsigned char *>(content.constData()), std::size_t(content.size()));
    if (!signature)
        return signature.error();
    // The block's length is the content's size, which is what verifyFeed compares.
    return QByteArray(content + block(*signature, content.size()));
}

Status verifyFeed(const QByteArray &feed, const QByteArray &publicKey)
{
    // The checks run in a fixed order (block, signature line, length, base64, signature), and the
    // first failure names its part.
    const SignedFeed split = splitSignedFeed(feed);
    if (!split.hasBlock())
        return Error{QStringLiteral("the feed has no signature (no \"<!-- sparkle-signatures:\" block at its end)")};
    if (!split.signature || split.signature->isEmpty())
        return Error{QStringLiteral("the feed's signature block has no edSignature line")};
    // A missing length never equals the content size, so it fails here and is reported as
    // "(none)".
    if (split.length != split.content.size())
        return Error{QStringLiteral("the feed's signature block gives length %1, but %2 bytes come before it")
                         .arg(split.length ? QString::number(*split.length) : QStringLiteral("(none)"))
                         .arg(split.content.size())};
    const auto signature = signatureFromBase64(*split.signature);
    if (!signature)
        return Error{QStringLiteral("the feed's edSignature is not a signature: ") + signature.errorDescription()};
    if (!verify(reinterpret_cast<const unsigned char *>(split.content.constData()), std::size_t(split.content.size()),
                *signature, publicKey))
        return Error{QStringLiteral("the feed's signature does not match its content and the public key")};
    return Done{};
}

// Notes that already start with the warning are returned unchanged, so adding it twice has no
// effect.
QByteArray withReleaseNotesWarning(const QByteArray &notes)
{
    if (notes.startsWith(releaseNotesWarningPrefix))
        return notes;
    return QByteArray(releaseNotesWarningPrefix) +
           "\nThis file is signed: the appcast holds its signature. Any change to it needs new signatures "
           "in the appcasts that point to it; run generate_appcast or sign_update again.\n-->\n" +
           notes;
}

QByteArray withoutReleaseNotesWarning(const QByteArray &notes)
{
    if (!notes.startsWith(releaseNotesWarningPrefix))
        return notes;
    // The search starts after the prefix, whose length is sizeof minus the terminating zero.
    const qsizetype end = notes.indexOf("-->", qsizetype(sizeof(releaseNotesWarningPrefix) - 1));
    if (end < 0)
        return notes;
    qsizetype start = end + 3;
    // \r\n is removed as a pair; otherwise a single \n or \r is removed.
    if (notes.mid(start, 2) == "\r\n")
        start += 2;
    else if (start < notes.size() && (notes.at(start) == '\n' || notes.at(start) == '\r'))
        ++start;
    return notes.mid(start);
}

} // namespace tw::eddsa
