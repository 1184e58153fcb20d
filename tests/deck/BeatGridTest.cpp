/*
 * Checks the fixed-size block of linked markers that maps song time to beats and back. An inner
 * marker stores how many beats lie before the next one, and its tempo follows from that count and
 * the gap; the last marker carries its own tempo. Beat numbers run on from 0 at the first marker,
 * so inserting, moving, removing or recounting has to bring tempos and numbers back into step. The
 * tests build a grid from entries or from one marker, change it and check both. Entry times are in
 * seconds while inserts and moves take units, hence the divisions by kScale.
 */
#include "deck/beatgrid/BeatGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 1/16 s per unit: at 120 BPM a beat is 0.5 s = 8 units, all exact in binary.
constexpr double kScale = 0.0625;

// If the entries are refused, the test is marked failed but goes on with a grid that has no
// markers.
std::unique_ptr<CBeatGrid> GridFrom(const std::vector<CBeatGridEntry>& entries, double scale = kScale)
{
    auto grid = std::make_unique<CBeatGrid>();
    EXPECT_TRUE(grid->InitFromEntries(entries.data(), uint32_t(entries.size()), scale));
    return grid;
}

// Beat numbers of the markers in chain order.
std::vector<int32_t> BeatNumbers(const CBeatGrid& grid)
{
    // Follows the links from First until Next gives null, so a wrong link shows up as a wrong
    // list.
    std::vector<int32_t> numbers;
    for (const CBeatGridMarker* m = grid.First(); m; m = grid.Next(m))
        numbers.push_back(m->beatNumber);
    return numbers;
}

// Covers unused slots as well, so an edit that is refused must not leave even a stray byte behind.
bool SameBlock(const CBeatGrid& a, const CBeatGrid& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(BeatGrid, EmptyGridFindsNothingAndConvertsToZero)
{
    CBeatGrid grid;
    // A scale of 0 is replaced by the default, which keeps later divisions by the scale valid.
    grid.InitEmpty(0.0);
    EXPECT_DOUBLE_EQ(grid.GetSecondsPerUnit(), CBeatGrid::kDefaultSecondsPerUnit);
    EXPECT_EQ(grid.FindMarkerAtPosition(10.0), nullptr);
    EXPECT_EQ(grid.FindMarkerAtSeconds(1.0), nullptr);
    EXPECT_EQ(grid.FindMarkerAtBeat(3.0), nullptr);
    EXPECT_EQ(grid.FindNearestMarker(1.0), nullptr);
    // Without a marker there is no tempo to convert with, so both directions give 0.
    EXPECT_EQ(grid.TimeToBeat(12.0), 0.0);
    EXPECT_EQ(grid.BeatToTime(12.0), 0.0);
    const CBeatInfo info = grid.GetBeatInfoAtPosition(100.0);
    EXPECT_EQ(info.beat, 0);
    EXPECT_FALSE(info.onMarker);

    CBeatGridMarker* first = grid.InsertMarker(40.0, 128.0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(grid.GetMarkerCount(), 1);
    EXPECT_EQ(first->beatNumber, 0);
    // The position is kept in units and the time in seconds, with time = position x seconds per
    // unit.
    EXPECT_DOUBLE_EQ(first->time, 40.0 * CBeatGrid::kDefaultSecondsPerUnit);
}

// 184.25 frames at 44.1 kHz make a unit of about 4.18 ms.
TEST(BeatGrid, DefaultScaleIs184AndAQuarterFramesAt44100)
{
    EXPECT_NEAR(CBeatGrid::kDefaultSecondsPerUnit * 44100.0, 184.25, 1e-9);
}

// Zero or a negative tempo counts as not given and becomes 120; a positive one is clamped to
// 30..480, so 20 gives 30 and 600 gives 480.
TEST(BeatGrid, InsertTempoIsReplacedOrClamped)
{
    struct Case {
        double given;
        double expected;
    } cases[] = {{0.0, 120.0}, {-10.0, 120.0}, {20.0, 30.0}, {600.0, 480.0}, {30.0, 30.0}, {128.0, 128.0}};
    for (const Case& c : cases) {
        CBeatGrid grid;
        grid.InitWithMarker(kScale, 1.0, c.given);
        ASSERT_EQ(grid.GetMarkerCount(), 1);
        EXPECT_DOUBLE_EQ(grid.First()->bpm, c.expected) << "given " << c.given;
        EXPECT_DOUBLE_EQ(grid.First()->secondsPerBeat, 60.0 / c.expected);
        // 1.0 s / 0.0625 is 16 units, whatever the tempo.
        EXPECT_DOUBLE_EQ(grid.First()->position, 16.0);
    }
}

// Markers closer than 2 beats are not made; the existing one is moved instead. Before the first
// marker the distance does not matter: even 5 beats ahead, the first marker moves.
TEST(BeatGrid, InsertNearAMarkerMovesItAndFromTwoBeatsInserts)
{
    struct Case {
        double beatsFromMarker;
        int32_t markers;     // after the insert
        double firstAtBeats; // where the first marker ends up
    } cases[] = {
        {1.5, 1, 1.5},   // less than 2 beats: the marker moves
        {1.99, 1, 1.99},
        {-1.0, 1, -1.0}, // before the first marker: it moves there
        {-5.0, 1, -5.0},
        {2.0, 2, 0.0},   // exactly 2 beats: inserted
        {6.0, 2, 0.0},
    };
    for (const Case& c : cases) {
        CBeatGrid grid;
        grid.InitWithMarker(kScale, 0.0, 120.0);
        // At 120 BPM a beat is 8 units, so 1.99 beats is 15.92 units and moves the marker, while
        // 2.0 beats is 16 and inserts.
        grid.InsertMarker(c.beatsFromMarker * 8.0, 0.0);
        EXPECT_EQ(grid.GetMarkerCount(), c.markers) << c.beatsFromMarker;
        EXPECT_DOUBLE_EQ(grid.First()->position, c.firstAtBeats * 8.0) << c.beatsFromMarker;
    }
}

TEST(BeatGrid, InsertSplittingSixteenBeatsRoundsToBars)
{
    // 120 BPM: 16 beats = 8 s.
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 16), CBeatGridEntry::Inner(8.0f, 16),
                          CBeatGridEntry::Last(16.0f, 120.0f)});
    ASSERT_EQ(BeatNumbers(*grid), (std::vector<int32_t>{0, 16, 32}));
    CBeatGridMarker* added = grid->InsertMarker(3.0 / kScale, 120.0); // 6 beats in
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(grid->GetMarkerCount(), 4);
    // 6 beats is one and a half bars of 4 and rounds up to 8, which leaves 16 - 8 = 8 for the new
    // marker.
    EXPECT_EQ(grid->First()->beatsToNext, 8);
    EXPECT_EQ(added->beatsToNext, 8);
    // The split keeps the sum of 16, so the markers after it keep their beat numbers.
    EXPECT_EQ(BeatNumbers(*grid), (std::vector<int32_t>{0, 8, 16, 32}));
    // 8 beats in 3 s and 8 beats in 5 s.
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 160.0);
    // The 120 passed in is not used: a marker with a successor gets its tempo from its segment, 8
    // x 60 / 5.
    EXPECT_DOUBLE_EQ(added->bpm, 96.0);
}

TEST(BeatGrid, InsertAfterLastTakesTempoFromAnchor)
{
    // m0: 4 beats in 2 s (120); m1: 16 beats in 4 s (240); m2 last at 6 s, 120.
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 4), CBeatGridEntry::Inner(2.0f, 16),
                          CBeatGridEntry::Last(6.0f, 120.0f)});
    // 3 s after m2 = 6 beats at 120: bar-rounded to 8; m2 then runs 8 beats
    // in 3 s (160). Walking back from m2, m1 (240) differs by more than 0.1
    // octave, so m1 is the anchor: 60 / (9 - 2) x (20 - 4 + 8).
    CBeatGridMarker* added = grid->InsertMarker(9.0 / kScale, 0.0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(grid->GetMarkerCount(), 4);
    EXPECT_EQ(grid->MarkerAt(2)->beatsToNext, 8);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(2)->bpm, 160.0);
    // m2 is on beat 4 + 16 = 20, and the 8 beats after it lead to 28.
    EXPECT_EQ(added->beatNumber, 28);
    // About 205.7 BPM: the 24 beats from the anchor at 2 s to the new marker at 9 s, averaged over
    // 7 s. Averaging over a longer stretch softens the rounding of the last segment alone.
    EXPECT_NEAR(added->bpm, 60.0 / 7.0 * 24.0, 1e-9);

    // Same tempo all the way back: the first marker is the anchor.
    auto even = GridFrom({CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Last(4.0f, 120.0f)});
    CBeatGridMarker* last = even->InsertMarker(7.0 / kScale, 0.0);
    ASSERT_NE(last, nullptr);
    // 3 s at 120 BPM is 6 beats, rounded to 8, on top of the 8 before it.
    EXPECT_EQ(last->beatNumber, 16);
    EXPECT_NEAR(last->bpm, 60.0 / 7.0 * 16.0, 1e-9);
}

// The new marker is 2 beats in. Rounded to a bar that is 4, the whole segment, so the split is
// made in whole beats as 2 + 2.
TEST(BeatGrid, InsertThatLeavesNoBeatsAfterFallsBackToWholeBeats)
{
    // A 4-beat segment split in its middle: bars would give 4 + 0 beats.
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 4), CBeatGridEntry::Inner(2.0f, 4),
                          CBeatGridEntry::Last(4.0f, 120.0f)});
    CBeatGridMarker* added = grid->InsertMarker(1.0 / kScale, 0.0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(grid->First()->beatsToNext, 2);
    EXPECT_EQ(added->beatsToNext, 2);
    EXPECT_EQ(BeatNumbers(*grid), (std::vector<int32_t>{0, 2, 4, 8}));
    for (const CBeatGridMarker* m = grid->First(); m; m = grid->Next(m)) {
        // A segment of zero beats would have tempo 0 and an infinite beat length, which this check
        // would catch.
        EXPECT_TRUE(std::isfinite(m->bpm));
        EXPECT_DOUBLE_EQ(m->bpm, 120.0);
    }
}

// At the limit an insert returns null and leaves the block byte for byte as it was.
TEST(BeatGrid, The129thInsertIsDropped)
{
    CBeatGrid grid;
    grid.InitWithMarker(kScale, 0.0, 120.0);
    // 32 units is 4 beats, far enough from the last marker to insert each time; with the first
    // marker this fills all 128 slots.
    for (int i = 1; i < CBeatGrid::kMaxMarkers; ++i)
        ASSERT_NE(grid.InsertMarker(32.0 * i, 120.0), nullptr) << i;
    ASSERT_EQ(grid.GetMarkerCount(), 128);
    const auto before = grid.Clone();
    EXPECT_EQ(grid.InsertMarker(32.0 * 200, 120.0), nullptr);
    // Position 336 is 2 beats past the marker at 320, so it would need a new slot and cannot be
    // taken as a move.
    EXPECT_EQ(grid.InsertMarker(32.0 * 10 + 16.0, 120.0), nullptr);
    EXPECT_TRUE(SameBlock(grid, *before));
    EXPECT_EQ(grid.MarkerAt(127)->beatNumber, 127 * 4);
}

// The beat count stays and the gap changes, so a move changes the previous tempo: 4 beats in 1 s
// is 240 BPM, in 3 s it is 80. The gap may not shrink below 4 beats at 480 BPM, which is 0.5 s.
TEST(BeatGrid, MoveKeepsThePreviousSegmentWithinTempoLimits)
{
    // m0: 4 beats in 2 s; m1 at 2 s; m2 last at 4 s.
    struct Case {
        double target;      // seconds
        double expectedAt;  // seconds
        double previousBpm;
    } cases[] = {
        {0.1, 0.5, 480.0}, // 4 beats in at least 0.5 s
        {1.0, 1.0, 240.0},
        {3.0, 3.0, 80.0},
        {9.0, 4.0, 60.0},  // neighbour clamp
    };
    for (const Case& c : cases) {
        auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 4), CBeatGridEntry::Inner(2.0f, 4),
                              CBeatGridEntry::Last(4.0f, 120.0f)});
        grid->MoveMarker(grid->MarkerAt(1), c.target / kScale);
        EXPECT_DOUBLE_EQ(grid->MarkerAt(1)->time, c.expectedAt) << c.target;
        EXPECT_DOUBLE_EQ(grid->First()->bpm, c.previousBpm) << c.target;
    }

    // The tempo limit wins over the next neighbour: 32 beats need 4 s at 480.
    auto tight = GridFrom({CBeatGridEntry::Inner(0.0f, 32), CBeatGridEntry::Inner(3.9f, 1),
                           CBeatGridEntry::Last(3.97f, 120.0f)});
    // 32 beats in 3.9 s is already about 492 BPM, which entries may have but a move may not. The
    // target 3.92 s is therefore pushed to 4.0 s, past the neighbour at 3.97 s, so code that moves
    // markers cannot rely on times staying in order.
    tight->MoveMarker(tight->MarkerAt(1), 3.92 / kScale);
    EXPECT_DOUBLE_EQ(tight->MarkerAt(1)->time, 4.0);
    EXPECT_GT(tight->MarkerAt(1)->time, tight->MarkerAt(2)->time);
    EXPECT_DOUBLE_EQ(tight->First()->bpm, 480.0);
}

TEST(BeatGrid, RemoveMergesInnerAndRenumbersFromNewFirst)
{
    const std::vector<CBeatGridEntry> entries = {CBeatGridEntry::Inner(0.0f, 4), CBeatGridEntry::Inner(2.0f, 8),
                                                 CBeatGridEntry::Last(6.0f, 120.0f)};
    auto inner = GridFrom(entries);
    inner->RemoveMarker(inner->MarkerAt(1));
    ASSERT_EQ(inner->GetMarkerCount(), 2);
    // The removed marker's beats join the segment before it: 4 + 8 = 12 beats in 6 s, still 120
    // BPM.
    EXPECT_EQ(inner->First()->beatsToNext, 12);
    EXPECT_EQ(BeatNumbers(*inner), (std::vector<int32_t>{0, 12}));
    EXPECT_DOUBLE_EQ(inner->First()->bpm, 120.0);

    auto first = GridFrom(entries);
    first->RemoveMarker(first->First());
    ASSERT_EQ(first->GetMarkerCount(), 2);
    EXPECT_DOUBLE_EQ(first->First()->time, 2.0);
    // A previous link of 0 stands for no marker before this one.
    EXPECT_EQ(first->First()->previous, 0);
    // Numbering starts again at 0 on the new first marker, so the old beats 4 and 12 become 0 and
    // 8.
    EXPECT_EQ(BeatNumbers(*first), (std::vector<int32_t>{0, 8}));

    auto last = GridFrom(entries);
    last->RemoveMarker(last->MarkerAt(2));
    ASSERT_EQ(last->GetMarkerCount(), 2);
    EXPECT_EQ(last->Next(last->MarkerAt(1)), nullptr);
    // The new last marker has no gap to derive a tempo from and keeps the one it had, 8 beats in 4
    // s.
    EXPECT_DOUBLE_EQ(last->MarkerAt(1)->bpm, 120.0);

    last->RemoveMarker(nullptr);
    EXPECT_EQ(last->GetMarkerCount(), 2);
}

TEST(BeatGrid, FromMoreThan128EntriesTheLastUsedCarriesTheTempo)
{
    std::vector<CBeatGridEntry> entries;
    for (int i = 0; i < 130; ++i)
        entries.push_back(CBeatGridEntry::Inner(2.0f * i, 4));
    // Entries past the 128th are left out, yet the set as a whole is accepted.
    auto grid = GridFrom(entries);
    ASSERT_EQ(grid->GetMarkerCount(), 128);
    // The 128th entry's integer 4 read as a float is far below 30: 120.
    EXPECT_DOUBLE_EQ(grid->MarkerAt(127)->bpm, 120.0);
    EXPECT_EQ(grid->MarkerAt(127)->beatNumber, 127 * 4);

    struct Case {
        float bpm;
        double expected;
    } cases[] = {{30.0f, 120.0}, {480.0f, 120.0}, {30.5f, 30.5}, {479.5f, 479.5}, {100.0f, 100.0},
                 {0.0f, 120.0}, {-90.0f, 120.0}, {NAN, 120.0}, {INFINITY, 120.0}};
    // The limits are exclusive here: 30 and 480 themselves give 120, and values outside become 120
    // instead of being clamped as on insert. NaN compares false with everything, so a test for
    // being too low or too high would let it through; only a test for being in range rejects it.
    for (const Case& c : cases) {
        auto one = GridFrom({CBeatGridEntry::Last(1.0f, c.bpm)});
        EXPECT_DOUBLE_EQ(one->First()->bpm, c.expected) << c.bpm;
    }
}

// Inner tempos may lie outside 30..480 when they come from entries: 35 beats in 3 s is 700 and 1
// beat in 3 s is 20, both taken. 1200 and 10 are refused, as are times that do not increase or are
// not finite, and counts below 1.
TEST(BeatGrid, EntriesThatMakeNoGridAreRefused)
{
    struct Case {
        const char* what;
        std::vector<CBeatGridEntry> entries;
        bool valid;
    } cases[] = {
        {"plain", {CBeatGridEntry::Inner(0.5f, 8), CBeatGridEntry::Last(4.5f, 120.0f)}, true},
        {"double tempo (700)", {CBeatGridEntry::Inner(0.0f, 35), CBeatGridEntry::Last(3.0f, 120.0f)}, true},
        {"half tempo (20)", {CBeatGridEntry::Inner(0.0f, 1), CBeatGridEntry::Last(3.0f, 120.0f)}, true},
        {"negative first time", {CBeatGridEntry::Inner(-0.25f, 8), CBeatGridEntry::Last(3.75f, 120.0f)}, true},
        {"NaN time", {CBeatGridEntry::Inner(NAN, 8), CBeatGridEntry::Last(4.0f, 120.0f)}, false},
        {"infinite last time", {CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Last(INFINITY, 120.0f)}, false},
        {"equal times", {CBeatGridEntry::Inner(1.0f, 8), CBeatGridEntry::Last(1.0f, 120.0f)}, false},
        {"decreasing", {CBeatGridEntry::Inner(5.0f, 8), CBeatGridEntry::Last(1.0f, 120.0f)}, false},
        {"zero beats", {CBeatGridEntry::Inner(0.0f, 0), CBeatGridEntry::Last(4.0f, 120.0f)}, false},
        {"negative beats", {CBeatGridEntry::Inner(0.0f, -8), CBeatGridEntry::Last(4.0f, 120.0f)}, false},
        {"too fast (1200)", {CBeatGridEntry::Inner(0.0f, 20), CBeatGridEntry::Last(1.0f, 120.0f)}, false},
        {"too slow (10)", {CBeatGridEntry::Inner(0.0f, 1), CBeatGridEntry::Last(6.0f, 120.0f)}, false},
        {"huge count", {CBeatGridEntry::Inner(0.0f, 0x7fffffff), CBeatGridEntry::Last(1e30f, 120.0f)}, false},
    };
    for (const Case& c : cases) {
        CBeatGrid grid;
        EXPECT_EQ(grid.InitFromEntries(c.entries.data(), uint32_t(c.entries.size()), kScale), c.valid) << c.what;
        // A refused set leaves no markers at all, not the ones read before the bad entry.
        EXPECT_EQ(grid.GetMarkerCount(), c.valid ? int32_t(c.entries.size()) : 0) << c.what;
    }
    CBeatGrid grid;
    // A null pointer is refused only when entries are promised; with a count of 0 it makes a valid
    // empty grid.
    EXPECT_FALSE(grid.InitFromEntries(nullptr, 3, kScale));
    EXPECT_TRUE(grid.InitFromEntries(nullptr, 0, kScale));
    EXPECT_TRUE(grid.IsEmpty());
}

// The links must work at any address, so they cannot be plain pointers: in a copied block those
// would lead back into the original. The holder's snapshot depends on this kind of copy.
TEST(BeatGrid, ByteCopyOfTheBlockIsAValidGrid)
{
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 4), CBeatGridEntry::Inner(2.0f, 8),
                          CBeatGridEntry::Last(6.0f, 120.0f)});
    std::vector<unsigned char> bytes(sizeof(CBeatGrid));
    std::memcpy(bytes.data(), grid.get(), sizeof(CBeatGrid));
    auto copy = std::make_unique<CBeatGrid>();
    std::memcpy(static_cast<void*>(copy.get()), bytes.data(), bytes.size());

    EXPECT_EQ(BeatNumbers(*copy), (std::vector<int32_t>{0, 4, 12}));
    // 3.0 s is 1 s past the marker at 2 s on beat 4, and 2 more beats at 120 BPM give 6.
    EXPECT_DOUBLE_EQ(copy->TimeToBeat(3.0), 6.0);
    EXPECT_DOUBLE_EQ(copy->BeatToTime(6.0), 3.0);
    EXPECT_EQ(copy->SlotOf(copy->FindMarkerAtSeconds(3.0)), 1);
    ASSERT_NE(copy->InsertMarker(10.0 / kScale, 0.0), nullptr);
    EXPECT_EQ(copy->GetMarkerCount(), 4);
    // The insert went into the copy alone.
    EXPECT_EQ(grid->GetMarkerCount(), 3);
}

TEST(BeatGrid, ConversionsAndFinds)
{
    // 120 BPM for 4 beats, then 240 BPM for 8 beats, then 120 to the end.
    auto grid = GridFrom({CBeatGridEntry::Inner(1.0f, 4), CBeatGridEntry::Inner(3.0f, 8),
                          CBeatGridEntry::Last(5.0f, 120.0f)});
    struct Case {
        double seconds;
        double beat;
        int slot;
    } cases[] = {{0.0, -2.0, 0}, {1.0, 0.0, 0}, {2.0, 2.0, 0}, {3.0, 4.0, 1},
                 {4.0, 8.0, 1}, {5.0, 12.0, 2}, {7.0, 16.0, 2}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(grid->TimeToBeat(c.seconds), c.beat) << c.seconds;
        EXPECT_DOUBLE_EQ(grid->BeatToTime(c.beat), c.seconds) << c.beat;
        EXPECT_EQ(grid->SlotOf(grid->FindMarkerAtSeconds(c.seconds)), c.slot) << c.seconds;
        EXPECT_EQ(grid->SlotOf(grid->FindMarkerAtPosition(c.seconds / kScale)), c.slot) << c.seconds;
        EXPECT_EQ(grid->SlotOf(grid->FindMarkerAtBeat(c.beat)), c.slot) << c.beat;
    }
    // Nearest: the found marker wins ties (2.0 s is 1 s from both).
    EXPECT_EQ(grid->SlotOf(grid->FindNearestMarker(2.0)), 0);
    // 2.5 s lies in the first segment but is only 0.5 s from the second marker against 1.5 s from
    // the first, so the nearest marker can be the one after the found one.
    EXPECT_EQ(grid->SlotOf(grid->FindNearestMarker(2.5)), 1);
    EXPECT_EQ(grid->SlotOf(grid->FindNearestMarker(4.5)), 2);
}

// 4 units is half a beat and gives beat 1, and -4 gives -1; 19 units is 2.375 beats and gives 2.
// The position returned is that of the rounded beat.
TEST(BeatGrid, BeatInfoRoundsHalvesAwayFromZero)
{
    CBeatGrid grid;
    grid.InitWithMarker(kScale, 0.0, 120.0); // 8 units per beat
    struct Case {
        double position;
        int32_t beat;
        double beatPosition;
        bool onMarker;
    } cases[] = {{0.0, 0, 0.0, true}, {4.0, 1, 8.0, false}, {3.9, 0, 0.0, true},
                 {-4.0, -1, -8.0, false}, {12.0, 2, 16.0, false}, {19.0, 2, 16.0, false}};
    for (const Case& c : cases) {
        const CBeatInfo info = grid.GetBeatInfoAtPosition(c.position);
        EXPECT_EQ(info.beat, c.beat) << c.position;
        EXPECT_DOUBLE_EQ(info.position, c.beatPosition) << c.position;
        // The flag is about the rounded beat, not the position asked for: 3.9 is off the marker
        // but rounds to its beat.
        EXPECT_EQ(info.onMarker, c.onMarker) << c.position;
    }
}

TEST(BeatGrid, TempoDragStretchesTheSegmentOrSetsTheLastTempo)
{
    const std::vector<CBeatGridEntry> entries = {CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Last(4.0f, 120.0f)};
    // Dragging the point at 2 s by +0.5 s moves the next marker by 1 s.
    auto inner = GridFrom(entries);
    // The arguments are the marker, the time of the grabbed point and how far it is dragged. The
    // segment stretches by 2.5 / 2, from 4 s to 5 s, and 8 beats in 5 s is 96 BPM.
    inner->SetTempoAtMarker(inner->First(), 2.0, 0.5);
    EXPECT_DOUBLE_EQ(inner->MarkerAt(1)->time, 5.0);
    EXPECT_DOUBLE_EQ(inner->First()->bpm, 96.0);

    // Last marker, 1 s in (less than 4 beats = 2 s): c = 2, 2 / 2.5 x 120.
    auto last = GridFrom(entries);
    // The distance c from marker to grabbed point counts as at least 4 beats, so a grab close to
    // the marker does not swing the tempo wildly. The new tempo is c / (c + drag) times the old
    // one.
    last->SetTempoAtMarker(last->MarkerAt(1), 5.0, 0.5);
    EXPECT_DOUBLE_EQ(last->MarkerAt(1)->bpm, 96.0);
    // 6 s in: c = 6; 6 / 4 x 96 = 144.
    last->SetTempoAtMarker(last->MarkerAt(1), 10.0, -2.0);
    EXPECT_DOUBLE_EQ(last->MarkerAt(1)->bpm, 144.0);
}

// A point on the marker has no distance to scale, so the inner drag has no ratio to work with and
// leaves the block untouched.
TEST(BeatGrid, TempoDragAtTheMarkersOwnTimeChangesNothing)
{
    const std::vector<CBeatGridEntry> entries = {CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Last(4.0f, 120.0f)};
    auto grid = GridFrom(entries);
    const auto before = grid->Clone();
    grid->SetTempoAtMarker(grid->First(), 0.0, 0.5);
    EXPECT_TRUE(SameBlock(*grid, *before));
    // Last marker: c = 4 beats = 2 s, dragged by -2 s: no division by zero.
    grid->SetTempoAtMarker(grid->MarkerAt(1), 4.0, -2.0);
    // Here c + drag is 2 - 2 = 0, which would be the divisor, so the edit is dropped whole.
    EXPECT_TRUE(SameBlock(*grid, *before));
    for (const CBeatGridMarker* m = grid->First(); m; m = grid->Next(m))
        EXPECT_TRUE(std::isfinite(m->bpm) && std::isfinite(m->secondsPerBeat));
}

TEST(BeatGrid, BeatCountAndTempoEdits)
{
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Inner(4.0f, 8),
                          CBeatGridEntry::Last(8.0f, 120.0f)});
    // The marker times stay: 16 beats now share the 4 s, which doubles the tempo and moves the
    // later beat numbers up by 8.
    grid->SetBeatsToNext(grid->First(), 16);
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 240.0);
    EXPECT_EQ(BeatNumbers(*grid), (std::vector<int32_t>{0, 16, 24}));
    grid->SetBeatsToNext(grid->First(), 0); // a segment needs a beat
    EXPECT_EQ(grid->First()->beatsToNext, 16);

    // An inner tempo follows from count and gap, so setting it directly would contradict them.
    // Only the last marker accepts one, clamped to 30..480.
    grid->SetMarkerBPM(grid->First(), 100.0); // not the last: no effect
    EXPECT_DOUBLE_EQ(grid->First()->bpm, 240.0);
    grid->SetMarkerBPM(grid->MarkerAt(2), 1000.0);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(2)->bpm, 480.0);
    grid->SetMarkerBPM(grid->MarkerAt(2), 10.0);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(2)->bpm, 30.0);
}

// All gaps stay equal, so tempos do not change. The shift is not stopped at zero: 0.5 - 1.0 leaves
// the first marker at -0.5 s.
TEST(BeatGrid, ShiftMovesEveryMarker)
{
    auto grid = GridFrom({CBeatGridEntry::Inner(0.0f, 8), CBeatGridEntry::Inner(4.0f, 8),
                          CBeatGridEntry::Last(8.0f, 120.0f)});
    grid->ShiftAllMarkers(0.5);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(0)->time, 0.5);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(1)->time, 4.5);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(2)->time, 8.5);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(0)->bpm, 120.0);
    grid->ShiftAllMarkers(-1.0);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(0)->time, -0.5);
    EXPECT_DOUBLE_EQ(grid->MarkerAt(2)->time, 7.5);
}

TEST(BeatGrid, ExportWritesOneEntryPerMarkerInChainOrder)
{
    const std::vector<CBeatGridEntry> entries = {CBeatGridEntry::Inner(0.25f, 4), CBeatGridEntry::Inner(2.25f, 8),
                                                 CBeatGridEntry::Last(6.25f, 127.5f)};
    auto grid = GridFrom(entries);
    // ExportMarkers is given no size, so the buffer must have room for every marker.
    std::vector<CBeatGridEntry> out(3);
    grid->ExportMarkers(out.data());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Exact comparison holds because quarter seconds survive the trip through units and back
        // to float without rounding.
        EXPECT_EQ(out[i].time, entries[i].time);
        // This one field holds the beat count in an inner entry and the tempo's bits in the last,
        // so comparing it raw covers both.
        EXPECT_EQ(out[i].second, entries[i].second);
    }
    EXPECT_EQ(out[2].Bpm(), 127.5f);
}
