// The tempo analyser's fold table, its voting, the first tempo of a bar and
// the first-onset beat grid, on hand-made flux records.
#include "library/TempoAnalyser.h"

#include "deck/beatgrid/BeatGrid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TempoAnalyserTest, FoldTable)
{
    struct Case {
        double tempo;
        int range;
        double folded;
    };
    const Case cases[] = {
        {480, 3, 120}, {70, 3, 140}, {155.4, 3, 155.4}, {155.5, 3, 77.75}, {116, 1, 58},
        {0, 0, 0},     {-3, 0, 0},   {100001, 0, 0},    {120, 0, 120},     {30, 0, 60},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CTempoAnalyser::FoldIntoRange(c.tempo, c.range), c.folded) << c.tempo << " in " << c.range;
}

CFluxRecord Onset(int risingBands)
{
    CFluxRecord r{};
    r.onset = 1;
    r.onsetStrength = 10;
    for (int b = 0; b < risingBands; ++b)
        r.left[b] = 1.0f;
    return r;
}

TEST(TempoAnalyserTest, VotesOfTheFirstOnsets)
{
    CTempoAnalyser analyser;
    analyser.Start(239.35f, 44100, 44100 * 60);
    ASSERT_TRUE(analyser.IsStarted());
    // Onsets at frames 0, 100 and 600, then one 900 frames later.
    std::vector<CFluxRecord> frames(2000);
    frames[0] = Onset(3);
    frames[100] = Onset(3);
    analyser.Feed(frames.data(), 200);
    EXPECT_EQ(analyser.GetTotalVotes(), 0); // the first two cast none
    std::vector<CFluxRecord> more(1500);
    more[400] = Onset(3); // frame 600: 500 after the second
    analyser.Feed(more.data(), 1500);
    EXPECT_EQ(analyser.GetBin(500), 3);
    EXPECT_EQ(analyser.GetTotalVotes(), 3);

    CTempoAnalyser far;
    far.Start(239.35f, 44100, 44100 * 60);
    std::vector<CFluxRecord> spaced(2000);
    spaced[0] = Onset(3);
    spaced[100] = Onset(3);
    spaced[1000] = Onset(3); // 900 after the previous: past the last bin
    far.Feed(spaced.data(), 2000);
    EXPECT_EQ(far.GetTotalVotes(), 0);
}

TEST(TempoAnalyserTest, SongsWithoutDurationOrOver900SecondsAreNotAnalysed)
{
    CTempoAnalyser analyser;
    analyser.Start(239.35f, 44100, 44100LL * 901);
    EXPECT_FALSE(analyser.IsStarted());
    analyser.Start(239.35f, 44100, 44100LL * 900);
    EXPECT_TRUE(analyser.IsStarted());
    CTempoAnalyser empty;
    empty.Start(239.35f, 44100, 100);
    EXPECT_FALSE(empty.IsStarted());
    EXPECT_EQ(empty.Estimate(), 0.0);
}

TEST(TempoAnalyserTest, RegularOnsetsGiveTheirTempo)
{
    // An onset every beat at 120 BPM and 239.35 frames a second (119.675
    // frames), strong on every bar's first beat: the bar of 478.7 frames gives
    // 240 x 239.35 / 478.7 = 120.
    CTempoAnalyser analyser;
    const float fps = 239.35f;
    analyser.Start(fps, 44100, 44100 * 60);
    std::vector<CFluxRecord> frames(size_t(fps * 60));
    for (int beat = 0; beat < 115; ++beat) {
        const size_t at = size_t(beat * 60.0 * fps / 120.0 + 0.5);
        frames[at] = Onset(beat % 4 == 0 ? 8 : 4);
        frames[at].onsetStrength = beat % 4 == 0 ? 40 : 10;
    }
    analyser.Feed(frames.data(), int32_t(frames.size()));
    EXPECT_NEAR(analyser.Estimate(), 120.0, 0.1);
}

TEST(TempoAnalyserTest, GridMarkerAtTheFirstOnset)
{
    CBeatGridCreator creator;
    creator.Begin(250.0);
    std::vector<CFluxRecord> frames(3000);
    frames[2500].onset = 1;
    frames[2700].onset = 1;
    creator.Feed(frames.data(), 1000);
    EXPECT_EQ(creator.GetGridKind(128.0, true), 0); // not seen yet
    creator.Feed(frames.data() + 1000, 2000);
    EXPECT_DOUBLE_EQ(creator.GetFirstOnsetSeconds(), 10.0);
    EXPECT_EQ(creator.GetGridKind(0.0, true), 0);
    EXPECT_EQ(creator.GetGridKind(128.0, false), 1);
    EXPECT_EQ(creator.GetGridKind(128.0, true), 2);
    auto grid = creator.MakeGrid(128.0);
    ASSERT_EQ(grid->GetMarkerCount(), 1);
    EXPECT_NEAR(grid->BeatToTime(0.0), 10.0, 1e-6);
    EXPECT_NEAR(grid->BeatToTime(1.0), 10.0 + 60.0 / 128.0, 1e-6);
    EXPECT_TRUE(creator.MakeGrid(0.0)->IsEmpty());
}

} // namespace
