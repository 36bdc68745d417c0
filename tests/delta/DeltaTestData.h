#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace tw::test {

// Bytes that compress and diff like a compiled binary's: reproducible from the seed.
inline QByteArray noise(quint32 seed, int size)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    return bytes;
}

} // namespace tw::test
