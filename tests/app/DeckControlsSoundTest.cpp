// The deck controls heard: the program's layout, controller and deck
// manager with the preview player on the default output (an ALSA file PCM
// in a temporary HOME). A drag of deck A's velocity slider to 1.08 plays a
// 1 kHz sine at 1080 Hz; in continuous play the next song of the list
// follows a finished one; the preview gives deck 0's continuous-play option
// back when it stops. The captured audio is read back with numpy.
#include "app/RIdavezu.h"
#include "audio/AudioChannelRecord.h"
#include "audio/StandalonePlayer.h"
#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISlider.h"
#include "library/songs/SongInfo.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/support/DeckDecoding.h"
#include "tests/support/FixedSongList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>
#include <thread>

using namespace soundtest;

namespace {

class DeckControlsSoundTest : public DeckMixerSoundTest {
protected:
    static constexpr int32_t kWidth = 1024;
    static constexpr int32_t kHeight = 700;

    void SetUp() override
    {
        DeckMixerSoundTest::SetUp();
        InstallBuiltInSkin();
        InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
        ClearControllerPartHooks();
        m_document = BuiltInLayoutDocument();
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), &m_document);
        m_layout->SetWindowRect(CBigRect(0, kHeight, 0, kWidth));
        // The controller starts the preview player on the default output.
        m_controller = std::make_unique<RIdavezu>();
        ASSERT_NE(g_standalonePlayer, nullptr);
        ASSERT_TRUE(g_standalonePlayer->IsRunning());
        ASSERT_FALSE(g_standalonePlayer->UsesFallbackClock()) << "the default output opened";
    }
    void TearDown() override
    {
        if (gDeckManager)
            gDeckManager->EjectAllDecks();
        DeliverPostedMessages();
        m_controller.reset();
        m_layout.reset();
        ClearControllerPartHooks();
        FreeGUIGlobals();
        DeckMixerSoundTest::TearDown();
        for (CSongInfo* song : m_list.songs)
            song->Release();
    }

    // A sine of sox as a 16-bit WAV (the program plays integer WAVs).
    std::string MakeSine(const std::string& name, double seconds, int frequency)
    {
        const std::string path = (m_scratch.Path() / name).string();
        EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                           std::to_string(seconds), "sine", std::to_string(frequency), "gain", "-6"})
                      .status,
                  0);
        return path;
    }
    CSongInfo* ListSong(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        if (song) {
            song->AddRef();
            m_list.songs.push_back(song);
        }
        return song;
    }
    // Loads a song of the list on deck 0 and waits until all of it is
    // decoded (the file PCM does not pace the output: the deck plays far
    // faster than real time).
    CTurntableDecoder* LoadDecoded(CSongInfo* song)
    {
        if (!song || !gDeckManager->LoadSongToDeck(0, song, &m_list, true, nullptr))
            return nullptr;
        CTurntableDecoder* engine = gDeckManager->GetEngine(0);
        return engine && TickUntil([&] { return testsupport::IsWhollyDecoded(engine); }) ? engine : nullptr;
    }
    std::filesystem::path Capture() const { return Home() / "default.raw"; }
    uintmax_t CapturedBytes() const
    {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(Capture(), error);
        return error ? 0 : size;
    }

    std::string m_document;
    std::unique_ptr<CGUILayoutManager> m_layout;
    std::unique_ptr<RIdavezu> m_controller;
    testsupport::FixedSongList m_list;
};

TEST_F(DeckControlsSoundTest, DraggingTheVelocitySliderTo108PlaysTheSineAt1080Hz)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    CTurntableDecoder* engine = LoadDecoded(ListSong(MakeSine("sine.wav", 6.0, 1000)));
    ASSERT_NE(engine, nullptr);

    // A drag of the cap through the window's input routing: from 1.0 (the
    // middle of the 0.84..1.16 span) up a quarter of the travel.
    CGUISlider* velocity = m_layout->FindElementAs<CGUISlider>(u"Velocity Slider A");
    ASSERT_NE(velocity, nullptr);
    ASSERT_FLOAT_EQ(velocity->GetValue(), 1.0f);
    const CBigRect cap = velocity->GetCapRect();
    const int32_t x = (cap.left + cap.right) / 2;
    const int32_t y = (cap.top + cap.bottom) / 2 + velocity->GetTravelHeight() / 2;
    const int32_t dy = velocity->GetTravelHeight() / 4;
    ASSERT_EQ(velocity->GetTravelHeight() % 4, 0) << "a quarter of the travel is a whole number of pixels";
    m_controller->OnMouseDown(x, y, 0);
    for (int step = 1; step <= 4; ++step)
        m_controller->OnMouseMove(x, y - dy * step / 4);
    m_controller->OnMouseUp(x, y - dy);
    DeliverPostedMessages();
    EXPECT_FLOAT_EQ(velocity->GetValue(), 1.08f);

    engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    // 3 s of output at 16-bit stereo.
    const uintmax_t start = CapturedBytes();
    ASSERT_TRUE(TickUntil([&] { return CapturedBytes() >= start + 4u * 44100u * 4u; }));
    Numpy(R"PY(
import sys, numpy as np
cap = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64).reshape(-1, 2)
left = cap[:, 0]
on = np.nonzero(np.abs(left) > 1000)[0]
assert len(on) > 3 * 44100, len(on)
y = left[on[0] + 22050:on[0] + 22050 + 2 * 44100]
n = 16 * len(y)
spectrum = np.abs(np.fft.rfft(y * np.hanning(len(y)), n))
peak = np.argmax(spectrum) * 44100.0 / n
assert abs(peak - 1080.0) <= 1.0, peak
)PY",
          {Capture().string()});
}

// The file PCM does not pace the output, so a song loaded by the GUI tick
// would meet a deck that ran seconds ahead while it decoded. Here the test
// is the preview's clock: it runs the preview's render callback block by
// block in real time (as the fallback clock does) and ticks the GUI between
// blocks, keeping what was rendered.
TEST_F(DeckControlsSoundTest, InContinuousPlayTheNextSongFollowsAFinishedOne)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    CSongInfo* first = ListSong(MakeSine("first.wav", 3.0, 440));
    CSongInfo* second = ListSong(MakeSine("second.wav", 3.0, 880));
    ASSERT_TRUE(first && second);
    // The preview switched continuous play on for deck 0.
    ASSERT_TRUE(gDeckManager->IsContinuousPlay(0));
    CTurntableDecoder* engine = LoadDecoded(first);
    ASSERT_NE(engine, nullptr);
    g_standalonePlayer->Stop();
    gDeckManager->SetContinuousPlay(0, true);
    ASSERT_TRUE(IsDeckInInternalMode(0));

    constexpr int kBlock = 1024;
    AudioChannelRecord input, output;
    output.Allocate(2, kBlock);
    std::vector<float> rendered;
    engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    const auto begin = std::chrono::steady_clock::now();
    // The first song, then most of the second (the list wraps after it).
    const int blocks = static_cast<int>(5.8 * 44100 / kBlock);
    for (int b = 0; b < blocks; ++b) {
        g_standalonePlayer->RenderAudio(kBlock, input, output);
        for (int f = 0; f < kBlock; ++f)
            rendered.push_back(output.channels[0][f]);
        std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>(
                                                  1e6 * (b + 1) * kBlock / 44100.0)));
        DeliverPostedMessages();
        RunDueTasks();
    }
    EXPECT_EQ(gDeckManager->GetSong(0), second) << "the second song loaded";
    const auto path = m_scratch.Path() / "rendered.f32";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(rendered.data()), static_cast<std::streamsize>(rendered.size() * 4));
    Numpy(R"PY(
import sys, numpy as np
left = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
def peak(at):
    y = left[at:at + 4410]
    if np.max(np.abs(y)) < 0.03:
        return 0.0
    n = 16 * len(y)
    return np.argmax(np.abs(np.fft.rfft(y * np.hanning(len(y)), n))) * 44100.0 / n
windows = [(at, peak(at)) for at in range(0, len(left) - 4410, 2205)]
low = [at for at, f in windows if abs(f - 440) < 5]
high = [at for at, f in windows if abs(f - 880) < 5]
assert low and high, (len(left), len(low), len(high), sorted(set(round(f) for at, f in windows)))
end_low = max(low) + 4410
start_high = min(at for at in high if at > min(low))
gap = (start_high - end_low) / 44100.0
assert gap < 1.0, gap
assert (max(high) + 4410 - start_high) / 44100.0 > 2.0, "the second song plays on"
)PY",
          {path.string()});
}

TEST_F(DeckControlsSoundTest, StoppingThePreviewGivesDeckZeroItsContinuousPlayOptionBack)
{
    CDeck* deck = gDeckManager->GetDeck(0);
    ASSERT_NE(deck, nullptr);
    EXPECT_TRUE(deck->continuousPlay) << "switched on by the preview's start";
    g_standalonePlayer->Stop();
    EXPECT_FALSE(deck->continuousPlay) << "as it was before the preview started";

    // With the deck options locked the preview leaves the option alone.
    gDeckManager->SetDeckOptionLock(true);
    g_standalonePlayer->Start();
    EXPECT_FALSE(deck->continuousPlay);
    deck->continuousPlay = true;
    g_standalonePlayer->Stop();
    EXPECT_TRUE(deck->continuousPlay);
    gDeckManager->SetDeckOptionLock(false);
}

} // namespace
