#pragma once

#include "core/ReferenceCounter.h"

// File-lock helpers of the MP3 song record: serialise the users of an MP3
// file's handles (tag reading, the frame scan, the reader's first-frame
// search). A lock slot is a CReferenceLock pointer that starts empty; the
// lock is made on first use and freed, and the slot emptied, when its last
// user lets go.
//
// Threads: any thread. One process-wide lock guards every slot's creation,
// reference count and emptying; waiting for a file lock happens outside it.
// Not for the audio thread.

// Takes the slot's lock without waiting; false when another thread holds it.
bool TryAcquireFileLock(CReferenceLock** slot);
// Takes the slot's lock, waiting for it; false only for a null slot.
bool AcquireFileLock(CReferenceLock** slot);
// Lets the slot's lock go; the last user empties the slot.
void ReleaseFileLock(CReferenceLock** slot);
