#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace tw {

struct ZipEntry
{
    QString name;    // as stored, without the trailing '/' of folders
    qint64 size = 0; // declared uncompressed size
    qint64 compressedSize = 0;
    bool isFolder = false;
    bool isLink = false; // a Unix symbolic link: its data is the target path
    bool isEncrypted = false;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 unixMode = 0; // 0 when the archive was not made on a Unix-like system
    qint64 localHeaderOffset = 0;
};

// Why an archive would not unpack cleanly: the first entry (in archive order) that fails.
struct EntryFault
{
    enum class Kind
    {
        Damaged,           // data, size or CRC wrong, or the data lies outside the file
        Encrypted,         // needs a password
        UnsupportedMethod, // packed with something other than store or deflate
    };
    Kind kind = Kind::Damaged;
    QString name;
    quint16 method = 0;
};

// Takes single entries out of a ZIP archive without unpacking it. Names are matched exactly,
// never as patterns; every read has a size ceiling checked against the declared size before
// anything is inflated, and inflating stops at that size whatever the archive claims; links are
// followed only within the archive.
class ZipReader
{
public:
    static Result<ZipReader> open(const QString &path);

    const QString &path() const { return m_path; }
    const QList<ZipEntry> &entries() const { return m_entries; }
    const ZipEntry *entry(const QString &name) const;
    // True for a folder entry and for a folder that only shows in its contents' names.
    bool isFolder(const QString &name) const;
    // The names directly at the top of the archive ("My.app", not "My.app/Contents").
    QStringList topLevelNames() const;

    // The entry's data, refused when it declares more than `maxBytes`.
    Result<QByteArray> read(const QString &name, qint64 maxBytes) const;

    // Reads every entry's data to its end, as unpacking does, and checks that it inflates to
    // exactly its declared size with its declared CRC. Entries are checked in parallel and read
    // in pieces, so memory stays small whatever the archive holds; the first fault stops the rest.
    std::optional<EntryFault> findDamagedEntry() const;

    // The name `name` stands for once links in it are followed: a link's target is taken
    // relative to the link's folder; a target that is absolute or climbs out of the archive is
    // refused, and so are chains of links that go round.
    Result<QString> resolve(const QString &name) const;

private:
    QString m_path;
    QList<ZipEntry> m_entries;
    QHash<QString, qsizetype> m_index;
    QSet<QString> m_folders;
};

} // namespace tw
