/*
 * Exercises the task list and the timers and worker threads built on it, on a clock the tests set
 * by hand. The test's own thread plays the GUI thread: what it adds or removes takes effect at
 * once, while a worker's change is only a request that lands when posted messages are delivered or
 * the next pass runs. Most cases therefore make their requests on a joined worker thread, call
 * DeliverPostedMessages and RunDueTasks as a tick would, then check membership and run counts. The
 * threaded-task cases compare the process's thread count with a baseline to show that threads are
 * really started and joined.
 */
#include "core/MessageBus.h"
#include "core/PollingTask.h"
#include "core/Task.h"
#include "core/ThreadedTask.h"
#include "core/Timer.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because code on worker threads may read the clock while the test thread sets it.
std::atomic<uint32_t> g_now{0};
uint32_t TestClock()
{
    return g_now.load();
}

// A task whose priority and step the test decides.
class ScriptedTask : public CTask {
public:
    explicit ScriptedTask(std::u16string name = u"", float priority = 1.0f)
        : CTask(std::move(name)), priority(priority)
    {
    }
    float GetPriority(uint32_t) override { return priority; }
    void Run() override
    {
        ++runs;
        if (onRun)
            onRun();
    }
    float priority;
    int runs = 0;
    // Runs inside the pass, so a test can change the list while the list is being walked.
    std::function<void()> onRun;
};

class CountingReceiver : public CMessageReceiver {
public:
    bool OnMessage(int32_t, void*, void* s) override
    {
        ++count;
        sender = s;
        return true;
    }
    int count = 0;
    // Kept only for comparing addresses: it shows which task sent the message.
    void* sender = nullptr;
};

class TaskListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test begins with a fresh bus and list, so receivers and requests of an earlier test
        // can't reach it.
        FreeMessageBus();
        InitTaskList();
        g_now = 1000;
        platform::SetMillisecondSourceForTesting(&TestClock);
    }
    void TearDown() override
    {
        platform::SetMillisecondSourceForTesting(nullptr);
        // Messages still under way are delivered while the bus exists, before it is freed and the
        // list is set up anew.
        DeliverPostedMessages();
        FreeMessageBus();
        InitTaskList();
    }

    // Runs `fn` on another thread and waits for it.
    static void OnWorker(const std::function<void()>& fn) { std::thread(fn).join(); }
};

TEST_F(TaskListTest, PollingTaskFiresOnTheTickAfterEachIntervalAcrossTheWrap)
{
    // The second start lies 512 ms before the 32-bit clock wraps: the first firing at +501 comes
    // before the wrap, the later ones after it, so elapsed time has to be taken as an unsigned
    // difference.
    for (uint32_t start : {1000u, 0xFFFFFE00u}) {
        SCOPED_TRACE(start);
        g_now = start;
        CountingReceiver receiver;
        RegisterMessageReceiver(kPollingTask, &receiver);
        CPollingTask task;
        task.enabled = true;
        task.firstIntervalMs = 500;
        task.repeatIntervalMs = 100;
        task.messageId = kPollingTask;
        EXPECT_TRUE(task.Start());

        // An interval must be exceeded, not just reached: 500 fires at +501. The next 100 ms count
        // from that firing, so +601 is too early and +602 fires; from there +702 would be too
        // early and +703 fires.
        const struct {
            uint32_t offset;
            int expectedCount;
        } ticks[] = {{16, 0}, {500, 0}, {501, 1}, {502, 1}, {601, 1}, {602, 2}, {700, 2}, {703, 3}};
        for (const auto& tick : ticks) {
            g_now = start + tick.offset;
            RunDueTasks();
            EXPECT_EQ(receiver.count, tick.expectedCount) << "at +" << tick.offset;
        }
        EXPECT_EQ(receiver.sender, &task);
        // Triggered: sends on the next tick whatever the interval.
        task.triggerEnabled = true;
        // The clock still stands at +703, where the repeat interval has just begun again, so only
        // the trigger can account for the fourth message.
        task.triggered = true;
        RunDueTasks();
        EXPECT_EQ(receiver.count, 4);
        EXPECT_TRUE(task.Stop());
        UnregisterMessageReceiver(kPollingTask, &receiver);
    }
}

TEST_F(TaskListTest, RemovalFromAnotherThreadTakesEffectOnTheNextPass)
{
    ScriptedTask task;
    task.Start();
    // False says that the task is not out yet: a worker can only ask for the removal, and the task
    // stays listed until the pass below. Its owner must not free it on the strength of this call.
    OnWorker([&] { EXPECT_FALSE(task.Stop()); });
    EXPECT_TRUE(GetTaskList().Contains(&task));
    DeliverPostedMessages();
    EXPECT_EQ(RunDueTasks(), 0u);
    EXPECT_FALSE(GetTaskList().Contains(&task));
}

TEST_F(TaskListTest, TaskRemovedAndAddedAgainFromAnotherThreadStays)
{
    ScriptedTask task;
    task.Start();
    // The clock does not move: requests in the same millisecond still keep
    // their order.
    OnWorker([&] {
        task.Stop();
        task.Start();
    });
    DeliverPostedMessages();
    // The add is the newer request, so the older removal must not take the task out, even though
    // both were made before this pass.
    EXPECT_EQ(RunDueTasks(), 1u);
    EXPECT_TRUE(GetTaskList().Contains(&task));
    EXPECT_EQ(RunDueTasks(), 1u); // the overtaken removal is gone for good
    task.Stop();
}

TEST_F(TaskListTest, AddThenRemoveFromAnotherThreadLeavesTheTaskOut)
{
    ScriptedTask task;
    OnWorker([&] {
        task.Start();
        task.Stop();
    });
    DeliverPostedMessages();
    RunDueTasks();
    EXPECT_FALSE(GetTaskList().Contains(&task));
    // Not even one run is allowed between the delivered add and the removal that followed it.
    EXPECT_EQ(task.runs, 0);
}

TEST_F(TaskListTest, RequestStampsCompareAcrossTheWrap)
{
    ScriptedTask stays;
    stays.Start();
    // The stamp after 0xFFFFFFFF is 1, 0 being passed over. Compared as plain numbers, 1 would
    // look older than 0xFFFFFFFF and the removal would win; the order has to come from the wrapped
    // difference.
    SetTaskRequestStampForTesting(0xFFFFFFFFu); // removal: 0xFFFFFFFF, add: 1
    OnWorker([&] {
        stays.Stop();
        stays.Start();
    });
    DeliverPostedMessages();
    RunDueTasks();
    EXPECT_TRUE(GetTaskList().Contains(&stays));
    stays.Stop();

    ScriptedTask leaves;
    leaves.Start();
    // The same wrap with the roles swapped: now the removal carries the small stamp and must still
    // count as the newer request.
    SetTaskRequestStampForTesting(0xFFFFFFFFu); // add: 0xFFFFFFFF, removal: 1
    OnWorker([&] {
        GetTaskList().Add(&leaves);
        GetTaskList().Remove(&leaves);
    });
    DeliverPostedMessages();
    RunDueTasks();
    EXPECT_FALSE(GetTaskList().Contains(&leaves));
}

TEST_F(TaskListTest, TwoAddsFromAnotherThreadAddTheTaskOnce)
{
    ScriptedTask task;
    OnWorker([&] {
        task.Start();
        GetTaskList().Add(&task);
    });
    // A worker's add does not touch the list itself; the task appears only once the messages are
    // delivered.
    EXPECT_EQ(GetTaskList().GetCount(), 0);
    DeliverPostedMessages();
    EXPECT_EQ(GetTaskList().GetCount(), 1);
    EXPECT_EQ(RunDueTasks(), 1u);
    task.Stop();
}

// The task lives on the stack, so an add that survived the removal would leave the list pointing
// at a dead object.
TEST_F(TaskListTest, RemovalOnTheGuiThreadCancelsAnAddStillOnItsWay)
{
    ScriptedTask task;
    OnWorker([&] { task.Start(); });
    task.Stop(); // GUI thread, before the tick delivers the add
    DeliverPostedMessages();
    RunDueTasks();
    EXPECT_FALSE(GetTaskList().Contains(&task));
    EXPECT_EQ(task.runs, 0);
}

TEST_F(TaskListTest, AddOnTheGuiThreadOvertakesAnEarlierRemovalRequest)
{
    ScriptedTask task;
    task.Start();
    OnWorker([&] { GetTaskList().Remove(&task); });
    // Taken out and put back on the GUI thread, the task is listed by a change newer than the
    // worker's removal, which must then no longer apply to it.
    GetTaskList().Remove(&task);
    GetTaskList().Add(&task); // newer than the worker's request
    EXPECT_EQ(RunDueTasks(), 1u);
    EXPECT_TRUE(GetTaskList().Contains(&task));
    task.Stop();
}

TEST_F(TaskListTest, DeletingATaskCancelsItsPendingAdd)
{
    auto* task = new ScriptedTask();
    OnWorker([&] { task->Start(); });
    // The add has not been delivered yet, so the list doesn't hold the task; the destructor has to
    // cancel the request, or delivery would list freed memory.
    delete task;
    DeliverPostedMessages(); // the token is dropped, the task never touched
    EXPECT_EQ(GetTaskList().GetCount(), 0);
}

TEST_F(TaskListTest, TaskThatRemovesTheNextTaskDoesNotEndThePass)
{
    CTaskList& list = GetTaskList();
    auto* a = new ScriptedTask(u"a");
    auto* b = new ScriptedTask(u"b");
    auto* c = new ScriptedTask(u"c");
    list.Add(a);
    list.Add(b);
    list.Add(c);
    // The task after the running one is removed and freed in mid-pass. The pass must not step on
    // through a pointer to b that it took earlier, and must still reach c.
    a->onRun = [&] {
        list.Remove(b);
        delete b;
        b = nullptr;
    };
    c->onRun = [&] { list.Remove(c); }; // and one that removes itself
    EXPECT_EQ(RunDueTasks(), 2u);
    EXPECT_EQ(a->runs, 1);
    EXPECT_EQ(c->runs, 1);
    // Only a is left: b was removed by a, and c removed itself while running.
    EXPECT_EQ(list.GetCount(), 1);
    list.Remove(a);
    delete a;
    delete c;
}

TEST_F(TaskListTest, TaskAddedDuringAPassRunsInIt)
{
    CTaskList& list = GetTaskList();
    ScriptedTask added;
    ScriptedTask first;
    first.onRun = [&] { list.Add(&added); };
    list.Add(&first);
    // Both run in one pass: the new task goes in behind the running one, where the walk still
    // comes to it.
    EXPECT_EQ(RunDueTasks(), 2u);
    list.Remove(&first);
    list.Remove(&added);
}

TEST_F(TaskListTest, OnlyPositivePrioritiesRun)
{
    ScriptedTask idle(u"idle", 0.0f);
    ScriptedTask negative(u"negative", -1.0f);
    ScriptedTask due(u"due", 0.01f);
    for (auto* t : {&idle, &negative, &due})
        t->Start();
    // Only 0.01 is above zero; a priority of exactly 0 means idle, just as a negative one does.
    EXPECT_EQ(RunDueTasks(), 1u);
    EXPECT_EQ(due.runs, 1);
    for (auto* t : {&idle, &negative, &due})
        t->Stop();
}

TEST_F(TaskListTest, RunHighestPriorityRunsTheFirstOfEqualBest)
{
    CTaskList list; // a private list, owned by this thread
    // The lowest priority stands first in the list, so picking by position alone would fail;
    // between the two at 2.0 the earlier one wins.
    ScriptedTask low(u"low", 0.5f), first(u"first", 2.0f), second(u"second", 2.0f);
    list.Add(&low);
    list.Add(&first);
    list.Add(&second);
    EXPECT_TRUE(list.RunHighestPriority());
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs + low.runs, 0);
    // With nothing above zero the call runs no task and returns false, as it does for an empty
    // list.
    first.priority = second.priority = low.priority = 0.0f;
    EXPECT_FALSE(list.RunHighestPriority());
    CTaskList empty;
    EXPECT_FALSE(empty.RunHighestPriority());
}

class RecordingText : public CTaskProgressText {
public:
    void SetMessage(const std::u16string& text) override { messages.push_back(text); }
    std::vector<std::u16string> messages;
};
class RecordingBar : public CTaskProgressBar {
public:
    void SetProgress(float fraction) override { values.push_back(fraction); }
    std::vector<float> values;
};

TEST_F(TaskListTest, FinishingTasksReportProgressUntilNoneIsLeft)
{
    CTaskList list;
    EXPECT_FALSE(list.RunFinishingTasks(nullptr, nullptr));

    CTaskList exitList;
    ScriptedTask writer(u"writer");
    ScriptedTask other(u"other");
    // Only tasks with this flag are run here. The other task is listed first and has a positive
    // priority, yet it is passed over.
    writer.mustFinish = true;
    writer.workUnits = 4;
    // Each run does one unit, and the task clears its own flag at the last one; without that the
    // loop below would never end.
    writer.onRun = [&] {
        writer.workUnits = writer.workUnits - 1;
        if (writer.workUnits == 0)
            writer.mustFinish = false;
    };
    exitList.Add(&other);
    exitList.Add(&writer);
    RecordingText text;
    RecordingBar bar;
    int steps = 0;
    while (exitList.RunFinishingTasks(&text, &bar))
        ++steps;
    // Four units make four calls that return true; the fifth finds no task left to finish and ends
    // the loop uncounted.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(other.runs, 0);
    ASSERT_FALSE(text.messages.empty());
    EXPECT_EQ(text.messages.front(), u"writer");
    // 0 at the start, then the units done (the first unit counts at once).
    EXPECT_EQ(bar.values, (std::vector<float>{0.0f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(TaskListTest, TimerFiresOnceAfterItsDurationThenLeavesTheList)
{
    struct Fired {
        int count = 0;
    } fired;
    bool flag = false;
    uint32_t elapsed = 0;
    CTimer timer;
    timer.flagToToggle = &flag;
    timer.elapsedOut = &elapsed;
    // The lambda captures nothing so that it can serve as a plain callback; its counter comes in
    // through callbackArg.
    timer.callback = [](void* arg) { ++static_cast<Fired*>(arg)->count; };
    timer.callbackArg = &fired;
    timer.Start(2);
    EXPECT_TRUE(timer.IsActive());
    EXPECT_EQ(RunDueTasks(), 0u); // the clock has not moved
    // At exactly 2 ms the timer reports the elapsed time but does not fire; as with the polling
    // task, the duration must be exceeded, so it fires at 3 ms.
    g_now = g_now + 2;
    RunDueTasks();
    EXPECT_EQ(elapsed, 2u);
    EXPECT_FALSE(flag);
    g_now = g_now + 1;
    RunDueTasks();
    EXPECT_TRUE(flag);
    EXPECT_EQ(fired.count, 1);
    // A timer that has fired is inactive and off the list without a call to Stop.
    EXPECT_FALSE(timer.IsActive());
    EXPECT_FALSE(GetTaskList().Contains(&timer));
}

TEST_F(TaskListTest, TimerOfOneMillisecondDoesNotStart)
{
    CTimer timer;
    timer.Start(1);
    EXPECT_FALSE(timer.IsActive());
}

TEST_F(TaskListTest, TimerCallbackMayStartTheTimerAgain)
{
    CTimer timer;
    // The restart happens while the timer is still handling its own expiry, so the clean-up after
    // firing must not undo it.
    timer.callback = [](void* arg) { static_cast<CTimer*>(arg)->Start(10); };
    timer.callbackArg = &timer;
    timer.Start(5);
    g_now = g_now + 6;
    RunDueTasks();
    EXPECT_TRUE(timer.IsActive());
    EXPECT_TRUE(GetTaskList().Contains(&timer));
    timer.callback = nullptr;
}

// Needs no fixture, as the time is handed to IsOnAt instead of being read from the clock.
TEST(BlinkTimerTest, OnForTheDutyShareOfEveryPeriod)
{
    // The second start is 256 ms before the wrap, so the cases from +499 on lie beyond it.
    for (uint32_t start : {5000u, 0xFFFFFF00u}) {
        CBlinkTimer blink;
        blink.duty = 0.5f;
        blink.periodMs = 500;
        blink.enabled = true;
        blink.startTime = start;
        // Half of 500 ms is 250, so the light is on for +0 to +249 and off for +250 to +499. Later
        // times go by their place in the period: 1249 falls at 249 and is on, 1250 at 250 and is
        // off.
        const struct {
            uint32_t offset;
            bool on;
        } cases[] = {{0, true}, {249, true}, {250, false}, {499, false}, {500, true}, {1249, true}, {1250, false}};
        for (const auto& c : cases)
            EXPECT_EQ(blink.IsOnAt(start + c.offset), c.on) << start << "+" << c.offset;
        // As an unsigned difference this is 0xFFFFFFFF ms after the start, which has to be read as
        // a time before it.
        EXPECT_FALSE(blink.IsOnAt(start - 1)); // before the start
        blink.enabled = false;
        EXPECT_FALSE(blink.IsOnAt(start));
        blink.enabled = true;
        // A period of 0 has no phase to work out, so the answer is simply off.
        blink.periodMs = 0;
        EXPECT_FALSE(blink.IsOnAt(start));
    }
}

size_t ThreadCount();

// The count before a test starts threads. One thread is started and joined
// first: sanitizer runtimes add a helper thread of their own at the first
// thread creation.
size_t BaselineThreadCount()
{
    std::thread([] {}).join();
    return ThreadCount();
}

// Linux lists each thread of the process as one entry in this folder, so the entries give the
// number of live threads.
size_t ThreadCount()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

class CountingWorker : public CThreadedTask {
public:
    CountingWorker() : CThreadedTask(u"counting worker") {}
    float GetPriority(uint32_t) override { return 1.0f; } // wake on every tick
    void DoWork() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++steps;
        // Called with the mutex held. OnThreadEnd takes the same mutex, so it must run after
        // DoWork has returned and not from within StopThread, or the worker would block on itself.
        if (stopFromWorker)
            StopThread(); // must not wait for itself
        changed.notify_all();
    }
    void OnThreadEnd() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ended = true;
        changed.notify_all();
    }
    // The condition is checked with the mutex held, so it may read steps and ended directly. There
    // is no time-out: a wake-up that gets lost shows as a hanging test.
    void WaitFor(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, condition);
    }
    std::mutex mutex;
    std::condition_variable changed;
    int steps = 0;
    bool ended = false;
    std::atomic<bool> stopFromWorker{false};
};

TEST_F(TaskListTest, ThreadedTaskWorksWhenWokenAndStopJoinsItsThread)
{
    const size_t baseline = BaselineThreadCount();
    {
        CountingWorker worker;
        EXPECT_TRUE(worker.IsStopped());
        worker.Start();
        EXPECT_FALSE(worker.IsStopped());
        EXPECT_EQ(ThreadCount(), baseline + 1);
        worker.Wake();
        worker.WaitFor([&] { return worker.steps >= 1; });
        // As a listed task, each tick's run wakes it.
        RunDueTasks();
        worker.WaitFor([&] { return worker.steps >= 2; });
        worker.Stop();
        // Read without the lock, which is fine once Stop has joined the thread that wrote it.
        EXPECT_TRUE(worker.ended);
        EXPECT_TRUE(worker.IsStopped());
        EXPECT_FALSE(GetTaskList().Contains(&worker));
        EXPECT_EQ(ThreadCount(), baseline);
        worker.StopThread(); // again: nothing
        // It can be started again.
        worker.StartThread();
        EXPECT_EQ(ThreadCount(), baseline + 1);
        worker.StopThread();
        EXPECT_EQ(ThreadCount(), baseline);
    }
    EXPECT_EQ(ThreadCount(), baseline);
}

TEST_F(TaskListTest, ThreadedTaskStoppedFromItsOwnWorkerDoesNotDeadlock)
{
    const size_t baseline = BaselineThreadCount();
    {
        CountingWorker worker;
        worker.stopFromWorker = true;
        worker.StartThread();
        worker.Wake();
        worker.WaitFor([&] { return worker.ended; });
        EXPECT_TRUE(worker.IsStopped());
        // One step only: a stop asked for during the first step must keep the worker from starting
        // another.
        EXPECT_EQ(worker.steps, 1);
    } // the destructor joins the finished worker
    EXPECT_EQ(ThreadCount(), baseline);
}

TEST_F(TaskListTest, ThreadedTaskStartedFromAnotherThreadIsListedOnTheNextTick)
{
    CountingWorker worker;
    // The thread itself may start right away, but the listing is a posted request like that of any
    // other task.
    OnWorker([&] { worker.Start(); });
    DeliverPostedMessages();
    EXPECT_TRUE(GetTaskList().Contains(&worker));
    RunDueTasks(); // wakes it
    worker.WaitFor([&] { return worker.steps >= 1; });
    worker.Stop();
    EXPECT_FALSE(GetTaskList().Contains(&worker));
}

class NoThreadTask : public CThreadedTask {
public:
    // The null argument is what leaves this task without a thread, so StartThread has nothing to
    // start and StopThread nothing to join.
    NoThreadTask() : CThreadedTask(nullptr) {}
    void DoWork() override {}
};

TEST_F(TaskListTest, ThreadedTaskWithoutAThreadFunctionNeverStartsAThread)
{
    const size_t baseline = BaselineThreadCount();
    NoThreadTask task;
    task.StartThread();
    EXPECT_TRUE(task.IsStopped());
    EXPECT_EQ(ThreadCount(), baseline);
    task.StopThread();
}

TEST(SyncTest, SignalIsKeptForTheNextWaitAndResetsItself)
{
    CSync sync;
    sync.Signal();
    // The signal came before anyone waited, so it has to be remembered and not lost.
    EXPECT_TRUE(sync.Wait(0));
    EXPECT_FALSE(sync.Wait(1)); // auto-reset: the next wait times out
    std::thread signaller([&] { sync.Signal(); });
    // The signal may come before or after this wait begins; either way the wait must return true.
    EXPECT_TRUE(sync.Wait(0));
    signaller.join();
}

} // namespace
