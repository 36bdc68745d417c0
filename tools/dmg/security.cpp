// security (stand-in): only the identity query the DMG builder makes,
//   security find-identity -v -p codesigning
// in the real tool's format. There is no keychain of code-signing identities here, so the list
// is always empty.
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const char *const expected[] = {"find-identity", "-v", "-p", "codesigning"};
    bool matches = argc == 5;
    for (int i = 0; matches && i < 4; ++i)
        matches = std::strcmp(argv[i + 1], expected[i]) == 0;
    if (!matches) {
        std::fputs("usage: security find-identity -v -p codesigning\n"
                   "(this stand-in only lists valid code-signing identities)\n",
                   stderr);
        return 64;
    }
    std::fputs("     0 valid identities found\n", stdout);
    return 0;
}
