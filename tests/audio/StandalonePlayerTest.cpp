// Test label: threads (the player's stream or fallback thread renders)
#include "audio/StandalonePlayer.h"
#include "tests/audio/SoundOutFixture.h"

#include <filesystem>
#include <vector>

using namespace soundtest;

namespace {

// Checks the standalone player, which renders deck 0 to the default output, or on a fallback clock
// when that output cannot be opened or the sound library is not loaded yet. The recorder notes
// each message's id and data value, so tests can count what the player announced. The fixture
// builds it on top of the sound output fixture, whose mixer also stops and restarts the player.
// Levels are measured in the raw 16-bit file that the default ALSA device writes.
class Recorder : public CMessageReceiver {
public:
    bool OnMessage(int32_t id, void* data, void*) override
    {
        // The senders carry a small number in the pointer itself, so it is stored as an integer
        // and must not be dereferenced.
        seen.push_back({id, reinterpret_cast<intptr_t>(data)});
        return true;
    }
    int Count(int32_t id, intptr_t data) const
    {
        int n = 0;
        for (const auto& s : seen)
            if (s.first == id && s.second == data)
                ++n;
        return n;
    }
    std::vector<std::pair<int32_t, intptr_t>> seen;
};

constexpr int32_t kSpinorastix = 909;
// Arrives with data 1 when Start finds no usable output and with data 0 when the player stops
// afterwards.
constexpr int32_t kSoundCardError = 1070;

class StandalonePlayerTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        // The base comes first because it frees and rebuilds the message bus, which would drop
        // earlier registrations. The recorder is registered before the player exists, so its first
        // messages are caught too.
        SoundOutTest::SetUp();
        for (int32_t id : {kSpinorastix, kSoundCardError})
            RegisterMessageReceiver(id, &m_recorder);
        CreateStandalonePlayer(&m_decks);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the player goes while the recorder, the bus and the decks it
        // renders from still exist.
        DestroyStandalonePlayer();
        for (int32_t id : {kSpinorastix, kSoundCardError})
            UnregisterMessageReceiver(id, &m_recorder);
        SoundOutTest::TearDown();
    }
    Recorder m_recorder;
};

// As the program starts: the sound library loads after the first frame.
// The suite runs in a process of its own, where nothing loaded it before.
class DeferredPreviewOutputTest : public StandalonePlayerTest {
protected:
    void SetUp() override
    {
        // Has to precede the base SetUp, which initialises audio at once unless the load is
        // already deferred.
        platform::DeferAudioLoad();
        StandalonePlayerTest::SetUp();
    }
    // Runs the due tasks on this thread between short sleeps, since the deferred load moves on
    // only through them. True means that nothing is pending any more, not that an output opened,
    // so the caller still checks the fallback clock.
    bool WaitForOutput()
    {
        const auto limit = std::chrono::steady_clock::now() + kStreamWait;
        while (g_standalonePlayer->OutputPending()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            RunDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST(PreviewConversionTest, FloatToSixteenBit)
{
    struct Case {
        float value;
        int16_t pcm;
    };
    // The scale is 32768, so 0.5 gives 16384 and 1.0 would give 32768, which is clipped to 32767.
    // The last two cases show truncation toward zero: 1.5 steps become 1 and -1.5 become -1, where
    // rounding down would give -2.
    for (const Case& c : {Case{1.0f, 32767}, Case{-1.0f, -32768}, Case{0.5f, 16384}, Case{-0.5f, -16384},
                          Case{0.99999f, 32767}, Case{2.0f, 32767}, Case{-3.0f, -32768}, Case{0.0f, 0},
                          Case{1.0f / 32768.0f * 1.5f, 1}, Case{-1.0f / 32768.0f * 1.5f, -1}})
        EXPECT_EQ(ConvertToPcm16(c.value), c.pcm) << c.value;
}

TEST_F(StandalonePlayerTest, FallbackClockAdvancesDeckZeroAt44100FramesPerSecond)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    g_standalonePlayer->Start();
    EXPECT_TRUE(g_standalonePlayer->IsRunning());
    EXPECT_TRUE(g_standalonePlayer->UsesFallbackClock());
    EXPECT_EQ(m_recorder.Count(kSoundCardError, 1), 1);
    // Ends the clock's own thread, so Step is called only from here and the frame count depends on
    // nothing but the times passed in.
    g_standalonePlayer->FallbackClock().Stop(); // drive the clock by hand from here
    CFakeAudioDevice& clock = g_standalonePlayer->FallbackClock();
    // This lies 4096 ms before the wrap, so the run starts above it and ends below it. Elapsed
    // time has to come from unsigned differences, not from comparing the two times.
    uint32_t now = 0xFFFFF000u; // across the 32-bit wrap
    clock.ResetClock(now);
    const uint64_t start = m_decks.Deck(0).Rendered();
    for (int i = 0; i < 1000; ++i) {
        now += CFakeAudioDevice::PeriodMs();
        clock.Step(now);
    }
    const double seconds = 1000.0 * CFakeAudioDevice::PeriodMs() / 1000.0;
    const double rate = static_cast<double>(m_decks.Deck(0).Rendered() - start) / seconds;
    // The 1 % tolerance leaves room for periods that are not a whole number of frames.
    EXPECT_NEAR(rate, 44100.0, 441.0);
    // A late wake renders one period, never more.
    EXPECT_EQ(clock.Step(now + 100), 1014);
    g_standalonePlayer->Stop();
    EXPECT_EQ(m_recorder.Count(kSoundCardError, 0), 1);
}

TEST_F(StandalonePlayerTest, FallbackThreadRendersOnItsOwn)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    g_standalonePlayer->Start();
    ASSERT_TRUE(WaitForFrames(0, 2000));
    g_standalonePlayer->Stop();
    // Stop clears the fallback state as well, so the next Start chooses its output afresh.
    EXPECT_FALSE(g_standalonePlayer->UsesFallbackClock());
}

TEST_F(StandalonePlayerTest, DefaultOutputCarriesDeckZeroAtTheGain)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // Half gain on a tone of amplitude 0.5 gives an expected RMS of 0.25 x 32768 / sqrt(2), about
    // 5793 in 16-bit steps. The script skips 2048 frames after the first sound before it measures.
    g_standalonePlayer->SetGain(0.5f);
    g_standalonePlayer->Start();
    EXPECT_FALSE(g_standalonePlayer->UsesFallbackClock());
    EXPECT_EQ(m_recorder.Count(kSoundCardError, 1), 0);
    ASSERT_TRUE(WaitForFrames(0, 40000));
    g_standalonePlayer->Stop();
    const std::string out = Numpy(R"PY(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64).reshape(-1, 2)
nz = np.nonzero(np.abs(a[:, 0]) > 0)[0]
x = a[nz[0] + 2048 : nz[0] + 2048 + 8820, 0]
rms = np.sqrt(np.mean(x ** 2))
want = 0.5 * 0.5 * 32768 / np.sqrt(2)
assert abs(rms / want - 1) < 0.01, (rms, want)
peak = np.argmax(np.abs(np.fft.rfft(x))) * 44100.0 / len(x)
assert abs(peak - 1000) < 10, peak
print(rms)
)PY",
                                  {(Home() / "default.raw").string()});
    EXPECT_FALSE(out.empty());
}

TEST_F(DeferredPreviewOutputTest, DeckZeroRunsOnTheFallbackClockUntilTheLibraryLoadedThenOnTheDefaultOutput)
{
    // The library cannot be taken back to its unloaded state here, so an earlier load in the same
    // process makes the premise impossible.
    if (platform::AudioLoadFinished())
        GTEST_SKIP() << "needs a process where the sound library has not loaded yet (ctest runs the suite alone)";
    // Stopped before the load: nothing waits for it any more.
    g_standalonePlayer->Start();
    EXPECT_TRUE(g_standalonePlayer->OutputPending());
    EXPECT_TRUE(g_standalonePlayer->UsesFallbackClock());
    g_standalonePlayer->Stop();
    EXPECT_FALSE(g_standalonePlayer->OutputPending());
    EXPECT_FALSE(g_standalonePlayer->UsesFallbackClock());
    for (int tick = 0; tick < 3; ++tick)
        RunDueTasks();
    // Three ticks would have been enough to start a load. That none happened shows Stop withdrew
    // the request.
    EXPECT_FALSE(platform::AudioLoadFinished());

    g_standalonePlayer->Start();
    ASSERT_TRUE(g_standalonePlayer->UsesFallbackClock());
    ASSERT_TRUE(WaitForFrames(0, 4410)) << "deck 0 plays on the fallback clock meanwhile";
    // The first tick draws the first frame; the load starts on the next.
    RunDueTasks();
    EXPECT_FALSE(platform::AudioLoadFinished());
    ASSERT_TRUE(WaitForOutput());
    EXPECT_TRUE(platform::AudioLoadFinished());
    EXPECT_FALSE(g_standalonePlayer->UsesFallbackClock());
    EXPECT_EQ(m_recorder.Count(kSoundCardError, 1), 0);
    // With the fallback clock off, what deck 0 renders now goes to the
    // default output's file.
    const uint64_t opened = m_decks.Deck(0).Rendered();
    ASSERT_TRUE(WaitForFrames(0, opened + 40000));
    g_standalonePlayer->Stop();
    // Each frame is two channels of two bytes, so 40,000 frames need at least 160,000 bytes.
    EXPECT_GE(std::filesystem::file_size(Home() / "default.raw"), 40000u * 4u);
}

// The preview gain knob's two ends: its lowest position (-24 dB) gives a
// gain of 0 and a silent output once the fader's short ramp from the last
// gain is over; 0 dB gives deck 0 at its own level, within 0.05 dB
// (16-bit output).
TEST_F(StandalonePlayerTest, PreviewGainSilencesAtItsLowestAndKeepsTheDecksLevelAtZeroDecibels)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // The order matters: the silent pass follows the one at full gain, so it also has to get
    // through the ramp from 1.0 down to 0.
    for (const float gain : {1.0f, 0.0f}) {
        SCOPED_TRACE(gain);
        std::filesystem::remove(Home() / "default.raw");
        // Taken before Start because the deck's counter runs on from the previous pass.
        const uint64_t before = m_decks.Deck(0).Rendered();
        g_standalonePlayer->SetGain(gain);
        g_standalonePlayer->Start();
        ASSERT_FALSE(g_standalonePlayer->UsesFallbackClock());
        ASSERT_TRUE(WaitForFrames(0, before + 40000));
        g_standalonePlayer->Stop();
        // The silent branch skips 8192 frames for the ramp and asks for more than 17,640 samples,
        // that is 8820 stereo frames, so an empty file cannot pass as silence. The other branch
        // expects an RMS of about 11,585 and allows 0.05 dB, roughly 0.6 %.
        const std::string out = Numpy(R"PY(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64).reshape(-1, 2)
gain = float(sys.argv[2])
if gain == 0:
    # Nothing but zeros after the ramp: below -120 dBFS.
    tail = a[8192:]
    assert tail.size > 2 * 8820 and not np.any(tail), (np.max(np.abs(tail)), np.flatnonzero(a[:, 0])[-1])
    print('silent')
else:
    nz = np.nonzero(np.abs(a[:, 0]) > 0)[0]
    x = a[nz[0] + 2048 : nz[0] + 2048 + 8820, 0]
    want = 0.5 * 32768 / np.sqrt(2)
    db = 20 * np.log10(np.sqrt(np.mean(x ** 2)) / want)
    assert abs(db) < 0.05, db
    print(db)
)PY",
                                      {(Home() / "default.raw").string(), std::to_string(gain)});
        EXPECT_FALSE(out.empty());
    }
}

TEST_F(StandalonePlayerTest, AnnouncesItselfOncePerRunAndForEachOldControllerMode)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    g_standalonePlayer->Start();
    g_standalonePlayer->Stop();
    g_standalonePlayer->Start();
    g_standalonePlayer->Stop();
    // Two starts give one announcement, so it belongs to the player's lifetime and not to each
    // Start.
    EXPECT_EQ(m_recorder.Count(kSpinorastix, 1), 1);
    for (int32_t id = kVCI300Mode; id <= kNovationTwitchMode; ++id)
        SendInternalMessage(id, nullptr, nullptr);
    // The one from the first start plus one for each of the eight mode ids in the range.
    EXPECT_EQ(m_recorder.Count(kSpinorastix, 1), 9);
}

TEST_F(StandalonePlayerTest, MixerStopsThePreviewOnConnectAndStartsItOnDisconnect)
{
    m_environment.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
    g_standalonePlayer->Start();
    // The connection uses the fixture's own device, ctrl_sim2. Only the preview output is missing,
    // so the player runs on its fallback clock before and after.
    Connect(846);
    EXPECT_FALSE(g_standalonePlayer->IsRunning());
    Disconnect();
    EXPECT_TRUE(g_standalonePlayer->IsRunning());
    g_standalonePlayer->Stop();
}

} // namespace
