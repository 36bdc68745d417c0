#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The Finder's .DS_Store: a buddy-allocated file holding one B-tree ("DSDB") of records, each a
// file name, a four-character property code and a typed value.
namespace tw::diskimage {

struct DsRecord
{
    QString name;     // "." for the folder itself
    quint32 code = 0; // 'Iloc', 'fwi0', ...
    quint32 type = 0; // 'long', 'shor', 'bool', 'blob', 'type', 'ustr', 'comp', 'dutc'
    QByteArray value; // the value as stored after the type (a blob without its length)

    bool operator==(const DsRecord &) const = default;
};

Result<QByteArray> writeDsStore(QList<DsRecord> records);
Result<QList<DsRecord>> readDsStore(const QByteArray &file);

// True when the two names are the same item to the Finder: either may be precomposed or
// decomposed, and either in its POSIX form (':') or its Finder form ('/').
bool sameFinderName(const QString &a, const QString &b);

// An alias record (version 2) to a file on a volume, as the Finder stores a background picture.
// Names are as the POSIX layer shows them (the volume's as its folder under /Volumes).
struct AliasTarget
{
    QString volumeName;
    QDateTime volumeCreated;
    quint32 parentId = 0;
    QString parentName;
    quint32 fileId = 0;
    QString fileName;
    QDateTime fileCreated;
    QString pathInVolume; // "/.background/background.png"
};
QByteArray aliasRecord(const AliasTarget &target);

// The layout a Finder window script sets up for a disk. The store carries it twice: in the
// classic records older Finders read (BKGD, ICVO, fwi0, fwsw, fwvh, icvo, icvt, pict) and in the
// property-list records current ones read (bwsp, icvp, vSrn); Iloc serves both.
struct FinderWindowLayout
{
    int left = 0, top = 0, right = 0, bottom = 0;
    int sidebarWidth = 0;
    bool toolbarVisible = false;
    bool statusBarVisible = false;
    int iconSize = 128;
    int textSize = 12;
    QByteArray backgroundAlias; // empty for the default background
    struct Icon
    {
        QString name;
        int x = 0, y = 0;
    };
    QList<Icon> icons;
    // Invisible items placed below the window, where they stay out of the way when a user
    // shows hidden files.
    QStringList parkedItems;
};
// The Finder's invisible items of a disk window, parked by default.
QStringList hiddenVolumeItems();
Result<QList<DsRecord>> layoutRecords(const FinderWindowLayout &layout);

} // namespace tw::diskimage
