#pragma once

// The song record (its CEntry part) that this thread fills while no other
// thread can reach it yet, holding the record's locks for the whole fill (see
// CSongInfo::FillLocks), and the value store of that record which a call is
// changing now: their setters do not enter those locks again. Null while
// there is none.
struct FilledRecord {
    static inline thread_local const void* record = nullptr;
    static inline thread_local const void* store = nullptr;
};
