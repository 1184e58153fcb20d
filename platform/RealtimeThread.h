#pragma once

#include <cstddef>

// Marks the threads that must never wait: the sound device's callback
// thread and anything that renders on its behalf. The lock wrappers and the
// test allocation counter consult the mark; nothing else changes behaviour.
namespace platform {

// Called by the audio callback on entry (true) and never cleared while the
// thread runs callbacks. Thread-local, so it costs one store.
void MarkRealtimeThread(bool realtime);
bool IsRealtimeThread();

// Lock wrappers call this when a marked thread takes a lock by waiting
// (not by trying). Tests expect the count to stay 0 across callbacks.
void NoteBlockingCallOnRealtimeThread();
std::size_t RealtimeBlockingCalls();
void ResetRealtimeBlockingCalls();

// Scoped form for tests and offline renderers that act as the audio thread.
class RealtimeScope {
public:
    RealtimeScope() : m_previous(IsRealtimeThread()) { MarkRealtimeThread(true); }
    ~RealtimeScope() { MarkRealtimeThread(m_previous); }
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

private:
    bool m_previous;
};

} // namespace platform
