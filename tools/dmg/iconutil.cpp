// iconutil (stand-in): only the conversion the DMG builder uses,
//   iconutil -c icns FOLDER.iconset -o FILE.icns
// writes an .icns holding the folder's icon_WxH[@2x].png images under the PNG element types.
// The file appears at FILE only when it is complete.
#include "dmg/IcnsFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace {

const char *const usage = "usage: iconutil -c icns FOLDER.iconset -o FILE.icns\n"
                          "(this stand-in only converts an iconset into an .icns file)\n";

int fail(const QString &message)
{
    std::fprintf(stderr, "iconutil: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5 || args.at(0) != QLatin1String("-c") || args.at(1) != QLatin1String("icns") ||
        args.at(3) != QLatin1String("-o")) {
        std::fputs(usage, stderr);
        return 64;
    }
    const QString &folder = args.at(2);
    const QString &destination = args.at(4);
    if (QFileInfo(folder).suffix() != QLatin1String("iconset"))
        return fail(folder + QStringLiteral(": Invalid Iconset."));
    const auto icns = tw::IcnsFile::fromIconset(folder);
    if (!icns)
        return fail(icns.errorDescription());

    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly) || file.write(*icns) != icns->size() || !file.commit())
        return fail(destination + QStringLiteral(": ") + file.errorString());
    return 0;
}
