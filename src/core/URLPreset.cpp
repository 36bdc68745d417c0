/*
 * Manages saved download-URL presets. Names are normalized so that "Foo.app " and "foo" compare
 * alike. A preset is chosen for an application by name, with a single unnamed preset as the
 * fallback. The whole list converts to and from compact JSON. Decoding is all-or-nothing: one
 * malformed entry makes the whole list fail rather than being skipped.
 */
#include "URLPreset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tw {

QString URLPreset::displayName() const
{
    return appName && !appName->isEmpty() ? *appName : QStringLiteral("Unnamed URL");
}

QString normalizedAppName(const QString &name)
{
    QString normalized = name.trimmed();
    // Only one suffix is dropped, so "Viewer.APP" becomes "Viewer" while "Viewer.app.app" becomes
    // "Viewer.app".
    if (normalized.toLower().endsWith(QLatin1String(".app")))
        normalized.chop(4);
    return normalized;
}

std::optional<URLPreset> matchingURLPreset(const QList<URLPreset> &presets, const QString &appName)
{
    const QString wanted = normalizedAppName(appName);
    // An empty or blank name matches nothing, not even an unnamed preset.
    if (wanted.isEmpty())
        return std::nullopt;
    for (const URLPreset &preset : presets) {
        if (preset.appName && !preset.appName->isEmpty() &&
            normalizedAppName(*preset.appName).compare(wanted, Qt::CaseInsensitive) == 0)
            return preset;
    }
    // This pass runs only when no named preset matched; a preset whose name is an empty string
    // counts as unnamed here, like one with no name at all.
    std::optional<URLPreset> unnamed;
    for (const URLPreset &preset : presets) {
        if (preset.appName && !preset.appName->isEmpty())
            continue;
        if (unnamed)
            return std::nullopt; // more than one: none is the obvious choice
        unnamed = preset;
    }
    return unnamed;
}

QByteArray encodeURLPresets(const QList<URLPreset> &presets)
{
    QJsonArray array;
    for (const URLPreset &preset : presets) {
        // The id is written without braces; decoding reads it back through QUuid::fromString.
        QJsonObject object{{QStringLiteral("id"), preset.id.toString(QUuid::WithoutBraces).toUpper()},
                           {QStringLiteral("urlString"), preset.urlString}};
        if (preset.appName)
            object.insert(QStringLiteral("appName"), *preset.appName);
        if (preset.releaseNotesURLString)
            object.insert(QStringLiteral("releaseNotesURLString"), *preset.releaseNotesURLString);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<URLPreset>> decodeURLPresets(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<URLPreset> presets;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        // A missing or non-string id reads as empty text and gives a null UUID, as does text that
        // does not parse, so both are rejected just below.
        const QUuid id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
        const QJsonValue url = object.value(QStringLiteral("urlString"));
        if (id.isNull() || !url.isString())
            return std::nullopt;
        URLPreset preset{id, std::nullopt, url.toString(), std::nullopt};
        const QJsonValue name = object.value(QStringLiteral("appName"));
        const QJsonValue notes = object.value(QStringLiteral("releaseNotesURLString"));
        // An explicit JSON null is read the same as an absent key; any other type, such as a
        // number, rejects the whole list.
        if (name.isString())
            preset.appName = name.toString();
        else if (!name.isUndefined() && !name.isNull())
            return std::nullopt;
        if (notes.isString())
            preset.releaseNotesURLString = notes.toString();
        else if (!notes.isUndefined() && !notes.isNull())
            return std::nullopt;
        presets.append(preset);
    }
    return presets;
}

} // namespace tw
