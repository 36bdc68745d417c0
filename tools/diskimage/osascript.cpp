// osascript (stand-in): runs only the Finder script that lays out a disk image's window,
//   osascript -e SCRIPT
// and does what the Finder would: writes the window's .DS_Store (bounds, bars, icon view, icon
// size, background picture, icon positions) into the attached volume named in the script. Disks
// and items are found by name in either Unicode normalisation, as the Finder finds them.
#include "diskimage/AttachedVolume.h"
#include "diskimage/DsStore.h"
#include "diskimage/FinderScript.h"
#include "diskimage/HfsPlus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <optional>

using namespace tw::diskimage;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "execution error: Finder got an error: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    auto script = a.size() == 2 && a.at(0) == QLatin1String("-e") ? FinderScript::parse(a.at(1))
                                                                  : tw::Result<FinderScript>(tw::Error{});
    if (!script) {
        std::fputs(
            "usage: osascript -e SCRIPT\n(this stand-in only runs the Finder script that lays out a disk "
            "image window)\n",
            stderr);
        return 64;
    }
    auto volume = AttachedVolume::named(script->diskName);
    if (!volume)
        return fail(QStringLiteral("Can't get disk \"%1\".").arg(script->diskName));
    const QString root = volume->mountPoint();
    // Items by their Finder names, in either normalisation; the records carry the names as the
    // volume stores them.
    const QStringList entries =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const auto onVolume = [&entries](const QString &finderName) -> std::optional<QString> {
        for (const QString &entry : entries) {
            if (sameFinderName(entry, finderName))
                return hfsStoredName(entry);
        }
        return std::nullopt;
    };
    const QString applicationsName = QStringLiteral("Applications");
    const std::optional<QString> appItem = onVolume(script->appName);
    const std::optional<QString> applicationsItem = onVolume(applicationsName);
    if (!appItem)
        return fail(QStringLiteral("Can't get item \"%1\" of container window.").arg(script->appName));
    if (!applicationsItem)
        return fail(QStringLiteral("Can't get item \"%1\" of container window.").arg(applicationsName));

    FinderWindowLayout layout;
    layout.left = 400;
    layout.top = 100;
    layout.right = 400 + script->width;
    layout.bottom = 100 + script->height;
    layout.sidebarWidth = 0;
    layout.toolbarVisible = script->toolbarVisible;
    layout.statusBarVisible = script->statusBarVisible;
    layout.iconSize = script->iconSize;
    layout.icons = {{*appItem, 160, 190}, {*applicationsItem, script->width - 160, 190}};
    layout.parkedItems = hiddenVolumeItems();

    // The background is referred to by an alias on this volume; a picture that is not on it (or
    // not there at all) leaves the default background, as the Finder does.
    bool onThisVolume = false;
    const QString relative = volume->relativePath(script->backgroundPath, &onThisVolume);
    const QFileInfo picture(root + QLatin1Char('/') + relative);
    if (onThisVolume && !relative.isEmpty() && picture.isFile()) {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : relative.left(slash);
        AliasTarget target;
        target.volumeName = volume->volumeName();
        target.volumeCreated = volume->created();
        target.parentId = volume.value().nodeId(parent);
        target.parentName = parent.isEmpty() ? target.volumeName : parent.section(QLatin1Char('/'), -1);
        target.fileId = volume.value().nodeId(relative);
        target.fileName = picture.fileName();
        target.fileCreated = picture.lastModified().toUTC();
        target.pathInVolume = QLatin1Char('/') + relative;
        layout.backgroundAlias = aliasRecord(target);
    }

    auto records = layoutRecords(layout);
    if (!records)
        return fail(records.errorDescription());
    auto store = writeDsStore(records.value());
    if (!store)
        return fail(store.errorDescription());
    QSaveFile file(root + QStringLiteral("/.DS_Store"));
    if (!file.open(QIODevice::WriteOnly) || file.write(store.value()) != store->size() || !file.commit())
        return fail(file.fileName() + QStringLiteral(": ") + file.errorString());
    if (auto saved = volume->save(); !saved)
        return fail(saved.errorDescription());
    return 0;
}
