/*
 * Checks the object through which a GUI thread and an audio thread share one beat grid. The GUI
 * side edits a live grid under a lock and marks it changed; the audio side reads and adjusts a
 * snapshot, and ExchangeSnapshot copies changes one way or the other when it can get the lock.
 * Stored tag entries are a third state, held until a build turns them into the live grid. The
 * later tests run the GridEdit functions over such a holder, through a fake player that supplies
 * the song, the onset and the sync object.
 */
#include "deck/beatgrid/BeatGridHolder.h"

#include "deck/GridEdit.h"
#include "deck/SyncableObject.h"
#include "library/songs/SongInfo.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldOnAnotherThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A power of two, so 1.0 s becomes exactly 16 units and the tests can compare times without a
// tolerance.
constexpr double kScale = 0.0625; // 8 units per beat at 120 BPM

// Compares every byte of the two blocks, so links and unused slots must agree too, not just the
// markers in use.
bool SameGrid(const CBeatGrid& a, const CBeatGrid& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The tempos follow from the gaps: 8 beats in 4 s is 120 BPM and 16 beats in 4 s is 240, so the
// markers fall on beats 0, 8 and 24.
std::vector<CBeatGridEntry> Entries()
{
    // 8 beats in 4 s, then 16 beats in 4 s, last at 8 s with 120 BPM.
    return {CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Inner(4.0f, 16), CBeatGridEntry::Last(8.0f, 120.0f)};
}

// Holds a holder's grid lock on another thread until released.
testsupport::HeldOnAnotherThread HoldGridLock(CBeatGridHolder& holder)
{
    // Both lambdas keep a reference, so the holder must outlive the returned object.
    return {[&holder] { holder.Lock(); }, [&holder] { holder.Unlock(); }};
}

// Stands for one GUI edit. The holder must already have grids; on a null grid the helper returns
// without Unlock, since a null Lock holds nothing.
void EditLive(CBeatGridHolder& holder, double seconds)
{
    CBeatGrid* grid = holder.Lock();
    ASSERT_NE(grid, nullptr);
    // InsertMarker takes units, not seconds: 1.0 s / 0.0625 is 16.
    grid->InsertMarker(seconds / grid->GetSecondsPerUnit(), 120.0);
    // Version and flag change before Unlock, so an exchange that gets the lock sees the edit and
    // its flag together.
    holder.BumpVersion();
    holder.MarkLiveChanged();
    holder.Unlock();
}

} // namespace

TEST(BeatGridHolder, NewHolderHandsOutNoGridAndTakesNoLock)
{
    CBeatGridHolder holder;
    EXPECT_TRUE(holder.IsEmpty());
    // No Unlock may follow a null result. Had the lock been kept, the thread below would wait in
    // CreateGrids and join would not return.
    EXPECT_EQ(holder.Lock(), nullptr);
    // Starts as true so that the check proves TryLock writes false itself.
    bool got = true;
    EXPECT_EQ(holder.TryLock(got), nullptr);
    EXPECT_FALSE(got);
    EXPECT_EQ(holder.CopyGrid(), nullptr);
    EXPECT_EQ(holder.GetDominantBPM(100000.0), -1.0);
    EXPECT_FALSE(holder.ClearAllMarkers());
    // Another thread can take the lock: the failed Lock took nothing.
    std::thread([&holder] { holder.CreateGrids(kScale); }).join();
    EXPECT_TRUE(holder.HasGrids());
}

TEST(BeatGridHolder, CreateGridsOnHolderWithGridsChangesNothing)
{
    CBeatGridHolder holder;
    holder.CreateGrids(kScale);
    EditLive(holder, 1.0);
    // The pointer outlives the lock here only to be compared with the later one.
    CBeatGrid* live = holder.Lock();
    holder.Unlock();
    // A different scale on purpose: had the grid been made anew, the marker would be gone and the
    // scale would be 0.5.
    holder.CreateGrids(0.5);
    CBeatGrid* again = holder.Lock();
    EXPECT_EQ(again, live);
    EXPECT_EQ(again->GetMarkerCount(), 1);
    EXPECT_EQ(again->GetSecondsPerUnit(), kScale);
    holder.Unlock();
}

TEST(BeatGridHolder, ExchangeCarriesLiveEditsToSnapshotAndAudioAdjustmentsBack)
{
    CBeatGridHolder holder;
    holder.CreateGrids(kScale);

    // GUI edit, then one callback that gets the lock.
    EditLive(holder, 1.0);
    EXPECT_TRUE(holder.IsLiveChanged());
    // The live flag is set and the snapshot's is not, so the copy goes from live to snapshot and
    // the flag is cleared.
    holder.ExchangeSnapshot();
    EXPECT_FALSE(holder.IsLiveChanged());
    {
        auto live = holder.CopyGrid();
        EXPECT_TRUE(SameGrid(*holder.GetSnapshotForAdjustment(), *live));
        EXPECT_EQ(live->GetMarkerCount(), 1);
    }

    // Audio-thread adjustment of the snapshot, then a callback with the lock.
    const int32_t version = holder.GetVersion();
    CBeatGrid* snapshot = holder.GetSnapshotForAdjustment();
    // Works because the only marker is also the last one; SetMarkerBPM has no effect on a marker
    // that has a successor.
    snapshot->SetMarkerBPM(snapshot->First(), 100.0);
    holder.SnapshotAdjusted();
    // The version moves when the adjustment is announced, before any exchange has carried it to
    // the live grid.
    EXPECT_EQ(holder.GetVersion(), version + 1);
    holder.ExchangeSnapshot();
    EXPECT_FALSE(holder.IsSnapshotChanged());
    EXPECT_DOUBLE_EQ(holder.CopyGrid()->First()->bpm, 100.0);

    // Both changed: the live grid wins.
    EditLive(holder, 5.0);
    // The pointer taken earlier is still good, because exchanges overwrite the snapshot in place.
    // This 90 BPM is then lost, as the live edit replaces the whole block.
    snapshot->SetMarkerBPM(snapshot->First(), 90.0);
    holder.SnapshotAdjusted();
    holder.ExchangeSnapshot();
    auto live = holder.CopyGrid();
    EXPECT_EQ(live->GetMarkerCount(), 2);
    EXPECT_TRUE(SameGrid(*holder.GetSnapshotForAdjustment(), *live));
}

TEST(BeatGridHolder, BusyLockGivesSnapshotAndSkipsTheExchange)
{
    CBeatGridHolder holder;
    holder.CreateGrids(kScale);
    EditLive(holder, 1.0);
    holder.ExchangeSnapshot();
    // 2 s after the first marker is 4 beats at 120 BPM, so this adds a second marker: live has
    // two, the snapshot still one.
    EditLive(holder, 3.0);
    {
        testsupport::HeldOnAnotherThread gui = HoldGridLock(holder);
        platform::ResetRealtimeBlockingCalls();
        platform::RealtimeScope audio;
        bool got = true;
        // With the lock busy the caller still gets a grid to render from, but got is false and it
        // must not call Unlock.
        const CBeatGrid* grid = holder.TryLockForRender(got);
        EXPECT_FALSE(got);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid, holder.GetSnapshotForAdjustment());
        EXPECT_EQ(grid->GetMarkerCount(), 1);
        holder.ExchangeSnapshot(); // busy: nothing
        EXPECT_TRUE(holder.IsLiveChanged());
        EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    }
    // The change flag survived the skipped exchange, so the next one that gets the lock delivers
    // the edit and nothing is lost.
    holder.ExchangeSnapshot();
    EXPECT_EQ(holder.GetSnapshotForAdjustment()->GetMarkerCount(), 2);
}

TEST(BeatGridHolder, AudioThreadSideAllocatesNothingAndNeverWaits)
{
    CBeatGridHolder holder;
    holder.CreateGrids(kScale);
    EditLive(holder, 1.0);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    {
        platform::RealtimeScope audio;
        // Each pass acts as one audio callback: exchange, look up a marker, and on every hundredth
        // pass adjust the snapshot, which the next exchange carries back. The lookup times run
        // from 0 to 19.99 s, so they fall on both sides of the marker at 1 s.
        for (int callback = 0; callback < 2000; ++callback) {
            holder.ExchangeSnapshot();
            bool got = false;
            if (CBeatGrid* grid = holder.TryLockForRender(got)) {
                EXPECT_NE(grid->FindMarkerAtSeconds(callback * 0.01), nullptr);
                // The grid may be the snapshot, handed out without the lock, so non-null alone
                // does not allow Unlock.
                if (got)
                    holder.Unlock();
            }
            if (callback % 100 == 0) {
                CBeatGrid* snapshot = holder.GetSnapshotForAdjustment();
                snapshot->SetTempoAtMarker(snapshot->First(), 3.0, 0.001);
                holder.SnapshotAdjusted();
            }
        }
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}

TEST(BeatGridHolder, SetGridLeavesTheSnapshotToTheAudioThread)
{
    CBeatGridHolder holder;
    holder.CreateGrids(kScale);
    EditLive(holder, 1.0);
    holder.ExchangeSnapshot();
    const CBeatGrid* snapshot = holder.GetSnapshotForAdjustment();
    // A separate copy of the bytes, as the snapshot pointer itself would show any later write.
    const auto before = snapshot->Clone();

    auto grid = std::make_unique<CBeatGrid>();
    const auto entries = Entries();
    ASSERT_TRUE(grid->InitFromEntries(entries.data(), 3, kScale));
    holder.SetGrid(std::move(grid));
    // The GUI thread did not write the block the audio thread reads.
    EXPECT_TRUE(SameGrid(*snapshot, *before));
    EXPECT_FALSE(holder.IsEmpty());
    // Only now does the snapshot block take the three markers, and at the same address, so the old
    // pointer sees them.
    holder.ExchangeSnapshot();
    EXPECT_EQ(snapshot->GetMarkerCount(), 3);

    // The current live grid again: no effect.
    CBeatGrid* live = holder.Lock();
    holder.Unlock();
    const int32_t version = holder.GetVersion();
    // This makes a second owner for a block the holder already owns. SetGrid has to recognise the
    // address and let go of it without deleting, or the holder would be left with a dangling
    // pointer.
    holder.SetGrid(std::unique_ptr<CBeatGrid>(live));
    EXPECT_EQ(holder.Lock(), live);
    holder.Unlock();
    EXPECT_EQ(holder.GetVersion(), version);

    // None: no live grid, empty; the snapshot memory stays valid for a
    // reader that took it before.
    holder.SetGrid(std::unique_ptr<CBeatGrid>());
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_EQ(holder.Lock(), nullptr);
    EXPECT_EQ(snapshot->GetMarkerCount(), 3);
    holder.Clear();
    EXPECT_EQ(snapshot->GetMarkerCount(), 3);
}

TEST(BeatGridHolder, ClearAllMarkersLeavesAnEmptyGridAndSourceZero)
{
    CBeatGridHolder holder;
    holder.SetStoredMarkers(Entries());
    EXPECT_EQ(holder.GetGridSource(), CBeatGridHolder::kSourceTagsOrEdit);
    // No CreateGrids call came before: building from stored entries makes the grids itself.
    ASSERT_TRUE(holder.BuildFromStoredMarkers(kScale));
    const int32_t version = holder.GetVersion();
    EXPECT_TRUE(holder.ClearAllMarkers());
    CBeatGrid* grid = holder.Lock();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetMarkerCount(), 0);
    holder.Unlock();
    // Empty here means no markers, though Lock still gives a grid; after SetGrid with null, Lock
    // gives null as well.
    EXPECT_TRUE(holder.IsEmpty());
    EXPECT_TRUE(holder.IsLiveChanged());
    EXPECT_EQ(holder.GetVersion(), version + 1);
    EXPECT_EQ(holder.GetGridSource(), CBeatGridHolder::kSourceNone);
}

// The segment with the most beats decides, not the longest one. At 12 s the three segments of
// Entries last 4 s each, with 8, 16 and 8 beats, so the middle one wins with 240.
TEST(BeatGridHolder, DominantTempo)
{
    struct Case {
        std::vector<CBeatGridEntry> entries;
        double lengthMs;
        double expected;
    } cases[] = {
        // One marker: its tempo when the song goes on after it, else -1.
        {{CBeatGridEntry::Last(1.0f, 126.0f)}, 60000.0, 126.0},
        {{CBeatGridEntry::Last(10.0f, 126.0f)}, 5000.0, -1.0},
        // The 16-beat inner segment (240 BPM) beats 8 beats and a short end.
        {Entries(), 12000.0, 240.0},
        // A long end: 60 s at 120 is 120 beats.
        {Entries(), 68000.0, 120.0},
        // Ties go to the first segment.
        {{CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Inner(4.0f, 8), CBeatGridEntry::Last(6.0f, 100.0f)},
         6000.0, 120.0},
    };
    // In the tie case both inner segments have 8 beats, at 120 and 240 BPM, and the end has none
    // because the song stops at the last marker; the earlier 120 is kept.
    for (const Case& c : cases) {
        CBeatGridHolder holder;
        holder.SetStoredMarkers(c.entries);
        ASSERT_TRUE(holder.BuildFromStoredMarkers(kScale));
        EXPECT_DOUBLE_EQ(holder.GetDominantBPM(c.lengthMs), c.expected) << c.lengthMs;
    }
}

// What goes back into the tags: the stored entries as long as no build has used them up, after
// that the markers of the live grid.
TEST(BeatGridHolder, TagExportRule)
{
    const auto entries = Entries();
    auto same = [](const std::vector<CBeatGridEntry>& a, const std::vector<CBeatGridEntry>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CBeatGridEntry)) == 0;
    };

    // Read but never built (the load is not finished): the entries as read.
    CBeatGridHolder unbuilt;
    // Gives the holder an empty live grid, which must not win over the entries that are still
    // waiting.
    unbuilt.CreateGrids(kScale);
    unbuilt.SetStoredMarkers(entries);
    EXPECT_TRUE(same(unbuilt.ExportForTags(), entries));
    // ExportStoredMarkers gets only a pointer, so the caller has to size the buffer from
    // GetStoredCount.
    std::vector<CBeatGridEntry> stored(unbuilt.GetStoredCount());
    unbuilt.ExportStoredMarkers(stored.data());
    EXPECT_TRUE(same(stored, entries));

    // Built: the live grid's markers; the stored entries are gone.
    CBeatGridHolder built;
    built.SetStoredMarkers(entries);
    ASSERT_TRUE(built.BuildFromStoredMarkers(kScale));
    EXPECT_EQ(built.GetStoredCount(), 0u);
    // 2 s past the last marker is 4 beats at 120 BPM, enough for a new marker, so the three
    // entries become four.
    EditLive(built, 10.0);
    const auto exported = built.ExportForTags();
    EXPECT_EQ(exported.size(), 4u);

    // Entries that make no grid are dropped from use but written back.
    const std::vector<CBeatGridEntry> broken = {CBeatGridEntry::Inner(4.0f, 8), CBeatGridEntry::Last(2.0f, 120.0f)};
    CBeatGridHolder invalid;
    invalid.CreateGrids(kScale);
    invalid.SetStoredMarkers(broken);
    EXPECT_FALSE(invalid.BuildFromStoredMarkers(kScale));
    EXPECT_TRUE(invalid.IsEmpty());
    // A failed build must keep the entries; otherwise writing the tags would wipe out data that
    // was merely unusable here.
    EXPECT_EQ(invalid.GetStoredCount(), 2u);
    EXPECT_TRUE(same(invalid.ExportForTags(), broken));

    // Nothing stored and no grid source: nothing.
    CBeatGridHolder none;
    none.CreateGrids(kScale);
    EXPECT_TRUE(none.ExportForTags().empty());
    EXPECT_FALSE(none.BuildFromStoredMarkers(kScale));
}

namespace {

// Fixed answers are enough, since the tests look only at the resync request kept by the base
// class.
class FakeSync : public CSyncableObject {
public:
    double GetBPMAtPosition() override { return 120.0; }
    double GetEffectiveBPM() override { return 120.0; }
    void ApplySync() override {}
    void AlignPhase() override {}
    bool IsStopped() override { return false; }
    bool HasBeatGrid() override { return true; }
    double GetPhasePosition() override { return 0.0; }
};

// With song set, edits go to the song's holder; with song null they go to own.
class FakePlayer : public CGridEditPlayer {
public:
    CSongInfo* song = nullptr;
    CBeatGridHolder own;
    FakeSync sync;
    bool hasOnset = false;
    double onset = 0.0;
    int slicerDirty = 0;

    CSongInfo* GetGridEditSong() override { return song; }
    CBeatGridHolder* GetOwnGridHolder() override { return &own; }
    CSyncableObject* GetGridEditSyncable() override { return &sync; }
    bool FindNearbyOnset(double, double window, double& found) override
    {
        // Pins the search distance that the edit code asks for. The found value is written even
        // when hasOnset is false, so only the return value tells whether there is an onset.
        EXPECT_DOUBLE_EQ(window, 0.1);
        found = onset;
        return hasOnset;
    }
    void MarkSlicerDirty() override { ++slicerDirty; }
};

struct SongFixture : public ::testing::Test {
    void SetUp() override
    {
        // Comes before the song is made, and TearDown removes the factory only after the song is
        // released.
        InstallSongBeatGridHolders();
        song = new CSongInfo(0, u"/music/grid.mp3", false);
        song->AddRef();
        player.song = song;
    }
    void TearDown() override
    {
        song->Release();
        SetBeatGridHolderFactory(nullptr);
    }
    CSongInfo* song = nullptr;
    FakePlayer player;
};

using GridEdit = SongFixture;

} // namespace

TEST_F(GridEdit, SongRecordsCarryAHolder)
{
    ASSERT_NE(GetSongBeatGridHolder(song), nullptr);
}

// The marker lands at the onset 1.03, not at the asked 1.0, and takes the song's 125 BPM.
TEST_F(GridEdit, SetMarkerSnapsToOnsetUsesSongTempoAndAsksForResync)
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    ASSERT_NE(holder, nullptr);
    GridEditSetMarker(&player, 1.0); // no grids: nothing
    EXPECT_FALSE(player.sync.IsResyncRequested());

    holder->CreateGrids(kScale);
    song->SetBpm(125.0);
    player.hasOnset = true;
    player.onset = 1.03;
    const int32_t version = holder->GetVersion();
    GridEditSetMarker(&player, 1.0);
    auto grid = holder->CopyGrid();
    ASSERT_EQ(grid->GetMarkerCount(), 1);
    EXPECT_DOUBLE_EQ(grid->First()->time, 1.03);
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 125.0);
    EXPECT_EQ(holder->GetVersion(), version + 1);
    EXPECT_TRUE(holder->IsLiveChanged());
    EXPECT_TRUE(player.sync.IsResyncRequested());
    // The player's own holder stays untouched while a song is loaded.
    EXPECT_EQ(player.own.HasGrids(), false);

    // Cleared so that the last check proves the removal asks for a resync of its own.
    player.sync.SetResyncRequest(false);
    // No marker lies at 5.0 s; the one in force there, at 1.03 s, is removed.
    GridEditRemoveMarker(&player, 5.0);
    EXPECT_EQ(holder->CopyGrid()->GetMarkerCount(), 0);
    EXPECT_EQ(player.slicerDirty, 1);
    EXPECT_TRUE(player.sync.IsResyncRequested());
}

TEST_F(GridEdit, WithoutASongTheOwnHolderIsEdited)
{
    player.song = nullptr;
    player.own.CreateGrids(kScale);
    GridEditSetMarker(&player, 2.0);
    EXPECT_EQ(player.own.CopyGrid()->GetMarkerCount(), 1);
    EXPECT_DOUBLE_EQ(player.own.CopyGrid()->First()->bpm, 120.0); // no song tempo
    EXPECT_FALSE(GridEditCommit(&player));
}

// Differs from the holder's ClearAllMarkers, which sets the source to none.
TEST_F(GridEdit, ClearAllKeepsTheGridSource)
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    holder->SetStoredMarkers(Entries());
    ASSERT_TRUE(holder->BuildFromStoredMarkers(kScale));
    GridEditClearAll(&player);
    EXPECT_EQ(holder->CopyGrid()->GetMarkerCount(), 0);
    EXPECT_EQ(holder->GetGridSource(), CBeatGridHolder::kSourceTagsOrEdit);
    EXPECT_TRUE(player.sync.IsResyncRequested());
}

// A true result goes with the lock: nothing is posted and the source stays none. The unlocked
// commit returns false.
TEST_F(GridEdit, CommitOnALockedGridDoesNothing)
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    holder->CreateGrids(kScale);
    song->SetBeatGridLocked(true, false);
    // Compared as a difference, since the queue may already hold messages.
    const size_t posted = PendingPostedMessageCount();
    EXPECT_TRUE(GridEditCommit(&player));
    EXPECT_EQ(PendingPostedMessageCount(), posted);
    EXPECT_EQ(holder->GetGridSource(), CBeatGridHolder::kSourceNone);
}

TEST_F(GridEdit, CommitRefreshesTempoAnnouncesAndMarksTheSource)
{
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    holder->SetStoredMarkers(Entries());
    ASSERT_TRUE(holder->BuildFromStoredMarkers(kScale));
    // Building has already set the source, so it is put back to none to show that the commit sets
    // it.
    holder->SetGridSource(CBeatGridHolder::kSourceNone);
    // The length decides how many beats follow the last marker: with 12 s the end has 8, fewer
    // than the 16 at 240 BPM, and 240 becomes the song's tempo.
    song->SetLengthSamples(12.0 * 44100.0);
    const size_t posted = PendingPostedMessageCount();
    EXPECT_FALSE(GridEditCommit(&player));
    EXPECT_EQ(PendingPostedMessageCount(), posted + 1);
    EXPECT_EQ(holder->GetGridSource(), CBeatGridHolder::kSourceTagsOrEdit);
    EXPECT_DOUBLE_EQ(song->GetBpm(), 240.0);
    // Empties the queue so that the announcement does not stay behind for later tests.
    FreePostedMessages();
}
