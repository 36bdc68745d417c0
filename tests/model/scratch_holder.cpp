// A stand-in for a run of the program that makes a scratch folder and then dies or waits.
//   scratch_holder die    makes a folder (with a name inside it that is not UTF-8), prints its
//                         path and is killed before it can clean up
//   scratch_holder hold   makes a folder, prints its path and keeps it until its input closes
//   scratch_holder start  makes a folder and ends normally, as a new run does
#include "platform/ScratchFolder.h"

#include <QFile>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    auto scratch = tw::ScratchFolder::create();
    if (!scratch)
        return 1;
    const QByteArray path = QFile::encodeName(scratch->path());
    std::printf("%s\n", path.constData());
    std::fflush(stdout);
    if (std::strcmp(argv[1], "die") == 0) {
        const QByteArray odd = path + "/caf\xe9-\xff.bin";
        const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0600);
        if (fd >= 0)
            ::close(fd);
        ::raise(SIGKILL);
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    return 0;
}
