/*
 * Writes single lines to standard output or standard error: control characters are escaped, the
 * text is encoded as UTF-8, and each stream is flushed at once, so lines from both streams appear
 * in the order they were written.
 */
#include "CliOutput.h"

#include <cstdio>

namespace tw::cli {
namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = (escapedForTerminal(text) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString escapedForTerminal(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\t' || (u >= 0x20 && u < 0x7f) || u > 0x9f)
            escaped += c;
        else if (u < 0x80)
            escaped += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            escaped += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return escaped;
}

void printLine(const QString &text)
{
    write(stdout, text);
}

void printErrorLine(const QString &text)
{
    write(stderr, text);
}

} // namespace tw::cli
