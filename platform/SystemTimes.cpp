#include "platform/SystemTimes.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<SystemTimesSource> g_systemTimesSource{nullptr};

// The "cpu" line is near the start of the file; more is never read.
constexpr size_t kReadLimit = 4096;

// /proc/stat, opened on the first sample and kept open: each read from its
// start has the kernel write the file afresh, so a sample costs one read
// instead of an open, a read and a close. -1 until it could be opened.
std::atomic<int> g_procStat{-1};

int ProcStatFile()
{
    int file = g_procStat.load(std::memory_order_acquire);
    if (file >= 0)
        return file;
    const int opened = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (opened < 0)
        return -1;
    if (g_procStat.compare_exchange_strong(file, opened, std::memory_order_acq_rel))
        return opened;
    ::close(opened); // another thread opened it meanwhile
    return file;
}

bool ReadProcStat(std::string& text)
{
    const int fd = ProcStatFile();
    if (fd < 0)
        return false;
    char buffer[kReadLimit];
    size_t filled = 0;
    while (filled < sizeof buffer) {
        const ssize_t got = ::pread(fd, buffer + filled, sizeof buffer - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    text.assign(buffer, filled);
    return filled > 0;
}

} // namespace

bool ParseSystemTimes(const std::string& text, long ticksPerSecond, SystemTimes& times)
{
    if (ticksPerSecond <= 0 || text.compare(0, 4, "cpu ") != 0)
        return false;
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return false;
    // user nice system idle iowait irq softirq (steal and guests ignored).
    uint64_t field[7] = {};
    size_t at = 4;
    for (int i = 0; i < 7; ++i) {
        while (at < end && text[at] == ' ')
            ++at;
        if (at >= end || text[at] < '0' || text[at] > '9')
            return false;
        uint64_t value = 0;
        while (at < end && text[at] >= '0' && text[at] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return false;
            value = value * 10 + digit;
            ++at;
        }
        field[i] = value;
    }
    // Ticks to 100-ns units; the sums cannot overflow for any real uptime.
    const uint64_t scale = 10000000ull / static_cast<uint64_t>(ticksPerSecond);
    const uint64_t idle = field[3] + field[4];
    times.idle = idle * scale;
    times.kernel = (field[2] + field[5] + field[6] + idle) * scale;
    times.user = (field[0] + field[1]) * scale;
    return true;
}

bool GetSystemTimes(SystemTimes& times)
{
    if (const SystemTimesSource source = g_systemTimesSource.load())
        return source(times);
    std::string text;
    return ReadProcStat(text) && ParseSystemTimes(text, ::sysconf(_SC_CLK_TCK), times);
}

void SetSystemTimesSourceForTesting(SystemTimesSource source) { g_systemTimesSource.store(source); }

} // namespace platform
