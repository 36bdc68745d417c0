#pragma once

#include "platform/FileLimits.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QVariant>

namespace tw {

// Property lists from untrusted archives nest a handful of levels at most; the limit keeps a
// crafted one from exhausting the stack (maxPropertyListBytes bounds their size).
constexpr int maxPropertyListDepth = 256;

// Reads an Apple property list, XML or binary, into Qt values: dictionaries become QVariantMap,
// arrays QVariantList, strings QString, integers qint64 (or quint64 when larger), reals double,
// booleans bool, dates QDateTime, data QByteArray. Lists larger than maxPropertyListBytes or
// nested deeper than maxPropertyListDepth are refused before they are parsed.
Result<QVariant> readPropertyList(const QByteArray &bytes);

// The same, for a property list whose top level must be a dictionary.
Result<QVariantMap> readPropertyListDictionary(const QByteArray &bytes);

// Reads the file at `path` (following links), refusing anything that is not a regular file or
// is larger than maxPropertyListBytes without reading it whole.
Result<QByteArray> readPropertyListFile(const QString &path);
Result<QVariantMap> readPropertyListDictionaryFile(const QString &path);

} // namespace tw

namespace tw {

enum class PropertyListFormat
{
    Xml,
    Binary
};

// Writes Qt values (the kinds readPropertyList returns) as a property list.
Result<QByteArray> writePropertyList(const QVariant &value, PropertyListFormat format);

} // namespace tw
