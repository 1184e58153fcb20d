/*
 * Keeps one mark per thread and one count for the whole process; noting a call does not test the
 * mark, which is left to the caller.
 */
#include "platform/RealtimeThread.h"

#include <atomic>

namespace platform {

namespace {
thread_local bool t_realtime = false;
std::atomic<std::size_t> g_blockingCalls{0};
}

void MarkRealtimeThread(bool realtime) { t_realtime = realtime; }
bool IsRealtimeThread() { return t_realtime; }

// Relaxed order is enough for a bare count that publishes no other data.
void NoteBlockingCallOnRealtimeThread() { g_blockingCalls.fetch_add(1, std::memory_order_relaxed); }
std::size_t RealtimeBlockingCalls() { return g_blockingCalls.load(std::memory_order_relaxed); }
void ResetRealtimeBlockingCalls() { g_blockingCalls.store(0, std::memory_order_relaxed); }

} // namespace platform
