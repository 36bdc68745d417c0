// SetFile (stand-in): the two forms Tarnwick runs on an attached image's files.
//   SetFile -c CREATOR PATH  set the four-character creator code
//   SetFile -a LETTERS PATH  set (upper case) or clear (lower case) Finder flags: C custom icon,
//                            V invisible
// The flags go into the attached volume's state, and onto the volume when it is detached.
#include "diskimage/AttachedVolume.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>

using namespace tw::diskimage;

namespace {

const char *const usage = "usage: SetFile -c CREATOR PATH\n"
                          "       SetFile -a [CcVv]... PATH\n"
                          "(this stand-in only sets a creator code or the custom-icon and invisible flags)\n";

int fail(const QString &message)
{
    std::fprintf(stderr, "ERROR: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    static const QRegularExpression letters(QStringLiteral("^[CcVv]+$"));
    const bool setCreator = a.size() == 3 && a.at(0) == QLatin1String("-c") && a.at(1).size() == 4 &&
                            a.at(1).toLatin1().size() == 4 &&
                            QString::fromLatin1(a.at(1).toLatin1()) == a.at(1);
    const bool setFlags =
        a.size() == 3 && a.at(0) == QLatin1String("-a") && letters.match(a.at(1)).hasMatch();
    if (!setCreator && !setFlags) {
        std::fputs(usage, stderr);
        return 64;
    }
    const QByteArray code = a.at(1).toLatin1();
    const auto updated = AttachedVolume::updateFinderInfo(a.at(2), [&](FinderInfo &finder) {
        if (setCreator) {
            finder.creator = quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 |
                             quint32(quint8(code[2])) << 8 | quint32(quint8(code[3]));
            return;
        }
        for (QChar letter : a.at(1)) {
            const quint16 flag =
                letter.toUpper() == QLatin1Char('C') ? FinderFlag::hasCustomIcon : FinderFlag::isInvisible;
            if (letter.isUpper())
                finder.flags |= flag;
            else
                finder.flags &= quint16(~flag);
        }
    });
    if (!updated)
        return fail(updated.errorDescription());
    return 0;
}
