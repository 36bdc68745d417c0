#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QVariant>

namespace tw {

// Reads an Apple property list, XML or binary, into Qt values: dictionaries become QVariantMap,
// arrays QVariantList, strings QString, integers qint64 (or quint64 when larger), reals double,
// booleans bool, dates QDateTime, data QByteArray.
Result<QVariant> readPropertyList(const QByteArray &bytes);

// The same, for a property list whose top level must be a dictionary.
Result<QVariantMap> readPropertyListDictionary(const QByteArray &bytes);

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
