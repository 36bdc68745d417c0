#pragma once

#include "platform/Result.h"

#include <QVariant>

// The XML property lists inside disk images and the ones the disk tools exchange. Dictionaries
// are QVariantMap, arrays QVariantList, strings QString, data QByteArray, integers qint64,
// booleans bool. Written the way the system's tools write them (tab indentation, sorted keys).
namespace tw::diskimage {

Result<QVariant> parsePlistXml(const QByteArray &xml);
QByteArray writePlistXml(const QVariant &value);

} // namespace tw::diskimage
