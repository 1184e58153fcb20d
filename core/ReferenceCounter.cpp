/*
 * Keeps the count of a shared record under one lock and deletes the record when the last reference
 * goes.
 */
#include "core/ReferenceCounter.h"

CLock& CReferenceCounter::GlobalReferenceLock()
{
    static CLock lock;
    return lock;
}

void CReferenceCounter::AddRef()
{
    CLock& lock = GlobalReferenceLock();
    lock.Enter();
    ++m_references;
    lock.Leave();
}

void CReferenceCounter::Release()
{
    CLock& lock = GlobalReferenceLock();
    lock.Enter();
    const bool last = --m_references < 1;
    if (last)
        OnFinalRelease();
    // The lock is left before the delete, so the destructor runs outside it.
    lock.Leave();
    if (last)
        delete this;
}

int32_t CReferenceCounter::GetReferenceCount() const
{
    CLock& lock = GlobalReferenceLock();
    lock.Enter();
    int32_t count = m_references;
    lock.Leave();
    return count;
}
