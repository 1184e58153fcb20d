#include "deck/VirtualPlayerManager.h"
#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

namespace {

// A player set that holds only songs, as the sample player does: it
// implements the operations every set must, and the song of a slot.
class SongOnlyPlayerSet : public CVirtualPlayerManager {
public:
    SongOnlyPlayerSet() : CVirtualPlayerManager(4) {}
    CTurntableDecoder* GetDecoder(int32_t) override { return nullptr; }
    int32_t GetLoopSlot(int32_t) override { return 9; }
    void ResetLoopSlot(int32_t, int32_t) override {}
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    CSongInfo* GetSong(int32_t index) override { return index == 1 ? song : nullptr; }
    CSongInfo* song = nullptr;
};

} // namespace

TEST(VirtualPlayerManagerDefaults, DeckOnlyComponentsAreNoneAndHandingOneIsIgnored)
{
    SongOnlyPlayerSet players;
    CSongInfo* song = new CSongInfo(0, u"/m/sample.wav", false);
    song->AddRef();
    players.song = song;
    CVirtualPlayerManager& set = players;

    // Handing the set a deck-only view is ignored...
    set.SetBeatStripView(1, reinterpret_cast<CDeckBeatStripView*>(0x10));
    set.SetWaveformView(1, reinterpret_cast<CDeckWaveformView*>(0x20));
    // ...and every deck-only getter answers none.
    for (int32_t index = 0; index < 4; ++index) {
        EXPECT_EQ(set.GetWaveformView(index), nullptr);
        EXPECT_EQ(set.GetBuffer(index), nullptr);
        EXPECT_EQ(set.GetGainKnob(index), nullptr);
        EXPECT_EQ(set.GetBeatStripView(index), nullptr);
        EXPECT_EQ(set.GetOverviewFiller(index), nullptr);
        EXPECT_EQ(set.GetReader(index), nullptr);
        EXPECT_EQ(set.GetOverview(index), nullptr);
        EXPECT_EQ(set.GetAutoLoopManager(index), nullptr);
    }
    // What the set holds is still answered through the interface.
    EXPECT_EQ(set.GetSong(1), song);
    EXPECT_EQ(set.GetSong(0), nullptr);
    song->Release();
}
