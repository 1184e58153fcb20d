#pragma once

#include "core/Lock.h"

#include <cstdint>

// CReferenceCounter: base of shared records (songs, library entries,
// images). A new object starts at 0 references; its creator calls AddRef
// once. Release at the last reference runs OnFinalRelease, then deletes the
// object. Counts change under one process-wide lock, so AddRef and Release
// are safe from any thread (not from the audio thread: they may wait).
class CReferenceCounter {
public:
    CReferenceCounter() = default;
    virtual ~CReferenceCounter() = default;
    CReferenceCounter(const CReferenceCounter&) = delete;
    CReferenceCounter& operator=(const CReferenceCounter&) = delete;

    virtual void OnFinalRelease() {}
    virtual void AddRef();
    virtual void Release();

    int32_t GetReferenceCount() const;

    // The one lock that guards every count change.
    static CLock& GlobalReferenceLock();

private:
    int32_t m_references = 0;
};

// A reference-counted record that is also lockable.
class CReferenceLock : public CReferenceCounter, public CLock {};

// Points `slot` at `value`, a counted reference: the new record is
// referenced before the old one is released (the two may be one record).
template <class T>
void ReplaceReference(T*& slot, T* value)
{
    if (value == slot)
        return;
    if (value)
        value->AddRef();
    T* old = slot;
    slot = value;
    if (old)
        old->Release();
}
