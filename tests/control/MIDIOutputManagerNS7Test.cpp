// The NS7-family managers on the injected clock: start-up bytes, pitch
// readouts and motor changes from the decks, slider ranges, the
// controller's state reports (short and garbage records ignored), and a
// firmware update that is never offered without a verified image. Every
// packet is checked by python3-mido.
#include "control/ControllerDeckSource.h"
#include "control/ControllerScreen.h"
#include "control/MIDIOutputManagerNS7.h"
#include "control/MIDIOutputManagerZarno.h"
#include "core/MessageBus.h"
#include "tests/control/ControllerTestFakes.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace miditest;
using controllertest::CPostRecorder;
using controllertest::FakeScreen;
using controllertest::Hex;

namespace {

// Held by the sender callback, Take and TearDown whenever they touch the two lists below. gPackets
// is emptied by each Take, so a check sees what was sent since the one before; gAll keeps the
// whole test's packets until TearDown hands them to the MIDI check.
std::mutex gPacketLock;
std::vector<std::vector<uint8_t>> gPackets;
std::vector<std::vector<uint8_t>> gAll;

class FakeDecks : public CControllerDeckSource {
public:
    bool ReadDeck(int32_t deck, SUserIOPlayerState& state) override
    {
        // The mask keeps the index inside the four-entry array: deck 4 reads entry 0, deck -1
        // reads entry 3. The state is filled in even when the result is false.
        state = decks[deck & 3];
        return state.hasEngine;
    }
    CSongInfo* GetDeckSong(int32_t) override { return nullptr; }
    std::array<SUserIOPlayerState, 4> decks;
};

void NoSleep(uint32_t) {}

class NS7Test : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        // Installed before a test calls Make, so bytes sent while a manager starts up are recorded
        // too. The lambda takes count bytes from each record, not its whole buffer.
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gPacketLock);
            for (const auto& packet : packets) {
                gPackets.emplace_back(packet.bytes, packet.bytes + packet.count);
                gAll.push_back(gPackets.back());
            }
        });
        SetMIDIStartupSleepForTesting(NoSleep);
        SetControllerDeckSource(&decks);
        SetControllerScreen(&screen);
        // Four decks playing at normal speed are the common starting point, so a test changes just
        // the fields it is about.
        for (auto& deck : decks.decks) {
            deck.hasEngine = true;
            deck.speed = 1.0;
            deck.paused = false;
            deck.playRequested = true;
        }
    }
    void TearDown() override
    {
        // The manager goes first, while the screen, deck source and sender are still installed, so
        // whatever its destructor does still finds them. After that the pointers to fixture
        // members are cleared, before the fixture itself is destroyed.
        manager.reset();
        SetControllerScreen(nullptr);
        SetControllerDeckSource(nullptr);
        SetMIDIStartupSleepForTesting(nullptr);
        SetMIDIOutputSender(nullptr);
        std::vector<std::vector<uint8_t>> all;
        {
            std::lock_guard<std::mutex> hold(gPacketLock);
            all.swap(gAll);
            gPackets.clear();
        }
        testsupport::ExpectWholeMIDIMessages(dir.Path(), all);
        MIDITest::TearDown();
    }
    void Make(int32_t mode)
    {
        manager = std::make_unique<CMIDIOutputManagerNS7>(4, u"Platter Test", mode);
    }
    // One step of fake time. The clock moves before Tick so that Tick sees the new time, and the
    // flush comes last so that what Tick queues is sent within the same pass and the next Take
    // returns it.
    void Pass(uint32_t ms = 1)
    {
        gNow += ms;
        manager->Tick();
        manager->FlushQueue();
    }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(gPacketLock);
        std::vector<std::string> out;
        for (const auto& packet : gPackets)
            out.push_back(Hex(packet));
        gPackets.clear();
        return out;
    }

    FakeDecks decks;
    FakeScreen screen;
    std::unique_ptr<CMIDIOutputManagerNS7> manager;
};

TEST_F(NS7Test, StartUpAndAllOffBytes)
{
    Make(CMIDIOutputManagerNS7::kNSFXMode);
    manager->RefreshAll();
    const auto start = Take();
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start[0], "F0 00 01 3F 7F 76 60 00 01 49 01 00 00 00 00 F7");
    EXPECT_EQ(start[1], "B0 39 00");
    manager->SendAllOff();
    const auto off = Take();
    ASSERT_GE(off.size(), 3u);
    // Eight Control Change messages with value 0 in a single packet. 44 and 4E are the motor-off
    // controls of decks A and B, and 37 and 38 their zero-pitch lights. The closing SysEx differs
    // from the start-up one in one byte, 62 in place of 60.
    EXPECT_EQ(off.front(), "B0 44 00 B0 4E 00 B0 34 00 B0 35 00 B0 36 00 B0 39 00 B0 37 00 B0 38 00");
    EXPECT_EQ(off.back(), "F0 00 01 3F 7F 76 62 00 01 49 01 00 00 00 00 F7");
}

// Deck A's readout: v = trunc((speed - 1) x 10000) within +-5190, then the
// zero-pitch light; deck B's on 53/73 and 38.
TEST_F(NS7Test, PitchReadoutsFollowTheDeckSpeed)
{
    Make(CMIDIOutputManagerNS7::kNS7Mode);
    manager->RefreshAll();
    Pass(10);
    // Drops the start-up bytes and the first readouts at speed 1.0, so the cases below see changes
    // alone.
    Take();
    struct Case {
        int deck;
        double speed;
        std::vector<std::string> bytes;
    };
    // The value is split into two 7-bit halves, high half first, with negatives in 14-bit two's
    // complement. 800 is 6 x 128 + 32, sent as 06 and 20. -5190 becomes 16384 - 5190 = 11194 = 87
    // x 128 + 58, sent as 57 and 3A. The rows share one manager, so each starts from the speeds
    // the earlier rows left.
    const Case cases[] = {
        {0, 1.08, {"B0 49 06 B0 69 20", "B0 37 00"}},  // 800
        {0, 1.0, {"B0 49 00 B0 69 00", "B0 37 01"}},   // 0, zero light on
        {0, 0.4, {"B0 49 57 B0 69 3A", "B0 37 00"}},   // -6000 limited to -5190
        {1, 1.6, {"B0 53 28 B0 73 46", "B0 38 00"}},   // +6000 limited to +5190 on deck B
        {1, 2.5, {}},                                  // 2 and more: no readout
    };
    for (const Case& c : cases) {
        decks.decks[c.deck].speed = c.speed;
        Pass(5);
        EXPECT_EQ(Take(), c.bytes) << c.deck << " at " << c.speed;
    }
}

// A motor change goes out at most every 2 ms after a platter message.
TEST_F(NS7Test, ASecondMotorChangeWithinTwoMillisecondsWaitsForTheNextTick)
{
    Make(CMIDIOutputManagerNS7::kNS7Mode);
    manager->RefreshAll();
    Pass(10);
    Take();
    decks.decks[0].paused = true;
    decks.decks[0].playRequested = false;
    Pass(5);
    EXPECT_EQ(Take(), std::vector<std::string>{"B0 44 00"}) << "motor off, deck A";
    decks.decks[0].paused = false;
    decks.decks[0].playRequested = true;
    // If motor off went out at time t, this pass runs at t+1 and holds the change back. The next
    // runs at t+2 and sends it, although the deck state has not changed again, so a held change is
    // delayed and not lost.
    Pass(1);
    EXPECT_TRUE(Take().empty()) << "1 ms after the last platter message";
    Pass(1);
    EXPECT_EQ(Take(), std::vector<std::string>{"B0 43 00"}) << "motor on, deck A";
    decks.decks[1].resyncRequested = true;
    decks.decks[1].paused = true;
    decks.decks[1].playRequested = false;
    Pass(2);
    EXPECT_EQ(Take(), std::vector<std::string>{"B0 4E 00"}) << "deck B off";
}

TEST_F(NS7Test, TheVelocitySliderRangeCyclesAndKeepsThePitch)
{
    Make(CMIDIOutputManagerNS7::kNS7Mode);
    // The slider keeps its relative place in the range. 1.04 lies half of the 0.08 range above
    // 1.0; with a range of 0.16 half is 0.08, giving 1.08, then 1.25 stands for half of 0.50, and
    // the third message returns to 0.08 and 1.04.
    screen.sliders[u"Velocity Slider A"] = {1.04, 0.92, 1.08};
    manager->OnMessage(kPitchSliderRangeA, nullptr, nullptr);
    const auto slider = screen.sliders[u"Velocity Slider A"];
    EXPECT_NEAR(slider.value, 1.08, 1e-12);
    EXPECT_NEAR(slider.low, 0.84, 1e-12);
    EXPECT_NEAR(slider.high, 1.16, 1e-12);
    manager->OnMessage(kPitchSliderRangeA, nullptr, nullptr);
    EXPECT_NEAR(screen.sliders[u"Velocity Slider A"].value, 1.25, 1e-12);
    manager->OnMessage(kPitchSliderRangeA, nullptr, nullptr);
    EXPECT_NEAR(manager->VelocitySliderRange(0), 0.08, 1e-12);
    EXPECT_NEAR(screen.sliders[u"Velocity Slider A"].value, 1.04, 1e-12);
}

// The controller's reports, and records too short for the fields they
// would be read at (or not channel messages at all), which change nothing.
TEST_F(NS7Test, StateReportsAndShortOrGarbageRecords)
{
    CMIDIInputManagerNS7 input(9, u"Platter Test");
    // Must come before the recorder is made, or leftover posts of the same ids would be counted in
    // the first row.
    DeliverPostedMessages(); // what earlier tests left queued
    CPostRecorder posts({kNS7FirmwareUpdateMode, kFirmwareUpdateError, kFirmwareUpdateComplete});
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int32_t, int>> posted;
        const char16_t* errorText;
    };
    // A record is judged as a whole: B0 70 07 B0 6F opens with a complete error report, yet posts
    // nothing because its second message is cut off. The same error bytes wrapped in SysEx, or
    // sent with status B1, are not taken as a report either.
    const Case cases[] = {
        {{0xB0, 0x70, 0x0F}, {}, nullptr},
        {{0xB0, 0x70, 0x07}, {{kNS7FirmwareUpdateMode, 3}, {kFirmwareUpdateError, 1}}, u"ERROR #: 7"},
        {{0xB0, 0x6F, 0x02}, {{kNS7FirmwareUpdateMode, 2}}, nullptr},
        {{0xB0, 0x6F, 0x03}, {{kNS7FirmwareUpdateMode, 0}, {kFirmwareUpdateComplete, 1}}, nullptr},
        {{0xB0}, {}, nullptr},
        {{0xB0, 0x70}, {}, nullptr},
        {{0x90, 0x40, 0x7F, 0xB0}, {}, nullptr},
        {{0xB0, 0x70, 0x07, 0xB0, 0x6F}, {}, nullptr},
        {{0xF0, 0xB0, 0x70, 0x07, 0xF7}, {}, nullptr},
        {{0xB1, 0x70, 0x07}, {}, nullptr},
    };
    for (const Case& c : cases) {
        screen.texts.clear();
        posts.seen.clear();
        input.DispatchBytes(gNow, c.bytes.data(), c.bytes.size());
        DeliverPostedMessages();
        EXPECT_EQ(posts.seen, c.posted) << Hex(c.bytes);
        // The lookup with [] would create an empty entry, so the rows without an error text ask
        // count instead.
        if (c.errorText)
            EXPECT_EQ(screen.texts[u"Firmware Error Code"], c.errorText);
        else
            EXPECT_EQ(screen.texts.count(u"Firmware Error Code"), 0u) << Hex(c.bytes);
    }
}

// The program carries no image: the status reads "Up To Date" with the
// button hidden, Yes sends nothing to the controller, and a reported
// completion shows no success text.
TEST_F(NS7Test, NoUpdateIsOfferedWithoutAVerifiedImage)
{
    for (int32_t mode : {CMIDIOutputManagerNS7::kNS7Mode, CMIDIOutputManagerNS7::kNSFXMode}) {
        Make(mode);
        manager->RefreshAll();
        Pass(10);
        // Needed for the check below: in kNSFXMode start-up itself sends a SysEx with the prefix
        // that is searched for, so those packets must be gone before Yes is pressed.
        Take();
        screen.elements = {{u"Firmware Status", 1}, {u"Firmware Update Button", 1}};
        screen.buttons[u"Firmware Update Yes"] = true;
        manager->OnMessage(kEnterFirmwareUpdateMode, nullptr, nullptr);
        manager->OnMessage(kFirmwareUpdateYes, nullptr, nullptr);
        // Twenty passes of 50 ms make one second of fake time, so a step that waits on the clock
        // would have a chance to send.
        for (int i = 0; i < 20; ++i)
            Pass(50);
        for (const std::string& packet : Take())
            EXPECT_EQ(packet.find("F0 00 01 3F 7F"), std::string::npos) << "no enter-update or image frame: " << packet;
        EXPECT_EQ(manager->FirmwarePhase(), 0);
        // The integer result travels in the pointer argument: 1 is what the controller's own
        // completion report posts, 0 what a manager destroyed in mid-update posts.
        manager->OnMessage(kFirmwareUpdateComplete, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        EXPECT_EQ(screen.texts[u"Firmware Status"], u"Up To Date");
        EXPECT_FALSE(screen.visible[u"Firmware Update Button"]);
        EXPECT_EQ(screen.texts.count(u"Firmware Update Message 3"), 0u) << "no success text";
        EXPECT_EQ(screen.texts[u"Firmware Update Message"], u"No firmware update is available.");
    }
}

TEST_F(NS7Test, DestroyingTheManagerMidUpdateReportsItUnfinished)
{
    DeliverPostedMessages(); // what earlier tests left queued
    CPostRecorder posts({kFirmwareUpdateComplete});
    Make(CMIDIOutputManagerNS7::kNS6Mode);
    // Puts the manager into the update state as a controller report would, without any input
    // manager.
    manager->OnMessage(kNS7FirmwareUpdateMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    manager.reset();
    // Delivery happens after the manager is gone, so the posted result has to stand without it.
    DeliverPostedMessages();
    EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareUpdateComplete, 0}}));
}

} // namespace
