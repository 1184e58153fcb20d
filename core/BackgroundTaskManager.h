#pragma once

#include "core/Task.h"

#include <cstdint>

class CBackgroundTaskManager;

// CBackgroundTask: a long library job cut into small steps, stepped by the
// background task manager on the GUI thread. GetName is the text shown in
// the status bar while it runs.
class CBackgroundTask : public CTask {
public:
    using CTask::CTask;
    ~CBackgroundTask() override;

    // The item it works on (to notice that it moved on); base null.
    virtual const void* GetCurrentItem() const { return nullptr; }
    virtual int32_t GetQueueLength() const { return 0; }
    virtual int32_t GetDoneCount() const { return 0; }
    virtual void ResetDoneCount() {}
    // How long the background task manager may run this job's steps back
    // to back in one tick, in microseconds; 0: one step a tick. A job of
    // many short steps (a folder walk, tag reads) takes several a tick, so
    // that it keeps pace with the disk rather than with the tick, and the
    // tick stays short.
    virtual uint32_t GetTickBudgetMicroseconds() const { return 0; }

    bool IsLinked() const { return m_listed; }

private:
    friend class CBackgroundTaskManager;
    CBackgroundTask* m_prev = nullptr;
    CBackgroundTask* m_next = nullptr;
    bool m_listed = false; // also true for the only task of a list, which has no links
};

// CBackgroundTaskManager: itself a task of the GUI task list; each tick it
// runs one step of the first background task that wants to run (more steps
// of it while the job's tick budget lasts and it still wants to run), and
// names that task in the status bar when it changed or moved on to a new
// item. A job that counts its work (a queue and the items done from it)
// fills the progress display as it goes; once its queue is empty, or no
// job wants to run, the display empties and the job counts from nothing
// again.
//
// Threads: GUI thread only (AddTask and RemoveTask take no lock).
class CBackgroundTaskManager final : public CTask {
public:
    CBackgroundTaskManager();
    // Removes and deletes every task still listed.
    ~CBackgroundTaskManager() override;

    // Ignored for null and for a task already listed.
    void AddTask(CBackgroundTask* task);
    // Ignored for a task that is not listed.
    void RemoveTask(CBackgroundTask* task);

    float GetPriority(uint32_t now) override;
    void Run() override;

    // Where the running job's progress shows (the layout's text progress
    // bar "Task Status Bar", given when the application controller is
    // built); null shows none. It stays valid until replaced or cleared.
    void SetProgressDisplay(CTaskProgressBar* display);

    int32_t GetTaskCount() const { return m_taskCount; }
    CBackgroundTask* GetCurrent() const { return m_current; }

private:
    void ShowProgress(float fraction);

    CBackgroundTask* m_first = nullptr;
    CBackgroundTask* m_last = nullptr;
    CBackgroundTask* m_current = nullptr;
    const void* m_lastItem = nullptr;
    bool m_shownOnce = false;
    int32_t m_taskCount = 0;
    CTaskProgressBar* m_progress = nullptr;
    CBackgroundTask* m_counting = nullptr; // the job whose count the display shows
    float m_shownProgress = 0.0f;
};

extern CBackgroundTaskManager* gBackgroundTaskManager;

// The global manager's AddTask / RemoveTask (nothing without it).
void AddBackgroundTask(CBackgroundTask* task);
void RemoveBackgroundTask(CBackgroundTask* task);
