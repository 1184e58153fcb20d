#pragma once

// The program reads and writes its numbers, and compares and converts its
// characters, the C way on every thread, whatever the process's locale.
// The window system's set-up switches the process to the user's locale
// for a while (its input methods need it), on a thread of its own while
// the others work: a thread that calls this first is untouched by that.
//
// Threads: affects the calling thread only; call at the top of a thread's
// body (the main thread does at the window's PrepareProcess).
namespace platform {

void UseClassicLocaleOnThisThread();

} // namespace platform
