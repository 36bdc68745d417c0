/*
 * Sets up Qt's non-native file dialog from an OpenPanelRequest and changes confirming so that
 * bundles, and folders when the request takes them, are chosen instead of entered. The constructor
 * sets the mode, labels and filters, and records bundle suffixes and whether folders count as
 * items. Both directoryEntered and accept can go through choose, which stores the paths in
 * m_chosen and closes through QDialog::accept, passing over QFileDialog's navigation. Otherwise
 * the normal accept runs, and m_chosen is filled only if the dialog ended accepted.
 */
#include "OpenPanelDialog.h"

#include <QFileInfo>
#include <algorithm>

namespace tw {
namespace {

// {"zip", "dmg"} gives "*.zip *.dmg", and an empty list gives an empty string.
QString patternsOf(const QStringList &suffixes)
{
    QStringList patterns;
    for (const QString &suffix : suffixes)
        patterns << QStringLiteral("*.") + suffix;
    return patterns.join(QLatin1Char(' '));
}

// Directory mode only when folders are wanted without files. A request for both stays in file
// mode, and accept turns the chosen folders into items.
QFileDialog::FileMode fileModeFor(const OpenPanelRequest &request)
{
    if (request.canChooseDirectories && !request.canChooseFiles)
        return QFileDialog::Directory;
    return request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile;
}

} // namespace

OpenPanelDialog::OpenPanelDialog(const OpenPanelRequest &request, QWidget *parent)
    : QFileDialog(parent, request.title, request.directory)
{
    setObjectName(QStringLiteral("openPanel"));
    setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing folders and bundles beside files needs Qt's own panel: a platform panel cannot be
    // told that an ".app" folder is an item.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(fileModeFor(request));
    setLabelText(QFileDialog::LookIn,
                 request.message.isEmpty() ? QStringLiteral("Look in:") : request.message);
    // The panel is read-only whenever the request does not allow creating directories.
    setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (!request.prompt.isEmpty())
        setLabelText(QFileDialog::Accept, request.prompt);
    if (const QStringList filters = nameFiltersFor(request.allowedTypes); !filters.isEmpty())
        setNameFilters(filters);

    m_foldersAreItems = request.canChooseDirectories;
    // Every suffix of a non-folder type counts as a bundle suffix, so a folder ending in one is
    // treated as a single item.
    for (const tw::FileType &type : request.allowedTypes) {
        if (!type.isFolder)
            m_bundleSuffixes << type.suffixes;
    }
    // A double-click on a bundle opens it like a folder; take it as the choice instead.
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString &path) {
        // Only while shown, so a directory entered before the panel appears is not taken as a
        // choice.
        if (isVisible() && isBundle(path))
            choose({path});
    });
}

// Folder types and types with no suffixes add no filter. Archive (zip) and Disk Image (dmg) give
// "All supported items (*.zip *.dmg)", "Archive (*.zip)", "Disk Image (*.dmg)". A single filter
// gets no "All" line, and an empty result leaves the dialog's default filter in place.
QStringList OpenPanelDialog::nameFiltersFor(const QList<tw::FileType> &types)
{
    QStringList filters;
    QStringList everySuffix;
    for (const tw::FileType &type : types) {
        if (type.isFolder || type.suffixes.isEmpty())
            continue;
        filters << type.description + QStringLiteral(" (") + patternsOf(type.suffixes) + QLatin1Char(')');
        everySuffix << type.suffixes;
    }
    if (filters.size() > 1)
        filters.prepend(QStringLiteral("All supported items (") + patternsOf(everySuffix) + QLatin1Char(')'));
    return filters;
}

bool OpenPanelDialog::isBundle(const QString &path) const
{
    const QFileInfo info(path);
    // The suffix test ignores case, so "Foo.APP" matches "app". A plain file with that suffix is
    // not a bundle.
    return info.isDir() && m_bundleSuffixes.contains(info.suffix(), Qt::CaseInsensitive);
}

void OpenPanelDialog::choose(const QStringList &paths)
{
    m_chosen = paths;
    QDialog::accept();
}

void OpenPanelDialog::accept()
{
    // Qt's panel opens any folder it is confirmed with; folders that are items are chosen here.
    const QStringList files = selectedFiles();
    // Every selected path must be an item. An empty selection, or a file mixed with a plain
    // folder, falls through to the normal handling.
    const bool allItems =
        !files.isEmpty() && std::all_of(files.cbegin(), files.cend(), [this](const QString &f) {
            return isBundle(f) || (m_foldersAreItems && QFileInfo(f).isDir());
        });
    // Directory mode is left to QFileDialog, which already returns directories.
    if (allItems && fileMode() != QFileDialog::Directory) {
        choose(files);
        return;
    }
    QFileDialog::accept();
    // QFileDialog::accept may move into a folder instead of closing, so the selection is stored
    // only once the dialog really accepted.
    if (result() == QDialog::Accepted)
        m_chosen = selectedFiles();
}

} // namespace tw
