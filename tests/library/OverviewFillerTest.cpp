// The overview builder on files made by sox: the rows of silence and noise,
// the automatic tempo of click tracks, the first-onset grid, the gain, the
// songs it does not analyse, and a song it does not decode again.
// Test label: threads (the builder's worker)
#include "library/OverviewFiller.h"

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using testsupport::RunCommand;

namespace {

// ---- Rows and spans ------------------------------------------------------------------

TEST(OverviewRowTest, EmptyHistogramsGiveZerosAndByte8Of223)
{
    std::vector<CSpectralRecord> bands(28);
    std::vector<CAmplitudeHistogram> histograms(56);
    for (auto& b : bands)
        b = CSpectralRecord{};
    for (auto& h : histograms)
        h = CAmplitudeHistogram{};
    for (int row : {0, 1, 120, 239}) {
        const auto bytes = BuildOverviewRowBytes(bands.data(), histograms.data(), 28, row, 44100.0);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(bytes[size_t(i)], i == 8 ? 223 : 0) << "row " << row << " byte " << i;
    }
}

TEST(OverviewRowTest, RowSpans)
{
    // 44.1 kHz: S = 5159 samples and L = 28 frames a block.
    int row = 239;
    int64_t start = -1, end = -1;
    CSongOverview::GetOverviewRowSpan(row, start, end, 1000, 5159, 28); // 5 frames in all
    EXPECT_EQ(row, 239);
    EXPECT_EQ(end, start + 1); // still one frame
    row = 0;
    CSongOverview::GetOverviewRowSpan(row, start, end, 5159 * 240, 5159, 28);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 28);
    row = 240;
    CSongOverview::GetOverviewRowSpan(row, start, end, 5159 * 240, 5159, 28);
    EXPECT_EQ(row, -1);
    row = -3;
    start = end = 7;
    CSongOverview::GetOverviewRowSpan(row, start, end, 5159 * 240, 5159, 28);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(end, 7);
}

TEST(OverviewRowTest, OverviewCompletenessAndPercentFilled)
{
    struct Song : CSongInfo {
        Song() : CSongInfo(uint16_t(0), u"/x/y.wav", false) { AddRef(); }
    };
    Song* song = new Song();
    CSongOverview* overview = GetOrCreateSongOverview(song);
    EXPECT_FALSE(overview->IsComplete());
    const std::array<uint8_t, 16> bright{{40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40}};
    for (int r = 0; r < 60; ++r)
        overview->StoreBuiltRow(r, bright);
    EXPECT_FLOAT_EQ(overview->GetPercentFilled(), 25.0f);
    EXPECT_TRUE(overview->IsChanged());
    std::array<uint8_t, 16> near = bright;
    near[3] = 42;
    EXPECT_FALSE(overview->RowDiffers(0, near.data(), 16));
    near[3] = 43;
    EXPECT_TRUE(overview->RowDiffers(0, near.data(), 16));
    for (int r = 60; r < 240; ++r)
        overview->StoreBuiltRow(r, bright);
    EXPECT_TRUE(overview->IsComplete());
    overview->Clear();
    EXPECT_FLOAT_EQ(overview->GetPercentFilled(), 0.0f);
    overview->Release();
    song->Release();
}

// ---- The builder on files -------------------------------------------------------------

bool Eventually(const std::function<bool()>& done, int seconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class OverviewFillerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitMessageBus();
        FreePostedMessages();
        GetTaskList().SetOwnerToCurrentThread();
        InstallSongBeatGridHolders();
    }
    void TearDown() override
    {
        builder.reset();
        for (CSongInfo* song : songs)
            song->Release();
        FreePostedMessages();
    }

    // A song of the file with its information read.
    CSongInfo* Song(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        EXPECT_NE(song, nullptr);
        song->AddRef();
        songs.push_back(song);
        song->ReadSongInfo();
        EXPECT_TRUE(song->IsInformationReady());
        return song;
    }

    // Builds the song's overview and analysis on a fresh builder thread.
    void Build(CSongInfo* song)
    {
        builder = std::make_unique<COverviewFiller>(SAnalysisBufferParameters{}, nullptr);
        builder->SetLowestPriority(false);
        // The analysis options that ask for automatic tempo and grids.
        SendInternalMessage(kSetAutoBpmButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kSetBeatGridButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        builder->StartThread();
        builder->SetEnabled(true);
        builder->SetSong(song);
        ASSERT_TRUE(Eventually([&] {
            const auto state = builder->GetState();
            return state == COverviewFiller::EState::Done || state == COverviewFiller::EState::Failed;
        }));
    }

    static void Sox(std::vector<std::string> arguments)
    {
        // Without dither: silence stays digital silence.
        arguments.insert(arguments.begin(), {"sox", "-D"});
        const auto result = RunCommand(arguments);
        ASSERT_EQ(result.status, 0);
    }

    // A click track: a 10 ms 2 kHz burst every beat, `beats` beats, after
    // `leadSeconds` of silence.
    static void ClickTrack(const std::string& path, double bpm, int beats, double leadSeconds, int rate = 44100)
    {
        const double beat = 60.0 / bpm;
        const std::string r = std::to_string(rate);
        const std::string one = path + ".beat.wav";
        Sox({"-n", "-r", r, "-c", "2", "-b", "16", one, "synth", "0.010", "square", "2000", "vol", "0.7", "pad", "0",
             std::to_string(beat - 0.010)});
        Sox({one, path, "repeat", std::to_string(beats - 1), "pad", std::to_string(leadSeconds), "0"});
    }

    std::unique_ptr<COverviewFiller> builder;
    std::vector<CSongInfo*> songs;
};

double RowMean(const std::array<uint8_t, 16>& row)
{
    double sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 8)
            sum += row[size_t(i)];
    return sum / 15.0;
}

TEST_F(OverviewFillerTest, SilenceThenPinkNoiseGivesDarkThenBrightRows)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string silence = (dir / "silence.wav").string();
    const std::string noise = (dir / "noise.wav").string();
    const std::string path = (dir / "t.wav").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", silence, "trim", "0", "60"});
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth", "60", "pinknoise", "vol", "0.5"});
    Sox({silence, noise, path});
    CSongInfo* song = Song(path);
    Build(song);
    ASSERT_EQ(builder->GetState(), COverviewFiller::EState::Done);
    CSongOverview* overview = AcquireSongOverview(song);
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->IsComplete());
    for (int r = 0; r < 240; ++r) {
        const auto row = overview->GetRow(r);
        if (r < 120)
            EXPECT_LT(RowMean(row), 3.0) << "row " << r;
        else
            EXPECT_GT(RowMean(row), 8.0) << "row " << r;
    }
    overview->Release();
    EXPECT_TRUE(song->IsOverviewComplete());
    EXPECT_TRUE(song->HasAutoGain());
    EXPECT_EQ(song->GetLibraryAnalysisVersion(), 0x0201);
}

TEST_F(OverviewFillerTest, ClickTracksGiveTheirTempoInEveryRange)
{
    REQUIRE_TOOL("sox");
    // The batch panel's range answers the builder's question; each range
    // but the first spans one octave, so the tempo folded into it is one.
    struct RangeAnswer : CMessageReceiver {
        int32_t range = 0;
        bool OnMessage(int32_t, void* data, void*) override
        {
            *static_cast<int32_t*>(data) = range;
            return true;
        }
    } answer;
    RegisterMessageReceiver(kOverviewFillersSetAutoBPMRange, &answer);
    for (double bpm : {90.0, 128.0, 174.0}) {
        testsupport::TempDir dir;
        const std::string path = (dir / "click.wav").string();
        ClickTrack(path, bpm, int(bpm / 2), 0.0); // 30 s
        for (int range = 1; range < CTempoAnalyser::kRangeCount; ++range) {
            answer.range = range;
            CSongInfo* song = Song(path);
            Build(song);
            ASSERT_TRUE(song->IsAutoTempoDone()) << bpm;
            EXPECT_NEAR(song->GetBpm(), CTempoAnalyser::FoldIntoRange(bpm, range), 0.1)
                << bpm << " BPM, range " << range;
        }
    }
    UnregisterMessageReceiver(kOverviewFillersSetAutoBPMRange, &answer);
}

TEST_F(OverviewFillerTest, FirstGridMarkerAtTheFirstClick)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "click.wav").string();
    ClickTrack(path, 120.0, 60, 1.0);
    CSongInfo* song = Song(path);
    Build(song);
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    ASSERT_NE(holder, nullptr);
    std::unique_ptr<CBeatGrid> grid = holder->CopyGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetMarkerCount(), 1) << song->GetBpm();
    EXPECT_NEAR(grid->BeatToTime(0.0), 1.000, 0.005);
    EXPECT_NEAR(grid->BeatToTime(4.0) - grid->BeatToTime(0.0), 2.0, 0.01);
}

// A song whose tempo is known (from its tags) gets its grid as soon as the
// block with the first onset is analysed, while most rows are still to be
// built; the grid is the one the finished song keeps.
TEST_F(OverviewFillerTest, ASongWithATempoGetsItsGridFromTheBlockOfTheFirstOnset)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "click.wav").string();
    ClickTrack(path, 120.0, 120, 1.0); // 61 s
    CSongInfo* song = Song(path);
    song->SetBpm(120.0);
    builder = std::make_unique<COverviewFiller>(SAnalysisBufferParameters{}, nullptr);
    SendInternalMessage(kSetBeatGridButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    builder->SetEnabled(true);
    builder->SetSong(song);
    CBeatGridHolder* holder = GetSongBeatGridHolder(song);
    ASSERT_NE(holder, nullptr);
    const auto markers = [&] {
        std::unique_ptr<CBeatGrid> grid = holder->CopyGrid();
        return grid != nullptr ? grid->GetMarkerCount() : 0;
    };
    for (int step = 0; step < 2000 && markers() == 0; ++step)
        builder->Step();
    ASSERT_EQ(markers(), 1);
    // Row r spans 61 s / 240 from r x 0.254 s: the onset at 1 s is in row 3.
    EXPECT_LT(builder->GetRow(), 8);
    EXPECT_FALSE(song->IsOverviewComplete());
    EXPECT_EQ(holder->GetGridSource(), 1u) << "the automatic grid on the song's own tempo";
    std::unique_ptr<CBeatGrid> early = holder->CopyGrid();
    EXPECT_NEAR(early->BeatToTime(0.0), 1.000, 0.005);
    EXPECT_NEAR(early->BeatToTime(2.0) - early->BeatToTime(0.0), 1.0, 0.005);
    for (int step = 0; step < 100000 && builder->GetState() != COverviewFiller::EState::Done; ++step)
        builder->Step();
    ASSERT_EQ(builder->GetState(), COverviewFiller::EState::Done);
    EXPECT_TRUE(song->IsOverviewComplete());
    std::unique_ptr<CBeatGrid> last = holder->CopyGrid();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetMarkerCount(), 1);
    EXPECT_DOUBLE_EQ(last->BeatToTime(0.0), early->BeatToTime(0.0));
    EXPECT_DOUBLE_EQ(song->GetBpm(), 120.0);
}

TEST_F(OverviewFillerTest, SongOver900SecondsGetsNoTempoAndKeepsItsOwn)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "long.wav").string();
    Sox({"-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "901", "sine", "440", "vol", "0.3"});
    CSongInfo* song = Song(path);
    song->SetBpm(123.0); // set by the user
    Build(song);
    EXPECT_EQ(builder->GetState(), COverviewFiller::EState::Done);
    EXPECT_DOUBLE_EQ(song->GetBpm(), 123.0);
    EXPECT_TRUE(song->HasAutoGain());
}

TEST_F(OverviewFillerTest, SilentSongKeepsAUserTempo)
{
    // The estimate of a song without onsets is 0: no tempo replaces the
    // song's own.
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "quiet.wav").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path, "trim", "0", "10"});
    CSongInfo* song = Song(path);
    song->SetBpm(97.5);
    Build(song);
    EXPECT_TRUE(song->IsAutoTempoDone());
    EXPECT_DOUBLE_EQ(song->GetBpm(), 97.5);
    EXPECT_NEAR(song->GetAutoGainDb(), 82.0, 0.01) << song->HasAutoGain(); // digital silence
}

TEST_F(OverviewFillerTest, AnAnalysedSongIsNotDecodedAgain)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "click.wav").string();
    ClickTrack(path, 128.0, 32, 0.5);
    CSongInfo* song = Song(path);
    Build(song);
    ASSERT_TRUE(song->IsOverviewComplete());
    EXPECT_GT(builder->GetAnalysedBlocks(), 0);
    CSongOverview* overview = AcquireSongOverview(song);
    ASSERT_NE(overview, nullptr);
    const auto row = overview->GetRow(100);
    Build(song);
    EXPECT_EQ(builder->GetState(), COverviewFiller::EState::Done);
    EXPECT_EQ(builder->GetAnalysedBlocks(), 0);
    EXPECT_EQ(overview->GetRow(100), row); // SetSong kept the rows
    overview->Release();
}

// The window's task list asks every builder each tick: one with no song,
// or with its song built or given up, wants no turn and no timed look
// again, and a new song still reaches it (the set wakes the worker).
TEST_F(OverviewFillerTest, ABuilderWithNothingToBuildSleepsUntilANewSongWakesIt)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string click = (dir / "click.wav").string();
    const std::string empty = (dir / "empty.wav").string();
    ClickTrack(click, 120.0, 16, 0.5);
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", empty, "trim", "0", "0"});
    auto wantsNothing = [&](const char* what) {
        const uint32_t later = builder->startTime.load() + 5000;
        EXPECT_EQ(builder->GetPriority(later), 0.0f) << what;
        EXPECT_EQ(builder->GetWaitTime(), 0u) << what;
    };

    builder = std::make_unique<COverviewFiller>(SAnalysisBufferParameters{}, nullptr);
    builder->SetLowestPriority(false);
    builder->StartThread();
    builder->SetEnabled(true);
    wantsNothing("no song");
    // A song whose information is not read yet: looked at again on a timer.
    CSongInfo* unread = CreateSongInfoForPath(0, Utf8ToWide(click).c_str(), false);
    ASSERT_NE(unread, nullptr);
    unread->AddRef();
    songs.push_back(unread);
    builder->SetSong(unread);
    EXPECT_GT(builder->GetWaitTime(), 0u);
    EXPECT_GT(builder->GetPriority(builder->startTime.load() + 5000), 0.0f);
    builder->SetEnabled(false);
    wantsNothing("switched off");

    CSongInfo* song = Song(click);
    Build(song);
    ASSERT_EQ(builder->GetState(), COverviewFiller::EState::Done);
    wantsNothing("built");
    // The same sleeping worker builds the next song it is given.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CSongInfo* failing = Song(empty);
    builder->SetSong(failing);
    ASSERT_TRUE(Eventually([&] { return failing->IsOverviewComplete(); }, 60));
    EXPECT_EQ(builder->GetState(), COverviewFiller::EState::Failed);
    wantsNothing("given up");
}

TEST_F(OverviewFillerTest, SongWithoutAudioFailsOnceAndIsMarkedComplete)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "empty.wav").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path, "trim", "0", "0"});
    CSongInfo* song = Song(path);
    Build(song);
    EXPECT_EQ(builder->GetState(), COverviewFiller::EState::Failed);
    EXPECT_TRUE(song->IsCorrupt());
    EXPECT_TRUE(Eventually([&] { return song->IsOverviewComplete(); }, 10));
}

} // namespace

namespace {

// A view that shows the song it is told to and counts its lock.
class CountingView : public IOverviewView {
public:
    void Lock() override
    {
        lock.Enter();
        ++locks;
        held = true;
    }
    void Unlock() override
    {
        held = false;
        ++unlocks;
        lock.Leave();
    }
    CSongInfo* GetShownSong() const override { return shown.load(); }

    CLock lock;
    std::atomic<CSongInfo*> shown{nullptr};
    std::atomic<int> locks{0}, unlocks{0};
    std::atomic<bool> held{false};
};

} // namespace

// A builder bound to a view builds only the song the view shows, and holds
// the view's lock while it plans and writes each row.
TEST_F(OverviewFillerTest, ABuilderServingAViewBuildsOnlyItsSongUnderTheViewsLock)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string path = (dir / "noise.wav").string();
    Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "20", "pinknoise", "vol", "0.5"});
    CSongInfo* song = Song(path);
    CountingView view;
    builder = std::make_unique<COverviewFiller>(SAnalysisBufferParameters{}, nullptr);
    builder->SetLowestPriority(false);
    builder->SetView(&view);
    EXPECT_EQ(builder->GetView(), &view);
    builder->StartThread();
    builder->SetEnabled(true);
    builder->SetSong(song);
    // The view shows no song: nothing is planned or built.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(builder->GetState(), COverviewFiller::EState::Plan);
    EXPECT_EQ(builder->GetRow(), 0);
    EXPECT_EQ(view.locks.load(), 0);
    // While the view holds its lock the builder plans nothing either.
    view.shown = song;
    view.lock.Enter();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(builder->GetRow(), 0);
    view.lock.Leave();
    ASSERT_TRUE(Eventually([&] { return builder->GetState() == COverviewFiller::EState::Done; }));
    CSongOverview* overview = AcquireSongOverview(song);
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->IsComplete());
    overview->Release();
    // Every row planned and written under the lock, each time let go.
    EXPECT_GE(view.locks.load(), 2 * 240);
    EXPECT_EQ(view.locks.load(), view.unlocks.load());
    builder->SetView(nullptr);
    EXPECT_EQ(builder->GetView(), nullptr);
}
