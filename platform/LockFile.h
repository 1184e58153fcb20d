#pragma once

#include <memory>
#include <string>

// Named locks between processes and threads: flock(2) on a lock file, plus
// an in-process table because flock does not exclude the threads of one
// process. A name holding '/' is a file's path: its lock file lies beside
// that file (".NAME.lock"), or in the runtime folder when that folder can
// not take it (read-only media). Other names lock a file in
// $XDG_RUNTIME_DIR, else in a private folder under /tmp. The kernel drops a
// flock when its process ends, so a killed holder never blocks the next.
namespace platform {

// The lock file used for a name (UTF-8); empty when no folder can hold it.
std::string LockFilePathForName(const std::string& utf8Name);

// Threads: any thread may take the lock; the thread that holds it releases
// it. Re-entrant for its holder (each Lock needs an Unlock), like a named
// mutex. Locks of the same name in one process share one lock file.
class NamedLock {
public:
    explicit NamedLock(const std::string& utf8Name);
    ~NamedLock(); // releases what this object still holds
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // False when no lock file could be opened; every Lock then fails.
    bool IsValid() const { return m_shared != nullptr; }
    const std::string& LockFilePath() const { return m_path; }

    bool Lock();    // waits without a time-out
    bool TryLock(); // never waits
    bool Unlock();  // false when the calling thread does not hold it

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::string m_path;
    int m_depth = 0; // this object's own holds, touched by the holder only
};

} // namespace platform
