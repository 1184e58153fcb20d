// The sample player through the real mixer: a slot plays a sox-made file
// into the default ALSA output (a file PCM) on the common output bus, and
// the captured master carries it as sox decodes the file (a linear,
// gapless chain: coherent with the decode across the band), and a slot in
// synced start/stop mode starts on the beat of a playing deck.
#include "audio/NativeMixer.h"
#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/audio/SoundOutFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace soundtest;

namespace {

class SamplePlayerMixerTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        DestroyNativeMixer();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        m_player = std::make_unique<CSamplePlayerManager>();
        SetSamplePlayerManager(m_player.get());
        m_player->StartUp();
        CreateNativeMixer(gDeckManager, m_player->GetBusSource());
    }
    void TearDown() override
    {
        DestroyNativeMixer();
        SetSamplePlayerManager(nullptr);
        m_player.reset();
        if (m_song)
            m_song->Release();
        DeliverPostedMessages();
        DestroyDeckManager();
        SoundOutTest::TearDown();
    }
    template <typename Condition>
    static bool TickUntil(Condition condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            DeliverPostedMessages();
            RunDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<CSamplePlayerManager> m_player;
    CSongInfo* m_song = nullptr;
};

TEST_F(SamplePlayerMixerTest, ASlotPlaysThroughTheMixerAsSoxDecodesTheFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    const std::string wav = (m_scratch.Path() / "noise.wav").string();
    const std::string reference = (m_scratch.Path() / "noise.f32").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3",
                                       "pinknoise", "gain", "-12"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"sox", wav, "-t", "f32", "-e", "floating-point", reference}).status, 0);
    m_song = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(m_song, nullptr);
    m_song->AddRef();
    ASSERT_EQ(m_player->LoadSongToSlot(m_song, 0), CSamplePlayerComponent::kLoaded);
    CSamplePlayerComponent* slot = m_player->GetSlot(0);
    // The whole file decoded first: the file PCM does not pace the callback.
    ASSERT_TRUE(TickUntil([&] {
        VAdariroDodAzadoz* cache = slot->GetCache();
        if (!cache->IsSongApplied() || cache->GetFramesPerBlock() <= 0)
            return false;
        if (CBufferReader* reader = slot->GetReader())
            reader->Wake();
        std::lock_guard<CLock> guard(cache->Lock());
        for (int32_t k = 0; k < cache->GetLastBlock(); ++k)
            if (!cache->FindBlock(k))
                return false;
        return true;
    }));
    m_player->SetSlotStartStopMode(0);
    m_player->TriggerSlot(true, 0);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_EQ(slot->GetEngine()->GetOutputSampleRate(), SoundDevice().SampleRate());
    const std::filesystem::path captured = Home() / "out2.raw";
    ASSERT_TRUE(TickUntil([&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(captured, error);
        return !error && size >= 8u * 44100u * 3u;
    }));
    Disconnect();
    Numpy(R"PY(
import sys, numpy as np
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2**31
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
first = np.nonzero(np.any(cap != 0, axis=1))[0][0]
n = 2 * 44100
play = cap[first:first + n]
assert len(play) == n, (len(cap), first)
silent = np.all(play == 0, axis=1).astype(np.int8)
edges = np.diff(np.concatenate(([0], silent, [0])))
runs = np.nonzero(edges == -1)[0] - np.nonzero(edges == 1)[0]
assert runs.size == 0 or runs.max() <= 32, runs.max()
for c in range(2):
    x, y = ref[4096:n, c], play[4096:n, c]
    size = 4096
    window = np.hanning(size)
    sxx = syy = sxy = 0
    for s in range(0, len(x) - size, size // 2):
        fx, fy = np.fft.rfft(window * x[s:s + size]), np.fft.rfft(window * y[s:s + size])
        sxx, syy, sxy = sxx + abs(fx) ** 2, syy + abs(fy) ** 2, sxy + np.conj(fx) * fy
    f = np.fft.rfftfreq(size, 1 / 44100.0)
    band = (f >= 20) & (f <= 17000)
    coherence = abs(sxy[band]) ** 2 / (sxx[band] * syy[band])
    assert coherence.min() > 0.9 and coherence.mean() > 0.99, (c, coherence.min(), coherence.mean())
)PY",
          {captured.string(), reference});
}

} // namespace
