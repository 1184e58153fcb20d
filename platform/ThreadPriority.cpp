/*
 * Gives the calling thread a scheduling class and a name through pthreads and Linux calls.
 * Priorities map to a policy plus a level, and one switch ends in a single pthread call, except
 * for the lowest, which stays in the ordinary policy and is set back by its nice value. No state
 * is kept here: the real-time query asks the system each time.
 */
#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {
constexpr int kLowestNice = 10;
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    // Stays zero for SCHED_OTHER, which accepts no other static priority.
    sched_param param{};
    int policy = SCHED_OTHER;
    switch (priority) {
    case ThreadPriority::Lowest:
        // Below every normal thread but not starved: a nice value of this
        // thread alone (Linux gives each thread its own).
        if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) != 0)
            return false;
        return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kLowestNice) == 0;
    case ThreadPriority::Normal:
        param.sched_priority = 0;
        policy = SCHED_OTHER;
        break;
    case ThreadPriority::AboveNormal:
        policy = SCHED_RR;
        // Linux real-time levels run from 1 to 99, so this gives 2 and the time-critical case
        // below gives 98.
        param.sched_priority = sched_get_priority_min(SCHED_RR) + 1;
        break;
    case ThreadPriority::TimeCritical:
        policy = SCHED_FIFO;
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
        break;
    }
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

bool CurrentThreadIsRealtimeScheduled()
{
    sched_param param{};
    int policy = SCHED_OTHER;
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
           (policy == SCHED_FIFO || policy == SCHED_RR);
}

void SetCurrentThreadName(const char* name)
{
    if (!name)
        return;
    // Zero-filled and copied one byte short, because strncpy adds no terminator to a name that
    // fills its limit.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    // Do not leave half a UTF-8 sequence at the end.
    const size_t length = std::strlen(shortName);
    // Steps back over continuation bytes (10xxxxxx) to just past the last lead byte. With 14 ASCII
    // letters and then a two-byte character, only its lead fits: 1 byte is present, 2 are
    // expected, so the name is cut to 14.
    size_t lead = length;
    while (lead > 0 && (static_cast<unsigned char>(shortName[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(shortName[lead - 1]);
        const size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (length - (lead - 1) < expected)
            shortName[lead - 1] = '\0';
    }
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace platform
