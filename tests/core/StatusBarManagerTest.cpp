// The status bar on an injected clock: queueing, durations, the fade of the
// last second, the early end, immediate messages; the type-ahead buffer and
// the background task manager.
#include "core/BackgroundTaskManager.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/Task.h"
#include "core/TimedTextBuffer.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t g_statusClockNow = 0;
uint32_t StatusTestClock() { return g_statusClockNow; }

constexpr uint32_t kText = 0xF0F0F0;
constexpr uint32_t kFade = 0x101010;

// What the bar element shows.
struct BarState {
    std::u16string text;
    bool hasText = false;
    uint32_t colour = 0;
    int textChanges = 0;
};

class FakeBar final : public CStatusBarDisplay {
public:
    explicit FakeBar(BarState& state) : m_state(state) {}
    void SetText(const std::u16string* text) override
    {
        m_state.hasText = text != nullptr;
        m_state.text = text ? *text : std::u16string();
        ++m_state.textChanges;
    }
    void SetTextColour(uint32_t colour) override { m_state.colour = colour; }
    void ReadColours(uint32_t& text, uint32_t& fade) override
    {
        text = kText;
        fade = kFade;
    }

private:
    BarState& m_state;
};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitTaskList();
        g_statusClockNow = 5000;
        platform::SetMillisecondSourceForTesting(&StatusTestClock);
        manager = std::make_unique<CStatusBarManager>(std::make_unique<FakeBar>(bar));
    }
    void TearDown() override
    {
        manager.reset();
        platform::SetMillisecondSourceForTesting(nullptr);
    }
    void Queue(const char16_t* text, uint32_t ms = 3000) { manager->SetStatusBarMessage(PtrTo(text), false, ms, 0); }
    const std::u16string* PtrTo(const char16_t* text)
    {
        m_texts.emplace_back(text);
        return &m_texts.back();
    }
    // Advances the clock and runs the manager as the tick would.
    void RunAt(uint32_t ms)
    {
        g_statusClockNow = ms;
        if (manager->GetPriority(g_statusClockNow) > 0.0f)
            manager->Run();
    }

    BarState bar;
    std::unique_ptr<CStatusBarManager> manager;
    std::deque<std::u16string> m_texts;
};

TEST_F(StatusBarTest, ABurstOfQueuedMessagesShowsTheNewestNextAndTheLastOneAfter)
{
    Queue(u"A");
    Queue(u"B");
    Queue(u"C");
    RunAt(5016);
    EXPECT_EQ(bar.text, u"B");
    EXPECT_EQ(manager->QueuedCount(), 1u);
    RunAt(5032);
    EXPECT_EQ(bar.text, u"C");
    EXPECT_EQ(manager->QueuedCount(), 0u);
}

TEST_F(StatusBarTest, AMessageFadesOverItsLastSecondAndIsGoneAtItsEnd)
{
    Queue(u"Reading tags");
    RunAt(5000);
    ASSERT_EQ(bar.text, u"Reading tags");
    EXPECT_EQ(bar.colour, kText);
    for (uint32_t t = 5016; t < 6992; t += 16) {
        RunAt(t);
        ASSERT_FALSE(manager->Fading()) << t;
    }
    RunAt(7000); // 2000 ms shown
    EXPECT_TRUE(manager->Fading());
    RunAt(7500);
    EXPECT_TRUE(bar.hasText);
    // Half way: the colour is half way between the text and the fade colour.
    EXPECT_NEAR(static_cast<int>(bar.colour & 0xFF), (0xF0 + 0x10) / 2, 2);
    RunAt(7984);
    EXPECT_TRUE(bar.hasText);
    EXPECT_LE(bar.colour & 0xFF, 0x14u);
    RunAt(8000); // 3000 ms: gone, colour back for the next one
    EXPECT_FALSE(bar.hasText);
    EXPECT_EQ(bar.colour, kText);
    EXPECT_EQ(manager->GetPriority(g_statusClockNow), 0.0f);
}

TEST_F(StatusBarTest, AnEmptyMessageEndsTheOneOnDisplayASecondLater)
{
    Queue(u"Scanning");
    RunAt(5000);
    RunAt(5300);
    manager->SetStatusBarMessage(nullptr, false, 3000, 0);
    RunAt(5316);
    EXPECT_TRUE(manager->Fading());
    RunAt(6200);
    EXPECT_TRUE(bar.hasText);
    RunAt(6316);
    EXPECT_FALSE(bar.hasText);
}

TEST_F(StatusBarTest, AnImmediateMessageTakesOverWhileTheQueuedOneKeepsCounting)
{
    Queue(u"queued");
    RunAt(5000);
    ASSERT_EQ(bar.text, u"queued");
    RunAt(6000);
    manager->SetStatusBarMessage(PtrTo(u"now"), true, 1500, 0);
    EXPECT_EQ(bar.text, u"now") << "shown at once, before any run";
    RunAt(7000);
    EXPECT_EQ(bar.text, u"now");
    RunAt(7500); // the immediate message ends: the bar is cleared ...
    EXPECT_FALSE(bar.hasText);
    RunAt(7600); // ... and the earlier one is not shown again
    EXPECT_FALSE(bar.hasText);
    EXPECT_EQ(manager->DisplayedText(), u"");
    RunAt(8000); // it ran out its 3000 ms meanwhile
    EXPECT_EQ(manager->GetPriority(g_statusClockNow), 0.0f);
    Queue(u"later");
    RunAt(8016);
    EXPECT_EQ(bar.text, u"later");
}

TEST_F(StatusBarTest, AnyThreadMayQueueAndTheGlobalShortcutReachesTheManager)
{
    gStatusBarManager = manager.get();
    std::thread worker([] { ShowStatusBarMessage(u"Warning: Crossfader is disabled."); });
    worker.join();
    RunAt(5016);
    EXPECT_EQ(bar.text, u"Warning: Crossfader is disabled.");
    gStatusBarManager = nullptr;
    ShowStatusBarMessage(u"nobody");
}

TEST(TimedTextBuffer, CharactersWithinASecondAddUpAndAPauseStartsAgain)
{
    platform::SetMillisecondSourceForTesting(&StatusTestClock);
    CTimedTextBuffer buffer;
    g_statusClockNow = 10000;
    EXPECT_EQ(buffer.GetTypedText(), nullptr);
    buffer.PushChar(u'a');
    g_statusClockNow += 500;
    buffer.PushChar(u'b');
    ASSERT_NE(buffer.GetTypedText(), nullptr);
    EXPECT_EQ(*buffer.GetTypedText(), u"ab");
    g_statusClockNow += 1500;
    buffer.PushChar(u'c');
    EXPECT_EQ(*buffer.GetTypedText(), u"c");
    g_statusClockNow += 1000;
    EXPECT_NE(buffer.GetTypedText(), nullptr);
    g_statusClockNow += 1;
    EXPECT_EQ(buffer.GetTypedText(), nullptr);
    // A full buffer drops what comes next; character 0 empties it.
    for (int i = 0; i < 300; ++i)
        buffer.PushChar(u'x');
    EXPECT_EQ(buffer.GetTypedText()->size(), CTimedTextBuffer::kCapacity);
    buffer.PushChar(0);
    EXPECT_EQ(buffer.GetTypedText(), nullptr);
    platform::SetMillisecondSourceForTesting(nullptr);
}

class Job final : public CBackgroundTask {
public:
    Job(const char16_t* name, std::vector<std::string>& log, std::string tag)
        : CBackgroundTask(name), m_log(log), m_tag(std::move(tag))
    {
    }
    float GetPriority(uint32_t) override { return steps > 0 ? 1.0f : 0.0f; }
    void Run() override
    {
        --steps;
        m_log.push_back(m_tag);
    }
    const void* GetCurrentItem() const override { return item; }
    int steps = 0;
    const void* item = nullptr;

private:
    std::vector<std::string>& m_log;
    std::string m_tag;
};

TEST(BackgroundTaskManager, TheFirstTaskThatWantsToRunRunsAndIsNamedInTheStatusBar)
{
    InitTaskList();
    platform::SetMillisecondSourceForTesting(&StatusTestClock);
    g_statusClockNow = 1000;
    BarState bar;
    CStatusBarManager status(std::make_unique<FakeBar>(bar));
    gStatusBarManager = &status;
    std::vector<std::string> log;
    auto* first = new Job(u"Reading tags", log, "first");
    auto* second = new Job(u"Scanning folders", log, "second");
    CBackgroundTaskManager manager;
    manager.AddTask(first);
    manager.AddTask(second);
    manager.AddTask(first); // already listed: ignored
    EXPECT_EQ(manager.GetTaskCount(), 2);
    EXPECT_EQ(manager.GetCurrent(), first);

    first->steps = 2;
    second->steps = 1;
    const int items[2] = {};
    first->item = &items[0];
    while (manager.GetPriority(g_statusClockNow) > 0.0f) {
        manager.Run();
        status.Run();
        g_statusClockNow += 16;
        if (log.size() == 1)
            first->item = &items[1];
    }
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first", "second"}));
    EXPECT_EQ(bar.text, u"Scanning folders");
    EXPECT_EQ(bar.textChanges, 4) << "cleared at start, then each task or item change named once";
    manager.RemoveTask(first);
    manager.RemoveTask(first);
    EXPECT_EQ(manager.GetTaskCount(), 1);
    delete first;
    gStatusBarManager = nullptr;
    platform::SetMillisecondSourceForTesting(nullptr);
    // The manager deletes `second` with itself.
}

// A job of short steps with a tick budget takes several steps a tick, and
// stops when it no longer wants to run; a job without one takes one.
class BudgetJob final : public CBackgroundTask {
public:
    explicit BudgetJob(uint32_t budget) : CBackgroundTask(u"Budget"), m_budget(budget) {}
    float GetPriority(uint32_t) override { return steps > 0 ? 1.0f : 0.0f; }
    void Run() override
    {
        --steps;
        ++ran;
        if (stepMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(stepMicroseconds));
    }
    uint32_t GetTickBudgetMicroseconds() const override { return m_budget; }
    int steps = 0;
    int ran = 0;
    int stepMicroseconds = 0;

private:
    uint32_t m_budget;
};

TEST(BackgroundTaskManager, AJobWithATickBudgetTakesStepsUntilTheBudgetIsUsedOrItIsDone)
{
    InitTaskList();
    CBackgroundTaskManager manager;
    auto* quick = new BudgetJob(200000); // 200 ms: far more than 20 empty steps take
    auto* plain = new BudgetJob(0);
    manager.AddTask(quick);
    manager.AddTask(plain);
    quick->steps = 20;
    plain->steps = 3;
    manager.Run();
    EXPECT_EQ(quick->ran, 20) << "every step in one tick, none after it is done";
    EXPECT_EQ(quick->steps, 0);
    EXPECT_EQ(plain->ran, 0);
    manager.Run();
    EXPECT_EQ(plain->ran, 1) << "no budget: one step a tick";

    // Steps of 5 ms against a budget of 30 ms: the tick ends after the
    // step that used the budget up, long before all 50 are done.
    manager.RemoveTask(quick);
    manager.RemoveTask(plain);
    auto* slow = new BudgetJob(30000);
    slow->steps = 50;
    slow->stepMicroseconds = 5000;
    manager.AddTask(slow); // the manager deletes it with itself
    manager.Run();
    EXPECT_GE(slow->ran, 2);
    EXPECT_LT(slow->ran, 50);
    delete quick;
    delete plain;
}

// A job that counts its work fills the progress display as it goes, done
// over done and queued; its last step empties it, and its next batch counts
// from nothing. A job without counts leaves the display as it is.
class CountingJob final : public CBackgroundTask {
public:
    CountingJob() : CBackgroundTask(u"Reading Tags") {}
    // Like the tag reader: found idle, it counts from nothing again.
    float GetPriority(uint32_t) override
    {
        if (queued > 0)
            return 1.0f;
        done = 0;
        return 0.0f;
    }
    void Run() override
    {
        --queued;
        ++done;
    }
    uint32_t GetTickBudgetMicroseconds() const override { return budget; }
    uint32_t budget = 0;
    int32_t GetQueueLength() const override { return queued; }
    int32_t GetDoneCount() const override { return done; }
    void ResetDoneCount() override { done = 0; }
    int32_t queued = 0;
    int32_t done = 0;
};

class ProgressLog final : public CTaskProgressBar {
public:
    void SetProgress(float fraction) override { shown.push_back(fraction); }
    std::vector<float> shown;
};

TEST(BackgroundTaskManager, AJobThatCountsItsWorkFillsTheProgressDisplayAndEmptiesItWhenDone)
{
    InitTaskList();
    CBackgroundTaskManager manager;
    ProgressLog progress;
    manager.SetProgressDisplay(&progress);
    auto* job = new CountingJob;
    manager.AddTask(job); // the manager deletes it with itself
    job->queued = 4;
    while (manager.GetPriority(0) > 0.0f)
        manager.Run();
    EXPECT_EQ(progress.shown, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.0f}));
    EXPECT_EQ(job->done, 0) << "the next batch counts from nothing";

    // The rest of a batch in one tick, the check after the last step
    // finding the job idle (its count already reset): the display empties.
    job->queued = 4;
    progress.shown.clear();
    manager.Run();
    job->budget = 200000;
    manager.Run();
    EXPECT_EQ(progress.shown, (std::vector<float>{0.25f, 0.0f}));
    job->budget = 0;

    job->queued = 2;
    progress.shown.clear();
    manager.Run();
    EXPECT_EQ(progress.shown, (std::vector<float>{0.5f}));

    // A job that counts nothing runs in between: the bar stays as it is.
    auto* walk = new BudgetJob(0);
    walk->steps = 1;
    manager.RemoveTask(job);
    manager.AddTask(walk);
    manager.AddTask(job);
    manager.Run();
    EXPECT_EQ(walk->ran, 1);
    EXPECT_EQ(progress.shown, (std::vector<float>{0.5f}));

    manager.SetProgressDisplay(nullptr);
    manager.Run();
    EXPECT_EQ(progress.shown, (std::vector<float>{0.5f})) << "a cleared display is left alone";
}

} // namespace
