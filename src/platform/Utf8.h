#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tw {

// Strict UTF-8 decoding: nothing when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

// The rule every tool run follows: undecodable output counts as empty text.
inline QString decodeUtf8OrEmpty(const QByteArray &bytes)
{
    return decodeUtf8(bytes).value_or(QString());
}

} // namespace tw
