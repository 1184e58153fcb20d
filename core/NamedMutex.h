#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class NamedLock;
}

// CNamedMutex: a mutex shared by name between the threads of this process
// and other processes (the single-instance mutex, one per library file
// named after the file's path). Backslashes in the name become slashes.
// Re-entrant for the thread that holds it. A holder that dies releases it.
//
// Threads: any thread may Wait/TryWait; the thread that holds it calls
// Release. The held flag is atomic and may be read from any thread.
class CNamedMutex {
public:
    CNamedMutex();
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // Creates or opens the mutex of the name, not owned; clears the held
    // flag. A mutex made before by this object is released and closed
    // first. False when the mutex can not be made.
    bool Create(const std::u16string& name);
    void Close();
    bool IsCreated() const;

    // The single-instance form: creates the mutex and keeps it for this
    // process until Close. When another process already keeps it, the
    // creation error is kErrorAlreadyExists and the result false; the
    // mutex is then created but not held.
    static constexpr uint32_t kErrorAlreadyExists = 183;
    bool CreateForProcess(const std::u16string& name);
    // 0, kErrorAlreadyExists, or kErrorCannotCreate when no lock could be made.
    static constexpr uint32_t kErrorCannotCreate = 5;
    uint32_t GetCreationError() const { return m_creationError; }

    bool Wait();    // no time-out; false when not created
    bool TryWait(); // never waits
    void Release();

    // True while this object holds the mutex (set by Wait/TryWait,
    // cleared by the last Release).
    bool IsHeld() const { return m_held.load(std::memory_order_acquire); }

    // The name with backslashes replaced by slashes.
    static std::u16string NormaliseName(std::u16string name);

private:
    std::unique_ptr<platform::NamedLock> m_lock;
    std::atomic<bool> m_held{false};
    std::atomic<int> m_depth{0};
    uint32_t m_creationError = 0;
};
