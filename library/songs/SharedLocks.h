#pragma once

#include "core/Lock.h"

// Locks shared by the many small records of the library: a record or value
// store picks one lock of a fixed set by its address, so a library of
// 100,000 songs carries no mutex of its own per record. Two unrelated records
// may share a lock; they then only wait for each other briefly.
//
// Two separate sets keep the order of locks fixed: a record lock may be held
// while a value-store lock is taken, never the other way round, and a
// value-store lock is held only inside one value store's own call (it never
// waits for another lock). Both are re-entrant, as CLock is.
CLock& RecordLockFor(const void* record);
CLock& ValueStoreLockFor(const void* store);
