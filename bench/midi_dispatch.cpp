// Cost of one incoming MIDI message through the input mapping, on a thread
// marked real-time as the MIDI input thread is: a 7-bit control change to a
// screen control, a 14-bit pair (two messages, one value) and a relative
// knob to a UserIO message. The peer is the UserIO hub's own send of a
// message of the same id from such a thread, in the same run: the mapping's
// relative knob costs that send plus the lookup (target: within 5x of it,
// far below 100 us).
#include "control/MIDIDrivableControl.h"
#include "control/MIDIInputManager.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"

#include <benchmark/benchmark.h>

namespace {

class CNullControl : public CMIDIDrivableControl {
public:
    void OnMIDIAbsolute(float fraction, uint32_t, const SMIDIDispatchedMessage&) override
    {
        benchmark::DoNotOptimize(fraction);
    }
    void OnMIDIRelative(bool, int32_t steps, const SMIDIDispatchedMessage&) override
    {
        benchmark::DoNotOptimize(steps);
    }
    bool AcceptsMIDILearn(int32_t, uint32_t) override { return true; }
    const std::u16string& GetMIDILayoutName() const override { return m_name; }
    void SetMIDIAssigned(bool, uint32_t) override {}
    bool IsMIDIAssignedFor(uint32_t) const override { return true; }
    void ClearMIDIAssigned() override {}

private:
    std::u16string m_name = u"Knob";
};

class CNullReceiver : public CUserIOMessageReceiver {
public:
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        benchmark::DoNotOptimize(m.GetInt());
        return true;
    }
};

CNullControl gKnob;
CMIDIDrivableControl* FindKnob(const std::u16string&)
{
    return &gKnob;
}

const char* const kMapping = R"(<midi>
    <Control name="Knob" channel="1" event_type="Control Change" control="20"/>
    <Control name="Knob" channel="1" event_type="Control Change" control="7" complement_control="39"/>
    <Control userio_event="kPitchSlider" channel="1" event_type="Control Change" control="21"
             data_type="Relative 2's Complement"/>
</midi>)";

template <class Body>
void RunOnMIDIThread(benchmark::State& state, Body body)
{
    ResetUserIOHubForTesting();
    WarmUpUserIOMessagePool();
    CNullReceiver receiver;
    RegisterUserIOReceiver(kPitchSlider, &receiver, -1, kDefaultDecks);
    SetMIDIControlFinder(FindKnob);
    CMIDIInputManager manager(1, u"Bench");
    manager.LoadMappingText(kMapping);
    platform::RealtimeScope realtime;
    int i = 0;
    for (auto _ : state) {
        body(manager, i);
        if ((++i & 1023) == 0) {
            // The GUI tick's share: free what the MIDI thread retired.
            state.PauseTiming();
            DrainUserIOQueue();
            state.ResumeTiming();
        }
    }
    DrainUserIOQueue();
    SetMIDIControlFinder(nullptr);
    UnregisterUserIOReceiver(kPitchSlider, &receiver, -1, kDefaultDecks);
}

void BM_MIDIControlChangeToControl(benchmark::State& state)
{
    SMIDIMessageRecord record{0, 3, {0xB0, 20, 0}};
    RunOnMIDIThread(state, [&](CMIDIInputManager& manager, int i) {
        record.bytes[2] = static_cast<uint8_t>(i & 0x7F);
        manager.Dispatch(record);
    });
}
BENCHMARK(BM_MIDIControlChangeToControl);

void BM_MIDIFourteenBitPairToControl(benchmark::State& state)
{
    SMIDIMessageRecord record{0, 6, {0xB0, 7, 0, 0xB0, 39, 0}};
    RunOnMIDIThread(state, [&](CMIDIInputManager& manager, int i) {
        record.bytes[2] = static_cast<uint8_t>(i & 0x7F);
        manager.Dispatch(record);
    });
}
BENCHMARK(BM_MIDIFourteenBitPairToControl);

void BM_MIDIRelativeKnobToUserIO(benchmark::State& state)
{
    SMIDIMessageRecord record{0, 3, {0xB0, 21, 1}};
    RunOnMIDIThread(state, [&](CMIDIInputManager& manager, int i) {
        record.bytes[2] = (i & 1) ? 1 : 127;
        manager.Dispatch(record);
    });
}
BENCHMARK(BM_MIDIRelativeKnobToUserIO);

// The peer: the hub's own send of the same message from the MIDI thread.
void BM_UserIOHubSendPeer(benchmark::State& state)
{
    RunOnMIDIThread(state, [&](CMIDIInputManager&, int i) {
        auto* message = NewUserIOIntMessage(kPitchSlider, kDefaultDecks, 0, i & 0x7F, 0);
        message->range = 127;
        SendUserIOMessage(kPitchSlider, message);
    });
}
BENCHMARK(BM_UserIOHubSendPeer);

} // namespace
