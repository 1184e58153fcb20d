#pragma once

#include <cstdint>

// What the program reports about its own process for start-up diagnostics:
// the time since the kernel started it, the wall clock, and a handler for
// the user signal that asks for a diagnostic dump.
//
// Threads: any thread; the signal handler runs in signal context and may
// only set an atomic flag.
namespace platform {

// Milliseconds since the process started (the kernel's start time, in clock
// ticks since boot); -1 when it cannot be read.
double MillisecondsSinceProcessStart();

// The CPU time (user and system, all threads so far) in milliseconds and
// the page faults that needed no disk read, both since the process
// started; false when they cannot be read.
bool ProcessUsage(double& cpuMilliseconds, long long& minorFaults);

// The wall clock: seconds and nanoseconds since the epoch.
void WallClockNow(int64_t& seconds, int64_t& nanoseconds);

// This process's id.
int ProcessId();

// Runs `handler` when the process receives SIGUSR1.
void SetUserSignalHandler(void (*handler)(int));
// Runs `handler` when the process receives SIGUSR2.
void SetSecondUserSignalHandler(void (*handler)(int));

} // namespace platform
