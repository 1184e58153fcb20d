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
#include "deck/GUISongContainer.h"
#include "deck/TurntableDecoder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/audio/SoundOutFixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace soundtest;

namespace {

class TwoSongs final : public CGUISongContainer {
public:
    CSongInfo* GetNextSong(CSongInfo* song) override
    {
        auto it = std::find(songs.begin(), songs.end(), song);
        return it == songs.end() || it + 1 == songs.end() ? songs.front() : *(it + 1);
    }
    CSongInfo* GetPreviousSong(CSongInfo*) override { return nullptr; }
    int32_t GetRowCount() const override { return static_cast<int32_t>(songs.size()); }
    std::vector<CSongInfo*> songs;
};

class RelayCrossfadeTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        DestroyNativeMixer();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        CreateNativeMixer(gDeckManager, nullptr);
    }
    void TearDown() override
    {
        if (gDeckManager)
            gDeckManager->EjectAllDecks();
        DeliverPostedMessages();
        SendInternalMessage(kRelayMode, nullptr, nullptr);
        DestroyNativeMixer();
        DestroyDeckManager();
        for (CSongInfo* song : m_list.songs)
            song->Release();
        SoundOutTest::TearDown();
    }
    TwoSongs m_list;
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
