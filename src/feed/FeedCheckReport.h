#pragma once

#include "AppcastFeed.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace tw {

// The release notes file an item links to, as a signed feed's clients check it.
struct ReleaseNotesTarget
{
    int itemIndex = 0;
    QString versionLabel;
    QUrl url;          // resolved against the feed's address
    QString signature; // the link's sparkle:edSignature; empty when absent
};

enum class SignatureVerdict
{
    NotChecked, // no public key, no usable signature text, or no file to check
    Valid,
    Invalid
};

// What fetching one release notes file showed.
struct ReleaseNotesFindings
{
    ReleaseNotesTarget target;
    // Why it was not checked against its signature: --no-downloads, an address that is not
    // http(s), a failed download, an HTTP error.
    std::optional<QString> notCheckedBecause;
    SignatureVerdict signature = SignatureVerdict::NotChecked;
};

// What the feed checker was asked to do.
struct FeedCheckRequest
{
    QString source;                // the feed as the user named it
    QUrl feedUrl;                  // its address (a file: URL for a local file), for relative enclosure URLs
    std::optional<int> newest = 1; // how many of the newest items' downloads to fetch; nothing: all
    std::optional<QString> fromVersion; // an installed version to ask about
    bool hasPublicKey = false;
    // The feed's own signature (its trailing signing block), when a public key was given: whether
    // it has one, and what is wrong with it; whether the app insists on one (SURequireSignedFeed).
    struct FeedSignature
    {
        bool present = false;
        std::optional<QString> problem;
        bool required = false;
    };
    std::optional<FeedSignature> feedSignature;
    // The newest items' release notes, when a public key was given: apps that require signed
    // feeds show notes only with a valid signature.
    QList<ReleaseNotesFindings> releaseNotes;
};

// One download the checker fetches: an item's archive or one of its deltas.
struct EnclosureTarget
{
    int itemIndex = 0;
    QString versionLabel;
    AppcastEnclosure enclosure;
    bool isDelta = false;
    QUrl url; // resolved against the feed's address
};

// What one download showed.
struct ServedEnclosure
{
    int status = 0;
    qint64 size = 0; // after the content encoding was undone
    // The served file is longer than `size`, the announced length (or the limit for downloads
    // without one): reading stopped one byte past it.
    bool cut = false;
    // The body's content encoding could not be undone, so no client can use it.
    std::optional<QString> decodingFailure;
    SignatureVerdict signature = SignatureVerdict::NotChecked;
};

struct EnclosureFindings
{
    EnclosureTarget target;
    // Why it was not fetched at all (a relative URL beside a local feed file...), or what the
    // download gave.
    std::optional<QString> notFetchedBecause;
    Result<ServedEnclosure> served = Error{};
};

// The downloads to fetch: the enclosures and deltas of the newest items (by version order, the
// first in the feed among equals), newest first. Informational items have none.
QList<EnclosureTarget> enclosuresToCheck(const AppcastFeed &feed, const FeedCheckRequest &request);

// The release notes links of the same newest items (informational ones included).
QList<ReleaseNotesTarget> releaseNotesToCheck(const AppcastFeed &feed, const FeedCheckRequest &request);

// The Ed25519 signature text as clients decode it: standard base64 of exactly 64 bytes.
bool isWellFormedSignature(const QString &base64);

// The checker's whole report in the diagnostic line format: skipped items, platforms and
// channels, order and duplicate versions, per-item findings (plain http, missing signatures,
// minimum system version, unreadable dates and lengths), the downloads, the offer to
// `request.fromVersion`, and a closing summary line.
QString feedCheckReport(const AppcastFeed &feed, const FeedCheckRequest &request,
                        const QList<EnclosureFindings> &downloads);

} // namespace tw
