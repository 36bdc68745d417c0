/*
 * Keeps per-user preferences in a mutex-guarded map that is loaded once from a JSON file and
 * written back whole. Mutators change the map, mark it dirty and queue a single flush on the
 * object's thread, so a run of changes costs one write. toJson and fromJson keep each value's kind
 * across a save and load, storing byte arrays as a tagged base64 object. A file that is too large,
 * or damaged and cannot be moved aside, sets m_keepDamagedFile, and every later write then fails
 * with the reason kept in m_lastError.
 */
#include "SettingsStore.h"

#include "AtomicFile.h"
#include "BoundedRead.h"
#include "FileLimits.h"
#include "Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

namespace tw {
namespace {

// Data values are the one kind JSON has no word for; they are stored as a tagged object.
const QString dataTypeKey = QStringLiteral("type");
// fromJson accepts an object as data only when it has exactly these two keys, with this tag and a
// string payload.
const QString dataTypeName = QStringLiteral("data");
const QString dataBase64Key = QStringLiteral("base64");

// Every integer width counts, so toJson stores any of them as one 64-bit JSON integer.
bool isWholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant &value)
{
    return isWholeNumber(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

QJsonValue toJson(const QVariant &value)
{
    if (isWholeNumber(value))
        return value.toLongLong();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject{{dataTypeKey, dataTypeName},
                           {dataBase64Key, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return QJsonValue::fromVariant(value);
    }
}

// Reverses toJson. Objects that are not exactly the data tag fall through to toVariant and come
// back as maps.
QVariant fromJson(const QJsonValue &json)
{
    if (json.isObject()) {
        const QJsonObject object = json.toObject();
        if (object.size() == 2 && object.value(dataTypeKey).toString() == dataTypeName &&
            object.value(dataBase64Key).isString()) {
            return QByteArray::fromBase64(object.value(dataBase64Key).toString().toLatin1());
        }
    }
    // toInteger returns 0 for a non-integral number, so the equality test picks the kind. 3.0
    // gives whole 3, which is equal, so qint64 3; 2.5 gives whole 0, which is not equal, so double
    // 2.5. A double stored with a whole value therefore reloads as qint64.
    if (json.isDouble()) {
        const double number = json.toDouble();
        const qint64 whole = json.toInteger();
        if (static_cast<double>(whole) == number)
            return whole;
        return number;
    }
    return json.toVariant();
}

} // namespace

// load() runs here, so the values are present before any reader can ask for them.
SettingsStore::SettingsStore(QString filePath, QObject *parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    load();
}

// Writes any change still waiting for its queued flush, which would otherwise be lost with the
// object.
SettingsStore::~SettingsStore()
{
    flush();
}

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarnwick/preferences.json");
}

Status SettingsStore::copyUserPreferences(const QString &copy)
{
    const QString source = defaultFilePath();
    const QFileInfo info(source);
    // QFileInfo::exists is false for a dangling symlink; checking isSymLink too sends such a link
    // on to readFile, so it is reported as an error rather than treated as no preferences.
    if (!info.exists() && !info.isSymLink())
        return Done{};
    const BoundedRead read = readFile(source, maxPreferencesBytes);
    if (!read.ok())
        return Error{QStringLiteral("Cannot read the preferences ") + source + QStringLiteral(": ") +
                     read.reason + QLatin1Char('.')};
    return writeFileAtomically(copy, read.bytes);
}

// No file at all leaves the map empty, with nothing logged.
void SettingsStore::load()
{
    if (!QFileInfo::exists(m_filePath))
        return;
    const BoundedRead read = readFile(m_filePath, maxPreferencesBytes);
    // Read failures other than TooLarge only log: the store starts from defaults, and a later save
    // may replace the file.
    if (!read.ok()) {
        logLine(QStringLiteral("Could not read preferences at ") + m_filePath + QStringLiteral(": ") +
                read.reason + QStringLiteral("; using defaults"));
        // A file too large to read is the user's all the same: it is not written over.
        if (read.problem == ReadProblem::TooLarge) {
            m_keepDamagedFile = true;
            m_lastError = QStringLiteral("The preferences file ") + m_filePath +
                          QStringLiteral(" is larger than ") + sizeLimitText(maxPreferencesBytes) +
                          QStringLiteral("; changes are not saved until it is moved or removed.");
        }
        return;
    }
    const QByteArray &bytes = read.bytes;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A document whose top level is not an object, such as a bare array, is treated as damaged
    // like a parse error.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // Keep the damaged file for the user, start from defaults, never crash.
        const QString setAside =
            m_filePath + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // The millisecond timestamp in the suffix keeps repeated set-asides from colliding. Once
        // the rename succeeds the original path is free, and the next save creates a fresh file
        // there.
        if (!QFile::rename(m_filePath, setAside)) {
            m_keepDamagedFile = true;
            m_lastError = QStringLiteral("The preferences file ") + m_filePath +
                          QStringLiteral(" is damaged and could not be moved aside; changes are not saved "
                                         "until it is moved or removed.");
            logLine(QStringLiteral("Preferences file was damaged and could not be moved aside; it is "
                                   "left as it is and changes are not saved"));
            return;
        }
        logLine(QStringLiteral("Preferences file was damaged; moved it to ") + setAside +
                QStringLiteral(" and started with defaults"));
        return;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        m_values.insert(it.key(), fromJson(it.value()));
}

QVariant SettingsStore::value(const QString &key) const
{
    const QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool SettingsStore::contains(const QString &key) const
{
    const QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    // The type check makes a change of kind, such as int 1 replacing bool true, count as a change
    // even when the two values compare equal.
    if (it != m_values.cend() && it->typeId() == value.typeId() && *it == value)
        return;
    m_values.insert(key, value);
    changedLocked(key);
    // The signal is emitted after unlocking, so a slot may call back into the store without
    // deadlocking on the non-recursive mutex.
    lock.unlock();
    emit valueChanged(key);
}

void SettingsStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // Removing an absent key changes nothing, so no save is scheduled and no signal is sent.
    if (m_values.remove(key) == 0)
        return;
    changedLocked(key);
    lock.unlock();
    emit valueChanged(key);
}

void SettingsStore::registerIfAbsent(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    if (m_values.contains(key))
        return;
    m_values.insert(key, value);
    changedLocked(key);
    lock.unlock();
    emit valueChanged(key);
}

// The caller must hold m_mutex. m_saveScheduled keeps it to one queued flush per burst until
// flush() clears the flag.
void SettingsStore::changedLocked(const QString &)
{
    m_dirty = true;
    if (m_saveScheduled)
        return;
    m_saveScheduled = true;
    // Written on this object's thread once the current burst of changes is over.
    QMetaObject::invokeMethod(this, &SettingsStore::flush, Qt::QueuedConnection);
}

std::optional<QString> SettingsStore::text(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    // A double uses 17 significant digits so the text reads back as the same number, for example
    // 0.1 becomes "0.10000000000000001". Integers use plain decimal, for example 42 becomes "42".
    if (isNumber(stored))
        return stored.typeId() == QMetaType::Double ? QString::number(stored.toDouble(), 'g', 17)
                                                    : QString::number(stored.toLongLong());
    return std::nullopt;
}

std::optional<bool> SettingsStore::storedBool(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    return std::nullopt;
}

// For example, 0.5 gives true, " Yes " gives true after trimming and lower-casing, and "on" gives
// false.
bool SettingsStore::boolValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (isNumber(stored))
        return stored.toDouble() != 0.0;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    return false;
}

std::optional<QByteArray> SettingsStore::data(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    return std::nullopt;
}

bool SettingsStore::flush()
{
    QMutexLocker lock(&m_mutex);
    // Cleared first, so a change made after this point schedules another flush.
    m_saveScheduled = false;
    if (!m_dirty)
        return true;
    if (writeLocked())
        return true;
    // The message is copied under the lock, then emitted unlocked. m_dirty stays true, so the next
    // change or flush tries again.
    const QString message = m_lastError;
    lock.unlock();
    emit saveFailed(message);
    return false;
}

QString SettingsStore::lastError() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lastError;
}

// The caller must hold m_mutex. The whole map is serialized on every save, so the file always
// holds the full set of values.
bool SettingsStore::writeLocked()
{
    if (m_keepDamagedFile)
        return false; // m_lastError says why
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        object.insert(it.key(), toJson(it.value()));

    // Creates the configuration folder on first save, when it may not exist yet.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const auto written =
        writeFileAtomically(m_filePath, QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!written) {
        m_lastError = QStringLiteral("Could not save preferences to ") + m_filePath + QStringLiteral(": ") +
                      written.errorDescription();
        logLine(m_lastError);
        return false;
    }
    // The error is cleared only after a successful write, so lastError() keeps describing the
    // latest failure until then.
    m_lastError.clear();
    m_dirty = false;
    return true;
}

} // namespace tw
