/*
 * Runs the self-update cycle. A check, started by the user or by the timer, downloads the feed
 * with a size cap, then verifies its signature and picks an offer on a worker. The updater then
 * asks the user, or in background mode with automatic downloads on, downloads the archive straight
 * away. After the archive's signature is checked, a system installation gets the package copied to
 * the downloads folder. A portable one is unpacked beside the installation and swapped in at once,
 * or held for installWaitingUpdate. Every step continues through whenDone callbacks, and every
 * path ends in finish, which clears m_busy.
 */
#include "SelfUpdater.h"

#include "ArchiveCheck.h"
#include "FeedChoice.h"
#include "UpdaterDelegate.h"
#include "core/VersionComparator.h"
#include "platform/Async.h"
#include "platform/BoundedRead.h"
#include "platform/Clock.h"
#include "platform/Download.h"
#include "platform/FileLimits.h"
#include "platform/SettingsStore.h"
#include "platform/UserPrompts.h"
#include "signing/EdDSA.h"
#include "signing/FeedSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <algorithm>
#include <climits>

namespace tw {
namespace {

// Our own packages are tens of megabytes; an archive without a length stops well past that.
constexpr qint64 maximumArchiveBytesWithoutLength = 2ll << 30;

bool isSuccessStatus(int status)
{
    // Only statuses from 200 to 299 count as success.
    return status >= 200 && status < 300;
}

QString statusError(int status)
{
    return QStringLiteral("The server answered with HTTP status %1.").arg(status);
}

// A name for the kept package that is free in `folder`: the download's own name, numbered when
// taken.
QString freePackagePath(const QString &folder, const UpdateOffer &update)
{
    // Example: a URL ending in app_2.1.deb, with that name taken, gives app_2.1-1.deb, then
    // app_2.1-2.deb, and so on.
    QString name = update.archiveURL.fileName();
    // A URL with no file name, or a hidden one, falls back to a name built from the version with a
    // .deb suffix.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("tarnwick_") + update.version + QStringLiteral(".deb");
    // The number goes before ".deb" so the suffix is kept. A name without that suffix gets the
    // number at its end.
    const QString base = name.endsWith(QLatin1String(".deb")) ? name.chopped(4) : name;
    const QString suffix = name.endsWith(QLatin1String(".deb")) ? QStringLiteral(".deb") : QString();
    QString path = folder + QLatin1Char('/') + name;
    // The loop stops at the first path that does not exist yet.
    for (int n = 1; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + base + QStringLiteral("-%1").arg(n) + suffix;
    return path;
}

} // namespace

// A downloaded file that goes away with the last piece of work holding it.
struct SelfUpdater::TemporaryFile
{
    explicit TemporaryFile(QString filePath) : path(std::move(filePath)) {}
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    // Because the file is removed here, every step that still reads a download captures the shared
    // pointer that holds it.
    ~TemporaryFile() { QFile::remove(path); }
    QString path;
};

struct SelfUpdater::Staged
{
    // Holds the unpacked tree on success, and error holds the reason otherwise. The
    // StagedInstallation lives here as long as any shared holder does, and dropping the last
    // holder deletes its staging folder.
    std::optional<StagedInstallation> installation;
    QString error;
};

SelfUpdater::SelfUpdater(SelfUpdaterSetup setup, QObject *parent)
    : SettingsBackedUpdater(setup.settings, parent), m_setup(std::move(setup)),
      m_network(std::make_unique<QNetworkAccessManager>()), m_startedAt(m_setup.now())
{
    // A key that fails to decode leaves m_publicKey empty. That makes isConfigured false, which
    // disables every check.
    if (const Result<QByteArray> key = eddsa::publicKeyFromBase64(m_setup.publicKey.trimmed()))
        m_publicKey = *key;
    connect(&m_setup.settings, &SettingsStore::valueChanged, this, &SelfUpdater::settingChanged);
    // The first timer is armed during construction.
    scheduleNextCheck();
}

SelfUpdater::~SelfUpdater() = default;

QString SelfUpdater::lastCheckTimeKey()
{
    return UpdaterKeys::lastCheckTime;
}

bool SelfUpdater::isConfigured() const
{
    const QUrl &feed = m_setup.feedURL;
    const bool web = feed.scheme() == QLatin1String("https") || feed.scheme() == QLatin1String("http");
    // An http or https feed with a host and a 32-byte key are both needed. Without them no check
    // can start.
    return feed.isValid() && web && !feed.host().isEmpty() && m_publicKey.size() == 32;
}

bool SelfUpdater::canCheckForUpdates() const
{
    return isConfigured() && !m_busy;
}

std::optional<QDateTime> SelfUpdater::lastUpdateCheckDate() const
{
    const std::optional<QString> stored = m_setup.settings.text(lastCheckTimeKey());
    if (!stored)
        return std::nullopt;
    // Stored text that does not parse as a date counts as no check at all, so nextCheckDue falls
    // back to the start time.
    QDateTime date = QDateTime::fromString(*stored, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

std::optional<QUrl> SelfUpdater::feedURL() const
{
    if (m_setup.feedURL.isEmpty())
        return std::nullopt;
    return m_setup.feedURL;
}

void SelfUpdater::checkForUpdates()
{
    startCheck(Mode::UserInitiated);
}

void SelfUpdater::checkForUpdatesInBackground()
{
    startCheck(Mode::Background);
}

// ---- one update cycle ----

void SelfUpdater::startCheck(Mode mode)
{
    // A check requested while another is running, or while the updater is unconfigured, is
    // silently dropped.
    if (!canCheckForUpdates())
        return;
    m_busy = true;
    m_mode = mode;
    // m_userInvolved decides whether failures show an alert. offerUpdate also sets it later within
    // a background cycle.
    m_userInvolved = mode == Mode::UserInitiated;
    emit propertiesChanged();
    // Recording the time also moves the next scheduled check on by one interval.
    m_setup.settings.setValue(lastCheckTimeKey(), m_setup.now().toUTC().toString(Qt::ISODateWithMs));
    DownloadLimits limits;
    limits.maximumBytes = maxAppcastFeedBytes; // a feed without end stops here, not on a full disk
    whenDone(this, downloadToTemporaryFile(*m_network, verificationRequest(m_setup.feedURL), limits),
             [this](const Result<DownloadedFile> &download) { feedArrived(download); });
}

void SelfUpdater::feedArrived(const Result<DownloadedFile> &download)
{
    const QString cannotLoad = QStringLiteral("The update feed could not be loaded: ");
    // A failed transfer is reported here, while an HTTP error status is checked on the worker.
    if (!download) {
        fail(cannotLoad + download.errorDescription());
        return;
    }
    // Reading and parsing a feed of up to several megabytes is a worker's job, not the window's.
    auto read =
        runCompute([file = std::make_shared<TemporaryFile>(download->path), status = download->status,
                    cannotLoad, feedURL = m_setup.feedURL, currentVersion = m_setup.currentVersion,
                    kind = m_setup.installation.kind, publicKey = m_publicKey]() -> Result<FeedChoice> {
            // The worker gets copies of everything it needs and owns the temporary file through
            // its shared pointer, so the downloaded feed is deleted once that closure is released.
            if (!isSuccessStatus(status))
                return Error{cannotLoad + statusError(status)};
            const BoundedRead feed = readFile(file->path, maxAppcastFeedBytes);
            // An oversized feed gets its own message, and other read problems pass their reason
            // through.
            if (feed.problem == ReadProblem::TooLarge)
                return Error{cannotLoad + QStringLiteral("it is too large to be an update feed.")};
            if (!feed.ok())
                return Error{cannotLoad + feed.reason};
            // Our own feed is always signed: anyone who can change it on the way could otherwise
            // offer an old build (signed, so it installs) or hide the updates that fix a flaw.
            const QByteArray &bytes = feed.bytes;
            if (const Status verified = eddsa::verifyFeed(bytes, publicKey); !verified)
                return Error{QStringLiteral("The update feed is not signed with Tarnwick's key (") +
                             verified.errorDescription() + QStringLiteral("); it was not used.")};
            // Only the content part of the signed feed, without its signature, goes to
            // chooseUpdate.
            return chooseUpdate(eddsa::splitSignedFeed(bytes).content, feedURL, currentVersion, kind);
        });
    whenDone(this, read, [this](const Result<FeedChoice> &choice) { feedRead(choice); });
}

void SelfUpdater::feedRead(const Result<FeedChoice> &choice)
{
    if (!choice) {
        fail(choice.errorDescription()); // the reader's own words name the feed
        return;
    }
    // The delegate hears the item count even when no item is usable.
    m_setup.delegate.didFinishLoadingAppcast(choice->itemCount);
    if (!choice->update) {
        m_setup.delegate.didNotFindUpdate();
        // Only a check the user started says "up to date"; a background check ends silently.
        if (m_mode == Mode::UserInitiated) {
            informUser(QStringLiteral("You're up to date!"),
                       QStringLiteral("Tarnwick %1 is currently the newest version available.")
                           .arg(m_setup.currentVersion),
                       AlertStyle::Informational, [this] { finish(std::nullopt); });
            return;
        }
        finish(std::nullopt);
        return;
    }
    const UpdateOffer &update = *choice->update;
    m_setup.delegate.didFindValidUpdate(update);
    // Background checks with automatic downloads skip the question. installOnQuit is true only for
    // a portable installation, so a system installation still ends with its package saved for the
    // user.
    if (m_mode == Mode::Background && automaticallyDownloadsUpdates()) {
        // This version, or a newer one, already waits for the program to quit.
        if (m_waitingUpdate && compareVersions(m_waitingUpdate->version, update.version) >= 0) {
            finish(std::nullopt);
            return;
        }
        // Downloaded, checked and unpacked now; put in place when the program quits.
        downloadUpdate(update, m_setup.installation.kind == Installation::Kind::Portable);
        return;
    }
    offerUpdate(update);
}

void SelfUpdater::offerUpdate(const UpdateOffer &update)
{
    // From here on, failures show an alert even in a cycle the timer started.
    m_userInvolved = true;
    const bool portable = m_setup.installation.kind == Installation::Kind::Portable;
    AlertRequest question;
    question.messageText = QStringLiteral("A new version of Tarnwick is available!");
    question.informativeText =
        QStringLiteral("Tarnwick %1 is now available (you have %2). Would you like to %3 it now?")
            .arg(update.displayVersion, m_setup.currentVersion,
                 portable ? QStringLiteral("install") : QStringLiteral("download"));
    // The release-notes line appears unless the setting has been turned off, and the setting
    // defaults to on.
    if (update.releaseNotesURL && m_setup.settings.boolOr(UpdaterKeys::showReleaseNotes, true))
        question.informativeText +=
            QStringLiteral("\n\nRelease notes: ") + update.releaseNotesURL->toString();
    question.style = AlertStyle::Informational;
    question.buttons = {portable ? QStringLiteral("Install Update") : QStringLiteral("Download Update"),
                        QStringLiteral("Remind Me Later")};
    m_setup.prompts.ask(this, question, [this, update](const AlertAnswer &answer) {
        // Button 0 is the install or download button. Any other answer ends the cycle without an
        // error.
        if (answer.button != 0) {
            finish(std::nullopt);
            return;
        }
        // When the user accepts, a portable update is swapped in right away instead of at quit.
        downloadUpdate(update, false);
    });
}

void SelfUpdater::downloadUpdate(const UpdateOffer &update, bool installOnQuit)
{
    // One byte past the announced length is enough for the size check to refuse it.
    DownloadLimits limits;
    // With no announced length, the cap is 2 << 30 bytes, which is 2 GiB.
    limits.maximumBytes = update.length > 0 ? update.length : maximumArchiveBytesWithoutLength;
    whenDone(this, downloadToTemporaryFile(*m_network, verificationRequest(update.archiveURL), limits),
             [this, update, installOnQuit](const Result<DownloadedFile> &download) {
                 archiveArrived(update, installOnQuit, download);
             });
}

void SelfUpdater::archiveArrived(const UpdateOffer &update, bool installOnQuit,
                                 const Result<DownloadedFile> &download)
{
    if (!download) {
        m_setup.delegate.didFailToDownloadUpdate(update, download.errorDescription());
        // alreadyShown is passed as true, so download failures reach the delegate but never show
        // an alert from fail.
        fail(download.errorDescription(), true);
        return;
    }
    // The file is wrapped before the status check, so it is deleted on every path, including a bad
    // status.
    const auto file = std::make_shared<TemporaryFile>(download->path);
    if (!isSuccessStatus(download->status)) {
        m_setup.delegate.didFailToDownloadUpdate(update, statusError(download->status));
        fail(statusError(download->status), true);
        return;
    }
    const ArchiveExpectation expected{update.length, update.edSignature, m_publicKey};
    // The continuation also captures file, so the archive stays on disk until the unpack or the
    // copy that follows.
    whenDone(this, runTool([file, expected] { return checkUpdateArchive(file->path, expected); }),
             [this, update, installOnQuit, file](const Status &check) {
                 archiveChecked(update, installOnQuit, file, check);
             });
}

void SelfUpdater::archiveChecked(const UpdateOffer &update, bool installOnQuit,
                                 const std::shared_ptr<TemporaryFile> &file, const Status &check)
{
    if (!check) {
        fail(check.errorDescription());
        return;
    }
    // A system installation is never rewritten; its package is copied out for the user to install.
    if (m_setup.installation.kind != Installation::Kind::Portable) {
        keepPackageForUser(update, file->path);
        return;
    }
    const QString root = m_setup.installation.root;
    // The executable's file name is the program the archive must hold under bin/.
    const QString program = QFileInfo(m_setup.installation.executable).fileName();
    whenDone(this, runTool([file, root, program] {
                 // The Staged object is returned through a shared pointer because
                 // StagedInstallation can only be moved and has no empty state.
                 auto staged = std::make_shared<Staged>();
                 Result<StagedInstallation> unpacked = StagedInstallation::unpack(file->path, root, program);
                 if (unpacked)
                     staged->installation.emplace(std::move(unpacked).value());
                 else
                     staged->error = unpacked.errorDescription();
                 return staged;
             }),
             [this, update, installOnQuit](const std::shared_ptr<Staged> &staged) {
                 portableUpdateUnpacked(update, installOnQuit, staged);
             });
}

void SelfUpdater::portableUpdateUnpacked(const UpdateOffer &update, bool installOnQuit,
                                         const std::shared_ptr<Staged> &staged)
{
    if (!staged->installation) {
        fail(staged->error);
        return;
    }
    m_setup.delegate.didExtractUpdate(update);
    if (installOnQuit) {
        // The update is held until installWaitingUpdate. Replacing an earlier waiting one drops
        // that one's last holder, which deletes its staging folder.
        m_waitingForQuit = staged;
        m_waitingUpdate = update;
        m_setup.delegate.willInstallUpdateOnQuit(update); // we install it either way
        finish(std::nullopt);
        return;
    }
    m_setup.delegate.willInstallUpdate(update);
    // When the swap fails, the staged tree is deleted once staged is released.
    if (const Status swapped = staged->installation->swapIn(); !swapped) {
        fail(swapped.errorDescription());
        return;
    }
    m_waitingForQuit.reset(); // an older waiting update is out of date now
    m_waitingUpdate.reset();
    // The installation on disk is the new version now, relaunched or not: later checks compare
    // with it, or they would offer the same update again while this process keeps running.
    m_setup.currentVersion = update.version;
    AlertRequest relaunch;
    relaunch.messageText = QStringLiteral("Tarnwick Updated");
    relaunch.informativeText =
        QStringLiteral("Tarnwick %1 has been installed. Relaunch now to start using it?")
            .arg(update.displayVersion);
    relaunch.style = AlertStyle::Informational;
    relaunch.buttons = {QStringLiteral("Relaunch"), QStringLiteral("Later")};
    m_setup.prompts.ask(this, relaunch, [this](const AlertAnswer &answer) {
        // finish runs before the relaunch callback, so m_busy is already cleared. When relaunch is
        // not set, nothing is started.
        finish(std::nullopt);
        if (answer.button == 0) {
            m_setup.delegate.willRelaunchApplication();
            if (m_setup.relaunch)
                m_setup.relaunch(m_setup.installation.executable);
        }
    });
}

void SelfUpdater::keepPackageForUser(const UpdateOffer &update, const QString &archive)
{
    const QString folder = m_setup.downloadsFolder;
    // mkpath creates any missing parent folders. An empty downloads-folder setting is refused.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        fail(QStringLiteral("The update could not be saved: there is no downloads folder."));
        return;
    }
    const QString target = freePackagePath(folder, update);
    // The file is copied rather than renamed because the temporary file is deleted afterwards.
    // QFile::copy does not overwrite, and freePackagePath chose an unused name.
    if (!QFile::copy(archive, target)) {
        fail(QStringLiteral("The update could not be saved as ") + target + QLatin1Char('.'));
        return;
    }
    informUser(QStringLiteral("Update Downloaded"),
               QStringLiteral("Tarnwick %1 was downloaded and its signature checked. It is saved as:\n%2\n\n"
                              "To install it, open a terminal in %3 and run:\nsudo apt install ./%4")
                   .arg(update.displayVersion, QDir::toNativeSeparators(target),
                        QDir::toNativeSeparators(folder), QFileInfo(target).fileName()),
               AlertStyle::Informational, [this] { finish(std::nullopt); });
}

Status SelfUpdater::installWaitingUpdate()
{
    // With nothing waiting, the call counts as success.
    if (!m_waitingForQuit)
        return Done{};
    // Both members are taken out before the swap, so a second call finds nothing and returns Done.
    // They are always set and cleared together.
    const std::shared_ptr<Staged> staged = std::exchange(m_waitingForQuit, nullptr);
    const UpdateOffer update = *std::exchange(m_waitingUpdate, std::nullopt);
    m_setup.delegate.willInstallUpdate(update);
    Status swapped = staged->installation->swapIn();
    // A failed swap goes to the delegate and the caller, with no alert.
    if (!swapped)
        m_setup.delegate.didAbortWithError(swapped.errorDescription());
    return swapped;
}

void SelfUpdater::fail(const QString &error, bool alreadyShown)
{
    m_setup.delegate.didAbortWithError(error);
    // An alert is shown only when the user is involved and the message has not been shown already.
    // finish then waits until the user presses OK.
    if (m_userInvolved && !alreadyShown) {
        informUser(QStringLiteral("Update Error!"), error, AlertStyle::Warning,
                   [this, error] { finish(error); });
        return;
    }
    finish(error);
}

void SelfUpdater::finish(const std::optional<QString> &error)
{
    // Clearing m_busy here lets canCheckForUpdates return true again.
    m_busy = false;
    m_setup.delegate.didFinishUpdateCycle(error);
    emit propertiesChanged();
}

void SelfUpdater::informUser(const QString &title, const QString &message, AlertStyle style,
                             std::function<void()> then)
{
    AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.style = style;
    alert.buttons = {QStringLiteral("OK")};
    // A null continuation is allowed; the answer is then simply ignored.
    m_setup.prompts.ask(this, alert, [then = std::move(then)](const AlertAnswer &) {
        if (then)
            then();
    });
}

// ---- schedule ----

void SelfUpdater::scheduleNextCheck()
{
    // The generation is raised even when scheduling is off, so any timer still pending finds a
    // stale number and does nothing.
    const quint64 generation = ++m_scheduleGeneration; // older pending calls now do nothing
    if (!isConfigured() || !automaticallyChecksForUpdates())
        return;
    const QDateTime due = nextCheckDue();
    // Example: a check due 90 s ago waits 0 ms. One due in 30 days is cut to INT_MAX ms, about
    // 24.8 days, and scheduledCheckDue then arms the timer again.
    const qint64 wait = std::clamp<qint64>(m_setup.now().msecsTo(due), 0, INT_MAX);
    m_setup.clock.callAfter(static_cast<int>(wait), this,
                            [this, generation] { scheduledCheckDue(generation); });
}

QDateTime SelfUpdater::nextCheckDue() const
{
    // The interval is in seconds and never below minimumCheckInterval. Example: a last check at
    // 10:00 with an interval of 86400 gives 10:00 the next day. Without a stored time, the start
    // time is used, so the first check waits one interval.
    const double interval = std::max(updateCheckInterval(), minimumCheckInterval);
    return lastUpdateCheckDate().value_or(m_startedAt).addMSecs(static_cast<qint64>(interval * 1000));
}

void SelfUpdater::scheduledCheckDue(quint64 generation)
{
    // A timer from an older schedule is ignored.
    if (generation != m_scheduleGeneration)
        return;
    if (m_setup.now() < nextCheckDue()) {
        scheduleNextCheck(); // a long wait is made of several timer spans
        return;
    }
    // A new generation is taken here, which also makes the timer set by scheduleNextCheck stale.
    if (m_busy) {
        // The check in progress counts; look again one interval from now.
        const quint64 next = ++m_scheduleGeneration;
        m_setup.clock.callAfter(static_cast<int>(minimumCheckInterval * 1000), this,
                                [this, next] { scheduledCheckDue(next); });
        return;
    }
    startCheck(Mode::Background);
}

void SelfUpdater::settingChanged(const QString &key)
{
    // Each of these keys changes when the next check is due. Since startCheck writes the
    // last-check time itself, every check re-arms the timer.
    const bool schedule =
        key == UpdaterKeys::automaticChecks || key == UpdaterKeys::checkInterval || key == lastCheckTimeKey();
    if (schedule)
        scheduleNextCheck();
    if (key == lastCheckTimeKey()) // the base class reports its own settings
        emit propertiesChanged();
}

} // namespace tw
