// Zips an app bundle next to itself through zipAppBundle, as a dropped bundle is zipped.
#include "bundle/AppArchive.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_zip_bundle APP\n");
        return 64;
    }
    const auto zip = tw::zipAppBundle(QString::fromLocal8Bit(argv[1]));
    if (!zip) {
        std::fprintf(stderr, "%s\n", qPrintable(zip.errorDescription()));
        return 1;
    }
    std::printf("%s\n", qPrintable(zip.value()));
    return 0;
}
