#include "core/Task.h"

#include "core/MessageBus.h"
#include "platform/Clock.h"

#include <mutex>

// A cross-thread add request, posted with kAddTask and completed on the
// list's owner thread. Live tokens are kept in one list so that a token is
// never used after it was freed and none is left over at exit.
struct CTaskAddToken {
    bool cancelled = false;
    CTask* task = nullptr;
    CTaskList* list = nullptr;
    CTaskAddToken* prev = nullptr;
    CTaskAddToken* next = nullptr;
};

namespace {

// Guards every token and the tasks' token fields (the hand-over between a
// requesting thread, the owner thread and a deleting thread).
std::mutex& TokenLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}
CTaskAddToken* g_tokens = nullptr; // under TokenLock

void LinkToken(CTaskAddToken* token)
{
    token->next = g_tokens;
    if (g_tokens)
        g_tokens->prev = token;
    g_tokens = token;
}

void UnlinkToken(CTaskAddToken* token)
{
    if (token->prev)
        token->prev->next = token->next;
    else
        g_tokens = token->next;
    if (token->next)
        token->next->prev = token->prev;
    token->prev = token->next = nullptr;
}

bool IsLiveToken(const void* data)
{
    for (CTaskAddToken* t = g_tokens; t; t = t->next)
        if (t == data)
            return true;
    return false;
}

// Request stamps: a process-wide sequence, so a removal and an addition
// requested in the same millisecond are still ordered. 0 means none.
std::atomic<uint32_t> g_nextStamp{1};

uint32_t NextStamp()
{
    uint32_t stamp = g_nextStamp.fetch_add(1, std::memory_order_relaxed);
    if (stamp == 0)
        stamp = g_nextStamp.fetch_add(1, std::memory_order_relaxed);
    return stamp;
}

// True when stamp a was taken after stamp b (wrap-safe).
bool IsLater(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

class CAddTaskReceiver : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, void* data, void*) override
    {
        return id == kAddTask && HandleAddTaskMessage(data);
    }
};

CAddTaskReceiver& AddTaskReceiver()
{
    static CAddTaskReceiver* receiver = new CAddTaskReceiver();
    return *receiver;
}

CTaskList& GlobalList()
{
    static CTaskList* list = new CTaskList();
    return *list;
}

// The global list exists from static initialisation (main thread = owner),
// with its kAddTask handler on the bus.
const bool g_taskListReady = (GlobalList(), RegisterMessageReceiver(kAddTask, &AddTaskReceiver()), true);

} // namespace

// ---- CTask ----

CTask::CTask() : startTime(platform::GetMilliseconds()) {}

CTask::CTask(std::u16string name) : startTime(platform::GetMilliseconds()), m_name(std::move(name)) {}

CTask::~CTask()
{
    {
        std::lock_guard<std::mutex> guard(TokenLock());
        if (m_addToken) {
            m_addToken->cancelled = true;
            m_addToken->task = nullptr;
            m_addToken = nullptr;
        }
    }
    if (m_list && m_list->IsOwnerThread())
        m_list->Remove(this);
}

float CTask::GetPriority(uint32_t)
{
    return 0.0f;
}

void CTask::SetActive(bool on)
{
    if (on)
        Start();
    else
        Stop();
}

bool CTask::Start()
{
    if (IsActive())
        return true;
    const bool added = GetTaskList().Add(this);
    SetActiveFlag(true);
    return added;
}

bool CTask::Stop()
{
    if (!IsActive())
        return true;
    const bool removed = GetTaskList().Remove(this);
    SetActiveFlag(false);
    return removed;
}

// ---- CTaskList ----

CTaskList::CTaskList() : m_owner(std::this_thread::get_id()) {}

CTaskList::~CTaskList()
{
    {
        std::lock_guard<std::mutex> guard(TokenLock());
        for (CTaskAddToken* t = g_tokens; t; t = t->next)
            if (t->list == this)
                t->cancelled = true;
    }
    while (m_head)
        Unlink(m_head);
}

bool CTaskList::IsOwnerThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void CTaskList::SetOwnerToCurrentThread()
{
    m_owner.store(std::this_thread::get_id());
}

bool CTaskList::Add(CTask* task)
{
    if (!IsOwnerThread()) {
        if (!task)
            return false;
        auto* token = new CTaskAddToken();
        token->task = task;
        token->list = this;
        {
            std::lock_guard<std::mutex> guard(TokenLock());
            if (task->m_addToken) {
                task->m_addToken->cancelled = true; // only the newest add counts
                task->m_addToken->task = nullptr;
            }
            task->m_addToken = token;
            task->m_addStamp.store(NextStamp(), std::memory_order_release);
            LinkToken(token);
        }
        PostInternalMessage(kAddTask, token, this);
        return false;
    }
    if (!task || task->m_list)
        return true;
    // An add on the owner thread is newer than any removal requested before.
    task->m_addStamp.store(NextStamp(), std::memory_order_release);
    task->m_prev = m_tail;
    task->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = task;
    else
        m_head = task;
    m_tail = task;
    task->m_list = this;
    ++m_count;
    if (m_inPass && !m_cursor)
        m_cursor = task; // appended behind the last task of a running pass
    return true;
}

bool CTaskList::Remove(CTask* task)
{
    if (!IsOwnerThread()) {
        if (task)
            task->m_removeStamp.store(NextStamp(), std::memory_order_release);
        return false;
    }
    if (!task)
        return true;
    {
        // A removal on the owner thread is newer than any add still on its
        // way from another thread.
        std::lock_guard<std::mutex> guard(TokenLock());
        if (task->m_addToken) {
            task->m_addToken->cancelled = true;
            task->m_addToken->task = nullptr;
            task->m_addToken = nullptr;
        }
    }
    if (task->m_list == this)
        Unlink(task);
    return true;
}

void CTaskList::Unlink(CTask* task)
{
    if (m_cursor == task)
        m_cursor = task->m_next; // a pass continues with the next task
    if (m_finishCurrent == task)
        m_finishCurrent = nullptr;
    if (task->m_prev)
        task->m_prev->m_next = task->m_next;
    else
        m_head = task->m_next;
    if (task->m_next)
        task->m_next->m_prev = task->m_prev;
    else
        m_tail = task->m_prev;
    task->m_prev = task->m_next = nullptr;
    task->m_list = nullptr;
    --m_count;
}

void CTaskList::DeleteAll()
{
    while (CTask* task = m_head) {
        Unlink(task);
        delete task;
    }
}

size_t CTaskList::RunDueTasks()
{
    if (!m_head)
        return 0;
    const uint32_t now = platform::GetMilliseconds();
    size_t ran = 0;
    // The cursor holds the next task across each call: removing any task
    // (the running one or the next) moves it on, so the pass neither ends
    // early nor visits an unlinked task.
    CTask* outerCursor = m_cursor;
    const bool outerInPass = m_inPass;
    m_inPass = true;
    m_cursor = m_head;
    while (CTask* task = m_cursor) {
        m_cursor = task->m_next;
        const uint32_t removeStamp = task->m_removeStamp.load(std::memory_order_acquire);
        if (removeStamp != 0) {
            task->m_removeStamp.store(0, std::memory_order_relaxed);
            if (IsLater(removeStamp, task->m_addStamp.load(std::memory_order_acquire))) {
                Unlink(task); // a removal requested by another thread
                continue;
            }
            // Otherwise a later add overtook the removal: the task stays.
        }
        if (task->GetPriority(now) > 0.0f) {
            task->Run();
            ++ran;
        }
    }
    m_cursor = outerCursor;
    m_inPass = outerInPass;
    return ran;
}

bool CTaskList::RunHighestPriority()
{
    if (!m_head)
        return false;
    const uint32_t now = platform::GetMilliseconds();
    CTask* best = nullptr;
    float bestPriority = 0.0f;
    for (CTask* task = m_head; task; task = task->m_next) {
        const float priority = task->GetPriority(now);
        if (!best || priority > bestPriority) {
            best = task;
            bestPriority = priority;
        }
    }
    if (bestPriority > 0.0f) {
        best->Run();
        return true;
    }
    return false;
}

bool CTaskList::RunFinishingTasks(CTaskProgressText* text, CTaskProgressBar* bar)
{
    if (m_finishTotal == 0) {
        m_finishCurrent = nullptr;
        m_finishDone = 0;
        for (CTask* task = m_head; task; task = task->m_next)
            if (task->mustFinish.load())
                m_finishTotal += task->workUnits.load();
    }
    CTask* task = m_head;
    while (task && !task->mustFinish.load())
        task = task->m_next;
    if (!task) {
        // Done: a later round counts its work afresh.
        m_finishTotal = 0;
        m_finishCurrent = nullptr;
        return false;
    }
    if (task != m_finishCurrent) {
        if (m_finishTotal != 0 && bar)
            bar->SetProgress(static_cast<float>(m_finishDone) / static_cast<float>(m_finishTotal));
        ++m_finishDone;
        if (text)
            text->SetMessage(task->GetName());
        m_finishRemaining = task->workUnits.load();
    }
    if (text)
        text->SetMessage(task->GetName());
    const int32_t units = task->workUnits.load();
    if (units != m_finishRemaining) {
        m_finishDone += m_finishRemaining - units;
        m_finishRemaining = units;
        if (m_finishTotal != 0 && bar)
            bar->SetProgress(static_cast<float>(m_finishDone) / static_cast<float>(m_finishTotal));
    }
    task->Run();
    m_finishCurrent = task;
    return true;
}

// ---- global list ----

CTaskList& GetTaskList()
{
    return GlobalList();
}

CTaskList* GetGlobalTaskList()
{
    return &GlobalList();
}

void InitTaskList()
{
    GlobalList().SetOwnerToCurrentThread();
    RegisterMessageReceiver(kAddTask, &AddTaskReceiver());
}

void FreeTaskList()
{
    GlobalList().DeleteAll();
    std::lock_guard<std::mutex> guard(TokenLock());
    // Adds still waiting in the bus queue are dropped with it.
    while (CTaskAddToken* token = g_tokens) {
        if (token->task)
            token->task->m_addToken = nullptr;
        token->cancelled = true;
        UnlinkToken(token);
        delete token;
    }
}

size_t RunDueTasks()
{
    return GlobalList().RunDueTasks();
}

bool RunFinishingTasks(CTaskProgressText* text, CTaskProgressBar* bar)
{
    return GlobalList().RunFinishingTasks(text, bar);
}

bool HandleAddTaskMessage(void* data)
{
    std::lock_guard<std::mutex> guard(TokenLock());
    // A token freed at exit (or data that is no token) is not touched.
    if (!data || !IsLiveToken(data))
        return false;
    auto* token = static_cast<CTaskAddToken*>(data);
    if (!token->cancelled && token->task) {
        CTask* task = token->task;
        task->m_addToken = nullptr;
        // Whether a removal requested later from another thread still
        // applies is decided by the stamps in the next pass; a removal on
        // the owner thread has cancelled this token already. (The task's
        // active flag is not consulted: a threaded task never sets it.)
        if (token->list->IsOwnerThread() && !task->m_list) {
            const uint32_t addStamp = task->m_addStamp.load(std::memory_order_acquire);
            token->list->Add(task);
            task->m_addStamp.store(addStamp, std::memory_order_release); // keep the request's order
        }
    }
    UnlinkToken(token);
    delete token;
    return true;
}

void SetTaskRequestStampForTesting(uint32_t next)
{
    g_nextStamp.store(next);
}
