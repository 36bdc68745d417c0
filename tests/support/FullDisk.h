#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tw::test {

// While it lives, this process's writes past `bytes` into any file fail with EFBIG, as writes on a
// full disk fail, so a writer's error path runs for real without a mount or root. SIGXFSZ, which
// would otherwise end the process, is ignored meanwhile.
class FullDisk
{
public:
    explicit FullDisk(long long bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{rlim_t(bytes), m_before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
};

} // namespace tw::test
