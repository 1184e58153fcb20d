/*
 * Wraps a recursive mutex and counts nested entries, so IsHeld turns true at the first Enter and
 * false at the last Leave. Depth and flag change only while the mutex is held.
 */
#include "core/Lock.h"

#include "platform/RealtimeThread.h"

void CLock::Enter()
{
    if (platform::IsRealtimeThread())
        platform::NoteBlockingCallOnRealtimeThread();
    m_mutex.lock();
    if (m_depth++ == 0)
        m_held.store(true, std::memory_order_relaxed);
}

bool CLock::TryEnter()
{
    if (!m_mutex.try_lock())
        return false;
    if (m_depth++ == 0)
        m_held.store(true, std::memory_order_relaxed);
    return true;
}

void CLock::Leave()
{
    if (--m_depth == 0)
        m_held.store(false, std::memory_order_relaxed);
    m_mutex.unlock();
}
