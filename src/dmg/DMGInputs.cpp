// The settings and tool facts a DMG build needs that do not draw anything.
#include "DMGInputs.h"

namespace tw {
namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList createDmgFixedPlaces()
{
    return {QStringLiteral("/opt/homebrew/bin/create-dmg"), QStringLiteral("/usr/local/bin/create-dmg"),
            QStringLiteral("/opt/local/bin/create-dmg")};
}

QStringList signingIdentitiesInOutput(const QString &output)
{
    QStringList all;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i < output.size() && !isLineBreak(output.at(i)))
            continue;
        const QStringView line = QStringView(output).mid(lineStart, i - lineStart);
        lineStart = i + 1;
        const qsizetype first = line.indexOf(QLatin1Char('"'));
        const qsizetype last = line.lastIndexOf(QLatin1Char('"'));
        if (first < 0 || first == last)
            continue;
        all.append(line.mid(first + 1, last - first - 1).toString());
    }
    QStringList developerId;
    for (const QString &identity : all) {
        if (identity.contains(QLatin1String("Developer ID Application")))
            developerId.append(identity);
    }
    return developerId.isEmpty() ? all : developerId;
}

} // namespace tw
