// The controller-specific managers with their three threads at once: the
// MIDI input thread hands replies and version reports to the input
// managers, the device thread ticks, refreshes and flushes the outputs, and
// the GUI thread sends the managers' messages and delivers their posts.
// Everything the threads share crosses as an atomic, under a lock or
// through the reply slot. Run under ThreadSanitizer by tests_midi_tsan.
#include "control/MIDIManager.h"
#include "control/MIDIManagerAHDX.h"
#include "control/MIDIManagerTwitch.h"
#include "control/MIDIOutputManagerDDJS1.h"
#include "core/MessageBus.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace miditest;

namespace {

class ControllerManagersThreadTest : public MIDITest {};

TEST_F(ControllerManagersThreadTest, RepliesTicksAndMessagesRunOnTheirOwnThreads)
{
    std::atomic<int> packets{0};
    SetMIDIOutputSender([&](intptr_t, const std::vector<SMIDIMessageRecord>& sent) { packets += int(sent.size()); });
    DeliverPostedMessages();
    auto midi = std::make_unique<CMIDIManager>();
    gMIDIManager.store(midi.get());
    const char16_t* const names[] = {CMIDIOutputManagerDDJS1::kDeviceName, CMIDIOutputManagerVFX::kDeviceName,
                                     CMIDIOutputManagerAHDX::kDeviceName, CMIDIOutputManagerTwitch::kDeviceName};
    std::vector<CMIDIOutputManager*> outputs;
    for (int i = 0; i < 4; ++i) {
        midi->CreateInputManager(10 + i, names[i]);
        outputs.push_back(midi->CreateOutputManager(20 + i, names[i]));
    }
    const std::vector<std::vector<uint8_t>> replies = {
        {0xF0, 0x19, 0x01, 0x00, 0x00, 0x00, 0xF7},
        {0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7},
        {0xB0, 0x01, 0x0B},
        {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, 0x00, 0x20, 0xF7},
    };
    std::atomic<bool> stop{false};
    std::thread input([&] {
        for (int n = 0; !stop.load(); ++n) {
            const int i = n % 4;
            midi->DispatchToInputManager(10 + i, gNow, replies[i].data(), replies[i].size());
            std::this_thread::yield();
        }
    });
    std::thread device([&] {
        for (int n = 0; !stop.load(); ++n) {
            gNow += 3;
            if (n % 50 == 0) {
                std::lock_guard<CLock> hold(midi->OutputLock());
                for (CMIDIOutputManager* output : outputs)
                    output->RefreshAll();
            }
            midi->FlushOutputs(true);
            std::this_thread::yield();
        }
    });
    for (int n = 0; n < 300; ++n) {
        SendInternalMessage(kGetHardwareState, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kVFXHardwareState, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kTwitchClearTouchStrip, reinterpret_cast<void*>(intptr_t(n & 1)), nullptr);
        SendInternalMessage(kChangePioneerThruMode, reinterpret_cast<void*>(intptr_t(n & 1)), nullptr);
        DeliverPostedMessages();
        std::this_thread::yield();
    }
    stop.store(true);
    input.join();
    device.join();
    gMIDIManager.store(nullptr);
    midi.reset();
    DeliverPostedMessages();
    SetMIDIOutputSender(nullptr);
    EXPECT_GT(packets.load(), 0);
}

// A controller's rules are loaded on the device thread while the GUI thread
// already sends its lights values: the values read the rules under the
// rules' lock.
TEST_F(ControllerManagersThreadTest, LightRulesLoadWhileTheirValuesArrive)
{
    SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>&) {});
    CMIDIOutputManager output(7, u"Test Controller");
    UserIO_IntMessageData play;
    play.id = kPlay;
    SMIDIMessageRecord packet;
    packet.bytes[0] = 0x90, packet.bytes[1] = 0x0B, packet.bytes[2] = 0x7F, packet.count = 3;
    CMIDIOutMessageMap* light = output.AddOutputRule(nullptr, kMIDIOutputOn, packet, 0, 127, 0, 0, false, &play);
    ASSERT_NE(light, nullptr);
    std::atomic<bool> stop{false};
    std::thread values([&] {
        for (int n = 0; !stop.load(); ++n) {
            play.value = n % 4;
            light->OnUserOutput(play);
            std::this_thread::yield();
        }
    });
    const int32_t states[] = {kMIDIOutputOff, kMIDIOutputFlashing, kMIDIOutputDim, kMIDIOutputCCIntValue,
                              kMIDIOutputOn};
    for (int round = 0; round < 50; ++round)
        for (const int32_t state : states) {
            packet.bytes[2] = static_cast<uint8_t>(round);
            EXPECT_EQ(output.AddOutputRule(nullptr, state, packet, 0, 127, 0, 0, false, &play), light);
            std::this_thread::yield();
        }
    stop.store(true);
    values.join();
    output.FlushAll();
    SetMIDIOutputSender(nullptr);
}

} // namespace
