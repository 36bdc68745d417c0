/*
 * Derives lookups, name lists and refusal messages from the diskImageFormats rows, so each answer
 * follows their flags: final marks a format a build can end with, read and written what the reader
 * and writer handle.
 */
#include "DiskImageFormats.h"

namespace tw {

const DiskImageFormat *diskImageFormatNamed(QStringView name)
{
    for (const DiskImageFormat &format : diskImageFormats) {
        if (name == QLatin1StringView(format.name))
            return &format;
    }
    return nullptr;
}

QString readableCompressedFormatsText()
{
    QStringList names;
    for (const DiskImageFormat &format : diskImageFormats) {
        if (format.final && format.read)
            names << QLatin1StringView(format.name);
    }
    // Needs at least one row that is both final and read; a single name is returned alone, three
    // give "UDZO, UDBZ or ULMO".
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QStringList buildableDiskImageFormats()
{
    // The default goes first, and the contains test keeps it from being listed again when its row
    // comes up in the loop.
    QStringList names{QLatin1StringView(defaultDiskImageFormat)};
    for (const DiskImageFormat &format : diskImageFormats) {
        if (format.final && format.written && !names.contains(QLatin1StringView(format.name)))
            names << QLatin1StringView(format.name);
    }
    return names;
}

QString unbuildableFormatReason(QStringView name)
{
    const DiskImageFormat *format = diskImageFormatNamed(name);
    if (!format)
        return QStringLiteral("unknown format ") + name.toString() + QStringLiteral(" (use ") +
               buildableDiskImageFormats().join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!format->final)
        return name.toString() + QStringLiteral(" is not a compressed format (use ") +
               buildableDiskImageFormats().join(QStringLiteral(", ")) + QLatin1Char(')');
    // Reached only for a known final format the writer lacks: UDCO, for example, gives "UDCO needs
    // ADC compression, …".
    if (!format->written)
        return name.toString() + QStringLiteral(" needs ") + QLatin1StringView(format->compression) +
               QStringLiteral(" compression, which is not available on this system");
    return {};
}

} // namespace tw
