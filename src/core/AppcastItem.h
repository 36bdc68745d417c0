#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tw {

// One appcast <item>, as written and as read. Every program that writes items (the window's
// appcast, tarnwick-cli generate, generate_appcast and its deltas) fills this struct and hands
// it to appcastItemXml; the feed reader fills the same struct. A new element or attribute is a
// field here, a line in the writer and a line in the reader.

// A download an item offers: its full archive, or one of its delta archives.
struct AppcastEnclosure
{
    QString url;                  // as written (trimmed); may be relative to the feed's address
    std::optional<qint64> length; // nothing when absent or not a whole number >= 0
    QString lengthText;           // the reader's copy of the attribute as written, for reports
    QString type;
    QString edSignature;      // sparkle:edSignature, base64 text as written; empty when absent
    QString dsaSignature;     // sparkle:dsaSignature (legacy; never verified); empty when absent
    QString os;               // sparkle:os; empty when absent
    QString version;          // sparkle:version (deltas: the target version)
    QString shortVersion;     // sparkle:shortVersionString
    QString deltaFrom;        // deltas only: the installed version the delta applies to
    QString installationType; // sparkle:installationType ("application", "package", ...)
    // Deltas only: what the earlier app's Sparkle framework is, for clients to check theirs.
    std::optional<qint64> deltaFromSparkleExecutableSize;
    QString deltaFromSparkleLocales;

    // The download address, resolved against the feed's own address when relative.
    QUrl resolvedUrl(const QUrl &feedUrl = {}) const;

    friend bool operator==(const AppcastEnclosure &, const AppcastEnclosure &) = default;
};

// A <sparkle:releaseNotesLink>: the notes file's address and, in signed feeds, its signature.
struct ReleaseNotesLink
{
    QString url;
    QString language; // xml:lang; empty for the item's own notes
    QString edSignature;
    std::optional<qint64> length; // sparkle:length (a plain length attribute is read too)

    friend bool operator==(const ReleaseNotesLink &, const ReleaseNotesLink &) = default;
};

struct AppcastItem
{
    // ----- What the item says, element by element -----
    QString title;
    QString link;
    QString pubDateText;         // as written
    QString versionElement;      // the item's own <sparkle:version>; empty when absent
    QString shortVersionElement; // the item's own <sparkle:shortVersionString>
    QString minimumSystemVersion;
    QString maximumSystemVersion;
    QString hardwareRequirements;     // sparkle:hardwareRequirements ("arm64")
    QString minimumAutoupdateVersion; // a major upgrade from below it
    QString minimumUpdateVersion;     // clients below it are not offered the item
    QString ignoreSkippedUpgradesBelowVersion;
    QString channel;                             // empty: the default channel every client reads
    std::optional<qint64> phasedRolloutInterval; // seconds
    bool criticalUpdate = false;
    QString criticalBelowVersion; // the criticalUpdate's sparkle:version: critical only below it
    // <sparkle:informationalUpdate>: present, and its <sparkle:version> and <sparkle:belowVersion>
    // children as written (clients honour them only for items with a web link).
    bool informationalUpdate = false;
    QStringList informationalVersions;
    QStringList informationalBelowVersions;
    QString description;       // embedded release notes (CDATA or text; child markup kept as text)
    QString descriptionFormat; // the description's sparkle:format attribute ("plain-text", "markdown")
    // The item's own notes link (the first one without xml:lang) and the translated ones.
    QString releaseNotesLink;
    QString releaseNotesSignature;
    std::optional<qint64> releaseNotesLength;
    QList<ReleaseNotesLink> translatedReleaseNotes;
    QString fullReleaseNotesLink;
    std::optional<AppcastEnclosure> enclosure; // nothing only for informational items
    QList<AppcastEnclosure> deltas;

    // ----- What a client makes of it; filled by the reader, never written -----
    int index = 0; // position among the feed's <item> elements, from 0, skipped ones counted
    // sparkle:version as clients take it: the enclosure's attribute, else the item's element,
    // else the part of the enclosure URL after its last "_" without its extension.
    QString version;
    QString shortVersion;               // the enclosure's attribute, else the element
    QString os;                         // sparkle:os of the enclosure (or an item element)
    std::optional<QDateTime> published; // nothing when absent or not a date we can read
    // Informational for every installed version: an item with a web link and no enclosure, or
    // with an empty sparkle:informationalUpdate. Nothing to download.
    bool informationalOnly = false;

    // The version people see: the short version when there is one, else the build version.
    QString displayVersion() const { return shortVersion.isEmpty() ? version : shortVersion; }
    // "1.2 (12)", "12" when there is no separate short version.
    QString versionLabel() const;
    // A link clients follow: http(s), or relative to the feed's own (web) address.
    bool hasWebLink() const;
    // Whether a client with `installedVersion` only shows the item's link.
    bool isInformationalFor(const QString &installedVersion) const;
    // The critical mark applies to an installed version: everywhere, or only below its version.
    bool isCriticalFor(const QString &installedVersion) const;

    friend bool operator==(const AppcastItem &, const AppcastItem &) = default;
};

// How an item is laid out. The window's appcast has a fixed layout of its own that publishers'
// tooling expects (the enclosure's attributes one to a line, every version attribute written
// even when empty); feeds that generate_appcast keeps write each element on a line of its own
// and the enclosure on one line. What is written is the same in both.
enum class AppcastItemLayout
{
    Feed,
    Form,
};

// The item from "<item>" to "</item>": its children indented by 12 blanks, the closing tag by 8,
// as an item of a channel stands. Characters XML forbids are left out.
QString appcastItemXml(const AppcastItem &item, AppcastItemLayout layout = AppcastItemLayout::Feed);

// Whether clients follow an address with this scheme: http or https, in any letter case.
bool isWebScheme(const QString &scheme);

// The version a client takes from an enclosure URL when an item states none: what follows the
// last "_", without its extension ("MyApp_1.5.zip" gives "1.5"); empty without a "_".
QString versionFromFileName(const QString &enclosureUrl);

} // namespace tw
