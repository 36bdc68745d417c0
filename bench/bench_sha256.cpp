// Prints "<digest>  <file>" like sha256sum, through the program's own sha256Hex.
#include "platform/Sha256.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sha256 FILE\n");
        return 64;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // On failure the result carries an error description, which goes to stderr with exit status 1.
    const auto digest = tw::sha256Hex(path);
    if (!digest) {
        std::fprintf(stderr, "%s\n", qPrintable(digest.errorDescription()));
        return 1;
    }
    // The file name is printed exactly as given on the command line, not as an absolute path.
    std::printf("%s  %s\n", qPrintable(*digest), argv[1]);
    return 0;
}
