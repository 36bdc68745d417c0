#pragma once

#include "Result.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace tw {

// The per-user preferences: one JSON file, written atomically. Values keep their kind across
// restarts (boolean, text, number, data), because several rules depend on whether a stored value
// is a boolean. Changes are announced per key at once and written together on the next turn of
// the event loop (or by flush()), so a form that stores twenty values writes the file once.
// Safe to use from any thread; signals come from the thread that made the change.
class SettingsStore final : public QObject
{
    Q_OBJECT

public:
    explicit SettingsStore(QString filePath, QObject *parent = nullptr);
    ~SettingsStore() override;
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // <user configuration folder>/tarnwick/preferences.json
    static QString defaultFilePath();
    // Copies the user's preferences to `copy`, for a run that may steer a choice without ever
    // changing the user's own file. No preferences yet is no error; a file that cannot be read
    // is, so that it never silently becomes the defaults.
    static Status copyUserPreferences(const QString &copy);

    QString filePath() const { return m_filePath; }

    // The stored value as it is: bool, QString, qint64 or double, QByteArray; invalid when absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Stores the value only when nothing is stored under the key yet.
    void registerIfAbsent(const QString &key, const QVariant &value);

    // A stored text unchanged, a stored number as decimal text; nothing otherwise.
    std::optional<QString> text(const QString &key) const;
    // The stored object when it is a boolean; nothing for a missing key or any other kind.
    std::optional<bool> storedBool(const QString &key) const;
    // The general-preference rule: a stored boolean as is, anything else counts as `fallback`.
    bool boolOr(const QString &key, bool fallback) const { return storedBool(key).value_or(fallback); }
    // The store's own boolean reading: false when missing; numbers are true when not zero;
    // texts "true"/"yes"/"1" (any case) are true.
    bool boolValue(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;

    // Writes pending changes now; true when the file on disk is current. On failure the older
    // file stays as it was, saveFailed() is emitted and lastError() says why.
    bool flush();
    QString lastError() const;

signals:
    void valueChanged(const QString &key);
    void saveFailed(const QString &message);

private:
    void load();
    bool writeLocked();
    void changedLocked(const QString &key);

    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    bool m_dirty = false;
    bool m_saveScheduled = false;
    // A damaged file that could not be moved aside is never written over.
    bool m_keepDamagedFile = false;
    QString m_lastError;
};

} // namespace tw
