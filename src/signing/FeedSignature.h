#pragma once

#include "EdDSA.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tw::eddsa {

// A signed appcast (Sparkle 2.9 and later) ends in a comment that signs every byte before it:
//
//   <!-- sparkle-signatures:
//   edSignature: BASE64
//   length: N
//   -->
//
// Clients find the last "<!-- sparkle-signatures:\n", take the bytes before it as the feed's
// content and the lines up to the next "-->" as the signature block.
struct SignedFeed
{
    QByteArray content;                // what clients parse: the bytes before the block, or all
    std::optional<QString> signature;  // edSignature's text; nothing without a block or the line
    std::optional<qint64> length;      // length's number; nothing without a block or the line
    bool hasBlock() const { return signature || length; }
};

SignedFeed splitSignedFeed(const QByteArray &feed);

// The feed without the signing block that ends it (only white space may follow its "-->"), for
// signing it again. The same text quoted earlier in the feed (inside an item's CDATA, say) is
// the feed's own text, not a block: the feed is returned whole then.
QByteArray contentBeforeClosingSignature(const QByteArray &feed);

// The feed with its signing block: any block it had is replaced, and the content before it is
// signed as it stands.
Result<QByteArray> signFeed(const QByteArray &feed, const SigningKey &key);

// Whether the feed is signed by `publicKey` as clients check it: a block, a length equal to the
// content's, and a valid signature over the content. The error says which part fails.
Status verifyFeed(const QByteArray &feed, const QByteArray &publicKey);

// Release notes a signed feed points at start with a warning comment, so that whoever edits them
// knows the feed's signature for them must be remade. Clients drop it before showing the notes.
inline constexpr char releaseNotesWarningPrefix[] = "<!-- sparkle-sign-warning:";
QByteArray withReleaseNotesWarning(const QByteArray &notes);
// The notes as clients show them: a leading warning comment and the line break after it left out.
QByteArray withoutReleaseNotesWarning(const QByteArray &notes);

} // namespace tw::eddsa
