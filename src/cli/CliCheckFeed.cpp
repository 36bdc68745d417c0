/*
 * Checks a published feed the way installed clients read it. The feed is fetched from http(s) or a
 * file, capped in size, its Content-Encoding undone and its signing block split off. The feed
 * signature is checked when a key is known, then the feed is parsed. Chosen enclosures and release
 * notes are downloaded and judged by status, size and EdDSA signature. All findings go to
 * feedCheckReport, and the exit status follows its [FAIL] lines. One QNetworkAccessManager serves
 * every request, and each download is waited for before the next begins. Downloaded temporary
 * files are removed once judged.
 */
#include "CliCheckFeed.h"

#include "CliOutput.h"
#include "core/BundleInfo.h"
#include "core/PropertyList.h"
#include "feed/FeedCheckReport.h"
#include "platform/Async.h"
#include "platform/BoundedRead.h"
#include "platform/ContentDecoding.h"
#include "platform/Download.h"
#include "platform/FileLimits.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <algorithm>

namespace tw::cli {
namespace {

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https");
}

// An empty publicKey means no key was asked for; every signature is then reported as not checked.
struct Verifier
{
    // Raw key bytes decoded from base64, ready for eddsa::verify.
    std::optional<QByteArray> publicKey;
    // Only --app can set this; with --public-key it stays false.
    bool requiresSignedFeed = false; // the app's SURequireSignedFeed
};

// The public key the signatures are checked against: --public-key, the SUPublicEDKey of --app,
// or none. An error when one was asked for and cannot be had.
Result<Verifier> publicKeyFor(const Arguments &args)
{
    QString text;
    bool requiresSignedFeed = false;
    if (args.has("--public-key")) {
        text = args.value("--public-key").trimmed();
    } else if (args.has("--app")) {
        const QString app = QFileInfo(args.value("--app")).absoluteFilePath();
        const auto info = readPropertyListDictionaryFile(app + QStringLiteral("/Contents/Info.plist"));
        if (!info)
            return Error{QStringLiteral("cannot read the Info.plist of ") + app + QStringLiteral(": ") +
                         info.errorDescription()};
        const auto key = bundlePublicKey(info.value());
        if (!key)
            return Error{app + QStringLiteral(" has no SUPublicEDKey in its Info.plist.")};
        text = key->trimmed();
        // A missing SURequireSignedFeed entry gives a null QVariant, whose toBool() is false.
        requiresSignedFeed = info->value(QStringLiteral("SURequireSignedFeed")).toBool();
    } else {
        return Verifier{};
    }
    // Keys from both sources are decoded here, so either kind of bad text gives an error quoting
    // the text.
    const auto key = eddsa::publicKeyFromBase64(text);
    if (!key)
        return Error{QStringLiteral("the public key \"") + text + QStringLiteral("\" cannot be used: ") +
                     key.errorDescription()};
    return Verifier{key.value(), requiresSignedFeed};
}

// Enclosures are read up to this size at most: without a length, a download that goes on past
// it is taken for one without end; an announced length beyond it is not trusted with the disk.
constexpr qint64 maxEnclosureBytesWithoutLength = 4ll << 30;

// Streams at most `maximumBytes` + 1 bytes of the body: enough to tell that it is too long.
Result<DownloadedFile> download(QNetworkAccessManager &network, const QUrl &url, qint64 maximumBytes)
{
    DownloadLimits limits;
    limits.maximumBytes = maximumBytes;
    const QFuture<Result<DownloadedFile>> future =
        downloadToTemporaryFile(network, verificationRequest(url), limits);
    // The typed future is viewed as QFuture<void> to suit waitUntilFinished; result() afterwards
    // returns at once, since the future has finished.
    waitUntilFinished(QFuture<void>(future));
    return future.result();
}

// The whole file, or why not: one larger than a feed can be is refused unread.
Result<QByteArray> readLimited(const QString &path)
{
    const BoundedRead read = readFile(path, maxAppcastFeedBytes);
    if (!read.ok())
        return Error{read.reason};
    return read.bytes;
}

// The feed's bytes as a client reads them: its Content-Encoding undone.
Result<QByteArray> readServedFeed(const DownloadedFile &fetched)
{
    if (fetched.cut) // longer than any feed may be, even before it is decoded
        return readLimited(fetched.path);
    // ReceivedBody undoes the Content-Encoding within the same cap, so a small compressed body
    // cannot expand past what a feed may be.
    const ReceivedBody body(fetched, maxAppcastFeedBytes);
    // The failure text's first letter is lowercased to continue the sentence, for example "Bad
    // header" becomes "bad header".
    if (body.decodingFailure())
        return Error{QStringLiteral("the server labels it Content-Encoding \"") + *body.encoding() +
                     QStringLiteral("\", but ") + body.decodingFailure()->left(1).toLower() +
                     body.decodingFailure()->mid(1)};
    // The decoded copy is read, which may be a different file from the raw download.
    return readLimited(body.path());
}

struct FetchedFeed
{
    QUrl url;
    QByteArray bytes;
};

Result<FetchedFeed> fetchFeed(QNetworkAccessManager &network, const QString &source)
{
    // StrictMode keeps malformed text from becoming a URL; a plain path like "feed.xml" has no
    // scheme and is read as a file below.
    const QUrl asUrl(source, QUrl::StrictMode);
    if (isHttpUrl(asUrl)) {
        const auto fetched = download(network, asUrl, maxAppcastFeedBytes);
        if (!fetched)
            return fetched.error();
        const auto bytes = readServedFeed(fetched.value());
        // The raw download is removed before the status is judged, so it is gone on every later
        // return.
        QFile::remove(fetched->path);
        // A non-200 answer is reported before any read or decoding error, since the body then is
        // not the feed.
        if (fetched->status != 200)
            return Error{QStringLiteral("the server answered HTTP ") + QString::number(fetched->status) +
                         QStringLiteral(", not the feed.")};
        if (!bytes)
            return bytes.error();
        return FetchedFeed{fetched->url, bytes.value()}; // relative addresses resolve against the final one
    }
    QString path = source;
    if (asUrl.isLocalFile())
        path = asUrl.toLocalFile();
    else if (asUrl.scheme().size() > 1) // "C:" aside, a scheme we do not fetch
        return Error{QStringLiteral("only http(s) addresses and files can be read.")};
    const QFileInfo info(path);
    if (!info.isFile())
        return Error{info.exists() ? QStringLiteral("it is not a file.") : QStringLiteral("no such file.")};
    const auto bytes = readLimited(info.absoluteFilePath());
    if (!bytes)
        return bytes.error();
    // A file URL as the feed's address makes relative enclosure links resolve beside the file;
    // check() later reports those as not http(s).
    return FetchedFeed{QUrl::fromLocalFile(info.absoluteFilePath()), bytes.value()};
}

// Gives NotChecked when there is no key or the signature text cannot be decoded. Gives Invalid
// when the file cannot be opened, since the download cannot be shown to match.
SignatureVerdict verifySignature(const QString &path, const AppcastEnclosure &enclosure,
                                 const std::optional<QByteArray> &publicKey)
{
    if (!publicKey)
        return SignatureVerdict::NotChecked;
    const auto signature = eddsa::signatureFromBase64(enclosure.edSignature);
    if (!signature) // reported from the feed's text already
        return SignatureVerdict::NotChecked;
    const auto mapped = eddsa::MappedFile::open(path);
    if (!mapped)
        return SignatureVerdict::Invalid;
    return eddsa::verify(mapped->data(), mapped->size(), signature.value(), *publicKey)
               ? SignatureVerdict::Valid
               : SignatureVerdict::Invalid;
}

EnclosureFindings check(QNetworkAccessManager &network, const EnclosureTarget &target,
                        const std::optional<QByteArray> &publicKey)
{
    // served starts as an empty Error and is replaced by what the server sent only once a download
    // is attempted.
    EnclosureFindings findings{target, std::nullopt, Error{}};
    if (!isHttpUrl(target.url)) {
        findings.notFetchedBecause =
            QStringLiteral("it is not an http(s) address (a relative URL beside a local feed file?).");
        return findings;
    }
    // The limit is 4 << 30 bytes, printed as 4096 MB. A longer announced length is refused before
    // any byte is fetched.
    if (target.enclosure.length && *target.enclosure.length > maxEnclosureBytesWithoutLength) {
        findings.notFetchedBecause =
            QStringLiteral("its announced length (%1 bytes) is more than the %2 MB this "
                           "check downloads.")
                .arg(*target.enclosure.length)
                .arg(maxEnclosureBytesWithoutLength >> 20);
        return findings;
    }
    // One byte past the announced length tells a wrong length as well as the whole file would.
    const qint64 maximum = target.enclosure.length.value_or(maxEnclosureBytesWithoutLength);
    // For example, an announced length of 1000 allows 1000 bytes, and a 1001st byte marks the
    // download as cut, showing the length is wrong.
    const auto fetched = download(network, target.url, maximum);
    if (!fetched) {
        findings.served = fetched.error();
        return findings;
    }
    // The scope guard deletes the downloaded file on every return below, including the early one
    // for a cut body.
    const auto removeDownload = qScopeGuard([&fetched] { QFile::remove(fetched->path); });
    ServedEnclosure served;
    served.status = fetched->status;
    if (fetched->cut) {
        // For a cut body the real size is unknown, so the cap is reported as its size.
        served.size = maximum;
        served.cut = true;
        findings.served = served;
        return findings;
    }
    // Judged as a client receives it, exactly as the published-update check judges it.
    const ReceivedBody body(fetched.value(), maximum);
    if (body.decodingFailure()) {
        served.decodingFailure = QStringLiteral("Content-Encoding \"") + *body.encoding() +
                                 QStringLiteral("\": ") + *body.decodingFailure();
    } else {
        // Decoding can make the body larger than the cap. With a maximum of 1000 and a decoded
        // size of 1500, size is 1000 and cut is true.
        served.size = std::min(QFileInfo(body.path()).size(), maximum);
        served.cut = QFileInfo(body.path()).size() > maximum;
        // Only a complete 200 response is signature-checked; other statuses and cut bodies are
        // judged on size and status alone.
        if (served.status == 200 && !served.cut)
            served.signature = verifySignature(body.path(), target.enclosure, publicKey);
    }
    findings.served = served;
    return findings;
}

// A release notes file is checked as clients that require signed feeds check it: its bytes as
// served, warning comment included, against the link's signature.
ReleaseNotesFindings checkReleaseNotes(QNetworkAccessManager &network, const ReleaseNotesTarget &target,
                                       const QByteArray &publicKey)
{
    ReleaseNotesFindings findings{target, std::nullopt, SignatureVerdict::NotChecked};
    // An undecodable signature is left as NotChecked without downloading, since the feed text
    // check already reports it.
    const auto signature = eddsa::signatureFromBase64(target.signature);
    if (!signature) // reported from the feed's text
        return findings;
    if (!isHttpUrl(target.url)) {
        findings.notCheckedBecause =
            QStringLiteral("it is not an http(s) address (a relative URL beside a local feed file?).");
        return findings;
    }
    const auto fetched = download(network, target.url, maxReleaseNotesBytes);
    if (!fetched) {
        findings.notCheckedBecause = QStringLiteral("the download failed: ") + fetched.errorDescription();
        return findings;
    }
    const auto removeDownload = qScopeGuard([&fetched] { QFile::remove(fetched->path); });
    // Status and length are checked before decoding, so a redirect or error page is never judged
    // as the notes file.
    if (fetched->status != 200) {
        findings.notCheckedBecause =
            QStringLiteral("the server answered HTTP ") + QString::number(fetched->status) + QLatin1Char('.');
        return findings;
    }
    if (fetched->cut) {
        findings.notCheckedBecause = QStringLiteral("the file is larger than 16 MB.");
        return findings;
    }
    const ReceivedBody body(fetched.value(), maxReleaseNotesBytes);
    if (body.decodingFailure()) {
        findings.notCheckedBecause = QStringLiteral("its Content-Encoding cannot be undone: ") + *body.decodingFailure();
        return findings;
    }
    const auto mapped = eddsa::MappedFile::open(body.path());
    // A decoded file that cannot be opened counts as Invalid, the same as a signature that does
    // not match.
    findings.signature = mapped && eddsa::verify(mapped->data(), mapped->size(), signature.value(), publicKey)
                             ? SignatureVerdict::Valid
                             : SignatureVerdict::Invalid;
    return findings;
}

} // namespace

int checkFeed(const Arguments &args)
{
    // Assumes a positional feed source; surrounding spaces are trimmed, so a pasted address with a
    // trailing blank still parses.
    const QString source = args.positional.first().trimmed();
    FeedCheckRequest request;
    request.source = source;
    if (args.has("--newest")) {
        bool ok = false;
        // toInt rejects text such as "3x" through ok, and values below 1 are usage errors with
        // exit 2.
        const int count = args.value("--newest").toInt(&ok);
        if (!ok || count < 1) {
            complain(QStringLiteral("--newest needs a whole number of items, 1 or more."));
            return ExitUsage;
        }
        request.newest = count;
    }
    // --all is applied after --newest, so when both are given every item is checked.
    if (args.has("--all"))
        request.newest = std::nullopt;
    if (args.has("--from")) {
        request.fromVersion = args.value("--from").trimmed();
        if (request.fromVersion->isEmpty()) {
            complain(QStringLiteral("--from needs a version."));
            return ExitUsage;
        }
    }
    // Key problems are runtime failures (exit 1), not usage errors, because the option itself was
    // well formed.
    const auto verifier = publicKeyFor(args);
    if (!verifier) {
        complain(verifier.errorDescription());
        return ExitFailed;
    }
    const std::optional<QByteArray> &publicKey = verifier->publicKey;
    request.hasPublicKey = publicKey.has_value();

    QNetworkAccessManager network;
    const auto fetched = fetchFeed(network, source);
    if (!fetched) {
        complain(QStringLiteral("cannot read the feed ") + source + QStringLiteral(": ") +
                 fetched.errorDescription());
        return ExitFailed;
    }
    request.feedUrl = fetched->url;
    // Clients read only what comes before a signing block.
    const eddsa::SignedFeed split = eddsa::splitSignedFeed(fetched->bytes);
    // The feed signature is verified over the whole fetched bytes, while the parser below sees
    // only the content before the signing block.
    if (publicKey) {
        FeedCheckRequest::FeedSignature signature;
        signature.present = split.hasBlock();
        signature.required = verifier->requiresSignedFeed;
        if (const Status verified = eddsa::verifyFeed(fetched->bytes, *publicKey); !verified)
            signature.problem = verified.errorDescription();
        request.feedSignature = signature;
    }
    const auto feed = parseAppcastFeed(split.content);
    if (!feed) {
        complain(source + QStringLiteral(": ") + feed.errorDescription());
        return ExitFailed;
    }

    // --no-downloads judges the feed's text alone.
    const bool noDownloads = args.has("--no-downloads");
    QList<EnclosureFindings> downloads;
    if (!noDownloads) {
        // enclosuresToCheck picks enclosures using the request, which already holds --newest or
        // --all, --from and the final feed URL.
        for (const EnclosureTarget &target : enclosuresToCheck(feed.value(), request))
            downloads << check(network, target, publicKey);
    }
    if (publicKey) {
        // Release notes are judged only when a key is known. With --no-downloads each one still
        // gets a finding with a reason, so the report lists it.
        for (const ReleaseNotesTarget &target : releaseNotesToCheck(feed.value(), request))
            request.releaseNotes << (noDownloads ? ReleaseNotesFindings{target, QStringLiteral("--no-downloads "
                                                                                               "was given."),
                                                                        SignatureVerdict::NotChecked}
                                                 : checkReleaseNotes(network, target, *publicKey));
    }
    const QString report = feedCheckReport(feed.value(), request, downloads);
    printLine(report);
    // A [FAIL] marker counts either at the very start of the report or at the start of any later
    // line.
    return report.startsWith(QLatin1String("[FAIL] ")) || report.contains(QLatin1String("\n[FAIL] "))
               ? ExitFailed
               : ExitOk;
}

} // namespace tw::cli
