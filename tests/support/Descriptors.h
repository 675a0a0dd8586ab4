#pragma once

// The process out of file descriptors, as a low `ulimit -n` and many connections leave it, and
// the processor time it uses meanwhile. Neither JUCE nor GoogleTest.

#include <chrono>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tarvik::test
{
/** Takes every descriptor the process may still open but `spare`, under a limit lowered
    for the while; gives them back and the limit with them when released or destroyed. */
class DescriptorsUsedUp final
{
public:
    explicit DescriptorsUsedUp (int spare = 0)
    {
        ::getrlimit (RLIMIT_NOFILE, &original);

        // A limit a little above what is open now, so that filling it is quick.
        int highest = 2;
        if (DIR* fds = ::opendir ("/proc/self/fd"))
        {
            while (const auto* entry = ::readdir (fds))
                highest = std::max (highest, std::atoi (entry->d_name));
            ::closedir (fds);
        }

        rlimit lowered = original;
        lowered.rlim_cur = (rlim_t) highest + 32;
        limited = ::setrlimit (RLIMIT_NOFILE, &lowered) == 0;

        for (;;)
        {
            const int fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            fillers.push_back (fd);
        }

        for (int i = 0; i < spare && ! fillers.empty(); ++i)
        {
            ::close (fillers.back());
            fillers.pop_back();
        }
    }

    ~DescriptorsUsedUp() { release(); }

    bool isFull() const noexcept { return limited && ! fillers.empty(); }

    void release()
    {
        for (const int fd : fillers)
            ::close (fd);
        fillers.clear();

        if (limited)
            ::setrlimit (RLIMIT_NOFILE, &original);
        limited = false;
    }

    DescriptorsUsedUp (const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator= (const DescriptorsUsedUp&) = delete;

private:
    rlimit original {};
    bool limited = false;
    std::vector<int> fillers;
};

/** The share of one core the whole process uses while the calling thread sleeps this long. */
inline double processorShareWhileIdle (int milliseconds)
{
    const auto used = [] {
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        return std::chrono::seconds (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + std::chrono::microseconds (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };

    const auto wallBefore = std::chrono::steady_clock::now();
    const auto before = used();
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    const auto cpu = used() - before;
    const auto wall = std::chrono::steady_clock::now() - wallBefore;
    return std::chrono::duration<double> (cpu).count() / std::chrono::duration<double> (wall).count();
}
} // namespace tarvik::test
