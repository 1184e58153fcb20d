// One deck: the song swap, where a loaded song starts, played marking, loop
// slot stepping, the buffer-size setting and the overview of an unloaded
// song.
#include "deck/Deck.h"

#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/SongOverview.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <string>

using namespace decktest;

namespace {

// Adds nothing to the rig but a suite name. The tests mostly change a deck through its own calls
// and then look at the effect elsewhere: in the engine, the reader, the posted messages or the
// recorded tag writes.
class DeckTest : public DeckRigTest {};

// Returns a reference, so the song has to have a grid holder; null is not checked for.
CBeatGridHolder& Grid(CSongInfo* song) { return *GetSongBeatGridHolder(song); }

} // namespace

TEST_F(DeckTest, LoadHandsTheEngineTheNewSongCacheAndReaderAndGivesTheOldSongBack)
{
    SongRef a, b;
    MessageLog changed(kChangedSongInfo);
    // Taken before the first load, so that the count after the swap shows whether the deck, engine
    // and reader gave back as many references as they took.
    const int32_t before = a->GetReferenceCount();

    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(a.get(), nullptr));
    CBufferReader* readerA = Deck(0).GetReader();
    ASSERT_NE(readerA, nullptr);
    EXPECT_EQ(readerA->GetSong(), a.get());
    EXPECT_EQ(Engine(0).GetSong(), a.get());
    EXPECT_EQ(Engine(0).GetCache(), Deck(0).GetBuffer());
    EXPECT_EQ(Engine(0).GetReader(), readerA);
    EXPECT_EQ(Deck(0).GetBuffer()->GetSong(), a.get());
    // One load announces itself once, with the new song as data. An unload announces itself too,
    // with null, as the last check of this test shows.
    ASSERT_EQ(changed.entries.size(), 1u);
    EXPECT_EQ(changed.entries[0].data, a.get());

    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(b.get(), nullptr));
    EXPECT_EQ(Engine(0).GetSong(), b.get());
    EXPECT_EQ(Engine(0).GetReader(), Deck(0).GetReader());
    EXPECT_EQ(Deck(0).GetReader()->GetSong(), b.get());
    EXPECT_EQ(a->GetReferenceCount(), before); // deck and reader gave theirs back

    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    EXPECT_EQ(Deck(0).GetSong(), nullptr);
    EXPECT_EQ(Deck(0).GetReader(), nullptr);
    EXPECT_EQ(Engine(0).GetSong(), nullptr);
    EXPECT_EQ(changed.entries.back().data, nullptr);
}

TEST_F(DeckTest, SongThatTurnsOutUnsupportedLeavesTheDeckAsItWas)
{
    SongRef a, bad;
    // The song looks fine until it is read, so the load fails late, when the deck already has
    // another song to lose.
    bad->unsupportedOnRead = true;
    ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(a.get(), nullptr));
    CBufferReader* reader = Deck(1).GetReader();
    // The failed load may take references while it tries, but has to return them. The reader is
    // compared by pointer, so tearing it down and building a new one for the old song would also
    // fail the test.
    const int32_t references = bad->GetReferenceCount();
    EXPECT_FALSE(Deck(1).LoadSongIntoBuffer(bad.get(), nullptr));
    EXPECT_EQ(Deck(1).GetSong(), a.get());
    EXPECT_EQ(Deck(1).GetReader(), reader);
    EXPECT_EQ(Engine(1).GetSong(), a.get());
    EXPECT_EQ(bad->GetReferenceCount(), references);
}

TEST_F(DeckTest, JumpToStartMovesToBeatZeroWhenTheCacheReportsTheFormat)
{
    SongRef song;
    // A single marker puts beat zero at 0.75 s, away from 0, so staying at the start can't pass
    // for a jump.
    Grid(song.get()).SetStoredMarkers({CBeatGridEntry::Last(0.75f, 120.0f)});
    Deck(0).jumpToStartOnLoad = true;
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(song.get(), nullptr));
    // Right after the load the format isn't known yet, so the jump is left pending and is done
    // during the pumped ticks. A caller that reads the position at this point gets the one from
    // before the jump.
    EXPECT_TRUE(Deck(0).IsWaitingForFirstBeat());
    ASSERT_TRUE(PumpUntil([&] { return !Deck(0).IsWaitingForFirstBeat(); }));
    EXPECT_NEAR(Engine(0).GetPlayPosition(), 0.75, 1e-6);
    // With a grid the first beat is known, so the reader is not asked to look for the first sound.
    EXPECT_FALSE(Deck(0).GetReader()->IsLeadInApplyRequested());
}

// A track with 1.000 s of digital silence before a tone, made by sox: without
// a beat grid the deck asks the reader for the first sound, and the engine
// starts there.
TEST_F(DeckTest, JumpToStartWithoutGridStartsAtTheFirstSound)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "lead_in.ogg").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "3", "sine", "440",
                                       "pad", "1", "0"})
                  .status,
              0);
    // Copies char by char into UTF-16 units, which holds for ASCII paths.
    const std::u16string widePath(path.begin(), path.end());
    CSongInfo* song = CreateSongInfoForPath(0, widePath.c_str(), false);
    ASSERT_NE(song, nullptr);
    // Keeps the song past the unload at the end, where the deck gives up its own reference. The
    // Release after it balances this one.
    song->AddRef();

    Deck(0).jumpToStartOnLoad = true;
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(song, nullptr));
    // The wait ends once the deck has passed the question on to the reader, not when the sound is
    // found; that takes the second wait below.
    ASSERT_TRUE(PumpUntil([&] { return !Deck(0).IsWaitingForFirstBeat(); }));
    CBufferReader* reader = Deck(0).GetReader();
    EXPECT_TRUE(reader->IsLeadInApplyRequested());
    // The mixer wakes the reader while the deck is silent; here the test does.
    ASSERT_TRUE(PumpUntil([&] {
        reader->Wake();
        return reader->IsLeadInFound();
    }));
    // Vorbis smears the onset by less than one of its 2048-frame windows.
    EXPECT_NEAR(reader->GetLeadInFrames(), 44100, 2048);

    Render(0, 1);
    // Compared with the reader's own result and not with 1.0 s, so the tolerance can be tiny:
    // 44100 frames would be 1.0 s exactly. The engine needs the one render above to take the
    // position over.
    EXPECT_NEAR(Engine(0).GetPlayPosition(), reader->GetLeadInFrames() / 44100.0, 1e-9);
    Deck(0).LoadSongIntoBuffer(nullptr, nullptr);
    song->Release();
}

TEST_F(DeckTest, CueZeroWinsOverTheFirstBeatAndAbsoluteModeNeverMoves)
{
    struct Case {
        bool internalMode;
        bool playFromFirstMarker;
        double expectedSeconds;
        bool waiting;
    };
    const Case cases[] = {
        {true, true, 2.0, false},   // starts at cue 0, no first-beat search
        {true, false, 0.0, true},   // first-beat search from 0
        {false, true, 7.0, false},  // absolute: the position stays
    };
    for (const Case& c : cases) {
        SongRef song;
        // Cue 0 is set at 2 s in all three cases, so the second one shows that it is passed over
        // when playFromFirstMarker is off.
        song->GetCuePoint(0)->start = 2000;
        song->GetCuePoint(0)->kind = CSongMarker::kCue;
        Engine(2).SetInternalMode(c.internalMode);
        // Starting at 7 s makes the outcomes distinct: 2 is the cue, 0 a reset to the start, and 7
        // a position left alone.
        Engine(2).SeekToMs(7000.0, ESeekRamps::kClear);
        Deck(2).jumpToStartOnLoad = true;
        Deck(2).playFromFirstMarker = c.playFromFirstMarker;
        ASSERT_TRUE(Deck(2).LoadSongIntoBuffer(song.get(), nullptr));
        EXPECT_NEAR(Engine(2).GetPlayPosition(), c.expectedSeconds, 1e-9) << c.internalMode << c.playFromFirstMarker;
        EXPECT_EQ(Deck(2).IsWaitingForFirstBeat(), c.waiting);
        Deck(2).LoadSongIntoBuffer(nullptr, nullptr);
    }
}

TEST_F(DeckTest, SongIsMarkedPlayedOnlyOnceTheFaderIsOpenWhileItPlays)
{
    SongRef song;
    auto fader = [&](bool open) {
        // The message goes straight to the deck and not through the hub, so it is freed here.
        std::unique_ptr<UserIO_IntMessageData> message(NewUserIOIntMessage(kFadersOpen, kDefaultDecks, 0, open, 0));
        Deck(0).OnUserOutput(*message);
    };
    fader(false);
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(song.get(), nullptr));
    EXPECT_GT(Deck(0).GetPriority(0), 0.0f);
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kFlagOnly);
    // Switching play on isn't enough: the playhead has to move before playing counts, and it moves
    // only when the engine renders. Without this wait the check with the fader closed would prove
    // nothing.
    ASSERT_TRUE(PumpUntil([&] {
        Render(0, 1);
        return Engine(0).IsPlayheadMoving();
    }));
    Deck(0).Run();
    EXPECT_FALSE(Deck(0).IsMarkedPlayed());
    EXPECT_FALSE(song->IsPlayed());
    EXPECT_TRUE(Deck(0).IsActive());

    MessageLog playlists(kUpdateVisiblePlaylists);
    fader(true);
    // The fader message itself marks the song; no further Run is needed. Both conditions now hold,
    // whichever came first. The priority turns from positive to negative at the same time.
    EXPECT_TRUE(Deck(0).IsMarkedPlayed());
    EXPECT_TRUE(song->IsPlayed());
    EXPECT_FALSE(song->WasPreviouslyPlayed());
    EXPECT_FALSE(Deck(0).IsActive());
    EXPECT_LT(Deck(0).GetPriority(0), 0.0f);
    EXPECT_EQ(playlists.entries.size(), 1u);
}

// Slot 0 is a stop of the search; 9 (the auto loop) means none. The slot
// found becomes the selected one.
TEST_F(DeckTest, LoopSlotSteppingSelectsTheSlotItFinds)
{
    SongRef song;
    for (int slot : {2, 5, 9}) {
        song->GetLoop(slot)->start = 1000 * slot;
        song->GetLoop(slot)->end = 1000 * slot + 500;
    }
    song->GetLoop(7)->start = 7000; // no end: empty
    EXPECT_FALSE(Deck(3).NextLoopSlot(false)); // no song
    ASSERT_TRUE(Deck(3).LoadSongIntoBuffer(song.get(), nullptr));

    struct Step {
        bool next;
        bool includeAuto;
        int from;
        int expected;
    };
    // From 5 forwards, 7 is empty and 9 is passed over unless the auto loop is included, so the
    // search wraps to 0; with it, the result is 9. Backwards from 0 the same rules give 5 without
    // it and 9 with it.
    const Step steps[] = {
        {true, false, 9, 0}, {true, false, 0, 2}, {true, false, 2, 5}, {true, false, 5, 0},
        {true, true, 5, 9},  {false, false, 9, 5}, {false, false, 5, 2}, {false, false, 2, 0},
        {false, false, 0, 5}, {false, true, 0, 9}, {false, true, 9, 5},
    };
    for (const Step& s : steps) {
        Deck(3).SelectLoopSlot(s.from);
        ASSERT_EQ(Deck(3).GetSelectedLoopSlot(), s.from);
        EXPECT_TRUE(s.next ? Deck(3).NextLoopSlot(s.includeAuto) : Deck(3).PreviousLoopSlot(s.includeAuto));
        EXPECT_EQ(Deck(3).GetSelectedLoopSlot(), s.expected)
            << (s.next ? "next" : "previous") << " from " << s.from << (s.includeAuto ? " with auto" : "");
        // The cache has to follow the selection, or it would hold the audio of another loop.
        EXPECT_EQ(Deck(3).GetBuffer()->GetLoopWindowIndex(), s.expected);
    }
    Deck(3).SelectLoopSlot(5);
    // Clears out messages posted by the stepping above, so that the log counts just the one from
    // the reset.
    DeliverPostedMessages();
    MessageLog panel(kAutoLoopPanelD);
    Deck(3).ResetLoopSlot();
    EXPECT_EQ(Deck(3).GetSelectedLoopSlot(), 9);
    EXPECT_EQ(Deck(3).GetPreviousLoopSlot(), 5);
    DeliverPostedMessages();
    EXPECT_EQ(panel.entries.size(), 1u);
}

TEST_F(DeckTest, BufferSizeSliderAppliesAtTheNextLoadAndDisconnectedModeUsesSixtySeconds)
{
    // A slider over 0..120 s (its range comes with its track image).
    const std::vector<uint32_t> pixels(100, 0xFF808080u);
    const CSkinImage track{100, 1, pixels.data()};
    const SSkinImageEntry table[] = {{u"test_track.png", &track}};
    SetSkinImageTable(table, 1);
    CGUISlider slider;
    const char16_t* names[] = {u"bitmap_bg", u"range_low", u"range_high"};
    const char16_t* values[] = {u"test_track.png", u"0", u"120"};
    slider.SetAttributes(3, names, values);
    // The table is a local array, so it is taken out of the global setting as soon as the slider
    // has read its attributes.
    SetSkinImageTable(nullptr, 0);
    ASSERT_EQ(slider.GetHigh(), 120.0f);
    TestLayout()[u"Buffer Size Slider"] = &slider;
    MessageLog size(kBufferSize);
    SongRef song;

    struct Case {
        float sliderSeconds;
        int32_t message;
        int32_t expectedMs;
    };
    // The disconnected case leaves the slider at 20 s and still gets 60000, so the slider is
    // ignored there and not merely clamped.
    const Case cases[] = {
        {20.0f, kDynBufferSizeSlider, 20000},
        {90.0f, kConnectedMode, 90000},
        {20.0f, kDisconnectedMode, 60000},
        {0.0f, kDynBufferSizeSlider, 60000}, // an empty span falls back, never 0
    };
    for (const Case& c : cases) {
        slider.SetValue(c.sliderSeconds);
        // The message changes just the requested span; the span in use is compared before and
        // after it. Loading the same song again is enough to make the request take effect.
        const int32_t spanBefore = Deck(1).GetParameters().spanMs;
        SendInternalMessage(c.message, nullptr, nullptr);
        EXPECT_EQ(Deck(1).GetBuffer()->GetRequestedSpanMs(), c.expectedMs);
        EXPECT_EQ(size.LastInt(), c.expectedMs / 1000);
        EXPECT_EQ(Deck(1).GetParameters().spanMs, spanBefore); // nothing changes until a load
        ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(song.get(), nullptr));
        EXPECT_EQ(Deck(1).GetParameters().spanMs, c.expectedMs);
    }
    // The layout holds a bare pointer to the local slider, so it is emptied before the slider
    // goes. A missing slider then gives the same 60 s as an empty span.
    TestLayout().clear();
    SendInternalMessage(kDynBufferSizeSlider, nullptr, nullptr); // no slider in the layout
    EXPECT_EQ(Deck(1).GetBuffer()->GetRequestedSpanMs(), 60000);
}

TEST_F(DeckTest, UnloadingASongWhoseOverviewChangedQueuesOneTagWrite)
{
    SongRef changedSong, untouched;
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(changedSong.get(), nullptr));
    CSongOverview* overview = Deck(0).GetOverview();
    ASSERT_NE(overview, nullptr);
    // Stored values are kept within 1 to 254: 0 becomes 1 and 255 becomes 254, while 1, 254 and 7
    // stay as they are.
    const uint8_t row[16] = {0, 255, 0, 255, 1, 254, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t low[16] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    overview->SetRow(10, row, 16);
    overview->SetRow(11, low, 16);
    overview->SetChanged(true);
    // The unloads below drop the decks' references, and without this one the overview could be
    // gone before it is read.
    overview->AddRef(); // kept to read it back
    ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(changedSong.get(), nullptr)); // the same song on a second deck

    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(untouched.get(), nullptr));
    ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(nullptr, nullptr));
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    // The changed song leaves two decks, yet is written once. The untouched song is looked up with
    // count, because the index operator would add an entry for it.
    EXPECT_EQ(writer.fullWrites[changedSong.get()], 1);
    EXPECT_EQ(writer.fullWrites.count(untouched.get()), 0u);
    const auto stored = overview->GetRow(10);
    const std::array<uint8_t, 16> expected = {1, 254, 1, 254, 1, 254, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(overview->IsRowFilled(10));
    // Bytes of 0 and 1 both end up as 1, which is also what row 0, never set, reads. Such a row
    // can't be told from an empty one and counts as not filled.
    EXPECT_FALSE(overview->IsRowFilled(11)); // all bytes 1 after clamping
    EXPECT_EQ(overview->GetRow(0)[0], 1);
    overview->Release();
}
