// codesign (stand-in): accepts the two signing command lines the DMG builder passes,
//   codesign [--force] --sign IDENTITY --timestamp FILE
// and fails them, because there is no code signing here: a chosen identity then fails the build
// with a clear message instead of a DMG that only looks signed.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--force") == 0)
        ++at;
    const bool matches = argc - at == 4 && std::strcmp(argv[at], "--sign") == 0 &&
                         std::strcmp(argv[at + 2], "--timestamp") == 0;
    if (!matches) {
        std::fputs("usage: codesign [--force] --sign IDENTITY --timestamp FILE\n", stderr);
        return 64;
    }
    std::fputs("code signing is not available on this system\n", stderr);
    return 1;
}
