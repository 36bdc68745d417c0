/*
 * Builds the feed checker's text report. feedCheckReport runs the section functions in a fixed
 * order over one Report, which collects tagged lines and counts failures and warnings;
 * Report::finished then adds the closing summary and must come last. enclosuresToCheck and
 * releaseNotesToCheck pick what the caller fetches, walking the feed newest first. The results
 * come back as EnclosureFindings and request.releaseNotes, and this file turns them into report
 * lines. Every value taken from the feed goes through shown(), so no single attribute can make a
 * line arbitrarily long.
 */
#include "FeedCheckReport.h"

#include "core/DiagnosticReport.h"
#include "core/VersionComparator.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <numeric>

namespace tw {
namespace {

// The platform given to items that name no os; reportItems and reportOffer also compare against
// it.
const QString macOS = QStringLiteral("macos");

QString platformOf(const AppcastItem &item)
{
    // Items without an os count as macOS, and names are lowercased, so "macOS" and "macos" fall
    // into one platform group.
    return item.os.isEmpty() ? macOS : item.os.toLower();
}

// A value from the feed as a report line shows it: cut after as many characters as other
// messages show of a value, so a megabyte attribute cannot flood the report.
constexpr qsizetype maxShownValue = 120;

QString shown(const QString &value)
{
    // For example, a 500-character value becomes its first 120 characters followed by "… (500
    // characters)".
    if (value.size() <= maxShownValue)
        return value;
    return value.left(maxShownValue) + QStringLiteral("… (") + QString::number(value.size()) +
           QStringLiteral(" characters)");
}

// "Item 3 (1.2 (12))": items are numbered from 1 for people.
QString itemName(const AppcastItem &item)
{
    // item.index counts from 0, so index 2 is shown as "Item 3".
    return QStringLiteral("Item ") + QString::number(item.index + 1) + QStringLiteral(" (") +
           shown(item.versionLabel()) + QLatin1Char(')');
}

QString plural(qsizetype count, const char *singular, const char *pluralForm)
{
    // Only a count of exactly 1 takes the singular form; 0 gives "0 warnings".
    return QString::number(count) + QLatin1Char(' ') + QLatin1StringView(count == 1 ? singular : pluralForm);
}

bool isLoopback(const QString &host)
{
    // Static, so the pattern is compiled only once. It accepts any 127.x.x.x written with one to
    // three digits per part, such as 127.0.0.1.
    static const QRegularExpression ipv4Loopback(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    // QUrl::host() gives an IPv6 host without its brackets, which is why "::1" is compared bare.
    return host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1StringView("::1") || ipv4Loopback.match(host).hasMatch();
}

// Plain http where it matters: nobody on the way can change traffic that never leaves the
// machine, and macOS applies no transport rules to addresses, so a publisher's local test server
// is not a finding.
bool isPlainHttp(const QString &address)
{
    // A relative or empty address has no scheme, so it never counts as plain http here.
    const QUrl url(address);
    return url.scheme().compare(QLatin1StringView("http"), Qt::CaseInsensitive) == 0 &&
           !isLoopback(url.host());
}

// Usable items, newest first; among equal versions the feed's order stays.
QList<AppcastItem> newestFirst(const AppcastFeed &feed)
{
    // Sorts a copy, so feed.items keeps the feed's order for the other sections.
    QList<AppcastItem> items = feed.items;
    // A comparator of "greater than" sorts in descending order, and stable_sort keeps equal
    // versions in the order the feed gives them.
    std::stable_sort(items.begin(), items.end(), [](const AppcastItem &a, const AppcastItem &b) {
        return compareVersions(a.version, b.version) > 0;
    });
    return items;
}

// Accumulates report lines. ok, fail, warn and info put the tag text in front of each line; only
// fail and warn change the counters; detail and gap add lines without a tag.
class Report
{
public:
    void ok(const QString &text) { add(ReportTag::Ok, text); }
    void fail(const QString &text)
    {
        add(ReportTag::Fail, text);
        ++m_failures;
    }
    void warn(const QString &text)
    {
        add(ReportTag::Warn, text);
        ++m_warnings;
    }
    void info(const QString &text) { add(ReportTag::Info, text); }
    void detail(const QString &text) { m_lines << text; }
    void gap() { m_lines << QString(); }

    // Appends a blank line and a summary line, then returns everything. A second call would append
    // a second summary.
    QString finished()
    {
        gap();
        // With 0 failures and 2 warnings the summary reads "No failed checks; 2 warnings.". With 1
        // failure and 0 warnings it is an Issues line, "1 failed check, 0 warnings.". The
        // summary's own ok() leaves the counters unchanged.
        if (m_failures == 0)
            ok(QStringLiteral("No failed checks") +
               (m_warnings == 0
                    ? QStringLiteral(".")
                    : QStringLiteral("; ") + plural(m_warnings, "warning", "warnings") + QLatin1Char('.')));
        else
            add(ReportTag::Issues, plural(m_failures, "failed check", "failed checks") +
                                       QStringLiteral(", ") + plural(m_warnings, "warning", "warnings") +
                                       QLatin1Char('.'));
        // Lines are joined by newlines, with no newline after the last one.
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    void add(ReportTag tag, const QString &text) { m_lines << reportTagText(tag) + text; }

    QStringList m_lines;
    // Raised only by fail() and warn(); finished() reads them to choose and word the summary.
    int m_failures = 0;
    int m_warnings = 0;
};

void reportFeedSignature(Report &report, const FeedCheckRequest::FeedSignature &signature)
{
    // Cases are tried in order: no signature, a signature with a problem, a valid signature. A
    // missing signature is a failure only when the app requires one, because then every update is
    // rejected.
    if (!signature.present) {
        // Used only in the warning branch.
        const QString text = QStringLiteral("The feed is not signed: apps that set SURequireSignedFeed reject it.");
        if (signature.required)
            report.fail(QStringLiteral("The feed is not signed, and the app requires a signed feed "
                                       "(SURequireSignedFeed): it rejects every update."));
        else
            report.warn(text);
    } else if (signature.problem) {
        report.fail(QStringLiteral("The feed's signature is not valid (") + *signature.problem +
                    QStringLiteral("): apps that check it reject the whole feed."));
    } else {
        report.ok(QStringLiteral("The feed's signature is valid."));
    }
}

// Clients that require signed feeds check release notes files as they check the feed: a notes
// file without a valid signature is not shown.
void reportReleaseNotes(Report &report, const FeedCheckRequest &request)
{
    // Required only when feed-signature data exists and says so; without it, unsigned notes are
    // reported as warnings rather than failures.
    const bool required = request.feedSignature && request.feedSignature->required;
    for (const ReleaseNotesFindings &found : request.releaseNotes) {
        const ReleaseNotesTarget &target = found.target;
        const QString name = QStringLiteral("Item ") + QString::number(target.itemIndex + 1) +
                             QStringLiteral(" (") + shown(target.versionLabel) +
                             QStringLiteral("): its release notes ") + shown(target.url.toString());
        // Order matters here: a missing signature is checked first, then malformed text (a failure
        // even when signing is not required), then the verdict. A NotChecked verdict with no
        // stated reason adds no line.
        if (target.signature.isEmpty()) {
            if (required)
                report.fail(name + QStringLiteral(" are not signed, and the app requires signed feeds "
                                                  "(SURequireSignedFeed): it refuses to show them. Sign them "
                                                  "(generate_appcast does) and add sparkle:edSignature to the "
                                                  "link."));
            else
                report.warn(name + QStringLiteral(" are not signed: apps that set SURequireSignedFeed refuse "
                                                  "to show them."));
        } else if (!isWellFormedSignature(target.signature)) {
            report.fail(name + QStringLiteral(": sparkle:edSignature \"") + shown(target.signature) +
                        QStringLiteral("\" is not an Ed25519 signature (64 bytes in base64)."));
        } else if (found.signature == SignatureVerdict::Invalid) {
            report.fail(name + QStringLiteral(" do not match their sparkle:edSignature and your public key: "
                                              "apps that require signed feeds refuse to show them."));
        } else if (found.signature == SignatureVerdict::Valid) {
            report.ok(name + QStringLiteral(" are signed with your key."));
        } else if (found.notCheckedBecause) {
            const QString text = name + QStringLiteral(" were not checked: ") + *found.notCheckedBecause;
            if (required)
                report.warn(text);
            else
                report.info(text);
        }
    }
}

// Apps that require signed feeds do not take a version from an enclosure's file name; such an
// item cannot be read, and with it the whole feed.
void reportFileNameVersions(Report &report, const AppcastFeed &feed, const FeedCheckRequest &request)
{
    // This check only matters for apps that insist on signed feeds.
    if (!request.feedSignature || !request.feedSignature->required)
        return;
    for (const AppcastItem &item : feed.items) {
        // A version that comes from neither a sparkle:version element nor the enclosure's version
        // attribute can only have come from the file name. Items without an enclosure are not
        // considered.
        if (item.versionElement.isEmpty() && item.enclosure && item.enclosure->version.isEmpty() &&
            !item.version.isEmpty())
            report.fail(QStringLiteral("Item ") + QString::number(item.index + 1) +
                        QStringLiteral(" names its version only in its file name (") + shown(item.version) +
                        QStringLiteral("); apps that require signed feeds do not read it there and reject the "
                                       "whole feed. Add <sparkle:version>."));
    }
}

void reportOverview(Report &report, const AppcastFeed &feed)
{
    // Each skipped item fails on its own, because clients reject the whole feed over any one of
    // them.
    for (const SkippedItem &skipped : feed.skipped)
        report.fail(QStringLiteral("Item ") + QString::number(skipped.index + 1) +
                    (skipped.title.isEmpty()
                         ? QString()
                         : QStringLiteral(" (\"") + shown(skipped.title) + QStringLiteral("\")")) +
                    QStringLiteral(" cannot be read by clients, so they reject the whole feed: ") +
                    skipped.reason + QLatin1Char('.'));
    // Returning early skips only the platform and per-item notes below; the later sections still
    // run.
    if (feed.items.isEmpty()) {
        report.fail(QStringLiteral("No item in the feed can be offered to anyone."));
        return;
    }

    // Platforms are kept in the order they first appear.
    QStringList platforms;
    for (const AppcastItem &item : feed.items) {
        if (!platforms.contains(platformOf(item)))
            platforms << platformOf(item);
    }
    // Only shown for mixed feeds, for example "Items by platform: macos 3, windows 1.".
    if (platforms.size() > 1) {
        QStringList counts;
        for (const QString &platform : std::as_const(platforms))
            counts << shown(platform) + QLatin1Char(' ') +
                          QString::number(std::count_if(
                              feed.items.cbegin(), feed.items.cend(),
                              [&platform](const AppcastItem &item) { return platformOf(item) == platform; }));
        report.info(QStringLiteral("Items by platform: ") + counts.join(QStringLiteral(", ")) +
                    QLatin1Char('.'));
    }
    for (const AppcastItem &item : feed.items) {
        if (!item.channel.isEmpty())
            report.info(itemName(item) + QStringLiteral(" is only for clients on the \"") +
                        shown(item.channel) + QStringLiteral("\" channel."));
        // Fully informational items are reported as such. A partial informational setting is
        // reported only when the item has a web link to show.
        if (item.informationalOnly)
            report.info(itemName(item) +
                        QStringLiteral(" is informational: clients show its link and download nothing."));
        else if (item.hasWebLink() &&
                 (!item.informationalVersions.isEmpty() || !item.informationalBelowVersions.isEmpty()))
            report.info(itemName(item) + QStringLiteral(" is informational for clients on ") +
                        (item.informationalVersions + [&] {
                            // Each lower bound becomes "versions below X" and follows the exact
                            // versions: {"1.0"} with below {"2.0"} gives "1.0, versions below
                            // 2.0".
                            QStringList below;
                            for (const QString &version : item.informationalBelowVersions)
                                below << QStringLiteral("versions below ") + version;
                            return below;
                        }())
                            .join(QStringLiteral(", ")) +
                        QStringLiteral(": they show its link and download nothing."));
        if (item.criticalUpdate)
            report.info(itemName(item) + QStringLiteral(" is a critical update") +
                        (item.criticalBelowVersion.isEmpty()
                             ? QStringLiteral(".")
                             : QStringLiteral(" for versions below ") + shown(item.criticalBelowVersion) +
                                   QLatin1Char('.')));
    }
}

void reportOrder(Report &report, const AppcastFeed &feed)
{
    const QList<AppcastItem> &items = feed.items;
    // With fewer than two items there is neither an order nor a duplicate to report.
    if (items.size() < 2)
        return;
    bool ordered = true;
    // The loop condition stops at the first misordered pair, so at most one order warning is
    // written.
    for (qsizetype i = 1; i < items.size() && ordered; ++i) {
        // Equal versions are not out of order; repeated versions are handled below.
        if (compareVersions(items.at(i).version, items.at(i - 1).version) > 0) {
            report.warn(QStringLiteral("Items are not ordered newest first: ") + itemName(items.at(i - 1)) +
                        QStringLiteral(" comes before the newer ") + itemName(items.at(i)) +
                        QStringLiteral(". Clients pick the newest anyway; people and tools reading the feed "
                                       "expect it first."));
            ordered = false;
        }
    }
    if (ordered)
        report.ok(QStringLiteral("Items are ordered newest first."));

    // The same version twice for one platform: clients offer only one, and which one depends on
    // their order, not on what the publisher meant. One line per repeated version, naming its
    // first items in the feed's order; sorting keeps this proportional to n log n.
    QList<qsizetype> byVersion(items.size());
    // Sorts positions into items rather than copies of items; positions start in the feed's order.
    std::iota(byVersion.begin(), byVersion.end(), qsizetype(0));
    // Orders by platform name and then by version. Two positions are equivalent when neither comes
    // before the other: the same platform and a version comparison of 0.
    const auto before = [&items](qsizetype a, qsizetype b) {
        const int platform = platformOf(items.at(a)).compare(platformOf(items.at(b)));
        if (platform != 0)
            return platform < 0;
        return compareVersions(items.at(a).version, items.at(b).version) < 0;
    };
    // Stable, so equivalent positions stay ascending, which is the feed's order.
    std::stable_sort(byVersion.begin(), byVersion.end(), before);
    QList<QList<qsizetype>> repeated; // items of one version, in the feed's order
    // Scans runs of equivalent positions: `at` moves forward while it still equals `first`. For
    // example, sorted [0, 3, 1] with items 0 and 3 equal yields the run [0, 3] and then the run
    // [1].
    for (qsizetype first = 0, at = 1; first < byVersion.size(); first = at, at = first + 1) {
        while (at < byVersion.size() && !before(byVersion.at(first), byVersion.at(at)))
            ++at;
        if (at - first > 1)
            repeated << byVersion.mid(first, at - first); // stable: already in the feed's order
    }
    // Every group has at least two members, so at(1) exists. Sorting on it lists groups by where
    // their repetition first appears in the feed.
    std::sort(repeated.begin(), repeated.end(),
              [](const QList<qsizetype> &a, const QList<qsizetype> &b) { return a.at(1) < b.at(1); });
    constexpr qsizetype named = 3;
    for (const QList<qsizetype> &group : std::as_const(repeated)) {
        // Uses the item's own index, not its position in items, so numbers match the feed even
        // when items were skipped.
        const auto number = [&items](qsizetype i) { return QString::number(items.at(i).index + 1); };
        QString names;
        // With 2 items: "2 and 5". With 3: "1, 2 and 3". With 4: "1, 2, 3 and 4". With 6: "1, 2, 3
        // and 3 more".
        if (group.size() == 2) {
            names = number(group.at(0)) + QStringLiteral(" and ") + number(group.at(1));
        } else {
            QStringList first;
            for (qsizetype i = 0; i < std::min(named, group.size() - 1); ++i)
                first << number(group.at(i));
            names = first.join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                    (group.size() > named + 1 ? QStringLiteral("%1 more").arg(group.size() - named)
                                              : number(group.last()));
        }
        report.fail(QStringLiteral("Items ") + names + QStringLiteral(" have the same version, ") +
                    shown(items.at(group.at(0)).version) + QStringLiteral(", for ") +
                    shown(platformOf(items.at(group.at(0)))) + QStringLiteral(": clients offer only one of them."));
    }
}

void reportEnclosureText(Report &report, const QString &name, const AppcastEnclosure &enclosure)
{
    // The three checks below are independent, so one enclosure can produce several lines.
    if (isPlainHttp(enclosure.url))
        report.fail(name + QStringLiteral(": the download is plain http (") + shown(enclosure.url) +
                    QStringLiteral("): anyone on the way can change it, and macOS refuses it unless the app "
                                   "allows insecure loads. Serve it over https."));
    // An empty Ed25519 signature fails, and the message notes a legacy DSA signature if there is
    // one. A non-empty signature fails only when isWellFormedSignature rejects it.
    if (enclosure.edSignature.isEmpty())
        report.fail(name + QStringLiteral(" has no sparkle:edSignature") +
                    (enclosure.dsaSignature.isEmpty()
                         ? QString()
                         : QStringLiteral(" (only a legacy sparkle:dsaSignature)")) +
                    QStringLiteral(": clients with a public key refuse it."));
    else if (!isWellFormedSignature(enclosure.edSignature))
        report.fail(name + QStringLiteral(": sparkle:edSignature \"") + shown(enclosure.edSignature) +
                    QStringLiteral("\" is not the base64 of a 64-byte Ed25519 signature."));
    // A missing length and a length text that did not parse as a number give different warnings.
    if (enclosure.lengthText.isEmpty())
        report.warn(name + QStringLiteral(" has no length: clients cannot show the download's progress."));
    else if (!enclosure.length)
        report.warn(name + QStringLiteral(": length \"") + shown(enclosure.lengthText) +
                    QStringLiteral("\" is not a number of bytes."));
}

// Findings that many items share are one line, not one per item: a feed whose 35 items all
// carry a localized date says so once.
class RepeatedFindings
{
public:
    // `line` is the finding for one item; `group` says it for "N items" (the count goes first).
    void add(const QString &group, const QString &item, const QString &line)
    {
        // Kinds are matched on their exact group text and kept in the order they first appear,
        // which is the order warnAll reports them in.
        auto found = std::find_if(m_kinds.begin(), m_kinds.end(), [&](const Kind &kind) { return kind.group == group; });
        if (found == m_kinds.end())
            found = m_kinds.insert(m_kinds.end(), Kind{group, {}, {}});
        found->items << item;
        found->lines << line;
    }
    void warnAll(Report &report) const
    {
        // Up to three findings of a kind are reported one line each; more become one summary line.
        constexpr qsizetype maxSeparateLines = 3;
        constexpr qsizetype namedInGroup = 3;
        for (const Kind &kind : m_kinds) {
            if (kind.lines.size() <= maxSeparateLines) {
                for (const QString &line : kind.lines)
                    report.warn(line);
                continue;
            }
            // More than three lines means at least four items, so at least one is counted as
            // "more". For example, five items give "5 items have … (Item 1 (1.0), Item 2 (1.1),
            // Item 3 (1.2) and 2 more).".
            QString names = kind.items.mid(0, namedInGroup).join(QStringLiteral(", "));
            names += QStringLiteral(" and %1 more").arg(kind.items.size() - namedInGroup);
            report.warn(QString::number(kind.items.size()) + QLatin1Char(' ') + kind.group + QStringLiteral(" (") +
                        names + QStringLiteral(")."));
        }
    }

private:
    // items and lines are parallel lists, with one entry for each add() call.
    struct Kind
    {
        QString group;
        QStringList items;
        QStringList lines;
    };
    QList<Kind> m_kinds;
};

void reportItems(Report &report, const AppcastFeed &feed)
{
    RepeatedFindings repeated;
    for (const AppcastItem &item : feed.items) {
        const QString name = itemName(item);
        if (item.enclosure)
            reportEnclosureText(report, name, *item.enclosure);
        // Each delta is checked like a full download, under a name that includes the version it
        // updates from.
        for (const AppcastEnclosure &delta : item.deltas)
            reportEnclosureText(report, name + QStringLiteral(", delta from ") + shown(delta.deltaFrom),
                                delta);
        // Each link kind has its own group text, so plain-http release notes links and plain-http
        // web links are counted separately.
        for (const auto &[label, address] :
             {std::pair{QStringLiteral("release notes link"), item.releaseNotesLink},
              std::pair{QStringLiteral("full release notes link"), item.fullReleaseNotesLink},
              std::pair{QStringLiteral("link"), item.link}}) {
            if (isPlainHttp(address))
                repeated.add(QStringLiteral("items have a plain http ") + label +
                                 QStringLiteral("; macOS may refuse to load it"),
                             name,
                             name + QStringLiteral(": the ") + label + QStringLiteral(" is plain http (") + shown(address) +
                                 QStringLiteral("); macOS may refuse to load it."));
        }
        // Only macOS items (unmarked ones included) that actually install something need a minimum
        // system version.
        if (platformOf(item) == macOS && item.minimumSystemVersion.isEmpty() && !item.informationalOnly)
            repeated.add(QStringLiteral("items have no sparkle:minimumSystemVersion: clients on every macOS "
                                        "version are offered them, even where they cannot run"),
                         name,
                         name + QStringLiteral(" has no sparkle:minimumSystemVersion: clients on every macOS "
                                               "version are offered it, even where it cannot run."));
        // The date text is present but was not parsed.
        if (!item.pubDateText.isEmpty() && !item.published)
            repeated.add(QStringLiteral("items have a pubDate clients cannot read (a localized or malformed date)"),
                         name,
                         name + QStringLiteral(": pubDate \"") + shown(item.pubDateText) +
                             QStringLiteral("\" is not a date clients can read."));
        // Reported for every item rather than grouped. A missing pubDate and an unreadable one
        // both trigger it.
        if (item.phasedRolloutInterval && !item.published)
            report.warn(name + QStringLiteral(" is rolled out in phases but has no readable pubDate: clients "
                                              "cannot tell when their turn comes."));
    }
    // Grouped warnings come after all lines reported directly for single items.
    repeated.warnAll(report);
}

QString downloadsHeading(const FeedCheckRequest &request)
{
    // An empty `newest` means every item was fetched; for example, 3 gives "Downloads of the
    // newest 3 items:".
    if (!request.newest)
        return QStringLiteral("Downloads of every item:");
    if (*request.newest == 1)
        return QStringLiteral("Downloads of the newest item:");
    return QStringLiteral("Downloads of the newest ") + QString::number(*request.newest) +
           QStringLiteral(" items:");
}

void reportDownloads(Report &report, const FeedCheckRequest &request,
                     const QList<EnclosureFindings> &downloads)
{
    // Without downloads there is no section at all, not even the missing-key warning.
    if (downloads.isEmpty())
        return;
    report.gap();
    report.info(downloadsHeading(request));
    int checked = 0;
    int invalid = 0;
    // Checks run in order: not fetched, download error, an HTTP status other than 200, a decoding
    // failure. Each of these ends the entry, so size and signature are only judged on a file that
    // was actually served.
    for (const EnclosureFindings &found : downloads) {
        const EnclosureTarget &target = found.target;
        const QString name =
            QStringLiteral("Item ") + QString::number(target.itemIndex + 1) + QStringLiteral(" (") +
            shown(target.versionLabel) + QLatin1Char(')') +
            (target.isDelta ? QStringLiteral(", delta from ") + shown(target.enclosure.deltaFrom)
                            : QString());
        const QString address = shown(target.url.toString());
        if (found.notFetchedBecause) {
            report.warn(name + QStringLiteral(": ") + address + QStringLiteral(" was not fetched: ") +
                        *found.notFetchedBecause);
            continue;
        }
        if (!found.served) {
            report.fail(name + QStringLiteral(": ") + address + QStringLiteral(" could not be downloaded: ") +
                        found.served.errorDescription());
            continue;
        }
        const ServedEnclosure &served = found.served.value();
        if (served.status != 200) {
            report.fail(name + QStringLiteral(": ") + address + QStringLiteral(" answered HTTP ") +
                        QString::number(served.status) + QStringLiteral(", not the file."));
            continue;
        }
        if (served.decodingFailure) {
            report.fail(name + QStringLiteral(": ") + address +
                        QStringLiteral(" cannot be decoded as served (") + *served.decodingFailure +
                        QStringLiteral("): clients fail to download it."));
            continue;
        }
        // The length the feed announces, compared with the size measured from the served body.
        const std::optional<qint64> &length = target.enclosure.length;
        const QString size = plural(served.size, "byte", "bytes");
        // When cut, served.size is the limit where reading stopped, so the message says "more
        // than" that many bytes and names what the limit was.
        if (served.cut)
            report.fail(name + QStringLiteral(": ") + address + QStringLiteral(" serves more than ") + size +
                        (length ? QStringLiteral(", the length it announces")
                                : QStringLiteral(", where reading stopped")) +
                        QStringLiteral(": a replaced upload, or a download without end."));
        else if (!length)
            report.info(name + QStringLiteral(": ") + address + QStringLiteral(" serves ") + size +
                        QLatin1Char('.'));
        else if (*length == served.size)
            report.ok(name + QStringLiteral(": ") + address + QStringLiteral(" serves ") + size +
                      QStringLiteral(", as its length says."));
        else
            report.fail(name + QStringLiteral(": ") + address + QStringLiteral(" serves ") + size +
                        QStringLiteral(", but its length says ") + QString::number(*length) +
                        QStringLiteral(": a truncated or replaced upload, or a stale cached copy."));
        // A NotChecked verdict adds nothing; `checked` counts only the Valid and Invalid verdicts.
        if (served.signature == SignatureVerdict::Valid) {
            ++checked;
            report.ok(name + QStringLiteral(": the EdDSA signature is valid for the public key."));
        } else if (served.signature == SignatureVerdict::Invalid) {
            ++checked;
            ++invalid;
            report.fail(name + QStringLiteral(": the EdDSA signature does not match the served file and the "
                                              "public key: clients refuse this update."));
        }
    }
    // The hint about the wrong public key appears only when two or more signatures were checked
    // and every one failed, for example 3 of 3.
    if (!request.hasPublicKey)
        report.warn(QStringLiteral("Signatures were not checked: no public key was given."));
    else if (checked > 1 && invalid == checked)
        report.detail(QStringLiteral("• No signature matches: check that the public key is the one in the "
                                     "app's SUPublicEDKey."));
}

// Asked on the platform of the newest item every client reads: versions of different platforms
// in one feed need not share a scheme, so "installed version 100" means something on one only.
void reportOffer(Report &report, const AppcastFeed &feed, const QString &installed)
{
    report.gap();
    const QList<AppcastItem> items = newestFirst(feed);
    // The newest item without a channel decides the platform. If every item has a channel, the
    // newest item decides; an empty feed falls back to macOS.
    const auto newestDefault = std::find_if(items.cbegin(), items.cend(),
                                            [](const AppcastItem &item) { return item.channel.isEmpty(); });
    const QString platform = newestDefault != items.cend() ? platformOf(*newestDefault)
                             : items.isEmpty()             ? macOS
                                                           : platformOf(items.first());
    ClientProfile client;
    client.installedVersion = installed;
    client.os = platform;
    // Matches platformOf, so items without an os are treated as macOS by the selection as well.
    client.osOfUnmarkedItems = macOS;
    const FeedSelection selection = selectUpdate(feed, client);
    const QString who =
        QStringLiteral("A ") + shown(platform) + QStringLiteral(" client at version ") + shown(installed);
    // There are three outcomes: an item is offered, the newest readable item is not newer, or no
    // item is meant for this client.
    if (selection.update)
        report.ok(who + QStringLiteral(" is offered ") + itemName(*selection.update) + QLatin1Char('.'));
    else if (selection.newest)
        report.fail(who + QStringLiteral(" is offered nothing: the newest item it reads, ") +
                    itemName(*selection.newest) + QStringLiteral(", is not newer."));
    else
        report.fail(who + QStringLiteral(" is offered nothing: no item is for it."));

    // Only channels used by items of the chosen platform, in the order they first appear.
    QStringList channels;
    for (const AppcastItem &item : feed.items) {
        if (!item.channel.isEmpty() && platformOf(item) == platform && !channels.contains(item.channel))
            channels << item.channel;
    }
    for (const QString &channel : std::as_const(channels)) {
        // Tries one channel at a time; the installed version and platform set above are kept.
        client.channels = {channel};
        const FeedSelection withChannel = selectUpdate(feed, client);
        // Reported only when the channel changes the outcome: an offer where there was none, or a
        // different item.
        if (withChannel.update && (!selection.update || withChannel.update->index != selection.update->index))
            report.info(QStringLiteral("With the \"") + shown(channel) +
                        QStringLiteral("\" channel enabled it is offered ") + itemName(*withChannel.update) +
                        QStringLiteral(" instead."));
    }
}

} // namespace

// Counts every newest item, whether or not it has a notes link, so with newest = 1 and no link on
// the newest item the list is empty. Items without an enclosure are included.
QList<ReleaseNotesTarget> releaseNotesToCheck(const AppcastFeed &feed, const FeedCheckRequest &request)
{
    QList<ReleaseNotesTarget> targets;
    int items = 0;
    for (const AppcastItem &item : newestFirst(feed)) {
        // Tested before counting, so newest = 0 gives an empty list.
        if (request.newest && items >= *request.newest)
            break;
        ++items;
        if (!item.releaseNotesLink.isEmpty())
            targets << ReleaseNotesTarget{item.index, item.versionLabel(),
                                          request.feedUrl.resolved(QUrl(item.releaseNotesLink)),
                                          item.releaseNotesSignature};
    }
    return targets;
}

// Items without an enclosure are skipped and not counted, so newest = 1 picks the newest item that
// has a download, together with all its deltas.
QList<EnclosureTarget> enclosuresToCheck(const AppcastFeed &feed, const FeedCheckRequest &request)
{
    QList<EnclosureTarget> targets;
    int items = 0;
    for (const AppcastItem &item : newestFirst(feed)) {
        if (!item.enclosure)
            continue;
        if (request.newest && items >= *request.newest)
            break;
        ++items;
        const auto add = [&](const AppcastEnclosure &enclosure, bool isDelta) {
            targets << EnclosureTarget{item.index, item.versionLabel(), enclosure, isDelta,
                                       enclosure.resolvedUrl(request.feedUrl)};
        };
        add(*item.enclosure, false);
        for (const AppcastEnclosure &delta : item.deltas)
            add(delta, true);
    }
    return targets;
}

bool isWellFormedSignature(const QString &base64)
{
    // Trimmed and strictly decoded, so any character outside base64 fails; characters that are not
    // Latin-1 become '?', which also fails.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Exactly 64 bytes, which is 88 base64 characters with padding; an empty string decodes to 0
    // bytes and fails.
    return decoded && decoded.decoded.size() == 64;
}

QString feedCheckReport(const AppcastFeed &feed, const FeedCheckRequest &request,
                        const QList<EnclosureFindings> &downloads)
{
    Report report;
    report.info(QStringLiteral("Feed: ") + shown(request.source));
    // For example "12 items, 10 usable by clients.": the difference is the items clients skip.
    report.info(plural(feed.itemCount, "item", "items") + QStringLiteral(", ") +
                QString::number(feed.items.size()) + QStringLiteral(" usable by clients."));
    // A file: URL for a local feed has a different scheme, so it never triggers this warning.
    if (isPlainHttp(request.feedUrl.toString()))
        report.warn(QStringLiteral("The feed itself is served over plain http: anyone on the way can change "
                                   "what clients are offered. Serve it over https."));
    // These sections only run when feed-signature data was supplied.
    if (request.feedSignature) {
        reportFeedSignature(report, *request.feedSignature);
        reportReleaseNotes(report, request);
        reportFileNameVersions(report, feed, request);
    }
    reportOverview(report, feed);
    reportOrder(report, feed);
    reportItems(report, feed);
    reportDownloads(report, request, downloads);
    // The offer section needs an installed version to ask about.
    if (request.fromVersion)
        reportOffer(report, feed, *request.fromVersion);
    // Called last, so the summary counts every failure and warning written above.
    return report.finished();
}

} // namespace tw
