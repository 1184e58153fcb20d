/*
 * Shares one task's running time among a linked list of background jobs. Each Run takes the first
 * job in list order with a positive priority, lets it work within its time budget, and then
 * updates the status bar text and the progress bar from that job's counts. Jobs join at the tail,
 * so earlier ones go first and a later one gets its turn only when those before it have no
 * positive priority. The manager deletes the jobs still linked when it is destroyed.
 */
#include "core/BackgroundTaskManager.h"

#include "core/StatusBarManager.h"
#include "platform/Clock.h"

CBackgroundTaskManager* gBackgroundTaskManager = nullptr;

CBackgroundTask::~CBackgroundTask()
{
    // Unlinking here keeps the list free of dangling pointers when a job is deleted by someone
    // else.
    if (IsLinked() && gBackgroundTaskManager)
        gBackgroundTaskManager->RemoveTask(this);
}

CBackgroundTaskManager::CBackgroundTaskManager() : CTask(u"Background tasks") {}

CBackgroundTaskManager::~CBackgroundTaskManager()
{
    Stop();
    while (CBackgroundTask* task = m_first) {
        // Unlinked before the delete, so the job's destructor finds nothing left to unlink;
        // m_first moves on, which ends the loop.
        RemoveTask(task);
        delete task;
    }
}

void CBackgroundTaskManager::AddTask(CBackgroundTask* task)
{
    // The links sit inside the job, so it can be in one list at a time; adding it twice would
    // corrupt the chain.
    if (!task || task->IsLinked())
        return;
    task->m_prev = m_last;
    task->m_next = nullptr;
    if (m_last)
        m_last->m_next = task;
    else
        m_first = task;
    m_last = task;
    task->m_listed = true;
    if (!m_current)
        m_current = task;
    ++m_taskCount;
}

void CBackgroundTaskManager::RemoveTask(CBackgroundTask* task)
{
    if (!task || !task->IsLinked())
        return;
    // A task linked into no list of this manager is left alone.
    bool listed = false;
    for (CBackgroundTask* t = m_first; t; t = t->m_next)
        if (t == task) {
            listed = true;
            break;
        }
    if (!listed)
        return;
    if (task->m_prev)
        task->m_prev->m_next = task->m_next;
    if (task->m_next)
        task->m_next->m_prev = task->m_prev;
    if (m_first == task)
        m_first = task->m_next;
    if (m_last == task)
        m_last = task->m_prev;
    if (m_current == task)
        m_current = task->m_next;
    // Forgotten so that a later job allocated at the same address is not taken for the one that
    // filled the bar.
    if (m_counting == task)
        m_counting = nullptr;
    task->m_prev = task->m_next = nullptr;
    task->m_listed = false;
    --m_taskCount;
}

float CBackgroundTaskManager::GetPriority(uint32_t now)
{
    for (CBackgroundTask* task = m_first; task; task = task->m_next) {
        // The first non-zero priority in list order decides, not the highest one.
        const float priority = task->GetPriority(now);
        if (priority != 0.0f)
            return priority;
    }
    return 0.0f;
}

void CBackgroundTaskManager::Run()
{
    const uint32_t now = platform::GetMilliseconds();
    CBackgroundTask* chosen = nullptr;
    for (CBackgroundTask* task = m_first; task; task = task->m_next)
        if (task->GetPriority(now) > 0.0f) {
            chosen = task;
            break;
        }
    m_current = chosen;
    const void* item = chosen ? chosen->GetCurrentItem() : nullptr;
    // The message is sent again only when the current item changes, on the first run, or on every
    // run without a job. m_shownOnce covers a first item that is null and so equals an unset
    // m_lastItem.
    if (!chosen || item != m_lastItem || !m_shownOnce) {
        // No task: the name on display ends within a second.
        if (CStatusBarManager* status = gStatusBarManager)
            status->SetStatusBarMessage(chosen ? &chosen->GetName() : nullptr, false, 3000, 0);
        m_lastItem = item;
        m_shownOnce = true;
    }
    if (!chosen) {
        ShowProgress(0.0f);
        return;
    }
    const uint64_t frequency = platform::GetHighResolutionFrequency();
    const uint64_t start = platform::GetHighResolutionCounter();
    // Counter ticks per microsecond times the budget: at 1000000000 ticks a second, 2000
    // microseconds give 2000000 ticks. The division comes first, so a counter slower than 1 MHz
    // gives a budget of 0.
    const uint64_t budget = frequency / 1000000 * chosen->GetTickBudgetMicroseconds();
    // Runs once whatever the budget, which is checked only between runs, so one long step can
    // exceed it. The job is used again afterwards and must not delete itself in Run.
    chosen->Run();
    while (budget > 0 && platform::GetHighResolutionCounter() - start < budget && chosen->GetPriority(now) > 0.0f)
        chosen->Run();
    const int32_t queued = chosen->GetQueueLength();
    const int32_t done = chosen->GetDoneCount();
    if (queued > 0) {
        // With 3 done and 1 queued the bar shows 0.75. Items queued later can move it back.
        ShowProgress(static_cast<float>(static_cast<double>(done) / (static_cast<double>(done) + queued)));
        m_counting = chosen;
    } else if (done > 0 || chosen == m_counting) {
        // The job ran dry: its next batch counts from nothing.
        chosen->ResetDoneCount();
        ShowProgress(0.0f);
        m_counting = nullptr;
    }
    // A job that counts nothing (a folder walk feeding the tag reader)
    // leaves the bar to the one that does.
}

void CBackgroundTaskManager::SetProgressDisplay(CTaskProgressBar* display)
{
    m_progress = display;
    // Matches the 0 sent to the new display, so that ShowProgress compares with what is really
    // shown.
    m_shownProgress = 0.0f;
    if (m_progress)
        m_progress->SetProgress(0.0f);
}

void CBackgroundTaskManager::ShowProgress(float fraction)
{
    // Skips repeated values, as Run reports on nearly every pass.
    if (!m_progress || fraction == m_shownProgress)
        return;
    m_shownProgress = fraction;
    m_progress->SetProgress(fraction);
}

void AddBackgroundTask(CBackgroundTask* task)
{
    // Without a manager the job stays unlinked, and nothing here will run or delete it.
    if (gBackgroundTaskManager)
        gBackgroundTaskManager->AddTask(task);
}

void RemoveBackgroundTask(CBackgroundTask* task)
{
    if (gBackgroundTaskManager)
        gBackgroundTaskManager->RemoveTask(task);
}
