// Batch analysis on files made by sox with real decks and the program's song
// writer: several analysers share a queue, the run's progress texts, a
// missing file, an empty queue, the log of started songs, and a song on a
// playing deck that waits until the deck stops.
// Test label: threads (builder, reader and writer threads)
#include "library/BatchAnalyserManager.h"

#include "core/TextConversion.h"
#include "library/OverviewFiller.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongInfo.h"
#include "tests/library/WriterDeckRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using testsupport::RunCommand;

namespace {

// Remembers what a display was last given, and every text.
class RecordingView : public IBatchProgressView {
public:
    // Progress and texts share one lock, so a report arriving on another thread cannot collide
    // with a read through Last().
    void SetProgress(float fraction) override
    {
        std::lock_guard<std::mutex> guard(lock);
        progress = fraction;
    }
    void SetText(const std::u16string& text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(WideToUtf8(text));
    }
    // Hands back a copy made under the lock, so the result stays valid when a later SetText grows
    // the vector. Before the first text it is an empty string.
    std::string Last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return texts.empty() ? std::string() : texts.back();
    }
    std::mutex lock;
    // Starts outside the range of a fraction, so a test that finds 0 here knows that
    // SetProgress(0) really arrived.
    float progress = -1.0f;
    std::vector<std::string> texts;
};

// The refusal hook is a plain function with no state of its own, so it finds the manager through
// this global. While it is null, no song is refused.
CBatchAnalyserManager* g_refusingManager = nullptr;
bool HeldByTestManager(CSongInfo* song) { return g_refusingManager != nullptr && g_refusingManager->IsSongHeld(song); }

class BatchAnalyserTest : public decktest::WriterDeckRigTest {
protected:
    // The base class has to run first, because it provides the song writer that the global then
    // borrows. The environment variable moves the library root into the temporary folder, which is
    // where LogText looks for the log.
    void SetUp() override
    {
        WriterDeckRigTest::SetUp();
        gSongWriterManager = songWriter.get();
        environment.Set("TARVEX_LIBRARY_ROOT", (dir / "_Tarvex_").string());
    }
    // The order matters. The refusal hook goes first, so nothing asks the manager once it is
    // destroyed. The decks are emptied before the song references are given back. The manager goes
    // before the database, to which it was given a raw pointer, and the borrowed song writer
    // global is cleared before the base class takes down the rig.
    void TearDown() override
    {
        SetDeckLoadRefusal(nullptr);
        g_refusingManager = nullptr;
        for (int d = 0; d < manager->GetDeckCount(); ++d)
            manager->LoadSongToDeck(d, nullptr, nullptr, true);
        analysis.reset();
        gSongWriterManager = nullptr;
        for (CSongInfo* song : songs)
            song->Release();
        database.reset();
        WriterDeckRigTest::TearDown();
    }

    // Builds the manager over the fixture's database and view, which are connected before Start.
    // The two messages carry the value 1 in a pointer-sized argument; it is a number, not an
    // address. Tests add their songs to the database first and queue them afterwards.
    void MakeManager(int analysers)
    {
        analysis = std::make_unique<CBatchAnalyserManager>(SAnalysisBufferParameters{}, analysers);
        analysis->SetLowestPriority(false);
        analysis->SetDatabase(database.get());
        analysis->SetProgressView(&overall);
        analysis->Start();
        SendInternalMessage(kSetAutoBpmButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kSetBeatGridButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    }

    // A click track of `seconds` at `bpm`, as a library song.
    CSongInfo* ClickSong(const std::string& name, double bpm, int beats)
    {
        // One beat is a 10 ms click padded with silence to the length of a beat: at 120 BPM that
        // is 60 / 120 = 0.5 s, so the pad is 0.490 s. The repeat effect counts extra plays, so 16
        // beats need "repeat 15", giving 8 s of clicks after 0.5 s of leading silence.
        const std::string path = (dir / name).string();
        const std::string beat = path + ".beat.wav";
        EXPECT_EQ(RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", beat, "synth", "0.010", "square",
                              "2000", "vol", "0.7", "pad", "0", std::to_string(60.0 / bpm - 0.010)})
                      .status,
                  0);
        EXPECT_EQ(RunCommand({"sox", "-D", beat, path, "repeat", std::to_string(beats - 1), "pad", "0.5", "0"}).status,
                  0);
        std::filesystem::remove(beat);
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        EXPECT_NE(song, nullptr);
        // This reference belongs to the fixture and is given back in TearDown, so tests can use
        // the pointer after a deck has let the song go.
        song->AddRef();
        songs.push_back(song);
        database->AddSong(song, false, false);
        return song;
    }

    // Reads in binary mode so that the "\r\n" line ends arrive unchanged on each platform. A log
    // that does not exist gives an empty string.
    std::string LogText()
    {
        std::ifstream in(dir / "_Tarvex_" / "OverviewBuilder.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared first and so destroyed last, after the members that work with paths inside it.
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment environment;
    std::unique_ptr<CSongDatabase> database = std::make_unique<CSongDatabase>();
    std::unique_ptr<CBatchAnalyserManager> analysis;
    // Holds one reference for each entry, released in TearDown.
    std::vector<CSongInfo*> songs;
    RecordingView overall;
};

TEST_F(BatchAnalyserTest, ThreeAnalysersShareTwoSongsTheThirdGoesIdleAndTheRunEndsWhenBothAreWritten)
{
    REQUIRE_TOOL("sox");
    CSongInfo* first = ClickSong("first.wav", 120.0, 16);
    CSongInfo* second = ClickSong("second.wav", 100.0, 14);
    // Listens from before the manager exists, so no completion message of this run can be missed.
    decktest::MessageLog complete(kBuildingOverviewsComplete);
    MakeManager(3);
    ASSERT_EQ(analysis->GetAnalyserCount(), 3);

    analysis->QueueUnanalysedSongs();
    analysis->SetActive(true);
    // Activation alone writes this text, before any tick. The first number counts songs taken, not
    // songs finished: after one tick it reads 2 of 2 while the analysis is still going.
    EXPECT_EQ(overall.Last(), "processing 0 of 2");
    analysis->Run(); // one tick: two analysers take a song each
    EXPECT_EQ(analysis->GetAnalyser(0)->GetSong(), first);
    EXPECT_EQ(analysis->GetAnalyser(1)->GetSong(), second);
    EXPECT_EQ(analysis->GetAnalyser(2)->GetSong(), nullptr);
    EXPECT_FALSE(analysis->GetAnalyser(2)->IsActive());
    EXPECT_TRUE(analysis->IsAnalysing());
    EXPECT_EQ(overall.Last(), "processing 2 of 2");

    ASSERT_TRUE(decktest::PumpUntil([&] { return !analysis->IsAnalysing(); }, 240));
    for (CSongInfo* song : {first, second}) {
        EXPECT_TRUE(song->IsOverviewComplete());
        EXPECT_TRUE(song->HasAutoGain());
        // The run may only end once the tags are written, so no write can still be pending when
        // IsAnalysing turns false.
        EXPECT_FALSE(songWriter->IsTagWritePending(song));
    }
    // The clicks lie 0.5 s and 0.6 s apart. Two different tempos show that each analyser's result
    // reached its own song.
    EXPECT_NEAR(first->GetBpm(), 120.0, 0.2);
    EXPECT_NEAR(second->GetBpm(), 100.0, 0.2);
    EXPECT_EQ(overall.Last(), "finished analyzing 2 files");
    // Three analysers took part, but the end of the run is announced once.
    ASSERT_EQ(complete.entries.size(), 1u);
    EXPECT_EQ(complete.LastInt(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(analysis->GetAnalyser(i)->GetBuilder().IsEnabled());
    // Each started song's path, one line each.
    const std::string log = LogText();
    // Searches for each line instead of comparing the whole log, so the order of the two songs
    // does not matter.
    EXPECT_NE(log.find(WideToUtf8(first->GetPath()) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(WideToUtf8(second->GetPath()) + "\r\n"), std::string::npos) << log;
}

TEST_F(BatchAnalyserTest, AMissingFileCountsAsProcessed)
{
    REQUIRE_TOOL("sox");
    CSongInfo* gone = ClickSong("gone.wav", 120.0, 8);
    CSongInfo* kept = ClickSong("kept.wav", 120.0, 8);
    // The file goes after its song has entered the database, so the song is still queued and the
    // loss only shows during analysis. The single analyser has to get past it to complete the
    // other song.
    std::filesystem::remove(WideToUtf8(gone->GetPath()));
    MakeManager(1);
    analysis->QueueUnanalysedSongs();
    analysis->SetActive(true);
    ASSERT_TRUE(decktest::PumpUntil([&] { return !analysis->IsAnalysing(); }, 240));
    EXPECT_TRUE(gone->IsMissing());
    EXPECT_TRUE(kept->IsOverviewComplete());
    EXPECT_EQ(overall.Last(), "finished analyzing 2 files");
}

TEST_F(BatchAnalyserTest, AnEmptyQueueShowsProcessingNoneThenAllAnalysedAndSaysSoOnce)
{
    decktest::MessageLog complete(kBuildingOverviewsComplete);
    decktest::MessageLog building(kBuildingOverviews);
    MakeManager(2);
    analysis->QueueUnanalysedSongs();
    analysis->SetActive(true);
    EXPECT_EQ(overall.Last(), "processing 0 of 0");
    // The start message is posted, not sent directly, so it is logged only after this delivery.
    DeliverPostedMessages();
    ASSERT_EQ(building.entries.size(), 1u);
    EXPECT_EQ(building.LastInt(), 1);
    // One tick is enough to find the queue empty. The completion message is checked with no
    // further delivery, so it must have arrived by the time Run returns.
    analysis->Run();
    EXPECT_FALSE(analysis->IsAnalysing());
    EXPECT_EQ(overall.Last(), "all files have been analyzed");
    EXPECT_FLOAT_EQ(overall.progress, 0.0f);
    ASSERT_EQ(complete.entries.size(), 1u);
    EXPECT_EQ(complete.LastInt(), 1);
    // An inactive manager is not run again.
    EXPECT_LT(analysis->GetPriority(0), 0.0f);
}

TEST_F(BatchAnalyserTest, ASongOnAPlayingDeckWaitsUntilTheDeckStopsAndIsThenTakenOffAndAnalysed)
{
    REQUIRE_TOOL("sox");
    CSongInfo* song = ClickSong("playing.wav", 120.0, 8);
    CSongInfo* other = ClickSong("other.wav", 120.0, 8);
    ASSERT_TRUE(manager->LoadSongToDeck(0, song));
    ASSERT_TRUE(manager->LoadSongToDeck(1, other));
    // Only deck 0 is set running; deck 1 just holds a different song, to show later that it is not
    // touched.
    Engine(0).SetPaused(false, ERamp::kCut);
    MakeManager(1);
    g_refusingManager = analysis.get();
    SetDeckLoadRefusal(&HeldByTestManager);

    // Queues this one song directly, because QueueUnanalysedSongs would pick up the other one as
    // well.
    analysis->QueueSong(song);
    analysis->SetActive(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The result is ignored on purpose: this only keeps messages moving for 500 ms, long enough
    // for a wrong unload or an early analysis to show.
    decktest::PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    // Still playing, still on its deck; the analyser keeps it and waits.
    EXPECT_EQ(manager->GetSong(0), song);
    EXPECT_EQ(analysis->GetAnalyser(0)->GetSong(), song);
    EXPECT_EQ(analysis->GetAnalyser(0)->GetStep(), CBatchAnalyser::EStep::WaitForDecks);
    EXPECT_FALSE(song->IsOverviewComplete());
    // A song the analysis holds is not loaded onto another deck.
    EXPECT_FALSE(manager->LoadSongToDeck(2, song));
    EXPECT_EQ(manager->GetSong(2), nullptr);

    Engine(0).SetPaused(true, ERamp::kCut);
    ASSERT_TRUE(decktest::PumpUntil([&] { return !analysis->IsAnalysing(); }, 240));
    EXPECT_EQ(manager->GetSong(0), nullptr); // taken off once stopped
    EXPECT_EQ(manager->GetSong(1), other);   // a deck with another song is left alone
    EXPECT_TRUE(song->IsOverviewComplete());
    EXPECT_NEAR(song->GetBpm(), 120.0, 0.2);
    // The refusal hook is still installed here, so a successful load means the manager no longer
    // holds the song.
    EXPECT_TRUE(manager->LoadSongToDeck(2, song)); // released: loads again
}

TEST_F(BatchAnalyserTest, QueueingRefusesDuplicatesAndRunAllQueuesAnalysedSongsAgainButNoUnsupportedOne)
{
    // None of these files is ever created. That is enough here, because the manager is never
    // activated or run and only the queue is examined.
    CSongInfo* a = CreateSongInfoForPath(0, (dir.Path().u16string() + u"/a.wav").c_str(), false);
    CSongInfo* b = CreateSongInfoForPath(0, (dir.Path().u16string() + u"/b.wav").c_str(), false);
    CSongInfo* unsupported = CreateSongInfoForPath(0, (dir.Path().u16string() + u"/c.wav").c_str(), false);
    unsupported->SetUnsupported(true, u"Unsupported file", nullptr);
    for (CSongInfo* song : {a, b, unsupported}) {
        song->AddRef();
        songs.push_back(song);
        database->AddSong(song, false, false);
    }
    a->SetOverviewComplete(true);
    MakeManager(1);
    analysis->QueueUnanalysedSongs();
    // Of the three songs, one is already complete and one is unsupported, which leaves only b.
    EXPECT_EQ(analysis->GetQueueLength(), 1);
    EXPECT_TRUE(analysis->IsQueued(b));
    analysis->QueueSong(b);
    EXPECT_EQ(analysis->GetQueueLength(), 1);
    analysis->MarkAllForReanalysis();
    analysis->QueueUnanalysedSongs();
    // Marking makes the completed song eligible again. The other is still queued and is not added
    // twice, so the length goes from 1 to 2.
    EXPECT_EQ(analysis->GetQueueLength(), 2);
    EXPECT_FALSE(analysis->IsQueued(unsupported));
    analysis->QueueSong(unsupported);
    EXPECT_FALSE(analysis->IsQueued(unsupported));
    analysis->ClearQueue();
    EXPECT_EQ(analysis->GetQueueLength(), 0);
    EXPECT_EQ(analysis->GetProcessedCount(), 0);
}

} // namespace
