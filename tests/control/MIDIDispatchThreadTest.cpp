// The MIDI thread dispatching while the GUI thread loads, learns, clears
// and saves: dispatch only tries the mapping lock (a busy mapping drops the
// message), never waits, and allocates nothing. Run under ThreadSanitizer
// by the threaded label.
#include "control/MIDIInputManager.h"
#include "platform/RealtimeThread.h"
#include "tests/control/MIDITestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace miditest;

namespace {

// A control that only counts (what the MIDI thread does to it must not
// allocate either).
class CCountingControl : public CFakeControl {
public:
    using CFakeControl::CFakeControl;
    void OnMIDIAbsolute(float, uint32_t, const SMIDIDispatchedMessage&) override { ++absolute; }
    void OnMIDIRelative(bool, int32_t, const SMIDIDispatchedMessage&) override { ++relative; }
    std::atomic<int> absolute{0};
    std::atomic<int> relative{0};
};

const char* const kMapping = R"(<midi>
    <Modifier name="Shift" channel="1" control="1"/>
    <Control name="Knob" channel="1" event_type="Control Change" control="20"/>
    <Control name="Knob" channel="1" event_type="Control Change" control="21" data_type="Relative 2's Complement"/>
    <Control name="Knob" channel="1" event_type="Control Change" control="7" complement_control="39"/>
    <Control name="Knob" channel="1" event_type="Note On" control="36" control_type="Double Click"/>
    <Control name="Knob" channel="1" event_type="Control Change" control="22" on_modifier="Shift"/>
    <Control userio_event="kPitchSlider" channel="2" event_type="Control Change" control="23"
             data_type="Relative 2's Complement"/>
    <Control userio_event="kPitchSlider" channel="2" event_type="Control Change" control="24"/>
</midi>)";

class MIDIDispatchThreadTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        StopRecordingUserIO(); // the recorder itself allocates
        SetLayoutControls({{u"Knob", &knob}});
        WarmUpUserIOMessagePool();
    }
    CCountingControl knob{u"Knob"};
};

TEST_F(MIDIDispatchThreadTest, DispatchNeverWaitsAndNeverAllocatesWhileTheGUIThreadWorks)
{
    CMIDIInputManager manager(1, u"Test Controller");
    ASSERT_TRUE(manager.LoadMappingText(kMapping));
    const SMIDIMessageRecord records[] = {
        Record({0xB0, 20, 64}),           Record({0xB0, 21, 1}),  Record({0xB0, 7, 64, 0xB0, 39, 3}),
        Record({0x90, 36, 127, 0x80, 36, 0}), Record({0x90, 1, 127, 0xB0, 22, 5, 0x80, 1, 0}),
        Record({0xB1, 23, 125}),          Record({0xB1, 24, 99}), Record({0xF0, 1, 2, 0xF7}),
    };
    std::atomic<bool> stop{false};
    std::atomic<size_t> allocations{0};
    std::atomic<size_t> blocking{0};
    std::atomic<int> dispatched{0};
    std::thread midi([&] {
        platform::RealtimeScope realtime;
        // Warm-up outside the count: the first messages fill the thread's
        // own pool caches.
        for (const auto& record : records)
            manager.Dispatch(record);
        testsupport::ResetRealtimeAllocations();
        platform::ResetRealtimeBlockingCalls();
        while (!stop.load()) {
            for (const auto& record : records)
                manager.Dispatch(record);
            ++dispatched;
            // A controller's pace (a few thousand messages a second), so
            // the GUI tick keeps up with freeing the messages sent; while a
            // loaded machine holds this thread's GUI tick back (a mapping
            // save syncs its file), the controller waits rather than drain
            // the message pool a real one would never fill.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            while (PendingUserIOMessageCount() > 2048 && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        allocations = testsupport::RealtimeAllocations();
        blocking = platform::RealtimeBlockingCalls();
    });
    for (int round = 0; round < 30; ++round) {
        manager.LoadMappingText(kMapping);
        manager.BeginLearn(&knob, 0);
        gNow += 100;
        manager.TaskStep();
        manager.CancelLearn();
        EXPECT_TRUE(manager.SaveMappingAs(u"threaded"));
        if (round % 10 == 9)
            manager.ClearMappings();
        DrainUserIOQueue(); // the GUI tick frees what the MIDI thread retired
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (dispatched.load() < 200) {
        DrainUserIOQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    midi.join();
    DrainUserIOQueue();
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(blocking.load(), 0u);
}

TEST_F(MIDIDispatchThreadTest, AMessageMeetingABusyMappingIsDropped)
{
    CMIDIInputManager manager(1, u"Test Controller");
    ASSERT_TRUE(manager.LoadMappingText(kMapping));
    {
        std::lock_guard<CLock> hold(manager.MappingLock()); // a save or load in progress
        std::thread midi([&] {
            platform::RealtimeScope realtime;
            manager.Dispatch(Record({0xB0, 20, 64}));
        });
        midi.join(); // returns while the lock is held: it never waited
    }
    EXPECT_EQ(knob.absolute.load(), 0) << "dropped, not queued";
    std::thread midi([&] { manager.Dispatch(Record({0xB0, 20, 64})); });
    midi.join();
    EXPECT_EQ(knob.absolute.load(), 1);
}

TEST_F(MIDIDispatchThreadTest, LearnCaptureCrossesThreads)
{
    CMIDIInputManager manager(1, u"Test Controller");
    manager.BeginLearn(&knob, 0);
    std::thread midi([&] {
        platform::RealtimeScope realtime;
        for (uint8_t v = 0; v < 50; ++v)
            manager.Dispatch(Record({0xB2, 60, v}));
    });
    while (!manager.HasLearnCapture())
        std::this_thread::yield();
    midi.join();
    gNow += 51;
    manager.TaskStep();
    EXPECT_EQ(manager.MainEntry(2, 3, 60).control, &knob);
}

} // namespace
