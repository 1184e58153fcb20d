// The deck manager: load refusals, one level of undo, instant doubles, the
// relay, unified cues and loops, unloading everywhere and the start-up step.
#include "deck/DeckManager.h"

#include "core/BigRect.h"
#include "control/ControllerState.h"
#include "control/UserIOConnectionControl.h"
#include "control/UserIODeckControllers.h"
#include "control/UserIOPitchControl.h"
#include "core/ApplicationOptions.h"
#include "core/GlobalManagers.h"
#include "deck/SyncManager.h"
#include "deck/SyncableObject.h"
#include "deck/DeckLibraryLink.h"
#include "tests/deck/DeckTestRig.h"

#include <cmath>

using namespace decktest;

namespace {

class DeckManagerTest : public DeckRigTest {
protected:
    // Starts a deck's engine and renders until its playhead moves.
    void Play(int d)
    {
        // Asking for play is not enough: the playhead starts to move only as blocks are rendered,
        // so each poll renders one. A failed assertion here leaves just this helper, and the
        // calling test carries on.
        Engine(d).TogglePlay(EPlay::kPlay, ERamp::kFlagOnly);
        ASSERT_TRUE(PumpUntil([&] {
            Render(d, 1);
            return Engine(d).IsPlayheadMoving();
        }));
    }
};

// A sample player whose slot 2 holds one song.
class OneSongSampler : public CVirtualPlayerManager {
public:
    explicit OneSongSampler(CSongInfo* song) : CVirtualPlayerManager(4), m_song(song) {}
    CTurntableDecoder* GetDecoder(int32_t) override { return nullptr; }
    int32_t GetLoopSlot(int32_t) override { return 9; }
    void ResetLoopSlot(int32_t, int32_t) override {}
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    // Only slot 2 answers with the song, so a search for it has to look beyond the first slots.
    CSongInfo* GetSong(int32_t slot) override { return slot == 2 ? m_song : nullptr; }

private:
    CSongInfo* m_song;
};

} // namespace

TEST_F(DeckManagerTest, LockedPlayingDeckRefusesUnlessForcedOrDisconnected)
{
    SongRef playing, next;
    manager->SetLockPlayingDeck(true);
    // This load passes although the lock is already on, because the deck is not playing yet.
    ASSERT_TRUE(manager->LoadSongToDeck(0, playing.get()));
    Play(0);
    ASSERT_TRUE(manager->IsPlayingDeckLocked(0));

    struct Case {
        int32_t mode;
        bool force;
        bool loads;
    };
    // Without force, the four controller modes refuse and only the disconnected mode lets the load
    // through. The last row repeats a refusing mode with force, which overrides the lock.
    const Case cases[] = {
        {kConnectedMode, false, false}, {kVCI300Mode, false, false}, {kDenonHCXMode, false, false},
        {kNS6Mode, false, false},       {kDisconnectedMode, false, true}, {kConnectedMode, true, true},
    };
    for (const Case& c : cases) {
        SetControllerMode(c.mode);
        // A fresh log for each row counts only this attempt, and it is read before the restoring
        // load further down.
        MessageLog changed(kChangedSongDeck);
        EXPECT_EQ(manager->LoadSongToDeck(0, next.get(), nullptr, c.force), c.loads) << c.mode << " " << c.force;
        EXPECT_EQ(manager->GetSong(0), c.loads ? next.get() : playing.get());
        EXPECT_EQ(changed.entries.size(), c.loads ? 1u : 0u); // a refusal reports nothing
        if (c.loads) {
            // The next row needs the first song playing again. Force makes this reload independent
            // of the mode and the lock, and Play restarts the deck.
            manager->LoadSongToDeck(0, playing.get(), nullptr, true);
            Play(0);
        }
    }
    // A stopped deck takes loads in any mode.
    Engine(0).TogglePlay(EPlay::kPause, ERamp::kFlagOnly);
    // Goes back to a mode that refused above, so that the stopped deck is the only reason the load
    // succeeds.
    SetControllerMode(kConnectedMode);
    EXPECT_TRUE(manager->LoadSongToDeck(0, next.get()));
}

TEST_F(DeckManagerTest, SongInASampleSlotIsRefusedAndASongOnAnotherDeckIsNot)
{
    SongRef sampled, shared;
    OneSongSampler sampler(sampled.get());
    SetSamplePlayerManager(&sampler);
    // Force overrides the playing-deck lock but not this refusal: a song held by a sample slot
    // stays off the decks.
    EXPECT_FALSE(manager->LoadSongToDeck(1, sampled.get(), nullptr, true));
    EXPECT_EQ(manager->GetSong(1), nullptr);
    // The sampler is a local object, so its pointer is withdrawn before it goes out of scope.
    SetSamplePlayerManager(nullptr);

    ASSERT_TRUE(manager->LoadSongToDeck(0, shared.get()));
    ASSERT_TRUE(manager->LoadSongToDeck(1, shared.get()));
    EXPECT_EQ(manager->GetSong(0), shared.get());
    EXPECT_EQ(manager->GetSong(1), shared.get());
    EXPECT_TRUE(manager->IsSongOnAnyDeck(shared.get()));
    EXPECT_NE(manager->GetReader(0), manager->GetReader(1)); // each deck decodes on its own
}

TEST_F(DeckManagerTest, MissingOrUnsupportedSongEmptiesTheDeckAndIsAnnounced)
{
    SongRef present, missing, unsupported;
    missing->missing = true; // its path does not exist
    unsupported->unsupportedOnRead = true;
    MessageLog missingLog(kMissingSongDeck), unsupportedLog(kUnsupportedSongDeck);

    ASSERT_TRUE(manager->LoadSongToDeck(2, present.get()));
    // The call returns true although the deck ends up empty. The result tells that the request was
    // not refused, not that a song is now on the deck.
    ASSERT_TRUE(manager->LoadSongToDeck(2, missing.get()));
    EXPECT_EQ(manager->GetSong(2), nullptr);
    ASSERT_EQ(missingLog.entries.size(), 1u);
    // The missing message carries the deck index as its data, whereas the unsupported one below
    // carries the song and names the engine as its sender.
    EXPECT_EQ(missingLog.LastInt(), 2);

    // Unsupported while its information is read: the deck keeps its song.
    ASSERT_TRUE(manager->LoadSongToDeck(2, present.get()));
    // The first attempt finds out that the song is unsupported, which is why the same call further
    // down takes the other path and empties the deck.
    ASSERT_TRUE(manager->LoadSongToDeck(2, unsupported.get()));
    EXPECT_EQ(manager->GetSong(2), present.get());
    ASSERT_EQ(unsupportedLog.entries.size(), 1u);
    EXPECT_EQ(unsupportedLog.entries[0].data, unsupported.get());
    EXPECT_EQ(unsupportedLog.entries[0].sender, manager->GetEngine(2));

    // Known unsupported before the load: the deck is emptied.
    ASSERT_TRUE(manager->LoadSongToDeck(2, unsupported.get()));
    EXPECT_EQ(manager->GetSong(2), nullptr);
    // The log spans both attempts, so two entries mean that each was announced once.
    EXPECT_EQ(unsupportedLog.entries.size(), 2u);
}

TEST_F(DeckManagerTest, UndoBringsBackSongPositionLoopSlotAndLoopState)
{
    SongRef first, second;
    // The loop gets its start and end before the song is loaded, so slot 4 holds a real loop when
    // it is selected below.
    first->GetLoop(4)->start = 3000;
    first->GetLoop(4)->end = 4000;
    MessageLog currentLoop(kSetCurrentLoopDeckA), looping(kSetLoopingDeckA);

    ASSERT_TRUE(manager->LoadSongToDeck(0, first.get()));
    // Seeks take milliseconds while positions are reported in seconds, so 12500.0 here is read
    // back as 12.5.
    Engine(0).SeekToMs(12500.0, ESeekRamps::kClear);
    ASSERT_TRUE(Deck(0).SelectLoopSlot(4));
    ASSERT_TRUE(manager->LoadSongToDeck(0, second.get()));
    // The second load pushes the outgoing song and its position into the single undo record.
    EXPECT_EQ(manager->GetUndoSong(), first.get());
    EXPECT_DOUBLE_EQ(manager->GetUndoPosition(), 12.5);

    manager->UndoLoad();
    EXPECT_EQ(manager->GetSong(0), first.get());
    EXPECT_NEAR(Engine(0).GetPlayPosition(), 12.5, 1e-9);
    EXPECT_EQ(Deck(0).GetSelectedLoopSlot(), 4);
    // The slot is also announced by message, and the looping message carries 0: the loop is
    // selected again but not running.
    EXPECT_EQ(currentLoop.LastInt(), 4);
    EXPECT_EQ(looping.LastInt(), 0);

    // One level: undoing again swaps back to the second song where it was.
    Engine(0).SeekToMs(1000.0, ESeekRamps::kClear);
    manager->UndoLoad();
    EXPECT_EQ(manager->GetSong(0), second.get());
    EXPECT_NEAR(Engine(0).GetPlayPosition(), 12.5, 1e-9); // loaded without a jump, it was left there
    EXPECT_EQ(manager->GetUndoSong(), first.get());
    // The undo itself refilled the record with the song it took off, at the 1.0 s reached by the
    // seek just before.
    EXPECT_DOUBLE_EQ(manager->GetUndoPosition(), 1.0);
}

TEST_F(DeckManagerTest, UndoTakesTheSongOutOfTheHistoryOnce)
{
    struct History : IDeckHistoryLink {
        // The comma expression stores the song first and then reports success.
        bool RemoveFromHistory(CSongInfo* song) override { return removed.push_back(song), true; }
        bool GetLiveSessionDeckTrackPath(int, std::u16string&) override { return false; }
        void MarkLatestDeckEntryPlayed(int) override {}
        CSongInfo* FindSong(const std::u16string&) override { return nullptr; }
        std::vector<CSongInfo*> removed;
    } history;
    SetDeckHistoryLink(&history);
    SongRef first, second;
    // Marked as played beforehand, so that the undo has a state to take back: the current flag is
    // cleared and the earlier play stays visible in WasPreviouslyPlayed.
    second->SetPlayed(true);
    MessageLog recent(kAddToRecentlyPlayedList);
    manager->LoadSongToDeck(1, first.get());
    manager->LoadSongToDeck(1, second.get());
    // Taken after both loads, since loading may add entries of its own.
    const size_t recentBefore = recent.entries.size();

    manager->UndoLoad();
    ASSERT_EQ(history.removed.size(), 1u);
    EXPECT_EQ(history.removed[0], second.get());
    EXPECT_FALSE(second->IsPlayed());
    EXPECT_TRUE(second->WasPreviouslyPlayed());
    manager->UndoLoad(); // a repeated undo re-adds instead of removing
    EXPECT_EQ(history.removed.size(), 1u);
    // Greater than the old count plus one means at least two more additions over the two undos.
    EXPECT_GT(recent.entries.size(), recentBefore + 1);
    // The link points to a local object, so it is removed before that object ends.
    SetDeckHistoryLink(nullptr);
}

TEST_F(DeckManagerTest, InstantDoubleContinuesFromThePlayingDeck)
{
    SongRef song;
    manager->SetInstantDoubles(true);
    ASSERT_TRUE(manager->LoadSongToDeck(0, song.get()));
    // Key lock, velocity and sync mode all get values that the checks on the second deck can
    // recognise after the double.
    Engine(0).SetKeyLock(true);
    Engine(0).SetVelocity(1.25);
    Engine(0).SeekToMs(5000.0, ESeekRamps::kClear);
    Play(0);
    Engine(0).SetSyncMode(CSyncableObject::kBeatSyncArmed, true);

    // The same song on a playing deck is what turns this load into a double; no play command is
    // sent to deck 1.
    ASSERT_TRUE(manager->LoadSongToDeck(1, song.get()));
    CTurntableDecoder& target = Engine(1);
    EXPECT_FALSE(target.IsStopped());
    EXPECT_TRUE(target.IsKeyLock());
    EXPECT_EQ(target.GetSyncMode(), CSyncableObject::kBeatSync); // armed made active
    EXPECT_DOUBLE_EQ(target.GetVelocity(), 1.25);
    EXPECT_TRUE(target.IsInheritedSync());
    EXPECT_TRUE(target.GetVelocityManager().IsHolding());
    // The double follows the source deck's velocity manager, so the source has to stay alive for
    // as long as it is the master.
    EXPECT_EQ(target.GetVelocityManager().GetMaster(), &Engine(0).GetVelocityManager());

    // The audio thread hands the position over at the target's next block.
    const double source = Engine(0).GetPlayPosition();
    // Only deck 1 is rendered, so the source position read above stands still. One block is 32
    // frames, and at velocity 1.25 it advances the double by 1.25 x 32 / 44100, about 0.0009 s.
    Render(1, 1);
    EXPECT_NEAR(target.GetPlayPosition(), source + 1.25 * 32 / 44100.0, 1e-3);
}

// A locked source hands its tempo multiple to the double and the pitch
// sliders are told to take the sync ranges; an unlocked one leaves the
// double's multiple alone and the sliders take the plain ranges.
TEST_F(DeckManagerTest, InstantDoubleOfALockedSourceTakesItsTempoMultipleAndTheSyncSliderRanges)
{
    CSyncManager sync;
    SetSyncCoordinator(&sync);
    struct Case {
        bool locked;
        int32_t expectedMultiple;
        size_t syncMessages, plainMessages;
    };
    // Exactly one of the two slider messages is expected per row, chosen by whether the source is
    // locked.
    for (const Case c : {Case{true, CSyncableObject::kDoubleTempo, 1, 0},
                         Case{false, CSyncableObject::kSameTempo, 0, 1}}) {
        SCOPED_TRACE(c.locked ? "locked source" : "unlocked source");
        // Deck 1 is emptied first, so the double does not replace a song left from earlier.
        manager->LoadSongToDeck(1, nullptr);
        SongRef song;
        manager->SetInstantDoubles(true);
        ASSERT_TRUE(manager->LoadSongToDeck(0, song.get()));
        Play(0);
        Engine(0).SetSyncMode(CSyncableObject::kTempoSync, true);
        Engine(0).SetLocked(c.locked);
        // The two decks start with different multiples; with equal ones a hand-over could not be
        // told from no change.
        Engine(0).SetTempoMultiple(CSyncableObject::kDoubleTempo);
        Engine(1).SetTempoMultiple(CSyncableObject::kSameTempo);
        // Both logs start after deck 0 is set up and therefore count only what the load on deck 1
        // sends.
        MessageLog syncRanges(kUpdateRelativeSyncPitchSliderRanges);
        MessageLog plainRanges(kUpdateRelativePitchSliderRanges);
        ASSERT_TRUE(manager->LoadSongToDeck(1, song.get()));
        EXPECT_EQ(Engine(1).GetTempoMultiple(), c.expectedMultiple);
        EXPECT_EQ(syncRanges.entries.size(), c.syncMessages);
        EXPECT_EQ(plainRanges.entries.size(), c.plainMessages);
        // The lock is taken off and both decks are emptied before this round's song reference ends
        // and the next round begins.
        Engine(0).SetLocked(false);
        manager->LoadSongToDeck(0, nullptr);
        manager->LoadSongToDeck(1, nullptr);
    }
    SetSyncCoordinator(nullptr);
}

// Records the UserIO messages of one id on one deck.
struct UserIOLog : CUserIOMessageReceiver {
    // Registration lasts as long as the object. The destructor must pass the same four arguments,
    // or the receiver list would keep a pointer to a dead log.
    UserIOLog(int32_t id, int32_t deck) : id(id), deck(deck) { RegisterUserIOReceiver(id, this, deck, kDefaultDecks); }
    ~UserIOLog() override { UnregisterUserIOReceiver(id, this, deck, kDefaultDecks); }
    bool OnUserIOMessage(int32_t, const UserIO_MessageData&) override
    {
        ++count;
        return false;
    }
    int32_t id, deck;
    int count = 0;
};

// Loading a track ends the grid editing of the deck it goes to, and only
// there.
TEST_F(DeckManagerTest, ALoadEndsGridEditingOnlyOnTheDeckBeingEdited)
{
    // One log listens on each deck, so an accept sent to the wrong deck shows up as well as one
    // that is not sent.
    SetGridEditDeck(1);
    UserIOLog accept0(kGridEditAccept, 0);
    UserIOLog accept1(kGridEditAccept, 1);
    SongRef a, b;
    ASSERT_TRUE(manager->LoadSongToDeck(0, a.get()));
    EXPECT_EQ(accept0.count, 0);
    EXPECT_EQ(accept1.count, 0);
    ASSERT_TRUE(manager->LoadSongToDeck(1, b.get()));
    EXPECT_EQ(accept0.count, 0);
    EXPECT_EQ(accept1.count, 1);
    // With -1 no deck is being edited. The last load on deck 1 therefore leaves its count at 1.
    SetGridEditDeck(-1);
    ASSERT_TRUE(manager->LoadSongToDeck(1, a.get()));
    EXPECT_EQ(accept1.count, 1);
}

// With the application controller's control kind 6 a load puts the pitch
// back to 1.0; with any other kind the deck keeps its pitch.
TEST_F(DeckManagerTest, ControlKindSixResetsThePitchOnLoad)
{
    // The first round is the control case. The check below compares with a literal 6, so the reset
    // is expected only if the named constant has that value.
    for (const int32_t kind : {0, appoptions::kControlKindPitchResetOnLoad}) {
        SCOPED_TRACE(kind);
        appoptions::SetControlKind(kind);
        SongRef a, b;
        ASSERT_TRUE(manager->LoadSongToDeck(2, a.get()));
        Engine(2).GetVelocityManager().SetPitch(1.08);
        ASSERT_DOUBLE_EQ(Engine(2).GetVelocityManager().GetPitch(), 1.08);
        ASSERT_TRUE(manager->LoadSongToDeck(2, b.get()));
        EXPECT_DOUBLE_EQ(Engine(2).GetVelocityManager().GetPitch(), kind == 6 ? 1.0 : 1.08);
        // Puts the pitch back to 1.0 so the next round does not start from 1.08.
        Engine(2).GetVelocityManager().ResetPitch();
    }
    // The control kind is set outside the fixture's objects, so it is returned to 0 for whatever
    // runs next.
    appoptions::SetControlKind(0);
}

TEST_F(DeckManagerTest, DuplicateDeckDoublesEvenWithTheOptionOff)
{
    SongRef song;
    ASSERT_TRUE(manager->LoadSongToDeck(2, song.get()));
    Engine(2).SeekToMs(8000.0, ESeekRamps::kClear);
    Play(2);
    // The first argument is the source deck and the second the target. The doubling works for this
    // one call and leaves the option off, as the next check shows.
    manager->DuplicateDeck(2, 3);
    EXPECT_FALSE(manager->IsInstantDoubles());
    EXPECT_EQ(manager->GetSong(3), song.get());
    EXPECT_FALSE(Engine(3).IsStopped());
    Render(3, 1);
    // Deck 2 is not rendered after the duplication, so its position can still serve as the
    // reference. At normal speed one block adds 32 / 44100 s.
    EXPECT_NEAR(Engine(3).GetPlayPosition(), Engine(2).GetPlayPosition() + 32 / 44100.0, 1e-3);

    // Without the option a plain load starts on its own.
    SongRef other;
    // Decks 2 and 3 are both playing this song, yet deck 1 stays stopped, because only the option
    // turns a plain load into a double.
    manager->LoadSongToDeck(1, song.get());
    EXPECT_TRUE(Engine(1).IsStopped());
}

TEST_F(DeckManagerTest, RelayCrossfadeLengthSteps)
{
    // The length cycles through 5, 10 and 0 seconds and comes round to 5 again. The approach time
    // follows it at every step.
    const int expected[] = {5, 10, 0, 5};
    for (int seconds : expected) {
        // The number travels inside the data pointer itself, so it must be cast and never
        // dereferenced.
        SendInternalMessage(kRelayCrossfadeLength, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        EXPECT_EQ(manager->GetRelayCrossfadeSeconds(), seconds);
        EXPECT_EQ(manager->GetRelayApproachSeconds(), seconds);
    }
    SendInternalMessage(kRelayCrossfadeLength, nullptr, nullptr); // zero: no step
    EXPECT_EQ(manager->GetRelayCrossfadeSeconds(), 5);
}

TEST_F(DeckManagerTest, RelayLoadsTheNextSongOfTheListOntoTheOtherDeck)
{
    SongRef a, b, c;
    FixedSongList list({a.get(), b.get(), c.get()});
    SendInternalMessage(kRelayMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    // One step from the initial length gives the 5 that the fade messages are expected to carry.
    SendInternalMessage(kRelayCrossfadeLength, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    MessageLog fadeA(kAutoFadeA), fadeB(kAutoFadeB);

    struct Case {
        int finishing;
        int expectedDeck;
        MessageLog* fade;
    };
    // A finish on deck 0 goes to deck 1, while decks 2 and 3 both hand over to deck 0. The fade
    // message has to match the receiving deck.
    const Case cases[] = {{0, 1, &fadeB}, {2, 0, &fadeA}, {3, 0, &fadeA}};
    // Taken before the loop, because the loop variable c hides the song of the same name.
    CSongInfo* const following = c.get(); // b is followed by c in the list
    for (const Case& c : cases) {
        // Empties what the previous round left, so a song found on the expected deck was put there
        // by this round.
        manager->EjectAllDecks();
        // The list is passed along with the song; it is where the relay later looks up what comes
        // after b.
        ASSERT_TRUE(manager->LoadSongToDeck(c.finishing, b.get(), &list));
        Play(c.finishing);
        SendInternalMessage(kSongApproachingFinish, manager->GetEngine(c.finishing), manager->GetEngine(c.finishing));
        EXPECT_EQ(manager->GetSong(c.expectedDeck), following) << "from deck " << c.finishing;
        EXPECT_EQ(c.fade->LastInt(), 5);
        EXPECT_FALSE(Engine(c.expectedDeck).IsStopped()); // started since the finishing deck plays
        // Both decks are stopped so that the next round does not eject or load over a playing one.
        Engine(c.expectedDeck).TogglePlay(EPlay::kPause, ERamp::kFlagOnly);
        Engine(c.finishing).TogglePlay(EPlay::kPause, ERamp::kFlagOnly);
    }

    // Relay off: nothing happens.
    SendInternalMessage(kRelayMode, nullptr, nullptr);
    // Clears the decks again, otherwise deck 1 could still hold a song from the rounds above.
    manager->EjectAllDecks();
    manager->LoadSongToDeck(0, a.get(), &list);
    SendInternalMessage(kSongApproachingFinish, manager->GetEngine(0), manager->GetEngine(0));
    EXPECT_EQ(manager->GetSong(1), nullptr);
}

// A list none of whose songs loads: the relay tries each once and stops.
TEST_F(DeckManagerTest, RelayThatFindsNothingToLoadStopsAfterOnePass)
{
    SongRef playing, x, y, z;
    for (TestSong* s : {x.get(), y.get(), z.get()})
        s->missing = true;
    FixedSongList list({x.get(), y.get(), z.get()});
    SendInternalMessage(kRelayMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    // The playing song is not itself in the list, so the relay has no entry of its own to start
    // from and every song it is offered is missing.
    ASSERT_TRUE(manager->LoadSongToDeck(0, playing.get(), &list));
    MessageLog missing(kMissingSongDeck), fade(kAutoFadeB);
    SendInternalMessage(kSongApproachingFinish, manager->GetEngine(0), manager->GetEngine(0));
    // Each of the three songs is tried and reported missing once. The fourth request returns the
    // first song again, which ends the search.
    EXPECT_EQ(missing.entries.size(), 3u);
    EXPECT_EQ(list.asked, 4); // the three songs, then back at the first: stop
    EXPECT_EQ(manager->GetSong(1), nullptr);
    // No song reached deck 1, so no crossfade may be started either.
    EXPECT_TRUE(fade.entries.empty());
}

// Cue 0 at 10,000 ms with no end links to a loop slot starting less than
// 2 ms away; a cue left empty takes the first loop not yet linked.
TEST_F(DeckManagerTest, UnifiedCuesLinkToLoopsWithinTwoMilliseconds)
{
    struct Case {
        int32_t loopStart;
        int32_t link0;
        int32_t link1;
        int32_t cue1Start;
    };
    // A link of -1 means none, and a cue start of -1 means the cue is still empty. The limit is
    // strict: 9999 and 10001 are 1 ms away and link, while 10002 is exactly 2 ms away and does
    // not.
    const Case cases[] = {
        {10000, 0, -1, -1},
        {10001, 0, -1, -1},
        {9999, 0, -1, -1},
        {10002, -1, 0, 10002}, // not linked; the empty cue 1 takes the loop
    };
    // The mode goes on before the loads, because the linking is done while a song is loaded.
    SendInternalMessage(kUnifiedCuesAndLoopsMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    for (const Case& c : cases) {
        SongRef song;
        song->GetCuePoint(0)->start = 10000;
        song->GetCuePoint(0)->kind = CSongMarker::kCue;
        song->GetLoop(0)->start = c.loopStart;
        song->GetLoop(0)->end = 14000;
        MessageLog markers(kSongMarkerChanged);
        ASSERT_TRUE(manager->LoadSongToDeck(1, song.get()));
        EXPECT_EQ(song->GetLoopLink(0), c.link0) << c.loopStart;
        EXPECT_EQ(song->GetLoopLink(1), c.link1) << c.loopStart;
        EXPECT_EQ(song->GetCuePoint(1)->start, c.cue1Start);
        // The marker message is expected only when a cue was created; linking an existing cue
        // sends none.
        EXPECT_EQ(markers.entries.size(), c.cue1Start == -1 ? 0u : 1u);
        manager->LoadSongToDeck(1, nullptr);
    }
}

TEST_F(DeckManagerTest, LinkedCuesFollowTheirLoops)
{
    SongRef song;
    SendInternalMessage(kUnifiedCuesAndLoopsMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    song->GetCuePoint(0)->start = 5000;
    song->GetCuePoint(0)->kind = CSongMarker::kCue;
    // One millisecond after the cue, so the load links cue 0 to loop slot 3.
    song->GetLoop(3)->start = 5001;
    song->GetLoop(3)->end = 6000;
    ASSERT_TRUE(manager->LoadSongToDeck(0, song.get()));
    ASSERT_EQ(song->GetLoopLink(0), 3);

    song->GetLoop(3)->start = 7000;
    // Opened after the load so that only messages caused by moving the loop are counted.
    MessageLog markers(kSongMarkerChanged);
    // Writing a new loop start does not move the cue by itself; the deck manager reacts to this
    // message.
    SendInternalMessage(kSongSimpleLoopMarkerChanged, song.get(), nullptr);
    EXPECT_EQ(song->GetCuePoint(0)->start, 7000);
    // The cue and the marker write are already done when the send returns. The change message is
    // posted instead, so it has to be delivered before it can be counted.
    EXPECT_EQ(writer.markerWrites[song.get()], 1);
    DeliverPostedMessages();
    EXPECT_EQ(markers.entries.size(), 1u);
}

TEST_F(DeckManagerTest, UnloadSongEverywhereEmptiesOnlyTheDecksHoldingIt)
{
    SongRef moved, kept;
    MessageLog info(kChangedSongInfo);
    manager->LoadSongToDeck(0, moved.get());
    manager->LoadSongToDeck(1, kept.get());
    manager->LoadSongToDeck(2, moved.get());
    // The loads may have reported song information too, so the count is compared from here.
    const size_t before = info.entries.size();
    manager->UnloadSongEverywhere(moved.get());
    EXPECT_EQ(manager->GetSong(0), nullptr);
    EXPECT_EQ(manager->GetReader(0), nullptr);
    EXPECT_EQ(Engine(0).GetSong(), nullptr);
    EXPECT_EQ(manager->GetSong(2), nullptr);
    EXPECT_EQ(manager->GetSong(1), kept.get());
    // One message for each emptied deck, 0 and 2; deck 1 adds none.
    EXPECT_EQ(info.entries.size(), before + 2);
    EXPECT_FALSE(manager->IsSongOnAnyDeck(moved.get()));
}

TEST_F(DeckManagerTest, ScreenSidesAndDeckWideSettings)
{
    struct Case {
        bool left, right;
        int32_t toSide0, toSide1, toDeck0, toDeck1;
    };
    // The left flag decides the results for deck 0 and side 0, the right flag those for deck 1 and
    // side 1. The two mappings are not inverses: with both flags off, deck 0 maps to side 2 while
    // side 0 maps to deck 0.
    const Case cases[] = {{false, false, 2, 3, 0, 1}, {true, true, 0, 1, 2, 3}, {true, false, 0, 3, 2, 1}};
    for (const Case& c : cases) {
        manager->GetConnectionControl()->leftLayer = c.left;
        manager->GetConnectionControl()->rightLayer = c.right;
        EXPECT_EQ(manager->MapDeckToScreenSide(0), c.toSide0);
        EXPECT_EQ(manager->MapDeckToScreenSide(1), c.toSide1);
        EXPECT_EQ(manager->MapScreenSideToDeck(0), c.toDeck0);
        EXPECT_EQ(manager->MapScreenSideToDeck(1), c.toDeck1);
        // Deck 3 gives 3 under every combination of the flags.
        EXPECT_EQ(manager->MapDeckToScreenSide(3), 3);
    }
    manager->SetAllDecksGain(-2.0f);
    // A negative gain is limited to zero.
    EXPECT_EQ(manager->GetOutputGain(), 0.0f);
    // Four decks are numbered 0 to 3, so 4 is the first index out of range and gives null.
    EXPECT_EQ(manager->GetDeckSource(4), nullptr);
    EXPECT_EQ(manager->GetDeckSource(3), manager->GetEngine(3));
}

TEST(DeckManagerStartUpTest, TheStartUpStepMakesAndDeletesTheGlobalManager)
{
    ClearGlobalStepHooks();
    // Must come before the start-up call, which creates the manager through the installed hooks.
    // This test uses no fixture, so it also clears the global hooks before and after.
    InstallDeckManagerHooks();
    StartUpApplication(CBigRect());
    ASSERT_NE(gDeckManager, nullptr);
    EXPECT_EQ(gDeckManager->GetDeckCount(), 4);
    EXPECT_EQ(GetDeckPlayerManager(), gDeckManager);
    ShutDownApplication();
    // Shutting down clears both ways of reaching the manager, so no stale pointer is left behind.
    EXPECT_EQ(gDeckManager, nullptr);
    EXPECT_EQ(GetDeckPlayerManager(), nullptr);
    ClearGlobalStepHooks();
    ClearGlobalManagerTrace();
}

TEST_F(DeckManagerTest, TempoMatchArrowsAndControllerReadings)
{
    CUserIOPitchControl& pitch = *Deck(0).GetPitchControl();
    // The slider fraction is turned into a target within this range: 0.75 gives -0.08 + 0.75 x
    // 0.16 = 0.04.
    pitch.rangeMinimum = -0.08;
    pitch.rangeMaximum = 0.08;
    struct Case {
        bool pending;
        double fraction;
        double current;
        int32_t direction;
    };
    // The sign tells which way to go from the current value: -1 when the target lies above it, 1
    // when below. In the last row the target is 0.0 and the current value 0.002, close enough for
    // no arrow.
    const Case cases[] = {
        {false, 1.0, 0.0, 0},   // no pending target
        {true, 0.75, 0.0, -1},  // target 0.04 above the current value
        {true, 0.25, 0.0, 1},   // target below
        {true, 0.5, 0.002, 0},  // within 0.0025
    };
    for (const Case& c : cases) {
        pitch.targetPending = c.pending;
        pitch.sliderFraction = c.fraction;
        pitch.currentValue = c.current;
        EXPECT_EQ(Deck(0).GetTempoMatchDirection(), c.direction) << c.fraction;
    }

    SongRef song;
    EXPECT_EQ(manager->GetPlayPositionMs(0), 0.0); // no song
    ASSERT_TRUE(manager->LoadSongToDeck(0, song.get()));
    Engine(0).SeekToMs(2000.0, ESeekRamps::kClear);
    Render(0, 1); // the engine reports its position to the reader
    EXPECT_NEAR(manager->GetPlayPositionMs(0), 2000.0, 1.0);

    // No controller row connected: one deck, no controller order.
    EXPECT_EQ(manager->GetControllerDeckCount(), 1);
    EXPECT_EQ(manager->GetControllerDeckOrder(0), -1);
    // Continuous play needs the application controller; the relay keeps it.
    manager->SetContinuousPlay(0, true);
    // The deck keeps the setting even though the manager reports it as off, so the stored flag and
    // the effective state can differ.
    EXPECT_TRUE(Deck(0).continuousPlay);
    EXPECT_FALSE(manager->IsContinuousPlay(0));
    SendInternalMessage(kRelayMode, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    // While the relay runs, the request to switch off is ignored and the stored flag stays true.
    manager->SetContinuousPlay(0, false);
    EXPECT_TRUE(Deck(0).continuousPlay);
}

TEST_F(DeckManagerTest, ThePreviewPlayersOwnClockIsAbsoluteInternalAndAtSpeedOne)
{
    // What the preview player asks of the deck layer through the mixer's
    // source interface, for deck 0.
    CTurntableDecoder* engine = manager->GetEngine(0);
    ASSERT_NE(engine, nullptr);
    // All three settings start out opposite to the expected result, so each check below proves a
    // change.
    engine->SetRelativeMode(true);
    engine->SetInternalMode(false);
    engine->SetVelocity(0.5);
    // The call goes through the interface type, as the mixer would make it, and not through the
    // manager's own class.
    CDeckSourceProvider& provider = *manager;
    provider.PlayDeckOnOwnClock(0);
    EXPECT_FALSE(engine->IsRelativeMode());
    EXPECT_TRUE(engine->IsInternalMode());
    EXPECT_DOUBLE_EQ(engine->GetVelocity(), 1.0);
    provider.PlayDeckOnOwnClock(99); // no such deck: nothing happens
}
