// The smaller controller-specific managers, made by the MIDI manager for
// their device names and driven on the injected clock: scripted replies
// that answer, refuse or never come, the bytes they send (each packet
// checked by python3-mido) and the firmware status they show. No firmware
// image is shipped, so no update is ever offered.
#include "control/MIDIManager.h"
#include "control/MIDIOutputManagerDDJS1.h"
#include "core/MessageBus.h"
#include "tests/control/ControllerTestFakes.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace miditest;
using controllertest::CPostRecorder;
using controllertest::FakeScreen;
using controllertest::Hex;

namespace {

std::mutex gSentLock;
std::vector<std::vector<uint8_t>> gSent;
std::vector<std::vector<uint8_t>> gSentAll;

void* AsData(intptr_t value)
{
    return reinterpret_cast<void*>(value);
}

class ControllerManagersTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        m_platterType = GetMIDIPlatterType();
        SetMIDIOutputSender([](intptr_t, const std::vector<SMIDIMessageRecord>& packets) {
            std::lock_guard<std::mutex> hold(gSentLock);
            for (const auto& packet : packets) {
                gSent.emplace_back(packet.bytes, packet.bytes + packet.count);
                gSentAll.push_back(gSent.back());
            }
        });
        SetControllerScreen(&screen);
        screen.elements = {{u"Firmware Status", 1}, {u"Firmware Update Button", 1}};
        DeliverPostedMessages(); // what earlier tests left queued
        midi = std::make_unique<CMIDIManager>();
        gMIDIManager.store(midi.get());
    }
    void TearDown() override
    {
        gMIDIManager.store(nullptr);
        midi.reset();
        DeliverPostedMessages();
        SetControllerScreen(nullptr);
        SetMIDIOutputSender(nullptr);
        SetMIDIPlatterType(m_platterType);
        std::vector<std::vector<uint8_t>> all;
        {
            std::lock_guard<std::mutex> hold(gSentLock);
            all.swap(gSentAll);
            gSent.clear();
        }
        testsupport::ExpectWholeMIDIMessages(dir.Path(), all);
        MIDITest::TearDown();
    }
    // The device plugged in: both managers as the device layer makes them.
    void Plug(const char16_t* name)
    {
        input = midi->CreateInputManager(7, name);
        output = midi->CreateOutputManager(8, name);
        DeliverPostedMessages();
    }
    // `ms` of fake time, one output pass and the GUI thread's deliveries.
    void Pass(uint32_t ms = 1)
    {
        gNow += ms;
        midi->FlushOutputs(true);
        DeliverPostedMessages();
    }
    void Reply(const std::vector<uint8_t>& bytes) { input->DispatchBytes(gNow, bytes.data(), bytes.size()); }
    static std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(gSentLock);
        std::vector<std::string> out;
        for (const auto& packet : gSent)
            out.push_back(Hex(packet));
        gSent.clear();
        return out;
    }
    static void Send(int32_t id, intptr_t data) { SendInternalMessage(id, AsData(data), nullptr); }

    FakeScreen screen;
    std::unique_ptr<CMIDIManager> midi;
    CMIDIInputManager* input = nullptr;
    CMIDIOutputManager* output = nullptr;

private:
    int32_t m_platterType = 0;
};

// ---- DDJ-S1 ----

TEST_F(ControllerManagersTest, TheDDJS1IsMadeForItsNameAndSwitchesThruMode)
{
    Plug(u"PIONEER DDJ-S1");
    ASSERT_NE(dynamic_cast<CMIDIOutputManagerDDJS1*>(output), nullptr);
    EXPECT_EQ(GetMIDIPlatterType(), 1);
    Send(kChangePioneerThruMode, 1);
    Pass();
    Send(kChangePioneerThruMode, 0);
    Pass();
    EXPECT_EQ(Take(), (std::vector<std::string>{"94 70 7F", "94 70 00"}));
}

// The hardware-state request, then the controller's version reply: shown
// as the status; the update button stays hidden without a shipped image.
TEST_F(ControllerManagersTest, TheDDJS1VersionReplyShowsTheFirmwareStatus)
{
    struct Case {
        std::vector<uint8_t> reply;
        uint32_t version;
        const char16_t* status;
    };
    const Case cases[] = {
        {{0xF0, 0x19, 0x01, 0x00, 0x00, 0x00, 0xF7}, 1000, u"Up To Date"},
        {{0xF0, 0x19, 0x00, 0x00, 0x09, 0x09, 0xF7}, 99, u"Update Available"},
        {{0xF0, 0x19, 0x00, 0x01, 0x00, 0x00, 0xF7}, 100, u"Up To Date"},
    };
    for (const Case& c : cases) {
        Plug(u"PIONEER DDJ-S1");
        CPostRecorder posts({kFirmwareVersionUInt32});
        screen.texts.clear();
        screen.visible.clear();
        Send(kGetHardwareState, 1);
        Pass();
        EXPECT_EQ(Take(), std::vector<std::string>{"F0 20 F7"});
        Pass(); // no reply yet: nothing happens
        Reply(c.reply);
        Pass();
        auto* ddj = dynamic_cast<CMIDIOutputManagerDDJS1*>(output);
        ASSERT_NE(ddj, nullptr);
        EXPECT_TRUE(ddj->IsVersionKnown()) << Hex(c.reply);
        EXPECT_EQ(ddj->Version(), c.version);
        EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareVersionUInt32, int(c.version)}}));
        EXPECT_EQ(screen.texts[u"Firmware Status"], c.status);
        EXPECT_FALSE(screen.visible[u"Firmware Update Button"]) << "no image is shipped";
        // The screen cannot open the update: nothing is sent, no update screen.
        CPostRecorder screens({kFirmwareUpdateScreen});
        Send(kEnterFirmwareUpdateMode, 1);
        Pass();
        EXPECT_TRUE(Take().empty());
        midi->DestroyOutputManager(output);
        midi->DestroyInputManager(input);
        DeliverPostedMessages();
        EXPECT_TRUE(screens.seen.empty());
    }
}

// Replies of another length, another byte 1 or a digit above 9 are not a
// version; each is read from a buffer of its own length (ASan sees any
// read past it). Through the reply slot none makes the version known.
TEST_F(ControllerManagersTest, ShortLongAndGarbageDDJS1RepliesAreNoVersion)
{
    const std::vector<std::vector<uint8_t>> replies = {
        {},
        {0xF0},
        {0xF0, 0x19},
        {0xF0, 0x19, 0x01, 0x00, 0x00, 0xF7},
        {0xF0, 0x19, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7},
        {0xF0, 0x18, 0x01, 0x00, 0x00, 0x00, 0xF7},
        {0xF0, 0x19, 0x0A, 0x00, 0x00, 0x00, 0xF7},
        {0xF0, 0x19, 0x01, 0x00, 0x00, 0x00, 0x00},
        {0x19, 0x01, 0x00, 0x00, 0x00, 0xF7, 0xF7},
    };
    Plug(u"PIONEER DDJ-S1");
    auto* ddj = dynamic_cast<CMIDIOutputManagerDDJS1*>(output);
    ASSERT_NE(ddj, nullptr);
    for (const auto& reply : replies) {
        auto* copy = new uint8_t[reply.size() + 1];
        std::copy(reply.begin(), reply.end(), copy);
        uint32_t version = 12345;
        EXPECT_FALSE(CMIDIOutputManagerDDJS1::ParseVersionReply(reply.empty() ? nullptr : copy, reply.size(),
                                                                version))
            << Hex(reply);
        EXPECT_EQ(version, 12345u);
        delete[] copy;
        Send(kGetHardwareState, 1);
        Pass();
        Reply(reply);
        Pass();
        EXPECT_FALSE(ddj->IsVersionKnown()) << Hex(reply);
    }
    Take();
}

// ---- VFX-1 ----

TEST_F(ControllerManagersTest, TheVFX1IdentityRequestWaitsUpToOneSecond)
{
    Plug(u"VFX-1");
    auto* vfx = dynamic_cast<CMIDIOutputManagerVFX*>(output);
    ASSERT_NE(vfx, nullptr);
    Send(kVFXHardwareState, 0);
    Pass();
    EXPECT_TRUE(Take().empty()) << "data 0 sends nothing";
    EXPECT_EQ(vfx->IdentityState(), CMIDIOutputManagerVFX::kIdentityNone);

    // Never answered: given up 1000 ms after the request, slot still armed.
    Send(kVFXHardwareState, 1);
    Pass();
    EXPECT_EQ(Take(), std::vector<std::string>{"F0 7E 7F 06 01 F7"});
    Pass(998);
    EXPECT_EQ(vfx->IdentityState(), CMIDIOutputManagerVFX::kIdentityWaiting) << "999 ms";
    Pass(1);
    EXPECT_EQ(vfx->IdentityState(), CMIDIOutputManagerVFX::kIdentityGivenUp) << "1000 ms";
    Reply({0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7});
    SMIDIMessageRecord late;
    EXPECT_TRUE(input->TakeSysExReply(late)) << "the slot stayed armed";

    // Answered after 300 ms.
    Send(kVFXHardwareState, 1);
    Pass(300);
    Reply({0xF0, 0x7E, 0x00, 0x06, 0x02, 0xF7});
    Pass();
    EXPECT_EQ(vfx->IdentityState(), CMIDIOutputManagerVFX::kIdentityAnswered);
    Take();

    CPostRecorder posts({kVFXHardwareConnected});
    midi->DestroyOutputManager(output);
    DeliverPostedMessages();
    EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kVFXHardwareConnected, 0}}));
}

} // namespace
