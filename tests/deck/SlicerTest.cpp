// The slicer over a 120 BPM grid (beat n at n / 2 s): the domain and its
// slices, triggers heard from the next quantisation boundary, held slices,
// onset snapping and a slicer without a grid.
#include "core/MessageNames.h"
#include "deck/Slicer.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

namespace {

constexpr double kBlock = 32.0 / 44100.0;

class FakeHost : public ISlicerHost {
public:
    FakeHost()
    {
        auto grid = std::make_unique<CBeatGrid>();
        grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.0, 120.0);
        holder.SetGrid(std::move(grid));
    }
    CBeatGridHolder* SlicerBeatGrid() override { return withGrid ? &holder : &empty; }
    double SlicerOnsetFramesPerSecond() override { return framesPerSecond; }
    bool SlicerOnsetAt(int32_t frame) override { return onsets.count(frame) != 0; }
    int32_t SlicerDeck() const override { return 0; }

    CBeatGridHolder holder;
    CBeatGridHolder empty;
    bool withGrid = true;
    double framesPerSecond = 0.0;
    std::set<int32_t> onsets;
};

class SlicerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetBeatGridEnabled(true);
        slicer.SetEngaged(true);
        slicer.SetDomainSize(8);
    }
    // One block at `position`; returns the position the slicer hands back.
    double Block(double position, bool* moved = nullptr)
    {
        double centre = 0.0;
        bool m = false;
        slicer.Process(position, centre, m);
        if (moved)
            *moved = m;
        return position;
    }

    FakeHost host;
    CSlicer slicer{host};
};

TEST_F(SlicerTest, TheDomainIsAWholeNumberOfBeatsAroundThePosition)
{
    const struct {
        int32_t beats;
        double first, end;
    } cases[] = {{8, 8, 16}, {4, 12, 16}, {3, 12, 15}, {2, 12, 14}, {64, 8, 72}};
    for (const auto& c : cases) {
        slicer.SetDomainSize(c.beats);
        Block(6.75); // beat 13.5
        EXPECT_EQ(slicer.DomainStartBeat(), c.first) << c.beats;
        EXPECT_EQ(slicer.DomainEndBeat(), c.end) << c.beats;
        EXPECT_DOUBLE_EQ(slicer.DomainStart(), c.first / 2.0) << c.beats;
    }
    slicer.SetDomainSize(8);
    Block(6.75);
    EXPECT_DOUBLE_EQ(slicer.SliceLength(), 0.5);
    EXPECT_DOUBLE_EQ(slicer.StepLength(), 1.0 / 48.0);
    slicer.SetDomainSize(1);
    EXPECT_EQ(slicer.DomainSize(), 2);
    slicer.SetDomainSize(100);
    EXPECT_EQ(slicer.DomainSize(), 64);
}

// Playing from beat 8 (4 s), slice 3 pressed at 4.1 s is heard from the
// next boundary of 12 steps (4.25 s): the position jumps to its start
// (5.5 s) plus the time since the boundary, then plays on from there.
TEST_F(SlicerTest, ATriggeredSliceIsHeardFromTheNextQuantisationBoundary)
{
    double position = 4.0;
    double jumpedFrom = -1.0, jumpedTo = -1.0;
    for (int block = 0; block < 2000 && position < 4.6; ++block) {
        const double given = position;
        if (given >= 4.1 && given < 4.1 + kBlock)
            slicer.TriggerSlice(3);
        bool moved = false;
        position = Block(given, &moved);
        if (moved && jumpedFrom < 0.0) {
            jumpedFrom = given;
            jumpedTo = position;
        }
        position += kBlock;
    }
    ASSERT_GE(jumpedFrom, 0.0) << "the slice was never played";
    EXPECT_GE(jumpedFrom, 4.25);
    EXPECT_LT(jumpedFrom, 4.25 + kBlock);
    EXPECT_NEAR(jumpedTo - 5.5, jumpedFrom - 4.25, 1e-9);
    EXPECT_EQ(slicer.PlayedSlice(), 3);
    // Once played, the trigger is spent: the next boundary moves nothing.
    EXPECT_GT(position, 5.5);
}

// A held slice plays again at every boundary until it is released.
TEST_F(SlicerTest, AHeldSliceRepeatsAtEveryBoundaryUntilReleased)
{
    double position = 4.0;
    slicer.HoldSlice(1);
    int jumps = 0;
    for (int block = 0; block < 2000 && position < 5.0; ++block) {
        bool moved = false;
        position = Block(position, &moved) + kBlock;
        jumps += moved ? 1 : 0;
    }
    EXPECT_GE(jumps, 3) << "4.0, 4.25, 4.5 and 4.75 s are boundaries";
    slicer.HoldSlice(-1);
    int later = 0;
    for (int block = 0; block < 200; ++block) {
        bool moved = false;
        position = Block(position, &moved) + kBlock;
        later += moved ? 1 : 0;
    }
    EXPECT_LE(later, 1) << "at most the re-join with the slicer position";
}

// Onsets at 1,000 analysis frames per second around slice 2's start (5 s,
// frame 5000): the window is a sixteenth of a beat (31.25 ms).
TEST_F(SlicerTest, SliceStartsSnapToOnsetsBackwardFirstAndToTheEarliestOfACluster)
{
    host.framesPerSecond = 1000.0;
    Block(4.0);
    const struct {
        std::set<int32_t> onsets;
        double start;
    } cases[] = {
        {{4997, 5005}, 4.997},  // 3 ms before and 5 ms after: backward
        {{5005}, 5.005},        // only after: forward
        {{4992, 4994}, 4.992},  // 8 and 6 frames before: the earlier
        {{4970, 4994}, 4.994},  // 24 frames apart: the cluster nearest the start
        {{4960}, 5.0},          // outside the window: the nominal start
        {{}, 5.0},
    };
    for (const auto& c : cases) {
        host.onsets = c.onsets;
        EXPECT_NEAR(slicer.SnapSlice(0.0, 2), c.start, 1e-9) << *c.onsets.begin();
        EXPECT_NEAR(slicer.OnsetCorrection(), c.start - 5.0, 1e-9);
    }
}

TEST_F(SlicerTest, WithoutABeatGridNothingMoves)
{
    host.withGrid = false;
    slicer.TriggerSlice(5);
    double position = 4.0;
    for (int block = 0; block < 1000; ++block) {
        bool moved = true;
        const double given = position;
        position = Block(given, &moved);
        EXPECT_FALSE(moved);
        EXPECT_EQ(position, given);
        position += kBlock;
    }
    EXPECT_FALSE(slicer.IsRunning());
    SetBeatGridEnabled(false);
    host.withGrid = true;
    bool moved = true;
    EXPECT_EQ(Block(6.0, &moved), 6.0);
    EXPECT_FALSE(moved);
    SetBeatGridEnabled(true);
}

// The domain follows the slicer position past its end; kResetSlicer and
// kDisconnectedMode make it start again (the latter also disengages).
TEST_F(SlicerTest, TheDomainFollowsThePositionAndMessagesRestartIt)
{
    Block(4.0);
    EXPECT_EQ(slicer.DomainStartBeat(), 8.0);
    double position = 4.0;
    while (position < 8.3)
        position = Block(position) + kBlock;
    EXPECT_EQ(slicer.DomainStartBeat(), 16.0);
    EXPECT_TRUE(slicer.IsRunning());
    SendInternalMessage(kResetSlicer, nullptr, nullptr);
    EXPECT_EQ(slicer.State(), 1);
    Block(1.0);
    EXPECT_EQ(slicer.DomainStartBeat(), 0.0);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    EXPECT_FALSE(slicer.IsEngaged());
    EXPECT_FALSE(slicer.IsRunning());
}

} // namespace
