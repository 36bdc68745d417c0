#pragma once

#include "platform/UserPrompts.h"

#include <QFileDialog>

namespace tw {

// The open panel. Where the request takes folders, a highlighted folder is chosen with Open (a
// double-click still browses into it), and a bundle (a folder whose suffix is one of the allowed
// types, such as an ".app") is an item of its own: Open, a double-click or its typed name and
// Return choose it instead of listing its contents.
class OpenPanelDialog final : public QFileDialog
{
    Q_OBJECT

public:
    OpenPanelDialog(const OpenPanelRequest &request, QWidget *parent = nullptr);

    // The "*.zip"-style filters in the order shown: every supported item first, then each kind.
    static QStringList nameFiltersFor(const QList<tw::FileType> &types);

    // What the panel was confirmed with; empty while open and after Cancel.
    QStringList chosenFiles() const { return m_chosen; }

    void accept() override;

private:
    bool isBundle(const QString &path) const;
    void choose(const QStringList &paths);

    QStringList m_bundleSuffixes;
    bool m_foldersAreItems = false;
    QStringList m_chosen;
};

} // namespace tw
