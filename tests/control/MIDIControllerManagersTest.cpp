// The smaller controller-specific managers, made by the MIDI manager for
// their device names and driven on the injected clock: scripted replies
// that answer, refuse or never come, the bytes they send (each packet
// checked by python3-mido) and the firmware status they show. No firmware
// image is shipped, so no update is ever offered.
#include "control/FirmwareImage.h"
#include "control/MIDIManager.h"
#include "control/MIDIManagerAHDX.h"
#include "control/MIDIManagerTwitch.h"
#include "control/MIDIOutputManagerDDJS1.h"
#include "core/MessageBus.h"
#include "tests/control/ControllerTestFakes.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>
#include <sstream>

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

// ---- Xone:DX ----

// The CRC against Python's binascii.crc_hqx (CRC-16/XMODEM with start 0)
// over byte runs of every length up to 9, the check string and the frames'
// own bytes 1 to 6.
TEST_F(ControllerManagersTest, TheXoneDXFrameCrcIsCrc16Xmodem)
{
    std::vector<std::vector<uint8_t>> runs = {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, {}, {0xFF, 0xFF}};
    for (uint16_t value : {0x0000, 0x0800, 0x0FFF, 0xFFFF, 0x1234})
        for (uint8_t command : {0, 3, 5, 6, 0x7F}) {
            const auto frame = CMIDIOutputManagerAHDX::CommandFrame(command, value);
            runs.emplace_back(frame.begin() + 1, frame.begin() + 7);
        }
    for (size_t n = 1; n <= 9; ++n)
        runs.emplace_back(n, static_cast<uint8_t>(n * 37));
    std::ostringstream listing;
    for (const auto& run : runs) {
        listing << "x";
        for (uint8_t b : run)
            listing << ' ' << int(b);
        listing << ';';
    }
    const auto result = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, binascii\n"
         "for run in sys.argv[1].split(';')[:-1]:\n"
         "    print(binascii.crc_hqx(bytes(int(x) for x in run.split()[1:]), 0))\n",
         listing.str()});
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    for (const auto& run : runs) {
        int expected = -1;
        lines >> expected;
        EXPECT_EQ(CMIDIOutputManagerAHDX::Crc16Xmodem(run.data(), run.size()), expected) << Hex(run);
    }
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CMIDIOutputManagerAHDX::Crc16Xmodem(check, sizeof check), 0x31C3);
}

TEST_F(ControllerManagersTest, XoneDXCommandFramesCarryNibbles)
{
    const auto frame = CMIDIOutputManagerAHDX::CommandFrame(3, 4096 / 2);
    EXPECT_EQ(Hex({frame.begin(), frame.end()}).substr(0, 20), "F0 00 03 00 08 00 00");
    const uint8_t five[] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
    const uint16_t crc = CMIDIOutputManagerAHDX::Crc16Xmodem(five, sizeof five);
    const auto finish = CMIDIOutputManagerAHDX::CommandFrame(5, 0);
    const std::vector<uint8_t> expected = {0xF0, 0x00, 0x05, 0, 0, 0, 0, uint8_t(crc >> 12), uint8_t((crc >> 8) & 15),
                                           uint8_t((crc >> 4) & 15), uint8_t(crc & 15), 0xF7};
    EXPECT_EQ(std::vector<uint8_t>(finish.begin(), finish.end()), expected);
    for (uint8_t b : finish)
        if (b != 0xF0 && b != 0xF7) {
            EXPECT_LT(b, 0x80) << "SysEx data bytes";
        }
}

// Plugged in: the managers of the name, the version request at refresh,
// 2 ms and 20 messages a flush; the version report shown with its status;
// Yes sends nothing without an image.
TEST_F(ControllerManagersTest, TheXoneDXShowsItsReportedVersion)
{
    struct Case {
        std::vector<uint8_t> report;
        const char16_t* version;
        const char16_t* status;
    };
    const Case cases[] = {
        {{0xB0, 0x01, 0x0A}, u"1.10", u"Update Available"},
        {{0xB0, 0x01, 0x0B}, u"1.11", u"Up To Date"},
        {{0xB0, 0x02, 0x00}, u"2.0", u"Up To Date"},
        {{0xB0, 0x00, 0x05}, u"0.5", u"Update Available"},
    };
    for (const Case& c : cases) {
        Plug(CMIDIOutputManagerAHDX::kDeviceName);
        ASSERT_NE(dynamic_cast<CMIDIOutputManagerAHDX*>(output), nullptr);
        auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(input);
        ASSERT_NE(dx, nullptr);
        EXPECT_EQ(output->sendInterval, 2);
        EXPECT_EQ(output->messagesPerFlush, 20);
        screen.texts.clear();
        screen.visible.clear();
        output->RefreshAll();
        Pass();
        EXPECT_EQ(Take(), std::vector<std::string>{"F0 00 00 1A 0A F7"});
        Pass(100);
        Reply(c.report);
        Pass();
        EXPECT_EQ(dx->VersionText(), c.version);
        EXPECT_EQ(screen.texts[u"Firmware Version"], c.version);
        EXPECT_EQ(screen.texts[u"Firmware Status"], c.status);
        EXPECT_FALSE(screen.visible[u"Firmware Update Button"]) << "no image is shipped";
        // A fader move on channel 1 afterwards is no version.
        Reply({0xB0, 0x07, 0x40});
        Pass();
        EXPECT_EQ(dx->VersionText(), c.version);

        screen.buttons[u"Firmware Update Yes"] = true;
        Send(kEnterFirmwareUpdateMode, 1);
        Send(kFirmwareUpdateYes, 1);
        for (int i = 0; i < 10; ++i)
            Pass(1000);
        EXPECT_TRUE(Take().empty()) << "no loader command without an image";
        EXPECT_FALSE(output->IsHoldingBack());
        EXPECT_FALSE(screen.buttons[u"Firmware Update Yes"]);
        EXPECT_EQ(screen.texts[u"Firmware Update Message"], u"No firmware update is available.");
        midi->DestroyOutputManager(output);
        midi->DestroyInputManager(input);
        DeliverPostedMessages();
    }
}

// The Xone:DX's firmware exchange, run with an image made for the test and
// registered with its size and hash (the program ships none): every state
// in order with the frames it sends, a retry, the progress; then a silent
// loader (six retries), a refusal, a short block and an unplug in the
// middle each end the update with the error, a log line and a text, and
// the program goes on. An image whose hash does not match is refused.
class XoneDXUpdateTest : public ControllerManagersTest {
protected:
    void SetUp() override
    {
        ControllerManagersTest::SetUp();
        m_image.mode = kAHDXMode;
        m_image.bytes = m_bytes.data();
        m_image.size = m_image.expectedSize = m_bytes.size();
        m_image.expectedHash = FirmwareImageHash(m_bytes.data(), m_bytes.size());
        SetAdditionalFirmwareImage(&m_image);
        screen.elements[u"Firmware Update Yes"] = 1;
        screen.elements[u"Firmware Update No"] = 1;
        Plug(CMIDIOutputManagerAHDX::kDeviceName);
        dx = dynamic_cast<CMIDIInputManagerAHDX*>(input);
        ASSERT_NE(dx, nullptr);
        Take();
    }
    void TearDown() override
    {
        SetAdditionalFirmwareImage(nullptr);
        ControllerManagersTest::TearDown();
    }
    void Start()
    {
        screen.buttons[u"Firmware Update Yes"] = true;
        Send(kFirmwareUpdateYes, 1);
        Pass();
    }
    // `ms` of time, one update step (the GUI tick), one output pass.
    void Step(uint32_t ms = 1)
    {
        gNow += ms;
        dx->DeviceStep();
        Pass(0);
    }
    static std::string Frame(uint8_t command, uint16_t value)
    {
        const auto frame = CMIDIOutputManagerAHDX::CommandFrame(command, value);
        return Hex(std::vector<uint8_t>(frame.begin(), frame.end()));
    }
    // The loader's answer (byte 2 non-zero) and a block of `size` bytes.
    void Answer() { Reply({0xF0, 0x00, 0x01, 0x00, 0xF7}); }
    void Block(size_t size)
    {
        std::vector<uint8_t> bytes(size, 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        Reply(bytes);
    }

    // 600 bytes: three blocks of 256.
    std::vector<uint8_t> m_bytes = std::vector<uint8_t>(600, 0x5A);
    SFirmwareImage m_image;
    CMIDIInputManagerAHDX* dx = nullptr;
};

TEST_F(XoneDXUpdateTest, EveryStateInOrderWithARetryAndTheProgress)
{
    CPostRecorder posts({kFirmwareUpdateComplete, kFirmwareUpdateError});
    Start();
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kLoaderRequested);
    EXPECT_TRUE(output->IsHoldingBack());
    EXPECT_FALSE(screen.buttons[u"Firmware Update Yes"]);
    EXPECT_EQ(screen.progress[u"Firmware Update Progress"], 0.0);
    EXPECT_EQ(Take(), std::vector<std::string>{Frame(6, 0)});
    // Unanswered for 2 s after the frame (1 ms passed with the flush):
    // asked again, one retry.
    Step(1998);
    EXPECT_TRUE(Take().empty());
    Step(1);
    EXPECT_EQ(Take(), std::vector<std::string>{Frame(6, 0)});
    EXPECT_EQ(dx->UpdateRetries(), 1);
    // "No" while it runs only switches the button off.
    screen.buttons[u"Firmware Update No"] = true;
    Send(kFirmwareUpdateNo, 1);
    EXPECT_FALSE(screen.buttons[u"Firmware Update No"]);
    EXPECT_TRUE(output->IsHoldingBack());
    // The loader answers: confirmed with command 5.
    Answer();
    Step();
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kLoaderConfirmed);
    EXPECT_EQ(dx->UpdateRetries(), 0);
    EXPECT_EQ(Take(), std::vector<std::string>{Frame(5, 0)});
    Answer();
    Step();
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kBlockRequested);
    EXPECT_EQ(dx->UpdateAddress(), 4096u);
    EXPECT_TRUE(Take().empty());
    // Three blocks: each asked for with the address / 2, then taken.
    for (uint32_t address : {4096u, 4352u, 4608u}) {
        Answer();
        Step();
        EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kBlockAwaited);
        EXPECT_EQ(Take(), std::vector<std::string>{Frame(3, static_cast<uint16_t>(address / 2))});
        Block(300);
        Step();
        EXPECT_DOUBLE_EQ(screen.progress[u"Firmware Update Progress"], address / 49259.0);
        EXPECT_EQ(dx->UpdateAddress(), address + 256);
    }
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kFinishAwaited);
    Answer();
    Step();
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kUpdateIdle);
    DeliverPostedMessages();
    EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareUpdateComplete, 1}}));
}

TEST_F(XoneDXUpdateTest, ASilentLoaderARefusalAShortBlockAndAnUnplugEndTheUpdate)
{
    // Silence: six retries, then the error.
    {
        CPostRecorder posts({kFirmwareUpdateError});
        testing::internal::CaptureStderr();
        Start();
        for (int i = 0; i < 8 && dx->UpdateState() != CMIDIInputManagerAHDX::kUpdateFailed; ++i)
            Step(2000);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kUpdateFailed);
        EXPECT_EQ(Take().size(), 7u) << "the first request and six more";
        EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareUpdateError, 1}}));
        EXPECT_NE(log.find("the controller did not answer"), std::string::npos) << log;
        EXPECT_EQ(screen.texts[u"Firmware Update Message"], u"The firmware update failed: the controller did not answer.");
        EXPECT_FALSE(screen.buttons[u"Firmware Update Yes"]);
        EXPECT_TRUE(output->IsHoldingBack()) << "held until No";
        screen.buttons[u"Firmware Update No"] = true;
        Send(kFirmwareUpdateNo, 1);
        EXPECT_FALSE(output->IsHoldingBack());
    }
    // A refusal of the loader.
    {
        CPostRecorder posts({kFirmwareUpdateError});
        Start();
        Reply({0xF0, 0x00, 0x00, 0xF7});
        Step();
        EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kUpdateFailed);
        EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareUpdateError, 1}}));
        EXPECT_NE(screen.texts[u"Firmware Update Message"].find(u"refused"), std::u16string::npos);
    }
    // A block reply too short.
    {
        CPostRecorder posts({kFirmwareUpdateError});
        Start();
        Answer();
        Step();
        Answer();
        Step();
        Answer();
        Step();
        Block(120);
        Step();
        EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kUpdateFailed);
        EXPECT_NE(screen.texts[u"Firmware Update Message"].find(u"120 bytes"), std::u16string::npos);
    }
    // Unplugged in the middle: a log line and the error, and the next
    // device goes on as usual.
    {
        CPostRecorder posts({kFirmwareUpdateError});
        Start();
        Answer();
        Step();
        ASSERT_TRUE(dx->IsUpdating());
        testing::internal::CaptureStderr();
        midi->DestroyOutputManager(output);
        midi->DestroyInputManager(input);
        const std::string log = testing::internal::GetCapturedStderr();
        DeliverPostedMessages();
        EXPECT_NE(log.find("went away during the firmware update"), std::string::npos) << log;
        EXPECT_NE(std::find(posts.seen.begin(), posts.seen.end(), std::make_pair(int32_t(kFirmwareUpdateError), 1)),
                  posts.seen.end());
        Plug(CMIDIOutputManagerAHDX::kDeviceName);
        dx = dynamic_cast<CMIDIInputManagerAHDX*>(input);
        ASSERT_NE(dx, nullptr);
        EXPECT_FALSE(dx->IsUpdating());
    }
}

TEST_F(XoneDXUpdateTest, AnImageWhoseHashDoesNotMatchIsRefused)
{
    m_bytes[10] ^= 1; // changed after its hash was recorded
    Start();
    EXPECT_EQ(dx->UpdateState(), CMIDIInputManagerAHDX::kUpdateIdle);
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(output->IsHoldingBack());
    EXPECT_EQ(screen.texts[u"Firmware Update Message"], u"No firmware update is available.");
}

// Only a whole control-change record on channel 1 while the version is
// awaited is a version: not one after the wait, not a cut or longer record,
// not another channel.
TEST_F(ControllerManagersTest, OnlyTheXoneDXVersionReportIsTakenAsAVersion)
{
    struct Case {
        uint32_t after;
        std::vector<uint8_t> bytes;
        bool taken;
    };
    const Case cases[] = {
        {10, {0xB0, 0x01, 0x0B}, true},
        {2001, {0xB0, 0x01, 0x0B}, false},
        {10, {0xB0, 0x01}, false},
        {10, {0xB0}, false},
        {10, {0xB0, 0x01, 0x0B, 0xB0, 0x02, 0x00}, false},
        {10, {0xB1, 0x01, 0x0B}, false},
        {10, {0x90, 0x01, 0x0B}, false},
        {10, {0xF0, 0xB0, 0x01, 0x0B, 0xF7}, false},
        {10, {0xB0, 0x81, 0x0B}, false},
    };
    for (const Case& c : cases) {
        Plug(CMIDIOutputManagerAHDX::kDeviceName);
        auto* dx = dynamic_cast<CMIDIInputManagerAHDX*>(input);
        ASSERT_NE(dx, nullptr);
        output->RefreshAll();
        Pass(c.after);
        std::vector<uint8_t> exact(c.bytes); // read from a buffer of its own length
        dx->DispatchBytes(gNow, exact.data(), exact.size());
        Pass();
        EXPECT_EQ(dx->VersionText(), c.taken ? u"1.11" : u"") << Hex(c.bytes) << " after " << c.after;
        // Whatever came first, a control change after the wait is no version.
        Pass(CMIDIInputManagerAHDX::kVersionWaitMs + 1);
        Reply({0xB0, 0x03, 0x01});
        Pass();
        EXPECT_EQ(dx->VersionText(), c.taken ? u"1.11" : u"") << Hex(c.bytes);
        midi->DestroyOutputManager(output);
        midi->DestroyInputManager(input);
        DeliverPostedMessages();
    }
    Take();
}

class CPairedXoneDX : public CMIDIInputManagerAHDX {
public:
    using CMIDIInputManagerAHDX::CMIDIInputManagerAHDX;

protected:
    int32_t PartnerDeck(int32_t deck) override { return (deck + 2) % 4; }
};

// Shift held on deck A while the left side switches to deck C: C's shift
// is on, A's off, and deck C is told at once (explicitly).
TEST_F(ControllerManagersTest, XoneDXShiftFollowsTheSideToItsNewDeck)
{
    CPairedXoneDX dx(11, CMIDIOutputManagerAHDX::kDeviceName);
    ASSERT_TRUE(dx.LoadMappingText(R"(<midi>
        <Modifier name="Shift A Modifier" channel="1" control="1"/>
        <Modifier name="Shift B Modifier" channel="1" control="2"/>
        <Modifier name="Shift C Modifier" channel="1" control="3"/>
        <Modifier name="Shift D Modifier" channel="1" control="4"/>
    </midi>)"));
    dx.Dispatch(Record({0x90, 1, 127}));
    ASSERT_TRUE(dx.IsModifierActive(0));
    StartRecordingUserIO();
    struct Step {
        int32_t deck;
        int32_t active;
        std::vector<bool> modifiers;
        int32_t shift; // -1: none sent
    };
    const Step steps[] = {
        {2, 0, {true, false, false, false}, -1}, // not active: nothing
        {2, 1, {false, false, true, false}, 1},  // A to C: carried over
        {0, 1, {true, false, false, false}, 1},  // and back
        {1, 1, {true, false, false, false}, 0},  // B without shift: stays off
    };
    for (const Step& step : steps) {
        std::unique_ptr<UserIO_MessageData> active(NewUserIOIntMessage(kDeckActive, kDefaultDecks, step.deck,
                                                                       step.active, -1));
        dx.OnUserOutput(*active);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dx.IsModifierActive(i), step.modifiers[i]) << "deck " << step.deck << " modifier " << i;
        std::vector<SSent> shifts;
        for (const SSent& sent : TakeUserIO())
            if (sent.id == kShift)
                shifts.push_back(sent);
        if (step.shift < 0) {
            EXPECT_TRUE(shifts.empty());
            continue;
        }
        ASSERT_EQ(shifts.size(), 1u) << "deck " << step.deck;
        EXPECT_EQ(shifts[0].deck, step.deck);
        EXPECT_EQ(shifts[0].value, step.shift);
        EXPECT_TRUE(shifts[0].force);
        EXPECT_TRUE(shifts[0].isExplicit);
    }
    StopRecordingUserIO();
}

// ---- Twitch ----

std::vector<uint8_t> TwitchVersionReply(uint8_t high, uint8_t low)
{
    return {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, high, low, 0xF7};
}

// The query goes out at once and every 5 s until a version reply comes; an
// acknowledgement is no version; 31 is older than 32.
TEST_F(ControllerManagersTest, TheTwitchAsksForItsVersionUntilItAnswers)
{
    struct Case {
        uint8_t version;
        const char16_t* status;
    };
    for (const Case& c : {Case{31, u"Update Available"}, Case{32, u"Up To Date"}}) {
        Plug(CMIDIOutputManagerTwitch::kDeviceName);
        auto* twitch = dynamic_cast<CMIDIOutputManagerTwitch*>(output);
        ASSERT_NE(twitch, nullptr);
        ASSERT_NE(dynamic_cast<CMIDIInputManagerTwitch*>(input), nullptr);
        CPostRecorder posts({kFirmwareVersionUInt32});
        screen.texts.clear();
        screen.visible.clear();
        const std::string request = "F0 00 20 29 00 70 F7";
        Pass();
        EXPECT_EQ(Take(), std::vector<std::string>{request});
        Pass(5000);
        EXPECT_TRUE(Take().empty()) << "5000 ms";
        Reply({0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x01, 0x00, 0xF7}); // an acknowledgement
        Pass();
        EXPECT_FALSE(twitch->IsVersionKnown());
        EXPECT_TRUE(Take().empty()) << "the dropped reply sends nothing";
        Pass();
        EXPECT_EQ(Take(), std::vector<std::string>{request}) << "5002 ms";
        Reply(TwitchVersionReply(0, c.version));
        Pass();
        EXPECT_TRUE(twitch->IsVersionKnown());
        EXPECT_EQ(twitch->Version(), c.version);
        EXPECT_EQ(posts.seen, (std::vector<std::pair<int32_t, int>>{{kFirmwareVersionUInt32, c.version}}));
        EXPECT_EQ(screen.texts[u"Firmware Status"], c.status);
        EXPECT_FALSE(screen.visible[u"Firmware Update Button"]) << "no image is shipped";
        Pass(6000);
        EXPECT_TRUE(Take().empty()) << "no more queries";
        midi->DestroyOutputManager(output);
        midi->DestroyInputManager(input);
        DeliverPostedMessages();
    }
}

TEST_F(ControllerManagersTest, TheTwitchStripClearRefreshAndAllOffBytes)
{
    Plug(CMIDIOutputManagerTwitch::kDeviceName);
    Pass();
    Take();
    Send(kTwitchClearTouchStrip, 1);
    Send(kTwitchClearTouchStrip, 0);
    output->RefreshAll();
    output->SendAllOff();
    Pass();
    std::string all;
    for (const std::string& packet : Take())
        all += (all.empty() ? "" : " ") + packet;
    EXPECT_EQ(all, "B8 29 00 B7 29 00 B7 00 01 B7 00 00");
}

// Version replies and acknowledgements, each read from a buffer of its own
// length: only whole ones count, and an acknowledgement only while one is
// awaited (state 1), never in state 2 or 3.
TEST_F(ControllerManagersTest, ShortLongAndGarbageTwitchRepliesAreIgnored)
{
    const std::vector<uint8_t> ack = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x05, 0x01, 0xF7};
    struct Case {
        std::vector<uint8_t> bytes;
        int64_t version;  // -1: not a version
        int32_t state[4]; // after the reply in states 0..3 (total 200 blocks)
    };
    const int32_t same[4] = {0, 1, 2, 3};
    std::vector<Case> cases = {
        {TwitchVersionReply(0, 31), 31, {0, 1, 2, 3}},
        {TwitchVersionReply(1, 2), 65538, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, 0x00, 0x1F}, -1, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7}, -1, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x00, 0x00, 0x80, 0x1F, 0xF7}, -1, {0, 1, 2, 3}},
        {ack, -1, {0, 2, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x05, 0xF7}, -1, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x05, 0x01, 0x00, 0xF7}, -1, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20, 0x2A, 0x00, 0x72, 0x05, 0x01, 0xF7}, -1, {0, 1, 2, 3}},
        {{0xF0, 0x00, 0x20}, -1, {0, 1, 2, 3}},
        {{}, -1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        const uint8_t* bytes = c.bytes.empty() ? nullptr : exact.get();
        uint32_t version = 0;
        const bool isVersion = CMIDIOutputManagerTwitch::ParseVersionReply(bytes, c.bytes.size(), version);
        EXPECT_EQ(isVersion ? int64_t(version) : -1, c.version) << Hex(c.bytes);
        for (int32_t state = 0; state < 4; ++state) {
            int32_t block = -7;
            EXPECT_EQ(CMIDIInputManagerTwitch::StateAfterReply(state, bytes, c.bytes.size(), 200, block),
                      c.state[state])
                << Hex(c.bytes) << " in state " << state;
            if (c.state[state] == same[state]) {
                EXPECT_EQ(block, -7);
            }
        }
    }
    // Block L + H x 128; the last block moves to the finish.
    int32_t block = 0;
    EXPECT_EQ(CMIDIInputManagerTwitch::StateAfterReply(1, ack.data(), ack.size(), 134, block),
              CMIDIInputManagerTwitch::kSendBlock);
    EXPECT_EQ(block, 5 + 1 * 128);
    EXPECT_EQ(CMIDIInputManagerTwitch::StateAfterReply(1, ack.data(), ack.size(), 133, block),
              CMIDIInputManagerTwitch::kSendFinish);
    EXPECT_EQ(block, 0);
}

// No image is shipped: Yes (twice) switches the button off and says so; no
// enter-update, block or finish frame, the audio stays, the bindings are not
// held back, nothing is claimed.
TEST_F(ControllerManagersTest, TheTwitchNeverUpdatesWithoutAShippedImage)
{
    Plug(CMIDIOutputManagerTwitch::kDeviceName);
    auto* twitch = dynamic_cast<CMIDIInputManagerTwitch*>(input);
    ASSERT_NE(twitch, nullptr);
    Pass();
    Take();
    CPostRecorder posts({kDisconnectAudio, kFirmwareUpdateScreen, kFirmwareUpdateComplete, kFirmwareUpdateError,
                         kMainScreen});
    screen.elements[u"Firmware Update Yes"] = 1;
    screen.elements[u"Firmware Update No"] = 1;
    Send(kEnterFirmwareUpdateMode, 1);
    for (int press = 0; press < 2; ++press) {
        screen.buttons[u"Firmware Update Yes"] = true;
        Send(kFirmwareUpdateYes, 1);
        EXPECT_FALSE(screen.buttons[u"Firmware Update Yes"]);
    }
    for (int i = 0; i < 30; ++i) {
        twitch->TaskStep();
        Reply({0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x00, 0x00, 0xF7});
        Pass(100);
    }
    for (const std::string& packet : Take())
        EXPECT_EQ(packet.find("F0 00 20 29 00 7"), std::string::npos) << packet;
    EXPECT_FALSE(twitch->IsUpdating());
    EXPECT_EQ(twitch->UpdateState(), CMIDIInputManagerTwitch::kIdle);
    EXPECT_LT(twitch->GetPriority(gNow), 0.0f);
    EXPECT_FALSE(output->IsHoldingBack());
    EXPECT_TRUE(posts.seen.empty());
    EXPECT_EQ(screen.texts[u"Firmware Update Message"], u"No firmware update is available.");
}

} // namespace
