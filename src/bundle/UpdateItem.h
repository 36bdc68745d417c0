#pragma once

#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace tw::diskimage {
struct DiskImageApp;
}

namespace tw {

class ZipReader;

// What an update item holds, read the way a client would find it but without unpacking anything:
// the versions and name of its app or installer, and the app's signing setup. Every function here
// is safe to call on a worker thread.

// The versions and name of an update.
struct AppInfo
{
    QString version;
    QString shortVersion;
    QString name;
    bool isWindows = false;
};

// What the setup check reads from an app's Info.plist.
struct AppBundleCheck
{
    QString bundleName;
    std::optional<QString> publicKey;
    QString appLocation;
    std::optional<QString> version;            // CFBundleVersion as written; nothing when absent
    std::optional<QString> shortVersion;       // CFBundleShortVersionString as written
    bool requiresSignedFeed = false;           // SURequireSignedFeed is set
    bool verifiesBeforeExtraction = false;     // SUVerifyUpdateBeforeExtraction is set
    bool requiresFeedBundleIdentifier = false; // SURequireFeedBundleIdentifier is set
};

// An update archive opened for reading, never unpacked: extraction and the setup check take the
// few files they need out of it one at a time.
struct UpdateArchive
{
    std::shared_ptr<const ZipReader> reader;
    // The top-level apps and installers (names ending in .app or .exe, in any case), in the order
    // a folder the archive was unpacked into would list them.
    QStringList items;
};

// The versions and name of the update at `path` (a ZIP archive, a disk image or an installer).
// An archive's entries are all checked first unless `verifyEntries` is false (an archive this
// program has just written).
Result<AppInfo> extractAppInfo(const QString &path, bool verifyEntries = true);

Result<UpdateArchive> openUpdateArchive(const QString &archive);
// Refuses an archive that would not unpack cleanly on a client: a damaged entry makes it an
// invalid file; an entry packed with a method other than store or deflate is named.
Status verifyUpdateArchive(const UpdateArchive &archive);
Result<AppBundleCheck> validateAppBundle(const UpdateArchive &archive);
Result<QString> checkSparkleFramework(const UpdateArchive &archive);
// The same checks on the app of a disk image, read from the image without unpacking it.
Result<AppBundleCheck> validateAppBundle(const diskimage::DiskImageApp &app);
QString checkSparkleFramework(const diskimage::DiskImageApp &app);

// The first entry named exactly "*.app".
Result<QString> firstAppIn(const QStringList &entries);
// The name `file` (relative to the top-level bundle `app`) stands for inside the archive once
// links are followed; links that leave the bundle are refused as if the file were missing.
Result<QString> resolveInBundle(const UpdateArchive &archive, const QString &app, const QString &file);
// A property list of the bundle taken out of the archive, its declared size checked first.
// Errors are the texts the user sees: a missing or malformed list is an invalid bundle, a damaged
// entry an invalid file; one that declares more than a property list may have, or is packed with
// a method other than deflate, is named as such.
Result<QVariantMap> readBundlePlist(const UpdateArchive &archive, const QString &app, const QString &file);

} // namespace tw
