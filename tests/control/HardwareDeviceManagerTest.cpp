// The controller device layer on the in-process fake MIDI backend: finding
// controllers by the USB ids in their paths, slots, unplugging, SysEx
// assembly, the built-in mapping load, start-up messages and the stream
// watchdog.
// Test label: threads (the device I/O thread and the fake input callbacks)
#include "audio/HardwareControllerTable.h"
#include "control/HardwareDeviceManager.h"
#include "control/MIDIInputManagerMixDeckExpress.h"
#include "control/MIDIManager.h"
#include "control/MIDIManagerAHDX.h"
#include "control/MIDIManagerTwitch.h"
#include "control/MIDIOutputManagerDDJS1.h"
#include "control/MIDIOutputManagerZarno.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "tests/control/MIDITestSupport.h"
#include "tests/support/RecordingStatusBar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <typeinfo>

using namespace miditest;

namespace {

// Records only what is delivered while it exists, so the place where a test creates it decides
// which messages count. The list has no lock: these tests call DeliverPostedMessages on their own
// thread and read the list there.
class CBusRecorder : public CMessageReceiver {
public:
    explicit CBusRecorder(std::vector<int32_t> ids) : m_ids(std::move(ids))
    {
        for (int32_t id : m_ids)
            RegisterMessageReceiver(id, this);
    }
    ~CBusRecorder() override
    {
        for (int32_t id : m_ids)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        seen.push_back({id, reinterpret_cast<intptr_t>(data)});
        return false;
    }
    size_t Count(int32_t id) const
    {
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.first == id; }));
    }
    std::vector<std::pair<int32_t, intptr_t>> seen;

private:
    std::vector<int32_t> m_ids;
};

// An audio stream whose timing is whatever the test writes into its fields. Closing it also ends
// the watch, as running goes false. Apart from the restart flag the fields are plain, so with a
// live I/O thread they may be read only once that thread has been joined.
class CFakeStream : public CAudioStreamWatch {
public:
    bool IsWatched() override { return running; }
    uint32_t CallbacksRunningMs() override { return runningMs; }
    uint32_t MsSinceLatestCallback() override { return sinceLatest; }
    std::atomic<bool>& RestartRequested() override { return restart; }
    void CloseStream() override
    {
        ++closed;
        running = false;
    }
    bool running = true;
    uint32_t runningMs = 0;
    uint32_t sinceLatest = 0;
    std::atomic<bool> restart{false};
    int closed = 0;
};

uint32_t gSlept = 0;
// Moves the program's clock instead of waiting. A start-up delay of 2000 ms takes no real time,
// yet anything stamped with gNow afterwards shows it.
void FakeSleep(uint32_t ms)
{
    gSlept += ms;
    gNow += ms;
}

// Builds the device layer without its thread. Nothing is scanned, flushed or watched until a test
// calls ScanMIDIDevices or RunPass, which makes the order of events exact.
class DeviceLayerTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        // Posts left over from an earlier test are delivered now, before a recorder of this test
        // could count them.
        DeliverPostedMessages();
        auto backend = std::make_unique<platform::CFakeMidiBackend>();
        // The pointer is taken before ownership moves into the device manager. It is valid only as
        // long as that manager, so a test that replaces devices must not use fake afterwards.
        fake = backend.get();
        midi = std::make_unique<CMIDIManager>();
        CHardwareDeviceManager::Options options;
        options.startThread = false;
        devices = std::make_unique<CHardwareDeviceManager>(*midi, std::move(backend), options);
        SetMIDIStartupSleepForTesting(FakeSleep);
        gSlept = 0;
    }
    void TearDown() override
    {
        // The device manager was built on a reference to the MIDI manager, so it goes first.
        // Whatever the two post while closing is delivered here and does not reach the next test.
        devices.reset();
        midi.reset();
        DeliverPostedMessages();
        SetMIDIStartupSleepForTesting(nullptr);
        MIDITest::TearDown();
    }
    platform::CFakeMidiBackend* fake = nullptr;
    std::unique_ptr<CMIDIManager> midi;
    std::unique_ptr<CHardwareDeviceManager> devices;
};

// Covers upper and lower case, other text around the ids, a product id that differs in its last
// digit, and an empty path, which matches nothing.
TEST(DevicePathTest, UsbIdsMatchWhateverTheirCase)
{
    EXPECT_TRUE(DevicePathHasUsbId("\\\\?\\USB#VID_15E4&PID_0042#5&2", 0x15E4, 0x0042));
    EXPECT_TRUE(DevicePathHasUsbId("alsa-seq:MixDeck vid_15e4&pid_0042", 0x15E4, 0x0042));
    EXPECT_FALSE(DevicePathHasUsbId("vid_15e4&pid_0043", 0x15E4, 0x0042));
    EXPECT_FALSE(DevicePathHasUsbId("", 0x15E4, 0x0042));
}

TEST_F(DeviceLayerTest, MixDeckExpressGetsItsManagersItsMappingAndItsMode)
{
    CBusRecorder bus({kChangeModeRequest, kMIDIInputDeviceConnected, kMIDIOutputDeviceConnected});
    // Starts from a value other than the expected one. The 0 checked below can then only come from
    // the mapping load, not from a leftover default.
    SetMIDIPlatterType(1);
    fake->Plug("MixDeck Express MIDI 1", "USB\\VID_15E4&PID_0042\\1");
    devices->ScanMIDIDevices();
    DeliverPostedMessages();
    // The port was plugged as "MixDeck Express MIDI 1", but the managers are found under the name
    // that belongs to the USB ids.
    CMIDIInputManager* input = midi->FindInputManagerByName(u"MixDeck Express");
    CMIDIOutputManager* output = midi->FindOutputManagerByName(u"MixDeck Express");
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_NE(dynamic_cast<CMIDIInputManagerMixDeckExpress*>(input), nullptr);
    EXPECT_NE(dynamic_cast<CMIDIOutputManagerZarno*>(output), nullptr);
    EXPECT_TRUE(input->IsMappingLoaded());
    EXPECT_EQ(GetMIDIPlatterType(), 0) << "the row's platter value, set by the built-in load";
    EXPECT_GT(output->BindingCount(), 0u);
    EXPECT_FALSE(output->IsHoldingBack()) << "refreshed after the load";
    // This is fatal because the next line reads the newest record, which must exist. That record
    // is taken from all three ids, so the mode request also has to be the last of them to arrive.
    ASSERT_EQ(bus.Count(kChangeModeRequest), 1u);
    EXPECT_EQ(bus.seen.back().second, 851);
    EXPECT_EQ(devices->InputSlotOf(input->GetDeviceKey()), 0);

    // A second scan finds the device open and loads nothing again.
    devices->ScanMIDIDevices();
    DeliverPostedMessages();
    EXPECT_EQ(bus.Count(kChangeModeRequest), 1u);
    EXPECT_EQ(midi->CountInputs(), 1);
    EXPECT_EQ(fake->OpenInputCount(), 1u);

    // Its mapping drives UserIO messages.
    TakeUserIO();
    // Input reaches the managers inside Send, so the message can be read right after it, without a
    // device pass.
    ASSERT_TRUE(fake->Send("MixDeck Express MIDI 1", {0x90, 0x3D, 127})); // deck A's PLAY/PAUSE
    auto sent = TakeUserIO();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kPlayPause);
}

// The controllers served over MIDI alone are found by their USB ids like
// the table's rows: each gets its own managers, the three with a mode of
// their own announce it, the effects unit changes no mode; the mixer's
// table does not know any of them.
TEST_F(DeviceLayerTest, MidiOnlyControllersGetTheirOwnManagersFromTheirUsbIds)
{
    // The class checks are plain function pointers, which lambdas without captures convert to.
    // Where a controller has its own class dynamic_cast is enough; where the general input manager
    // is expected typeid is compared, since dynamic_cast would accept a derived class too.
    struct Case {
        const char* path;
        const char16_t* name;
        int32_t mode;
        bool (*inputClass)(CMIDIInputManager*);
        bool (*outputClass)(CMIDIOutputManager*);
    };
    const Case kCases[] = {
        {"usb-VID_1235&PID_0018-1", u"Twitch", kNovationTwitchMode,
         [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerTwitch*>(m) != nullptr; },
         [](CMIDIOutputManager* m) { return dynamic_cast<CMIDIOutputManagerTwitch*>(m) != nullptr; }},
        {"usb-vid_0a4a&pid_ffdd-1", u"Allen&Heath Xone:DX", kAHDXMode,
         [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerAHDX*>(m) != nullptr; },
         [](CMIDIOutputManager* m) { return dynamic_cast<CMIDIOutputManagerAHDX*>(m) != nullptr; }},
        {"usb-vid_08e4&pid_015c-1", u"PIONEER DDJ-S1", kDDJS1Mode,
         [](CMIDIInputManager* m) { return typeid(*m) == typeid(CMIDIInputManager); },
         [](CMIDIOutputManager* m) { return dynamic_cast<CMIDIOutputManagerDDJS1*>(m) != nullptr; }},
        {"usb-vid_1aa1&pid_0110-1", u"VFX-1", 0,
         [](CMIDIInputManager* m) { return typeid(*m) == typeid(CMIDIInputManager); },
         [](CMIDIOutputManager* m) { return dynamic_cast<CMIDIOutputManagerVFX*>(m) != nullptr; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(IsControllerModeMessage(c.mode));
        // A new recorder for each controller starts the count at zero, so the newest record
        // belongs to this case and not to the one before.
        CBusRecorder bus({kChangeModeRequest});
        // Every case uses the same port name, so only the ids in the path can tell the controllers
        // apart.
        fake->Plug("device", c.path);
        devices->ScanMIDIDevices();
        DeliverPostedMessages();
        CMIDIInputManager* input = midi->FindInputManagerByName(c.name);
        CMIDIOutputManager* output = midi->FindOutputManagerByName(c.name);
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(c.inputClass(input));
        EXPECT_TRUE(c.outputClass(output));
        if (c.mode != 0) {
            ASSERT_EQ(bus.Count(kChangeModeRequest), 1u);
            EXPECT_EQ(bus.seen.back().second, c.mode);
        } else {
            EXPECT_EQ(bus.Count(kChangeModeRequest), 0u);
        }
        if (c.mode == kDDJS1Mode) {
            EXPECT_EQ(GetMIDIPlatterType(), 1);
        }
        // Unplugging ends the case with both lists empty, and the next controller starts from the
        // same state as the first.
        fake->Unplug("device");
        devices->ScanMIDIDevices();
        DeliverPostedMessages();
        EXPECT_EQ(midi->CountInputs(), 0);
        EXPECT_EQ(midi->CountOutputs(), 0);
    }
}

// The pointer kept from the first scan shows that the open controller's manager was not rebuilt
// when the second one appeared.
TEST_F(DeviceLayerTest, ASecondControllerOpensOnlyTheNewDevice)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077-a");
    devices->ScanMIDIDevices();
    CMIDIInputManager* first = midi->FindInputManagerByName(u"MixTrack Pro");
    ASSERT_NE(first, nullptr);
    fake->Plug("MixDeck Express", "usb-vid_15e4&pid_0042-b");
    devices->ScanMIDIDevices();
    EXPECT_EQ(midi->FindInputManagerByName(u"MixTrack Pro"), first) << "the first stays as it was";
    EXPECT_EQ(midi->CountInputs(), 2);
    EXPECT_EQ(fake->OpenInputCount(), 2u);
    EXPECT_EQ(devices->OpenOutputCount(), 2u);
}

TEST_F(DeviceLayerTest, DevicesThatMatchNoRowAreLeftClosed)
{
    fake->Plug("Keyboard", "usb-vid_1234&pid_5678");
    devices->ScanMIDIDevices();
    EXPECT_EQ(fake->OpenInputCount(), 0u);
    EXPECT_EQ(midi->CountInputs(), 0);
    EXPECT_EQ(midi->CountOutputs(), 0);
}

TEST_F(DeviceLayerTest, UnpluggingDestroysTheManagersAndReturnsToDisconnected)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    DeliverPostedMessages();
    // Created after the arrival's posts were delivered, so it records only what the unplugging
    // causes.
    CBusRecorder bus({kDisconnectedMode, kMIDIInputDeviceDisconnected, kMIDIOutputDeviceDisconnected});
    fake->Unplug("MixTrack Pro");
    // The scan itself prints the line, so stdout is captured around that call only, and the text
    // is taken back before a check can fail and print.
    testing::internal::CaptureStdout();
    devices->ScanMIDIDevices();
    const std::string printed = testing::internal::GetCapturedStdout();
    DeliverPostedMessages();
    EXPECT_NE(printed.find("Some devices were unplugged, Cleaning up...\n"), std::string::npos) << printed;
    EXPECT_EQ(midi->CountInputs(), 0);
    EXPECT_EQ(midi->CountOutputs(), 0);
    // The return to disconnected may be posted more than once, but each direction reports its lost
    // device exactly once.
    EXPECT_GE(bus.Count(kDisconnectedMode), 1u);
    EXPECT_EQ(bus.Count(kMIDIInputDeviceDisconnected), 1u);
    EXPECT_EQ(bus.Count(kMIDIOutputDeviceDisconnected), 1u);
    EXPECT_EQ(fake->OpenInputCount(), 0u);
}

TEST_F(DeviceLayerTest, ASixthOutputGetsAManagerButNoSlotAndNoBytes)
{
    // Six controllers of one model, told apart by the number at the end of name and path.
    for (int i = 1; i <= 6; ++i)
        fake->Plug("MixTrack Pro " + std::to_string(i), "usb-vid_15e4&pid_0077-" + std::to_string(i));
    devices->ScanMIDIDevices();
    ASSERT_EQ(midi->CountOutputs(), 6);
    std::vector<intptr_t> keys = midi->GetConnectedKeys(true);
    ASSERT_EQ(keys.size(), 5u) << "at most five keys are reported";
    int withoutSlot = 0;
    CMIDIOutputManager* sixth = nullptr;
    // The reported keys stop at five, so the manager without a slot is sought by trying the keys 0
    // to 63. The fatal check on the count also ensures that sixth is set before it is used.
    for (intptr_t key = 0; key < 64; ++key)
        if (CMIDIOutputManager* output = midi->FindOutputManagerByKey(key))
            if (devices->OutputSlotOf(key) < 0) {
                ++withoutSlot;
                sixth = output;
            }
    ASSERT_EQ(withoutSlot, 1);
    // Throws away what the scan wrote, so the final check sees only the bytes queued here.
    fake->TakeWritten();
    const uint8_t bytes[] = {0x90, 1, 127};
    sixth->QueueMessage(bytes, 3);
    sixth->FlushQueue();
    EXPECT_TRUE(fake->TakeWritten().empty());
}

TEST_F(DeviceLayerTest, SysExInPiecesArrivesAsOneRecordAndAnOverlongOneIsDroppedWhole)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    CMIDIInputManager* input = midi->FindInputManagerByName(u"MixTrack Pro");
    ASSERT_NE(input, nullptr);
    std::vector<uint8_t> sysEx = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
    input->ArmSysExReply();
    // The 14 bytes go in as pieces of 4, 4, 4 and 2. Only the last piece holds the closing 0xF7,
    // so no reply can be complete before it.
    ASSERT_TRUE(fake->Send("MixTrack Pro", sysEx, 4));
    SMIDIMessageRecord reply;
    ASSERT_TRUE(input->TakeSysExReply(reply));
    EXPECT_EQ(std::vector<uint8_t>(reply.bytes, reply.bytes + reply.count), sysEx);

    // Correctly opened and closed, so its length alone is the reason for dropping it.
    std::vector<uint8_t> huge(5000, 0x11);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    input->ArmSysExReply();
    fake->Send("MixTrack Pro", huge, 4);
    EXPECT_FALSE(input->TakeSysExReply(reply)) << "a 5,000-byte SysEx is dropped whole";
    // The reply slot is not armed again. The dropped message must have left it armed and the
    // assembly empty, or these pieces of 5, 5 and 4 bytes would not come out as one clean record.
    fake->Send("MixTrack Pro", sysEx, 5);
    ASSERT_TRUE(input->TakeSysExReply(reply)) << "the next one arrives whole";
    EXPECT_EQ(reply.count, sysEx.size());
}

// A message that arrives while another thread holds the MIDI manager's
// input list (the GUI's learn task asks the managers under it on every pass
// of the task list, a scan walks it) waits for the list and arrives: a
// button pressed then is not lost.
TEST_F(DeviceLayerTest, AMessageArrivingWhileTheInputListIsHeldWaitsForIt)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    CMIDIInputManager* input = midi->FindInputManagerByName(u"MixTrack Pro");
    ASSERT_NE(input, nullptr);
    const std::vector<uint8_t> sysEx = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60, 0x00, 0xF7};
    input->ArmSysExReply();
    std::atomic<bool> sent{false};
    // Declared outside the locked block so that it can be joined after the lock is released.
    // Joining inside would deadlock, as the thread is waiting for that very lock.
    std::thread device;
    {
        std::lock_guard<CLock> hold(midi->InputLock());
        device = std::thread([&] {
            fake->Send("MixTrack Pro", sysEx);
            sent = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Not a fatal check: leaving the test here would destroy a thread that has not been
        // joined.
        EXPECT_FALSE(sent.load()) << "the device's thread waits for the list";
    }
    device.join();
    SMIDIMessageRecord reply;
    ASSERT_TRUE(input->TakeSysExReply(reply)) << "the message arrived once the list was left";
    EXPECT_EQ(std::vector<uint8_t>(reply.bytes, reply.bytes + reply.count), sysEx);
}

// A SysEx that a new message cuts short is dropped (a log line says so):
// the new one arrives whole, without the stray bytes before it.
TEST_F(DeviceLayerTest, ASysExCutShortIsDroppedAndTheNextArrivesAlone)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    CMIDIInputManager* input = midi->FindInputManagerByName(u"MixTrack Pro");
    ASSERT_NE(input, nullptr);
    const std::vector<uint8_t> cut = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00};
    const std::vector<uint8_t> whole = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, 0x00, 0x20, 0xF7};
    SMIDIMessageRecord reply;
    // With pieces of 3 the cut message arrives as 3, 3 and 1 bytes, so the new one interrupts an
    // assembly already under way. With 64 each message comes in a single piece. Both ways must
    // drop the same 7 bytes.
    for (const size_t chunk : {size_t{3}, size_t{64}}) {
        input->ArmSysExReply();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(fake->Send("MixTrack Pro", cut, chunk));
        ASSERT_TRUE(fake->Send("MixTrack Pro", whole, chunk));
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(input->TakeSysExReply(reply)) << int(chunk);
        EXPECT_EQ(std::vector<uint8_t>(reply.bytes, reply.bytes + reply.count), whole) << int(chunk);
        EXPECT_NE(log.find("cut short after 7 bytes was dropped"), std::string::npos) << log;
    }
}

TEST_F(DeviceLayerTest, BeatMixStartUpMessagesLeaveAfterTheDelayAndBeforeAnyBinding)
{
    fake->Plug("BeatMix2", "usb-vid_26ad&pid_726f");
    // The clock is read before the scan, because the scan is what sleeps. The first nine writes
    // must be stamped at least 2000 ms after this moment.
    const uint32_t loaded = gNow;
    devices->ScanMIDIDevices();
    EXPECT_EQ(gSlept, 2000u);
    CMIDIOutputManager* output = midi->FindOutputManagerByName(u"BeatMix2");
    ASSERT_NE(output, nullptr);
    devices->RunPass(); // the bindings may go now
    const auto written = fake->TakeWritten();
    // Nine start-up messages and at least one light; the checks below index into the list on that
    // assumption.
    ASSERT_GE(written.size(), 10u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_GE(written[i].time, loaded + 2000) << i;
    // The nine start-up messages come first, in order; the SysEx entry is one
    // raw message of its stated length.
    EXPECT_EQ(written[0].bytes, (std::vector<uint8_t>{0x91, 0x30, 0x00}));
    EXPECT_EQ(written[8].bytes.size(), 15u);
    // The SysEx start is the second byte of this entry, not the first, which is why it is sent raw
    // at its stated length and not treated as a channel message.
    EXPECT_EQ(written[8].bytes[1], 0xF0);
    // Then the lights: packets of whole three-byte channel messages (a
    // binding whose state lights several lamps sends them in one packet).
    for (size_t i = 9; i < written.size(); ++i) {
        const std::vector<uint8_t>& bytes = written[i].bytes;
        ASSERT_FALSE(bytes.empty()) << i;
        EXPECT_EQ(bytes.size() % 3, 0u) << "lights after the start-up messages";
        // Compares two yes/no answers: a byte has its top bit set exactly when it stands at place
        // 0, 3, 6 and so on. A missing or extra byte would shift the pattern and fail.
        for (size_t b = 0; b < bytes.size(); ++b)
            EXPECT_EQ(bytes[b] >= 0x80, b % 3 == 0) << "packet " << i << " byte " << b;
    }
}

TEST_F(DeviceLayerTest, ClearAllMappingsWritesAnAutoSaveWithoutControls)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    EXPECT_TRUE(midi->ClearAllMappings());
    const auto file = MIDIFolder() / "AUTO_SAVE.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("<Control"), std::string::npos) << text;
    REQUIRE_TOOL("xmllint");
    // With --noout xmllint only parses, and status 0 means that the file is well-formed XML even
    // with no controls in it.
    EXPECT_EQ(testsupport::RunCommand({"xmllint", "--noout", file.string()}).status, 0);
    // The built-in UserIO bindings stay.
    TakeUserIO();
    fake->Send("MixTrack Pro", {0x90, 59, 127});
    EXPECT_EQ(TakeUserIO().size(), 1u);
}

TEST_F(DeviceLayerTest, AfterTurnOffAllOutputsNothingIsFlushed)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    devices->ScanMIDIDevices();
    // Lets the waiting lights out first, so that what is taken after the turn-off was written by
    // the turn-off alone.
    devices->RunPass();
    fake->TakeWritten();
    midi->TurnOffAllOutputs();
    const auto off = fake->TakeWritten();
    EXPECT_FALSE(off.empty()) << "the lights are turned off";
    // The temporary vector lives until the end of this statement, so its bytes are valid only
    // during the call.
    midi->QueueRawOutput(u"MixTrack Pro", std::vector<uint8_t>{0x90, 1, 1}.data(), 3);
    midi->FlushOutputs(false);
    midi->FlushOutputs(true);
    EXPECT_TRUE(fake->TakeWritten().empty());
}

// The passes run by hand against a stream whose figures stand still, so the number of restarts
// depends only on the thresholds and the restart flag.
TEST_F(DeviceLayerTest, AStalledStreamGivesExactlyOneRestart)
{
    CFakeStream stream;
    devices->SetAudioStreamWatch(&stream);
    CBusRecorder bus({kRestartStream});
    stream.runningMs = 3000;
    stream.sinceLatest = 2000;
    devices->RunPass();
    DeliverPostedMessages();
    EXPECT_EQ(bus.Count(kRestartStream), 0u) << "not running four seconds yet";
    stream.runningMs = 4500;
    // All five passes see the same stall, but the first raises the restart flag and the others
    // stay quiet while it is up. Clearing it below allows exactly one more request.
    for (int i = 0; i < 5; ++i)
        devices->RunPass();
    DeliverPostedMessages();
    EXPECT_EQ(bus.Count(kRestartStream), 1u);
    stream.restart = false; // the engine re-arms
    devices->RunPass();
    DeliverPostedMessages();
    EXPECT_EQ(bus.Count(kRestartStream), 2u);
    // The stream is a local of this test, while the device manager lives on until TearDown, so the
    // pointer is taken back first.
    devices->SetAudioStreamWatch(nullptr);
}

TEST_F(DeviceLayerTest, StopAudioRequestClosesTheStreamAndReturnsToDisconnected)
{
    std::vector<std::u16string> shown;
    // The recording bar writes into shown through a reference, so the manager is deleted below
    // before that vector goes out of scope.
    gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(shown));
    CFakeStream stream;
    devices->SetAudioStreamWatch(&stream);
    CBusRecorder bus({kDisconnectedMode});
    devices->RequestStopAudio(u"Error: Failed to connect audio!!");
    devices->RunPass();
    DeliverPostedMessages();
    EXPECT_EQ(stream.closed, 1);
    EXPECT_EQ(bus.Count(kDisconnectedMode), 1u);
    devices->RunPass();
    EXPECT_EQ(stream.closed, 1) << "one request, one close";
    // The text is displayed by the status bar's own Run and not by the request. Three runs, 16 ms
    // apart on the program's clock, give it time to appear.
    for (int i = 0; i < 3; ++i) {
        gStatusBarManager->Run();
        gNow += 16;
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), u"Error: Failed to connect audio!!"), shown.end())
        << "the request's text is shown";
    // The global is cleared after the delete so that later tests do not find a pointer to a
    // destroyed manager.
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
    devices->SetAudioStreamWatch(nullptr);
}

TEST_F(DeviceLayerTest, ArrivalIsSettledForTenMilliseconds)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077"); // the fake reports the arrival
    devices->RunPass();
    EXPECT_EQ(midi->CountInputs(), 0) << "not settled yet";
    // The clock stands still unless the test moves it, so the first pass falls at 0 ms and this
    // one at 11 ms, just past the settling time.
    gNow += 11;
    devices->RunPass();
    EXPECT_EQ(midi->CountInputs(), 1);
}

TEST_F(DeviceLayerTest, TheThreadScansFlushesAndStops)
{
    fake->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    auto backend = std::make_unique<platform::CFakeMidiBackend>();
    backend->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    platform::CFakeMidiBackend* own = backend.get();
    // The old device manager goes before a second one is built on the same MIDI manager. This also
    // destroys the backend behind fake, so own is used from here on.
    devices.reset();
    CHardwareDeviceManager::Options options;
    options.waitForController = false;
    devices = std::make_unique<CHardwareDeviceManager>(*midi, std::move(backend), options);
    // The scan happens on the I/O thread in real time. The loop leaves as soon as the controller
    // shows up and gives up after 200 waits of 10 ms, about two seconds.
    for (int i = 0; i < 200 && midi->CountInputs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(midi->CountInputs(), 1);
    devices->StopDeviceIOThread();
    EXPECT_FALSE(devices->IsRunning());
    // Stopping also closes the devices, so both the managers and the backend's open inputs are
    // gone although the device manager still exists.
    EXPECT_EQ(midi->CountInputs(), 0);
    EXPECT_EQ(own->OpenInputCount(), 0u);
}

// With nothing to flush, nothing settling and no stream running, the I/O
// thread sleeps instead of passing 20 times a second; a plugged controller
// and a stop-audio request wake it.
TEST_F(DeviceLayerTest, AnIdleThreadSleepsUntilARequestWakesIt)
{
    // Counts how often the thread asks whether the stream is watched, as a measure of its passes.
    // The counter is atomic because the thread raises it while the test reads it.
    class CCountingWatch : public CFakeStream {
    public:
        bool IsWatched() override
        {
            ++asked;
            return CFakeStream::IsWatched();
        }
        std::atomic<int> asked{0};
    };
    CCountingWatch stream;
    // A watched stream would be a reason to keep passing, so this one starts as not running.
    stream.running = false;
    auto backend = std::make_unique<platform::CFakeMidiBackend>();
    platform::CFakeMidiBackend* own = backend.get();
    devices.reset();
    CHardwareDeviceManager::Options options;
    options.waitForController = false;
    devices = std::make_unique<CHardwareDeviceManager>(*midi, std::move(backend), options);
    devices->SetAudioStreamWatch(&stream);
    // Questions asked while the thread was starting are left out; only those during the 600 ms
    // sleep count.
    const int before = stream.asked.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // A slow machine only makes fewer passes; a 50 ms loop would have made
    // about twelve (two questions each).
    EXPECT_LE(stream.asked.load() - before, 6);

    own->Plug("MixTrack Pro", "usb-vid_15e4&pid_0077");
    // The arrival settles for 10 ms on the program's clock, then the scan.
    for (int i = 0; i < 2000 && midi->CountInputs() == 0; ++i) {
        // Real time alone would never settle the arrival, as settling is measured on gNow. At 1 ms
        // a turn the loop needs at least ten turns, and it gives up after 2000, about 20 seconds.
        gNow += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(midi->CountInputs(), 1);
    own->Unplug("MixTrack Pro");
    for (int i = 0; i < 2000 && midi->CountInputs() != 0; ++i) {
        gNow += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(midi->CountInputs(), 0);

    CBusRecorder bus({kDisconnectedMode});
    devices->RequestStopAudio(u"");
    // The I/O thread only posts the message. It reaches the recorder when this thread delivers it,
    // so the loop has to deliver on every turn and not just wait.
    for (int i = 0; i < 2000 && bus.Count(kDisconnectedMode) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DeliverPostedMessages();
    }
    // Stopping joins the thread, and from then on the stream can be read and detached without a
    // race.
    devices->StopDeviceIOThread();
    EXPECT_EQ(stream.closed, 1); // read after the thread was joined
    devices->SetAudioStreamWatch(nullptr);
}

} // namespace
