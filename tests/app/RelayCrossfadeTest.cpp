// The relay's crossfade through the real deck manager and mixer: at deck
// 0's approaching end the next song of its list loads on deck 1, the deck
// manager asks the mixer for the crossfade with the length in seconds as
// the message's value, and the mixer's two auto-faders reach their targets
// after that many seconds of callbacks (within one block). Also on a live
// stream: the mixer plays both decks through PortAudio into a four-channel
// file PCM (deck A on channels 0/1, deck B on 2/3) and the capture shows
// the handover.
#include "audio/NativeMixer.h"
#include "audio/SoundDevice.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/support/FixedSongList.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cmath>
#include <vector>

using namespace soundtest;

namespace {

class RelayCrossfadeTest : public DeckMixerSoundTest {
protected:
    void TearDown() override
    {
        SendInternalMessage(kRelayMode, nullptr, nullptr);
        DeckMixerSoundTest::TearDown();
        for (CSongInfo* song : m_list.songs)
            song->Release();
    }
    // Sine tracks made by sox (seconds, frequency), in the list.
    void MakeTracks(std::initializer_list<std::pair<double, int>> tracks)
    {
        for (const auto& [seconds, hz] : tracks) {
            const std::string path = (m_scratch.Path() / (std::to_string(hz) + ".wav")).string();
            ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                               std::to_string(seconds), "sine", std::to_string(hz)})
                          .status,
                      0);
            CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
            ASSERT_NE(song, nullptr);
            song->AddRef();
            m_list.songs.push_back(song);
        }
    }
    // Relay on with a 5 s crossfade, the first track of the list on deck 0.
    void StartRelayOnDeckZero()
    {
        ASSERT_NE(g_nativeMixer->AutoFader(0), nullptr);
        SendInternalMessage(kRelayMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
        SendInternalMessage(kRelayCrossfadeLength, reinterpret_cast<void*>(intptr_t{1}), nullptr);
        ASSERT_EQ(gDeckManager->GetRelayCrossfadeSeconds(), 5);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, m_list.songs[0], &m_list, true));
    }
    testsupport::FixedSongList m_list;
};

TEST_F(RelayCrossfadeTest, TheRelayCrossfadesOverItsSecondsOnTheMixersAutoFaders)
{
    REQUIRE_TOOL("sox");
    MakeTracks({{2.0, 440}, {2.0, 880}});
    // A controller row with the two direct chains and their auto-faders.
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    ASSERT_NO_FATAL_FAILURE(StartRelayOnDeckZero());
    const int seconds = gDeckManager->GetRelayCrossfadeSeconds();
    CTurntableDecoder* finishing = gDeckManager->GetEngine(0);
    finishing->TogglePlay(EPlay::kPlay, ERamp::kCut);
    SendInternalMessage(kSongApproachingFinish, finishing, finishing);
    EXPECT_EQ(gDeckManager->GetSong(1), m_list.songs[1]);

    // Deck 1 fades in from 0, deck 0 out from 1.
    CAutoFader* in = g_nativeMixer->AutoFader(1);
    CAutoFader* out = g_nativeMixer->AutoFader(0);
    EXPECT_DOUBLE_EQ(in->GetControlValue(), 0.0);
    EXPECT_DOUBLE_EQ(out->GetControlValue(), 1.0);
    const int frames = g_nativeMixer->FramesPerBuffer();
    std::vector<float> block(2 * static_cast<size_t>(frames), 0.5f);
    int blocks = 0;
    while ((in->GetControlValue() < 1.0 || out->GetControlValue() > 0.0) && blocks < 100000) {
        in->Process(block.data(), frames);
        out->Process(block.data(), frames);
        ++blocks;
    }
    const double expected = seconds * SoundDevice().SampleRate() / frames;
    EXPECT_NEAR(blocks, expected, 1.0) << "blocks of " << frames << " frames";
}

// The capture, cut in callbacks: each block's sine amplitude per deck by a
// least-squares fit at the deck's known frequency (the tracks are made
// without dither, so a steady deck reads the same in every block). Deck B
// rises along a straight line of the crossfade's seconds of blocks (one
// block either way), stands at its final level within a block of the
// line's end and plays on; deck A plays until the line starts and is
// silent by the time B is in.
const char* kHandoverScript = R"PY(
import sys, numpy as np
path, fpb, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
cap = np.fromfile(path, dtype='<i4').astype(np.float64).reshape(-1, 4) / 2 ** 31
first = np.nonzero(cap[:, 0])[0][0]
cap = cap[first - first % fpb:]
n = len(cap) // fpb
t = np.arange(fpb) / 44100.0
def amplitudes(channel, hz):
    basis = np.stack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t)], axis=1)
    pinv = np.linalg.pinv(basis)
    return np.array([np.hypot(*(pinv @ cap[k * fpb:(k + 1) * fpb, channel])) for k in range(n)])
a = amplitudes(0, 440.0)
b = amplitudes(2, 880.0)
blocks = seconds * 44100.0 / fpb
steady_a = a.max()
# (The capture ends with a few silent blocks as the stream stops.)
final_b = b.max()
assert steady_a > 0.01 and final_b > 0.01, (steady_a, final_b)
# Deck B's ramp is a straight line in blocks: where it starts and how many
# blocks it takes come from a fit over its middle (however late B's own
# audio began).
k = np.arange(n)
rb = b / final_b
middle = (rb > 0.2) & (rb < 0.8)
m, c = np.polyfit(k[middle], rb[middle], 1)
ramp_b, k0 = 1.0 / m, -c / m
end = int(np.argmax((k > k0) & (rb > 1 - 1e-4)))
print('deck B in over %.2f blocks, at the final level %.2f blocks after its start; expected %.2f'
      % (ramp_b, end - k0, blocks))
assert abs(ramp_b - blocks) <= 1.0, (ramp_b, blocks)
# The fader stops at its target after the step that reaches it; its gain
# glides there within the next block.
assert blocks <= end - k0 <= blocks + 2, (end, k0, blocks)
assert np.all(rb[end:end + int(0.5 * 44100 / fpb)] > 0.999), 'deck B plays on at its final level'
# Deck A plays on until B's line starts and is silent once B is in (its
# own fader is set just after B's, and its track runs out near the end).
assert np.all(a[int(k0) - 20:int(k0) - 3] > steady_a * 0.95), 'deck A plays on until the fade'
a_out = int(np.argmax((k > k0) & (a < 1e-3 * steady_a)))
assert a_out <= end + 1, (a_out, end)
)PY";

TEST_F(RelayCrossfadeTest, OnALiveStreamDeckBTakesOverAndTheFadersMeetTheirTargetsInTheCrossfadesSeconds)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    // Deck B's track is long enough not to reach its own relay point while
    // the test watches.
    MakeTracks({{8.0, 440}, {60.0, 880}});
    m_environment.Set(platform::kAudioDeviceVariable, "ctrl_sim4");
    std::filesystem::remove(Home() / "out4.raw");
    // At a sound card's pace deck B's decoding keeps ahead of the mix, as
    // it does on a real device, also on a loaded machine.
    PaceLikeASoundCard();
    Connect(851); // two decks on the hardware mixer's direct chains
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_NO_FATAL_FAILURE(StartRelayOnDeckZero());
    const int seconds = gDeckManager->GetRelayCrossfadeSeconds();
    CTurntableDecoder* a = gDeckManager->GetEngine(0);
    CTurntableDecoder* b = gDeckManager->GetEngine(1);
    a->TogglePlay(EPlay::kPlay, ERamp::kCut);

    // The engine's approaching end reaches the deck manager on the tick.
    ASSERT_TRUE(TickUntil([&] { return gDeckManager->GetSong(1) == m_list.songs[1] && !b->IsStopped(); }));
    CAutoFader* in = g_nativeMixer->AutoFader(1);
    CAutoFader* out = g_nativeMixer->AutoFader(0);
    ASSERT_TRUE(TickUntil([&] { return in->GetControlValue() >= 1.0 && out->GetControlValue() <= 0.0; }, std::chrono::seconds(20)))
        << in->GetControlValue() << " " << out->GetControlValue() << " step " << in->GetStep() << " open "
        << SoundDevice().IsOpen() << " a " << a->GetPlayPosition() << " b " << b->GetPlayPosition();
    // Deck B plays on alone for a second.
    const double at = b->GetPlayPosition();
    ASSERT_TRUE(TickUntil([&] { return b->GetPlayPosition() > at + 1.0; }));
    EXPECT_GE(a->GetPlayPosition(), 7.9) << "deck A played to its end";
    const int frames = g_nativeMixer->FramesPerBuffer();
    Disconnect();
    const std::string result =
        Numpy(kHandoverScript, {(Home() / "out4.raw").string(), std::to_string(frames), std::to_string(seconds)});
    EXPECT_NE(result.find("deck B in over"), std::string::npos) << result;
}

} // namespace
