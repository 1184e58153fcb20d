/*
 * Asks the kernel about the running process: age, CPU time, page faults and id, plus the wall
 * clock, and sets handlers for the two user signals, which apply to the whole process.
 */
#include "platform/ProcessInfo.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

double MillisecondsSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or a closing one, so the
    // last one in the text marks its end.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3, start time field 22.
    const char* p = text.c_str() + close + 1;
    unsigned long long start = 0;
    for (int field = 3; field <= 22 && *p; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 22)
            start = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    timespec boot{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return -1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Both times count from boot: a start of 5000 ticks at 100 a second is 50 s, so a boot clock
    // of 52.5 s gives 2500 ms.
    return (static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 - static_cast<double>(start) / ticks) * 1000.0;
}

bool ProcessUsage(double& cpuMilliseconds, long long& minorFaults)
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return false;
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    cpuMilliseconds = ms(usage.ru_utime) + ms(usage.ru_stime);
    minorFaults = usage.ru_minflt;
    return true;
}

void WallClockNow(int64_t& seconds, int64_t& nanoseconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seconds = static_cast<int64_t>(now.tv_sec);
    nanoseconds = static_cast<int64_t>(now.tv_nsec);
}

int ProcessId() { return static_cast<int>(getpid()); }

// The handler can interrupt code at any point, so it may call only async-signal-safe functions.
void SetUserSignalHandler(void (*handler)(int)) { std::signal(SIGUSR1, handler); }

void SetSecondUserSignalHandler(void (*handler)(int)) { std::signal(SIGUSR2, handler); }

} // namespace platform
