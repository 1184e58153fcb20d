// Threaded stress of the messaging core: an "audio" sender, a "MIDI" sender,
// a thread that keeps registering and unregistering receivers, and the GUI
// drain/flush loop, all at once. Meant to run under ThreadSanitizer
// (scripts/test.sh --tsan) and AddressSanitizer.
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/ThreadedTask.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A receiver carries kAlive from construction until its destructor stores kDead. A call that
// reaches a destroyed receiver then finds the wrong mark, even where the sanitizers are off.
constexpr uint32_t kAlive = 0xA11CEu;
constexpr uint32_t kDead = 0xDEADu;

// Counts the calls that Check finds wrong. It is atomic because Check runs on whichever thread
// delivers the message, and the tests read it after joining their threads.
std::atomic<int> g_violations{0};

class StressReceiver : public CUserIOMessageReceiver, public CMessageReceiver {
public:
    ~StressReceiver() override { magic.store(kDead); }
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        Check();
        sum.fetch_add(m.GetInt(), std::memory_order_relaxed);
        return true;
    }
    bool OnMessage(int32_t, void*, void*) override
    {
        Check();
        return true;
    }
    // Runs inside a delivery, on the delivering thread. Counting a violation instead of asserting
    // lets the run go on. The call counter can be relaxed, since nothing else is published through
    // it.
    void Check()
    {
        if (magic.load() != kAlive || unregistered.load())
            g_violations.fetch_add(1);
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint32_t> magic{kAlive};
    // Set by a test once its unregister calls have returned. From then on a call that starts, or
    // one that has yet to reach Check, counts as a violation.
    std::atomic<bool> unregistered{false};
    std::atomic<int> calls{0};
    std::atomic<long> sum{0};
};

// Publishes a level the audio thread writes.
class AtomicLevelController : public CUserOutputController {
public:
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override
    {
        // The cast is valid only for a spare of the float kind, so a spare of another kind, or
        // none, goes on as null.
        auto* f = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
        return SetUserIOFloatMessage(f, id, deckSet, deck, level.load(std::memory_order_relaxed), property);
    }
    // Written by the audio thread while another thread may be building an output message from it.
    // The number stands alone, so relaxed order is enough.
    std::atomic<float> level{0.0f};
};

class CountingLight : public CUserOutputMessageReceiver {
public:
    void OnUserOutput(const UserIO_MessageData&) override { ++outputs; }
    int outputs = 0;
};

class MessagingStressTest : public ::testing::Test {
protected:
    // The hub, the bus and the task list are shared by the whole process, so they are reset before
    // a test as well as after it.
    void SetUp() override
    {
        g_violations = 0;
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitTaskList();
    }
    // Leftover messages are delivered before the hub and the bus are reset, which keeps them out
    // of the next test.
    void TearDown() override
    {
        DrainUserIOQueue();
        DeliverPostedMessages();
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitTaskList();
    }
};

TEST_F(MessagingStressTest, AudioMidiAndGuiThreadsWithReceiversComingAndGoing)
{
    constexpr int kAudioSends = 20000;
    constexpr int kMidiSends = 10000;
    std::atomic<bool> sendersDone{false};
    // Set to 2 before either thread exists, so the GUI loop cannot see 0 and leave early. Both
    // senders subtract one as their last step.
    std::atomic<int> sendersRunning{2};

    StressReceiver permanent;
    RegisterUserIOReceiver(kCrossfader, &permanent, -1, kDefaultDecks);
    RegisterUserIOReceiver(kLoadTrack, &permanent, -1, kDefaultDecks);
    RegisterMessageReceiver(kRedrawGUI, &permanent);
    AtomicLevelController controller;
    RegisterUserOutputController(kCrossfader, &controller, -1, kDefaultDecks);

    // 20000 rounds give 20000 crossfader sends, 1250 track loads (one in 16), 2500 posted redraws
    // (one in 8) and 625 reads of the last value (one in 32). Multiples of 16 and 32 are also
    // multiples of 4, so the loads and those reads fall on deck 0.
    std::thread audio([&] {
        platform::RealtimeScope realtime;
        for (int i = 0; i < kAudioSends; ++i) {
            const int32_t deck = i % 4;
            SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, float(i % 128), deck));
            controller.level.store(float(i % 100) / 100.0f, std::memory_order_relaxed);
            if (i % 16 == 0)
                SendUserIOMessage(kLoadTrack, NewUserIOIntMessage(kLoadTrack, kDefaultDecks, deck, 1, 0));
            if (i % 8 == 0)
                PostInternalMessage(kRedrawGUI, nullptr, nullptr);
            if (i % 32 == 0) {
                // The result can be empty, so it is tested before the value is read.
                CUserIOMessageRef last = GetLastUserIOValue(kCrossfader, deck, kDefaultDecks, 0);
                if (last)
                    (void)last->GetFloat();
            }
        }
        sendersRunning.fetch_sub(1);
    });
    std::thread midi([&] {
        for (int i = 0; i < kMidiSends; ++i) {
            SendUserIOMessage(kPlay, NewUserIOIntMessage(kPlay, kDefaultDecks, i % 4, i & 1, -1));
            SendInternalMessage(kLoadSong, nullptr, nullptr);
        }
        sendersRunning.fetch_sub(1);
    });
    // Runs for as long as messages are being sent, so receivers come and go in the middle of
    // deliveries.
    std::thread churn([&] {
        while (!sendersDone.load()) {
            auto* r = new StressReceiver();
            RegisterUserIOReceiver(kCrossfader, r, -1, kDefaultDecks);
            RegisterUserIOReceiver(kPlay, r, 0, kDefaultDecks);
            RegisterMessageReceiver(kLoadSong, r);
            // Gives the senders a chance to hit the receiver while it is registered.
            std::this_thread::yield();
            UnregisterUserIOReceiver(kCrossfader, r, -1, kDefaultDecks);
            UnregisterUserIOReceiver(kPlay, r, 0, kDefaultDecks);
            UnregisterMessageReceiver(kLoadSong, r);
            // The order matters: all three unregister calls first, then the flag, then the delete.
            // Flagging earlier would report legal calls as violations.
            r->unregistered.store(true);
            delete r; // safe: no other thread may call it any more
        }
    });

    // The GUI tick, as fast as it goes.
    CountingLight light;
    int ticks = 0;
    while (sendersRunning.load() > 0) {
        DeliverPostedMessages();
        DrainUserIOQueue();
        RunDueTasks();
        // Ticks 0, 3, 6 and 9 register the light for decks 0, 3, 2 and 1. The two ticks after each
        // of them unregister it with deck -1.
        if (ticks % 3 == 0)
            RegisterUserOutputReceiver(kCrossfader, &light, ticks % 4, kDefaultDecks);
        else
            UnregisterUserOutputReceiver(kCrossfader, &light, -1, kDefaultDecks);
        (void)GetLastUserIOValue(kPlay, ticks % 4, kDefaultDecks, 0);
        ++ticks;
    }
    // Must come before churn.join(), because the churn thread loops until it sees this flag.
    sendersDone.store(true);
    audio.join();
    midi.join();
    churn.join();
    // The senders may have added messages after the loop's last tick. One more round empties the
    // queue, which the pending count of 0 below relies on.
    DeliverPostedMessages();
    DrainUserIOQueue();
    UnregisterUserOutputReceiver(kCrossfader, &light, -1, kDefaultDecks);
    UnregisterUserOutputController(kCrossfader, &controller, -1, kDefaultDecks);

    EXPECT_EQ(g_violations.load(), 0);
    EXPECT_EQ(PendingUserIOMessageCount(), 0u);
    // A lower bound, because the track loads and redraws raise the same counter as the crossfader
    // sends.
    EXPECT_GE(permanent.calls.load(), kAudioSends);
    EXPECT_GT(ticks, 0);
}

TEST_F(MessagingStressTest, ReceiverUnregisteredOnAnotherThreadIsNeverCalledAfterwards)
{
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            SendInternalMessage(kChildSignal, nullptr, nullptr);
            SendUserIOMessage(kPitch, NewUserIOIntMessage(kPitch, kDefaultDecks, 1, 1, -1));
        }
    });
    for (int round = 0; round < 200; ++round) {
        StressReceiver receiver;
        RegisterMessageReceiver(kChildSignal, &receiver);
        RegisterUserIOReceiver(kPitch, &receiver, 1, kDefaultDecks);
        // Waits until the receiver has really been called, so the unregistering happens under live
        // traffic. The test body runs no drain or delivery, so these calls do not depend on a GUI
        // loop.
        while (receiver.calls.load() < 2)
            std::this_thread::yield();
        UnregisterMessageReceiver(kChildSignal, &receiver);
        UnregisterUserIOReceiver(kPitch, &receiver, 1, kDefaultDecks);
        receiver.unregistered.store(true); // a call from now on is a violation
        // Taken after both unregister calls. The 50 yields then give a late call time to show up,
        // either in this count or as a violation.
        const int calls = receiver.calls.load();
        for (int spin = 0; spin < 50; ++spin)
            std::this_thread::yield();
        EXPECT_EQ(receiver.calls.load(), calls);
    }
    stop.store(true);
    sender.join();
    EXPECT_EQ(g_violations.load(), 0);
}

class StressTask : public CTask {
public:
    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

TEST_F(MessagingStressTest, TaskStartedAndStoppedFromAWorkerWhileTheGuiRunsPasses)
{
    StressTask task;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 5000; ++i) {
            task.Start();
            task.Stop();
        }
        task.Start(); // the last request wins
        done.store(true);
    });
    // Keeps making GUI passes while the worker starts and stops the task 5000 times.
    while (!done.load()) {
        DeliverPostedMessages();
        RunDueTasks();
    }
    worker.join();
    // The worker's final Start may come after the loop's last pass, so one more pass runs before
    // the list is checked.
    DeliverPostedMessages();
    RunDueTasks();
    EXPECT_TRUE(GetTaskList().Contains(&task));
    // Stopping from this thread takes the task off the list with no further pass. The task is a
    // local, so it must be gone before the test returns.
    task.Stop();
    EXPECT_FALSE(GetTaskList().Contains(&task));
}

class WakeCounter : public CThreadedTask {
public:
    void DoWork() override { steps.fetch_add(1); }
    uint32_t GetWaitTime() override { return 1; }
    std::atomic<int> steps{0};
};

TEST_F(MessagingStressTest, ThreadedTaskStartWakeStopCycles)
{
    WakeCounter task;
    // Two wakes follow the start at once, and the stop comes without waiting for either. How many
    // steps run depends on timing, so the step count is not checked.
    for (int i = 0; i < 200; ++i) {
        task.StartThread();
        task.Wake();
        task.Wake();
        task.StopThread();
    }
    EXPECT_TRUE(task.IsStopped());
}

} // namespace
