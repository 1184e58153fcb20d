// A track plays: an Ogg file loaded on deck 0 of the program's deck manager
// plays through the preview player into the default ALSA output (a file
// PCM), and what reached the file is the file's audio as ffmpeg decodes it.
// Also: the mixer and the preview player tell the decks the device's rate,
// and a plugged controller's built-in mapping plays the track through the
// controller's own sound device.
#include "audio/StandalonePlayer.h"
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "control/MIDIReplayScript.h"
#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/AudioCDInfo.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/MidiPorts.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/audio/LinearChainCheck.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/DeckDecoding.h"
#include "tests/support/ScopedEnvironment.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace soundtest;

namespace {

// Decks that only remember the output rate they were given.
class RateDecks : public CDeckSourceProvider {
public:
    class Deck : public CDeckAudioSource {
    public:
        void RenderBlock(float* out, int frames) override { std::fill(out, out + 2 * frames, 0.0f); }
        bool HasDecodedAudioCache() const override { return false; }
        float GetCacheFillRatio() const override { return 1.0f; }
        bool WakeBufferReader(int) override { return true; }
        void SetOutputSampleRate(double value) override { rate = value; }
        double rate = 0.0;
    };
    CDeckAudioSource* GetDeckSource(int deck) override { return deck >= 0 && deck < 4 ? &decks[deck] : nullptr; }
    Deck decks[4];
};

class DeckRateTest : public SoundOutTest {};

TEST_F(DeckRateTest, MixerGivesEveryDeckTheOpenedDeviceRate)
{
    DestroyNativeMixer();
    RateDecks decks;
    CreateNativeMixer(&decks, nullptr);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    for (const RateDecks::Deck& deck : decks.decks)
        EXPECT_EQ(deck.rate, SoundDevice().SampleRate());
    Disconnect();
}

TEST_F(DeckRateTest, PreviewRunsDeckZeroAt44100)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    RateDecks decks;
    decks.decks[0].rate = 48000.0;
    CStandalonePlayer player(&decks);
    player.Start();
    EXPECT_EQ(decks.decks[0].rate, 44100.0);
    EXPECT_EQ(decks.decks[1].rate, 0.0);
    player.Stop();
}

// A deck manager made and deleted while the mixer never connected leaves
// nothing behind: the mixer's next connection in the same process carries
// deck 0's tone unchanged, the same on both channels.
class DeckManagerLifetimeTest : public SoundOutTest {};

TEST_F(DeckManagerLifetimeTest, TheNextMixerConnectionPlaysTheDeckOnBothChannels)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    DestroyDeckManager();
    SendInt(kCrossfaderAssignA, 0, 1);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_TRUE(WaitForFrames(0, 3 * 44100));
    Disconnect();
    Numpy(R"PY(
import sys, numpy as np
cap = np.fromfile(sys.argv[1], dtype='<i4').reshape(-1, 2)
assert not np.any(cap == -2 ** 31)
cap = cap.astype(np.float64) / 2 ** 31
# The same on both channels but for PortAudio's dither in the last bits.
assert np.abs(cap[:, 0] - cap[:, 1]).max() < 1e-6, np.nonzero(np.abs(cap[:, 0] - cap[:, 1]) >= 1e-6)[0][:5]
y = cap[:, 0]
first = np.nonzero(y)[0][0]
y = y[first + 8192:first + 8192 + 65536]
assert len(y) == 65536, len(y)
t = np.arange(len(y))
a = np.stack([np.sin(2 * np.pi * 1000 * t / 44100), np.cos(2 * np.pi * 1000 * t / 44100)], 1)
r = y - a @ np.linalg.lstsq(a, y, rcond=None)[0]
level = 20 * np.log10(np.sqrt(np.mean(r ** 2) / np.mean(y ** 2)))
assert level < -60, level
)PY",
          {(Home() / "out2.raw").string()});
}

const std::string kDDJSB = "PIONEER DDJ-SB";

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

class DeckPreviewTest : public DeckMixerSoundTest {
protected:
    void SetUp() override
    {
        DeckMixerSoundTest::SetUp();
        CreateStandalonePlayer(gDeckManager);
    }
    void TearDown() override
    {
        DestroyStandalonePlayer();
        DeckMixerSoundTest::TearDown();
    }


    static constexpr double kSeconds = 4.0;

    // White noise at half scale (the same on both channels) as a file of the
    // kind m_extension names (Ogg unless a test says otherwise), and
    // ffmpeg's decode of it.
    void MakeTrack()
    {
        if (m_extension == "cd") {
            MakeDiscImage();
            return;
        }
        // A WAV holds 16-bit integers (sox would write floats, which the
        // program does not play).
        // An .m4a is ffmpeg's AAC of such a WAV (without noise substitution,
        // so two decoders agree on the noise).
        const bool aac = m_extension == "m4a";
        const std::string made = aac ? (m_scratch / "noise-source.wav").string() : Track();
        std::vector<std::string> make{"sox", "-n", "-r", "44100", "-c", "2"};
        if (m_extension == "wav" || aac)
            make.insert(make.end(), {"-b", "16"});
        make.insert(make.end(), {made, "synth", std::to_string(kSeconds), "whitenoise", "gain", "-6"});
        ASSERT_EQ(testsupport::RunCommand(make).status, 0);
        if (aac) {
            ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", made, "-c:a", "aac", "-b:a", "320k",
                                               "-aac_pns", "0", Track()})
                          .status,
                      0);
        }
        ASSERT_EQ(testsupport::RunCommand(
                      {"ffmpeg", "-v", "error", "-y", "-i", Track(), "-f", "f32le", "-ac", "2", Reference()})
                      .status,
                  0);
    }
    // A disc image of one audio track: the raw 16-bit samples of such a WAV
    // behind a cue sheet, in the drive the image variable names. The
    // reference is ffmpeg's decode of the WAV.
    void MakeDiscImage()
    {
        const std::string wav = (m_scratch / "noise-source.wav").string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                           std::to_string(kSeconds), "whitenoise", "gain", "-6"})
                      .status,
                  0);
        ASSERT_EQ(testsupport::RunCommand({"sox", wav, "-t", "raw", (m_scratch / "disc.bin").string()}).status, 0);
        std::ofstream(m_scratch / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        m_cdImage.Set("TARVEX_CD_IMAGE", (m_scratch / "disc.cue").string());
        ASSERT_EQ(testsupport::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", wav, "-f", "f32le", "-ac", "2", Reference()})
                      .status,
                  0);
    }
    std::string Track() const
    {
        return m_extension == "cd" ? "cdrom:image/Track 1" : (m_scratch / ("noise." + m_extension)).string();
    }
    std::string Reference() const { return (m_scratch / "reference.f32").string(); }

    // Loads the track on deck 0 and waits until all of it is decoded: the
    // file PCM does not pace the callback, so the deck plays far faster
    // than real time.
    CTurntableDecoder* LoadDecodedTrack()
    {
        const std::u16string path = Utf8ToWide(Track());
        CSongInfo* song = m_extension == "cd" ? CreateAudioCDTrackForPath(path.c_str())
                                              : CreateSongInfoForPath(0, path.c_str(), false);
        if (!song)
            return nullptr;
        song->AddRef();
        const bool loaded = gDeckManager->LoadSongToDeck(0, song, nullptr, true, nullptr);
        song->Release();
        CTurntableDecoder* engine = gDeckManager->GetEngine(0);
        if (!loaded || !engine)
            return nullptr;
        const bool decoded = TickUntil([&] { return testsupport::IsWhollyDecoded(engine); });
        return decoded ? engine : nullptr;
    }

    // Ticks until the captured file holds `bytes`. (Polling the deck's
    // position instead would be as good now that it reads an atomic; the
    // file says directly what reached the device.)
    void PlaysThroughTheDefaultOutputAsFfmpegDecodesIt();

    std::string m_extension = "ogg";
    testsupport::ScopedEnvironment m_cdImage;

    bool WaitForCapture(const std::filesystem::path& captured, uintmax_t bytes)
    {
        return TickUntil([&] {
            std::error_code error;
            const uintmax_t size = std::filesystem::file_size(captured, error);
            return !error && size >= bytes;
        });
    }
};

TEST_F(DeckPreviewTest, TheMixerRendersTheDeckManagersDeckZero)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    MakeTrack();
    CTurntableDecoder* engine = LoadDecodedTrack();
    ASSERT_NE(engine, nullptr);
    engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    // Deck 0 off the crossfader; a two-deck controller row on "ctrl_sim2".
    SendInt(kCrossfaderAssignA, 0, 1);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_EQ(engine->GetOutputSampleRate(), SoundDevice().SampleRate());
    const std::filesystem::path captured = Home() / "out2.raw";
    ASSERT_TRUE(WaitForCapture(captured, 8u * static_cast<uintmax_t>((kSeconds + 0.5) * SoundDevice().SampleRate())));
    Disconnect();
    ASSERT_EQ(SoundDevice().SampleRate(), 44100);

    // The output is the track through a linear chain without gaps: no run
    // of silence while the deck plays, and the output coherent with
    // ffmpeg's decode (which ignores the chain's gains and phase) from 20 Hz
    // to 17 kHz, where the encoder left the track its energy (above it the
    // two decoders' rounding is all there is).
    Numpy(kLinearChainCheck + R"PY(
import sys
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2**31
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
print(check_linear_chain(cap, ref, 8192, len(ref) - 8192))
)PY",
          {captured.string(), Reference()});
}

// The track on deck 0 plays through the default output as ffmpeg decodes it.
void DeckPreviewTest::PlaysThroughTheDefaultOutputAsFfmpegDecodesIt()
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    MakeTrack();
    CTurntableDecoder* engine = LoadDecodedTrack();
    ASSERT_NE(engine, nullptr);

    engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    g_standalonePlayer->Start();
    ASSERT_FALSE(g_standalonePlayer->UsesFallbackClock());
    // Until the output holds the whole track (16-bit stereo) and some more.
    const std::filesystem::path captured = Home() / "default.raw";
    ASSERT_TRUE(WaitForCapture(captured, 4u * static_cast<uintmax_t>((kSeconds + 0.5) * 44100.0)));
    g_standalonePlayer->Stop();

    Numpy(R"PY(
import sys, numpy as np
cap = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64).reshape(-1, 2) / 32768.0
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
# The stream starts with whole callbacks of silence (1024 frames each); the
# deck plays from the first callback that carries sound. (Its very first
# frame is 0: the deck's output filter starts from rest.)
start = np.nonzero(np.any(cap != 0, axis=1))[0][0] // 1024 * 1024
# The track ends with its last frame a 16-bit output can tell from silence:
# an AAC decode carries the encoder's padding after it, decoded as zeros,
# where the deck's output filter dies away into silence on its own.
audible = np.nonzero(np.any(np.abs(ref) >= 1 / 32768, axis=1))[0][-1] + 1
n = audible - 256
assert len(cap) >= start + n, (len(cap), start, n)
play = cap[start:start + n]
# No gap while the deck plays: no run of more than 32 silent frames.
silent = np.all(play == 0, axis=1).astype(np.int8)
edges = np.diff(np.concatenate(([0], silent, [0])))
runs = np.nonzero(edges == -1)[0] - np.nonzero(edges == 1)[0]
assert runs.size == 0 or runs.max() <= 32, runs.max()
# The first callback begins with the track's first frame: the correlation
# peaks at lag 0.
lags = range(-64, 65)
for c in range(2):
    a = play[256:n - 64, c]
    def corr(lag):
        b = ref[256 + lag:n - 64 + lag, c]
        return np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b))
    scores = [corr(lag) for lag in lags]
    best = lags[int(np.argmax(scores))]
    assert best == 0, (c, best, max(scores))
    assert scores[64] > 0.97, (c, scores[64])
    gain = np.sqrt(np.dot(a, a) / np.dot(ref[256:n - 64, c], ref[256:n - 64, c]))
    assert abs(gain - 1) < 0.05, (c, gain)
print(start)
)PY",
          {captured.string(), Reference()});
}

// With no output the fallback clock runs deck 0. While deck 0 is empty and
// still the clock sleeps (no pass in a second); each kind of control wakes
// it, and a loaded track plays in real time.
TEST_F(DeckPreviewTest, TheFallbackClockSleepsWhileDeckZeroRestsAndEveryKindOfControlWakesIt)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    CTurntableDecoder* engine = gDeckManager->GetEngine(0);
    ASSERT_NE(engine, nullptr);
    g_standalonePlayer->Start();
    ASSERT_TRUE(g_standalonePlayer->UsesFallbackClock());
    CFakeAudioDevice& clock = g_standalonePlayer->FallbackClock();
    ASSERT_TRUE(TickUntil([&] { return clock.IsResting(); }));
    const uint64_t rested = clock.Passes();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(clock.Passes(), rested);
    EXPECT_TRUE(clock.IsResting());

    struct Case {
        const char* name;
        std::function<void()> control;
        std::function<void()> undo;
    };
    const std::vector<Case> cases = {
        {"play", [&] { engine->TogglePlay(EPlay::kPlay, ERamp::kRamped); },
         [&] { engine->TogglePlay(EPlay::kPause, ERamp::kRamped); }},
        {"cue", [&] { engine->PressCue(EHold::kPress); }, [&] { engine->PressCue(EHold::kRelease); }},
        {"scratch", [&] { engine->PlatterTouch(EHold::kPress, ETouch::kScratch); },
         [&] { engine->PlatterTouch(EHold::kRelease, ETouch::kScratch); }},
        {"rate", [&] { engine->SetVelocity(1.08); }, [&] { engine->SetVelocity(1.0); }},
        {"loop", [&] { engine->StartAutoLoop(4.0); }, [&] { engine->ExitLoop(); }},
        {"queued bend", [&] { engine->SetPitchBend(EHold::kPress, EPitchDirection::kUp); },
         [&] { engine->SetPitchBend(EHold::kRelease, EPitchDirection::kUp); }},
    };
    for (const Case& c : cases) {
        const uint64_t before = clock.Passes();
        c.control();
        EXPECT_TRUE(TickUntil([&] { return clock.Passes() > before; })) << c.name;
        c.undo();
        EXPECT_TRUE(TickUntil([&] { return clock.IsResting(); })) << c.name;
    }

    // A load wakes it; the track then plays in real time.
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("ffmpeg");
    MakeTrack();
    ASSERT_EQ(LoadDecodedTrack(), engine);
    EXPECT_FALSE(clock.IsResting());
    engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    EXPECT_TRUE(TickUntil([&] { return engine->GetPlayPosition() > 0.5; }));
    gDeckManager->EjectAllDecks();
    EXPECT_TRUE(TickUntil([&] { return clock.IsResting(); }));
    g_standalonePlayer->Stop();
}

TEST_F(DeckPreviewTest, OggOnDeckZeroPlaysThroughTheDefaultOutputAsFfmpegDecodesIt)
{
    PlaysThroughTheDefaultOutputAsFfmpegDecodesIt();
}

TEST_F(DeckPreviewTest, WaveOnDeckZeroPlaysThroughTheDefaultOutputAsFfmpegDecodesIt)
{
    m_extension = "wav";
    PlaysThroughTheDefaultOutputAsFfmpegDecodesIt();
}

TEST_F(DeckPreviewTest, M4aOnDeckZeroPlaysThroughTheDefaultOutputAsFfmpegDecodesIt)
{
    m_extension = "m4a";
    PlaysThroughTheDefaultOutputAsFfmpegDecodesIt();
}

TEST_F(DeckPreviewTest, CDTrackOnDeckZeroPlaysThroughTheDefaultOutputAsFfmpegDecodesIt)
{
    m_extension = "cd";
    PlaysThroughTheDefaultOutputAsFfmpegDecodesIt();
}

// A plugged controller plays the track through its built-in mapping: the
// fake MIDI backend plugs a Pioneer DDJ-SB, the MIDI manager loads the row's
// document and asks for its mode, and the chart's PLAY A (note 0x0B on
// channel 1) starts deck 0. What reached the controller's sound device is
// the file as ffmpeg decodes it, and the PLAY lamp's bytes went out.
TEST_F(DeckPreviewTest, ADDJSBsPlayAStartsDeckZeroAndLightsItsLamp)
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
    ASSERT_TRUE(ParseMIDIReplayScript("plug " + kDDJSB + "\n", steps, error)) << error;
    RunMIDIReplayScript(steps, fake, [](uint32_t) {});
    ASSERT_TRUE(TickUntil([&] {
        pass();
        return modes.mode != -1;
    }, std::chrono::seconds(10)));
    ASSERT_EQ(modes.mode, kPioneerDDJSBMode);
    for (int i = 0; i < 3; ++i)
        pass();
    ASSERT_FALSE(engine->IsPlayRequested());

    ASSERT_TRUE(fake.Send(kDDJSB, {0x90, 0x0B, 0x7F}));
    ASSERT_TRUE(fake.Send(kDDJSB, {0x90, 0x0B, 0x00}));
    EXPECT_TRUE(TickUntil([&] { return engine->IsPlayRequested(); }, std::chrono::seconds(10)));
    // The lamp: from the tick that publishes the play state on, PLAY and
    // its SHIFT copy are lit. (The deck waits for the sound device, so it
    // cannot have reached the track's end meanwhile.)
    DrainUserIOQueue();
    fake.TakeWritten();
    std::vector<uint8_t> lamp;
    EXPECT_TRUE(TickUntil([&] {
        pass();
        for (const auto& written : fake.TakeWritten())
            if (lamp.empty() && written.device == kDDJSB && written.bytes.size() >= 3 && written.bytes[0] == 0x90 &&
                written.bytes[1] == 0x0B)
                lamp = written.bytes;
        return !lamp.empty();
    }, std::chrono::seconds(10)));
    EXPECT_EQ(lamp, (std::vector<uint8_t>{0x90, 0x0B, 0x7F, 0x90, 0x47, 0x7F}));

    // The mixer opens the row's sound device as the application does on
    // the mode request, and the deck plays into it.
    Connect(modes.mode);
    ASSERT_TRUE(SoundDevice().IsOpen());
    const std::filesystem::path captured = Home() / "out2.raw";
    EXPECT_TRUE(WaitForCapture(captured, 8u * static_cast<uintmax_t>((kSeconds + 0.5) * 44100.0)));
    Disconnect();
    fake.Unplug(kDDJSB);
    pass();
    ASSERT_EQ(SoundDevice().SampleRate(), 44100);

    // The track through the mixer's linear chain.
    Numpy(kLinearChainCheck + R"PY(
import sys
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2**31
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
print(check_linear_chain(cap, ref, 8192, len(ref) - 8192))
)PY",
          {captured.string(), Reference()});
}

} // namespace
