#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace tw {

// The per-user preferences: one JSON file, written atomically after every change.
// Values keep their kind across restarts (boolean, text, number, data), because several rules
// depend on whether a stored value is a boolean. Safe to use from any thread.
class SettingsStore
{
public:
    explicit SettingsStore(QString filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // <user configuration folder>/tarnwick/preferences.json
    static QString defaultFilePath();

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

    // Writes pending changes; true when the file on disk is current.
    bool flush();

private:
    void load();
    bool writeLocked();

    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    bool m_dirty = false;
};

} // namespace tw
