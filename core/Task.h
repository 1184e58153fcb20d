#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

class CTaskList;
struct CTaskAddToken;

// CTask: a unit of GUI-thread work. Given the current millisecond time it
// says how urgently it wants to run (GetPriority above 0: run on this tick)
// and runs one short step (Run).
//
// Threads: GetPriority and Run run on the task list's owner thread (the GUI
// thread for the global list). Start, Stop and SetActive may be called from
// any thread: from another thread the list change is deferred to the owner
// (see CTaskList). The active flag, the exit-work fields and the start time
// are atomics because worker threads write or read them.
class CTask {
public:
    CTask();
    explicit CTask(std::u16string name);
    // Cancels a pending cross-thread add. A task still listed is unlinked
    // when deleted on its list's owner thread; stop it first otherwise.
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Base: 0 (never runs).
    virtual float GetPriority(uint32_t now);
    virtual void Run() {}
    // On: Start; off: Stop.
    virtual void SetActive(bool on);
    // Adds the task to the global list once and sets it active. True when
    // already active; else the add's result.
    virtual bool Start();
    // Removes it from the global list and clears active. True when not
    // active; else the removal's result.
    virtual bool Stop();
    virtual bool IsActive() const { return m_active.load(std::memory_order_acquire); }
    // Empty when the task has no name.
    virtual const std::u16string& GetName() const { return m_name; }
    void SetName(std::u16string name) { m_name = std::move(name); }

    bool IsListed() const { return m_list != nullptr; }

    // Time (ms) the task started its current interval: set at construction;
    // derived kinds move it.
    std::atomic<uint32_t> startTime;
    // Exit work: a task with work that must be done before the program exits
    // sets mustFinish and workUnits, lowers workUnits as it works and clears
    // mustFinish when done.
    std::atomic<bool> mustFinish{false};
    std::atomic<int32_t> workUnits{1};

protected:
    void SetActiveFlag(bool on) { m_active.store(on, std::memory_order_release); }

private:
    friend class CTaskList;
    friend bool HandleAddTaskMessage(void* data);
    friend void FreeTaskList();

    CTask* m_prev = nullptr;
    CTask* m_next = nullptr;
    CTaskList* m_list = nullptr;
    // Order of the latest cross-thread removal and addition requests
    // (0 = none); compared wrap-safely.
    std::atomic<uint32_t> m_removeStamp{0};
    std::atomic<uint32_t> m_addStamp{0};
    CTaskAddToken* m_addToken = nullptr; // under the token lock
    std::u16string m_name;
    std::atomic<bool> m_active{false};
};

// What RunFinishingTasks shows while the exit work runs.
class CTaskProgressText {
public:
    virtual ~CTaskProgressText() = default;
    virtual void SetMessage(const std::u16string& text) = 0;
};
class CTaskProgressBar {
public:
    virtual ~CTaskProgressBar() = default;
    virtual void SetProgress(float fraction) = 0;
};

// CTaskList: an ordered list of tasks owned by one thread. It never owns its
// tasks (except in DeleteAll).
//
// Threads: every change of the list happens on the owner thread (the thread
// that created it), without a lock. Add and Remove called on another thread
// only record the request: a removal sets the task's remove stamp and takes
// effect on the next RunDueTasks; an addition hands a token to the owner by
// posting kAddTask, and the newest request of a task wins.
class CTaskList {
public:
    CTaskList();
    // Unlinks every task (none is deleted) and cancels pending adds to it.
    ~CTaskList();
    CTaskList(const CTaskList&) = delete;
    CTaskList& operator=(const CTaskList&) = delete;

    // Owner thread: appends a task that is in no list (true also when the
    // task was null or already listed, and nothing changed). Other thread:
    // posts the add and returns false.
    bool Add(CTask* task);
    // Owner thread: unlinks the task when it is in this list; true. Other
    // thread: stamps the removal and returns false.
    bool Remove(CTask* task);
    // Owner thread: unlinks and deletes every task.
    void DeleteAll();

    // One pass (owner thread): deferred removals first take effect, then
    // every task whose priority is above 0 runs once. A task may remove
    // itself or any other task while it runs; a task added during the pass
    // runs in it. Returns the number of tasks run.
    size_t RunDueTasks();
    // Runs only the first task of highest priority when that is above 0.
    bool RunHighestPriority();
    // One step of the exit work (owner thread); false when no task is left
    // with mustFinish set. Either display may be null.
    bool RunFinishingTasks(CTaskProgressText* text, CTaskProgressBar* bar);

    bool Contains(const CTask* task) const { return task && task->m_list == this; }
    int32_t GetCount() const { return m_count; }
    CTask* First() const { return m_head; }
    bool IsOwnerThread() const;
    // Tests and start-up: the calling thread becomes the owner.
    void SetOwnerToCurrentThread();

private:
    void Unlink(CTask* task);

    std::atomic<std::thread::id> m_owner;
    CTask* m_head = nullptr;
    CTask* m_tail = nullptr;
    CTask* m_cursor = nullptr; // the task a pass visits next
    CTask* m_finishCurrent = nullptr;
    int32_t m_finishTotal = 0;
    int32_t m_finishDone = 0;
    int32_t m_finishRemaining = 0;
    int32_t m_count = 0;
    bool m_inPass = false;
};

// The global task list polled by the GUI tick. It exists from static
// initialisation, owned by the main thread; InitTaskList makes the calling
// thread its owner and registers the kAddTask handler; FreeTaskList
// deletes every task still in it (process exit).
CTaskList& GetTaskList();
// The same as a pointer (never null), for callers that test it.
CTaskList* GetGlobalTaskList();
void InitTaskList();
void FreeTaskList();

// GUI tick entry point: GetTaskList().RunDueTasks().
size_t RunDueTasks();
// Exit sequence: GetTaskList().RunFinishingTasks(text, bar).
bool RunFinishingTasks(CTaskProgressText* text, CTaskProgressBar* bar);

// Completes a cross-thread add on the owner thread: the kAddTask handler
// that InitTaskList registers on the bus calls it with the message's data.
// Frees the token; returns true when the data was a live token.
bool HandleAddTaskMessage(void* data);

// Tests: the next request stamp (to start near the 32-bit wrap).
void SetTaskRequestStampForTesting(uint32_t next);
