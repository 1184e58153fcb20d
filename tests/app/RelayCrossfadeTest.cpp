// The relay's crossfade through the real deck manager and mixer: at deck
// 0's approaching end the next song of its list loads on deck 1, the deck
// manager asks the mixer for the crossfade with the length in seconds as
// the message's value, and the mixer's two auto-faders reach their targets
// after that many seconds of callbacks (within one block).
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

#include <algorithm>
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
    testsupport::FixedSongList m_list;
};

TEST_F(RelayCrossfadeTest, TheRelayCrossfadesOverItsSecondsOnTheMixersAutoFaders)
{
    REQUIRE_TOOL("sox");
    for (const char* name : {"one.wav", "two.wav"}) {
        const std::string path = (m_scratch.Path() / name).string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "2", "sine",
                                           "440"})
                      .status,
                  0);
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        m_list.songs.push_back(song);
    }
    // A controller row with the two direct chains and their auto-faders.
    ASSERT_TRUE(g_nativeMixer->BuildForOffline(851));
    ASSERT_NE(g_nativeMixer->AutoFader(0), nullptr);
    SendInternalMessage(kRelayMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    SendInternalMessage(kRelayCrossfadeLength, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    const int seconds = gDeckManager->GetRelayCrossfadeSeconds();
    ASSERT_EQ(seconds, 5);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, m_list.songs[0], &m_list, true));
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

} // namespace
