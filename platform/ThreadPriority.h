#pragma once

// Small services for the calling thread: a name (seen by debuggers and
// `top -H`) and a scheduling priority. Where the system refuses a priority
// (no real-time rights) the thread keeps the one it has.
namespace platform {

enum class ThreadPriority {
    Lowest,       // background analysis: yields to every normal thread
    Normal,
    AboveNormal,  // workers that feed the audio thread
    TimeCritical, // clock and output threads
};

// True when the system granted the priority.
bool SetCurrentThreadPriority(ThreadPriority priority);
// Whether the calling thread runs under a real-time policy.
bool CurrentThreadIsRealtimeScheduled();

// Names the calling thread (UTF-8; cut to the system's 15-byte limit).
void SetCurrentThreadName(const char* name);

} // namespace platform
