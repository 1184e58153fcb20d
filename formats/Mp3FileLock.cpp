#include "formats/Mp3FileLock.h"

#include <mutex>

namespace {

std::mutex& SlotLock()
{
    static std::mutex lock;
    return lock;
}

// Under the slot lock: the slot's lock, made when the slot is empty, with
// one more reference.
CReferenceLock* TakeReference(CReferenceLock** slot)
{
    if (!*slot)
        *slot = new CReferenceLock();
    (*slot)->AddRef();
    return *slot;
}

// Under the slot lock: one reference less; the last one empties the slot.
void DropReference(CReferenceLock** slot, CReferenceLock* lock)
{
    const bool last = lock->GetReferenceCount() == 1;
    if (last && *slot == lock)
        *slot = nullptr;
    lock->Release();
}

} // namespace

bool TryAcquireFileLock(CReferenceLock** slot)
{
    if (!slot)
        return false;
    std::lock_guard<std::mutex> guard(SlotLock());
    CReferenceLock* lock = TakeReference(slot);
    if (lock->TryEnter())
        return true;
    DropReference(slot, lock);
    return false;
}

bool AcquireFileLock(CReferenceLock** slot)
{
    if (!slot)
        return false;
    CReferenceLock* lock;
    {
        std::lock_guard<std::mutex> guard(SlotLock());
        lock = TakeReference(slot);
    }
    lock->Enter();
    return true;
}

void ReleaseFileLock(CReferenceLock** slot)
{
    if (!slot)
        return;
    std::lock_guard<std::mutex> guard(SlotLock());
    CReferenceLock* lock = *slot;
    if (!lock)
        return;
    lock->Leave();
    DropReference(slot, lock);
}
