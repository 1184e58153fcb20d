// A plugged controller plays a track through its built-in mapping, in one
// process: the fake MIDI backend plugs a Pioneer DDJ-SB, the MIDI manager
// loads the row's document and asks for its mode, an Ogg file waits on deck
// 0 of the deck manager, and the chart's PLAY A (note 0x0B on channel 1)
// starts it. What reached the controller's sound device (an ALSA file PCM)
// is the file as ffmpeg decodes it, and the PLAY lamp's bytes went out.
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIReplayScript.h"
#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/MidiPorts.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/audio/LinearChainCheck.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/DeckDecoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace soundtest;

namespace {

constexpr double kSeconds = 4.0;
const std::string kDevice = "PIONEER DDJ-SB";

// Remembers the mode the MIDI manager asks for when a row's controller is
// plugged in.
class CModeRequests : public CMessageReceiver {
public:
    CModeRequests() { RegisterMessageReceiver(kChangeModeRequest, this); }
    ~CModeRequests() override { UnregisterMessageReceiver(kChangeModeRequest, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        mode = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
        return false;
    }
    int32_t mode = -1;
};

class ControllerMappingSoundTest : public DeckMixerSoundTest {
protected:
    // White noise at half scale as an Ogg file, and ffmpeg's decode of it.
    void MakeTrack()
    {
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", Track(), "synth",
                                           std::to_string(kSeconds), "whitenoise", "gain", "-6"})
                      .status,
                  0);
        ASSERT_EQ(testsupport::RunCommand(
                      {"ffmpeg", "-v", "error", "-y", "-i", Track(), "-f", "f32le", "-ac", "2", Reference()})
                      .status,
                  0);
    }
    std::string Track() const { return (m_scratch / "noise.ogg").string(); }
    std::string Reference() const { return (m_scratch / "reference.f32").string(); }

    // The track on deck 0, wholly decoded (the file PCM does not pace the
    // callback, so a playing deck runs far faster than real time).
    CTurntableDecoder* LoadDecodedTrack()
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(Track()).c_str(), false);
        if (!song)
            return nullptr;
        song->AddRef();
        const bool loaded = gDeckManager->LoadSongToDeck(0, song, nullptr, true, nullptr);
        song->Release();
        CTurntableDecoder* engine = gDeckManager->GetEngine(0);
        if (!loaded || !engine)
            return nullptr;
        return TickUntil([&] { return testsupport::IsWhollyDecoded(engine); }) ? engine : nullptr;
    }
};

TEST_F(ControllerMappingSoundTest, TheDDJSBsPlayAStartsDeckZeroAndLightsItsLamp)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    MakeTrack();
    CTurntableDecoder* engine = LoadDecodedTrack();
    ASSERT_NE(engine, nullptr);
    SendInt(kCrossfaderAssignA, 0, 1);

    CModeRequests modes;
    CMIDIManager midi;
    auto backend = std::make_unique<platform::CFakeMidiBackend>();
    platform::CFakeMidiBackend& fake = *backend;
    CHardwareDeviceManager::Options options;
    options.startThread = false;
    CHardwareDeviceManager devices(midi, std::move(backend), options);
    // A device pass and a GUI tick, as the device thread and the timer run them.
    auto pass = [&] {
        devices.RunPass();
        DeliverPostedMessages();
        RunDueTasks();
        DrainUserIOQueue();
    };
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    ASSERT_TRUE(ParseMIDIReplayScript("plug " + kDevice + "\n", steps, error)) << error;
    RunMIDIReplayScript(steps, fake, [](uint32_t) {});
    ASSERT_TRUE(TickUntil([&] {
        pass();
        return modes.mode != -1;
    }, std::chrono::seconds(10)));
    // The row's document asks for the row's mode; the mixer opens the sound
    // device for it as the application does with that request.
    ASSERT_EQ(modes.mode, kPioneerDDJSBMode);
    Connect(modes.mode);
    ASSERT_TRUE(SoundDevice().IsOpen());
    for (int i = 0; i < 3; ++i)
        pass();
    fake.TakeWritten();
    ASSERT_FALSE(engine->IsPlayRequested());
    // The device runs (silent) before PLAY.
    const std::filesystem::path captured = Home() / "out2.raw";
    auto capturedBytes = [&] {
        std::error_code failed;
        const uintmax_t size = std::filesystem::file_size(captured, failed);
        return failed ? uintmax_t(0) : size;
    };
    ASSERT_TRUE(TickUntil([&] { return capturedBytes() >= 8u * 2048u; }));

    ASSERT_TRUE(fake.Send(kDevice, {0x90, 0x0B, 0x7F}));
    ASSERT_TRUE(fake.Send(kDevice, {0x90, 0x0B, 0x00}));
    EXPECT_TRUE(TickUntil([&] { return engine->IsPlayRequested(); }, std::chrono::seconds(10)));

    // The lamp: PLAY and its SHIFT copy lit, and lit they stay while the deck plays.
    std::vector<std::vector<uint8_t>> lamp;
    for (int i = 0; i < 12; ++i) {
        pass();
        for (const auto& written : fake.TakeWritten())
            if (written.device == kDevice && written.bytes.size() >= 3 && written.bytes[0] == 0x90 &&
                written.bytes[1] == 0x0B)
                lamp.push_back(written.bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(lamp.empty());
    for (const auto& bytes : lamp)
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0x90, 0x0B, 0x7F, 0x90, 0x47, 0x7F}));

    EXPECT_TRUE(TickUntil([&] {
        return capturedBytes() >= 8u * 2048u + 8u * static_cast<uintmax_t>((kSeconds + 0.5) * SoundDevice().SampleRate());
    }));
    Disconnect();
    fake.Unplug(kDevice);
    pass();
    ASSERT_EQ(SoundDevice().SampleRate(), 44100);

    // Silence while the device ran before PLAY, then the track through the
    // mixer's linear chain.
    Numpy(kLinearChainCheck + R"PY(
import sys
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2**31
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
first = check_linear_chain(cap, ref, 8192, len(ref) - 8192)
assert first >= 2048, first
)PY",
          {captured.string(), Reference()});
}

} // namespace
