// The song writer: queues that hold a song once, deferral while a deck or a
// reader holds it, in place first and a full rewrite when that fails, the
// worker that stops when idle and starts again on the next producer; and
// files it wrote, read back by vorbiscomment, mutagen and ffmpeg.
// Test label: threads (the song writer's worker)
#include "library/SongWriterManager.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "formats/TagWriter.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "tests/library/WriterDeckRig.h"
#include "tests/support/Markers2Entries.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::RunCommand;

namespace {

// What the fake format's writers did, per song.
struct WriteLog {
    // Guards `calls`: the song writer's worker appends through `Add` while the test thread reads
    // through `Calls`.
    std::mutex lock;
    std::vector<std::string> calls; // "gain", "overview", "marker", "art", "inplace", "full"
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    // Hands out a copy made under the lock, so a test compares a fixed snapshot even if the worker
    // logs another call meanwhile.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

// A tag writer whose in-place operations answer as told and whose full
// write takes `fullSteps` steps.
class FakeTagWriter : public CTagWriter {
public:
    // The base gets nullptr and the song goes unused: every answer comes from the arguments. The
    // log is kept by reference, so it must outlive this writer; it belongs to the FakeSong that
    // creates the writer.
    FakeTagWriter(CSongInfo* song, WriteLog& log, bool inPlaceWorks, int fullSteps)
        : CTagWriter(nullptr), m_log(log), m_inPlace(inPlaceWorks), m_steps(fullSteps)
    {
        (void)song;
    }
    void WriteAllTagsStep() override
    {
        // Runs before the countdown, so the hook sees the steps left including this one: with
        // `fullSteps` 3 it gets 3, 2, 1.
        if (onStep)
            onStep(m_steps);
        // "full" is logged on the last step, just before `Finish`. A writer dropped earlier leaves
        // nothing in the log, which is how a test tells an abandoned rewrite from a finished one.
        // A step count of 1 or less finishes on the first call.
        if (--m_steps <= 0) {
            m_log.Add("full");
            Finish();
        }
    }
    bool WriteTagsInPlace() override { return Answer("inplace"); }
    bool WriteGainInPlace() override { return Answer("gain"); }
    bool WriteOverviewInPlace() override { return Answer("overview"); }
    bool WriteMarkersInPlace() override { return Answer("marker"); }
    bool WriteAlbumArtInPlace() override { return Answer("art"); }
    std::function<void(int)> onStep;

private:
    // Logs successes and keeps quiet about refusals. A failed in-place attempt is therefore seen
    // through the "full" that follows it, not through an entry of its own.
    bool Answer(const char* call)
    {
        if (m_inPlace)
            m_log.Add(call);
        return m_inPlace;
    }
    WriteLog& m_log;
    bool m_inPlace;
    int m_steps;
};

// A song whose file does not matter: its tag writers report to `log` instead of touching a disk.
// The constructor takes the first reference, which FakeSongRef gives back.
class FakeSong : public CSongInfo {
public:
    FakeSong() : CSongInfo(uint16_t(0), u"/fake/song.fake", false) { AddRef(); }
    CTagWriter* CreateTagWriter() override
    {
        if (!hasWriter)
            return nullptr;
        // Each attempt gets a new writer with the full step count, so a rewrite that was abandoned
        // starts again from its first step. The hook is copied here; changing the song's `onStep`
        // later does not reach a writer that already exists.
        auto* writer = new FakeTagWriter(this, log, inPlaceWorks.load(), fullSteps);
        writer->onStep = onStep;
        return writer;
    }
    std::function<void(int)> onStep;
    WriteLog log;
    std::atomic<bool> inPlaceWorks{true};
    // Plain fields, unlike `inPlaceWorks`: set them before the song is queued, because
    // `CreateTagWriter` reads them once the writer takes up the song.
    bool hasWriter = true;
    int fullSteps = 3;
};

// Owns the reference taken in FakeSong's constructor. The song itself may live longer if a queue
// still holds a reference. Pass it by reference or pointer, since a copy would release the same
// reference a second time.
struct FakeSongRef {
    FakeSong* song = new FakeSong();
    ~FakeSongRef() { song->Release(); }
    FakeSong* operator->() const { return song; }
    FakeSong* get() const { return song; }
};

// GUI ticks until done (10 s at most by default).
bool Eventually(const std::function<bool()>& done, int seconds = 10)
{
    return decktest::PumpUntil(done, seconds);
}

// Gives each test its own writer and makes the test thread play the GUI thread. The writer is a
// member with an initialiser, so it is constructed before `SetUp` runs.
class SongWriterManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitMessageBus();
        // Starts with no posted messages, so that nothing an earlier test left behind is delivered
        // in this one.
        FreePostedMessages();
        GetTaskList().SetOwnerToCurrentThread();
    }
    void TearDown() override
    {
        // The writer goes first; messages posted up to its end are then freed with the rest.
        writer.reset();
        FreePostedMessages();
    }
    std::unique_ptr<CSongWriterManager> writer = std::make_unique<CSongWriterManager>();
};

TEST_F(SongWriterManagerTest, ASongQueuedTwiceStandsOnceWithOneReference)
{
    FakeSongRef song;
    song->IncrementOpenFileCount(); // held by a reader: nothing is written yet
    // Counted before queueing, so that the difference below is the queue's reference alone,
    // however many the song had already.
    const int32_t references = song->GetReferenceCount();
    writer->QueueMarkerWrite(song.get());
    writer->QueueMarkerWrite(song.get());
    EXPECT_EQ(writer->CountQueued(), 1);
    EXPECT_EQ(song->GetReferenceCount(), references + 1);
    EXPECT_EQ(writer->workUnits.load(), 2); // the task's own unit and the entry
    EXPECT_TRUE(writer->IsTagWritePending(song.get()));
    EXPECT_FALSE(writer->IsSongNotInUse(song.get()));
    writer->CancelTagWrite(song.get());
    EXPECT_EQ(writer->CountQueued(), 0);
    EXPECT_EQ(song->GetReferenceCount(), references);
    EXPECT_EQ(writer->workUnits.load(), 1);
    // Closed after the cancel: while the song was queued it was never free to be written.
    song->DecrementOpenFileCount();
}

TEST_F(SongWriterManagerTest, SongsLeavingTheLibraryAreNotWritten)
{
    FakeSongRef kept, removed, all;
    for (FakeSong* song : {kept.get(), removed.get(), all.get()})
        song->IncrementOpenFileCount(); // held: nothing is written meanwhile
    writer->QueueMarkerWrite(kept.get());
    // The same song stands in two queues, so the removal has to clear both entries before it stops
    // being pending.
    writer->QueueGainWrite(removed.get());
    writer->QueueFullWrite(removed.get());
    std::vector<CSongInfo*> leaving{removed.get()};
    // The message carries a pointer to a local vector, and the result is checked on the next line:
    // the writer must have dropped the entries by the time the call returns.
    SendInternalMessage(kRemoveSongs, &leaving, nullptr);
    EXPECT_FALSE(writer->IsTagWritePending(removed.get()));
    EXPECT_TRUE(writer->IsTagWritePending(kept.get()));
    writer->QueueArtWrite(all.get());
    // Now `kept` waits in the marker queue and `all` in the art queue. Both entries go, and the
    // work units fall back to the task's own one.
    SendInternalMessage(kRemoveAllSongs, nullptr, nullptr);
    EXPECT_EQ(writer->CountQueued(), 0);
    EXPECT_EQ(writer->workUnits.load(), 1);
    for (FakeSong* song : {kept.get(), removed.get(), all.get()})
        song->DecrementOpenFileCount();
}

TEST_F(SongWriterManagerTest, AHeldSongStaysQueuedUntilReleasedThenIsWritten)
{
    FakeSongRef song;
    song->IncrementOpenFileCount();
    writer->QueueMarkerWrite(song.get());
    writer->QueueFullWrite(song.get());
    // Ten step periods give the worker time to meet the held song. Both entries must survive that,
    // one in each queue, with nothing logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * CSongWriterManager::kStepMs));
    EXPECT_EQ(writer->CountQueued(), 2);
    EXPECT_TRUE(song->log.Calls().empty());
    song->DecrementOpenFileCount();
    ASSERT_TRUE(Eventually([&] { return writer->CountQueued() == 0 && !writer->IsTagWritePending(song.get()); }));
    // Queued in both: written in place first, then the full write (in place
    // succeeds here, so it needs no rewrite).
    EXPECT_EQ(song->log.Calls(), (std::vector<std::string>{"marker", "inplace"}));
}

TEST_F(SongWriterManagerTest, FailedInPlaceWritesEndAsOneFullWrite)
{
    for (CSongWriterManager::EQueue queue : {CSongWriterManager::EQueue::Gain, CSongWriterManager::EQueue::Overview,
                                             CSongWriterManager::EQueue::Marker, CSongWriterManager::EQueue::Art}) {
        FakeSongRef song;
        // Refuses every in-place call, including the `WriteTagsInPlace` that the full queue tries,
        // so the stepwise rewrite is the one way left.
        song->inPlaceWorks = false;
        // Set for all four queues, not just Art: any write that ends as a full write has to
        // announce the picture and clear its path.
        song->SetPendingArtPath(u"/pictures/cover.jpg");
        // Made anew in each pass, so the count of one below belongs to this queue and not to the
        // passes before it.
        decktest::MessageLog art(kSongArtChanged);
        writer->Queue(queue, song.get());
        ASSERT_TRUE(Eventually([&] { return !writer->IsTagWritePending(song.get()); }));
        EXPECT_EQ(song->log.Calls(), (std::vector<std::string>{"full"})) << int(queue);
        // Announced once, after the full write, and the picture path is
        // cleared only then.
        EXPECT_EQ(art.entries.size(), 1u) << int(queue);
        EXPECT_FALSE(song->GetPendingArtPath().has_value());
    }
}

TEST_F(SongWriterManagerTest, ASongHeldMidWriteIsLeftAsItWasAndWrittenWhenFree)
{
    FakeSongRef song;
    song->inPlaceWorks = false;
    song->fullSteps = 10;
    song->SetPendingArtPath(u"/pictures/cover.png");
    FakeSong* raw = song.get();
    std::atomic<bool> opened{false};
    // A reader opens the file while the rewrite is at its fifth step.
    song->onStep = [&](int remaining) {
        // The hook gets 10, 9, 8, 7, 6 and then 5, so the hold is taken on the sixth call, well
        // before "full" could be logged. The exchange lets this happen once, so the single
        // decrement below balances it.
        if (remaining == 5 && !opened.exchange(true))
            raw->IncrementOpenFileCount();
    };
    writer->QueueFullWrite(song.get());
    // Both conditions are needed: the current song is also null before the worker has begun, and
    // `opened` turns true while the step is still running.
    ASSERT_TRUE(Eventually([&] { return opened.load() && writer->GetCurrentSong() == nullptr; }));
    // Five more step periods in which the worker could try again; with the file still open it must
    // not write.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * CSongWriterManager::kStepMs));
    // Abandoned (the writer's unfinished file goes with it), queued again,
    // the picture still pending.
    EXPECT_TRUE(song->log.Calls().empty());
    EXPECT_TRUE(writer->IsTagWritePending(song.get()));
    EXPECT_TRUE(song->GetPendingArtPath().has_value());
    song->onStep = nullptr;
    song->DecrementOpenFileCount();
    ASSERT_TRUE(Eventually([&] { return !writer->IsTagWritePending(song.get()); }));
    // One entry although two rewrites began: the first was dropped before its last step, and the
    // second had a new writer that counted down from 10.
    EXPECT_EQ(song->log.Calls(), (std::vector<std::string>{"full"}));
    EXPECT_FALSE(song->GetPendingArtPath().has_value());
}

TEST_F(SongWriterManagerTest, ASongWithoutWriterLeavesEveryQueue)
{
    FakeSongRef song;
    // `CreateTagWriter` now returns null. Such a song must be dropped from both queues; if it were
    // kept for a retry, the worker would never run out of work.
    song->hasWriter = false;
    writer->QueueGainWrite(song.get());
    writer->QueueFullWrite(song.get());
    ASSERT_TRUE(Eventually([&] { return writer->CountQueued() == 0 && !writer->IsTagWritePending(song.get()); }));
}

TEST_F(SongWriterManagerTest, IdleWorkerStopsWithinOneStepAndRestartsOnTheNextProducer)
{
    FakeSongRef song;
    writer->QueueMarkerWrite(song.get());
    // True before any GUI tick has run: queueing alone starts the worker.
    EXPECT_TRUE(writer->IsRunning());
    ASSERT_TRUE(Eventually([&] { return writer->CountQueued() == 0; }));
    // One step finds nothing and asks to stop; one GUI tick joins it.
    // (The ticks that wait may already have joined it.)
    ASSERT_TRUE(Eventually([&] { return writer->IsStopPending() || !writer->IsRunning(); }, 1));
    RunDueTasks();
    EXPECT_FALSE(writer->IsRunning());
    EXPECT_FALSE(GetTaskList().Contains(writer.get()));

    // Queued after the worker was joined and has left the task list, so this shows that a producer
    // can start it a second time. The log keeps both runs, hence two markers.
    writer->QueueMarkerWrite(song.get());
    EXPECT_TRUE(writer->IsRunning());
    ASSERT_TRUE(Eventually([&] { return writer->CountQueued() == 0 && !writer->IsRunning(); }));
    EXPECT_EQ(song->log.Calls(), (std::vector<std::string>{"marker", "marker"}));
}

TEST_F(SongWriterManagerTest, ProducersRacingTheStopAreAllWritten)
{
    // Producers on another thread queue while the worker keeps stopping.
    std::vector<std::unique_ptr<FakeSongRef>> songs;
    for (int i = 0; i < 40; ++i)
        songs.push_back(std::make_unique<FakeSongRef>());
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (auto& song : songs) {
            // Called off the GUI thread, while the test thread runs the ticks that join a stopping
            // worker. The 7 ms pause lets the queue run dry between songs, so that a new one may
            // arrive just as the worker asks to stop.
            writer->QueueMarkerWrite(song->get());
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        done = true;
    });
    // `done` is part of the condition because the queue can be empty and the worker stopped
    // between two songs, long before the fortieth is queued.
    ASSERT_TRUE(Eventually([&] { return done.load() && writer->CountQueued() == 0 && !writer->IsRunning(); }, 20));
    producer.join();
    // Exactly one entry per song: none lost to a stop, none written twice.
    for (auto& song : songs)
        EXPECT_EQ((*song)->log.Calls(), (std::vector<std::string>{"marker"}));
}

TEST_F(SongWriterManagerTest, ExitWaitsUntilQueuedWritesAreDone)
{
    FakeSongRef song;
    song->inPlaceWorks = false;
    // Fifty steps, so the write is still under way when the exit loop begins.
    song->fullSteps = 50;
    writer->QueueFullWrite(song.get());
    int rounds = 0;
    // Goes on for as long as a task reports unfinished work. The cap of 5000 rounds, at least 2 ms
    // each, turns a hang into a failure: the check on `rounds` shows that the loop ended because
    // the work did.
    while (RunFinishingTasks(nullptr, nullptr) && rounds < 5000) {
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++rounds;
    }
    EXPECT_LT(rounds, 5000);
    EXPECT_EQ(song->log.Calls(), (std::vector<std::string>{"full"}));
    EXPECT_FALSE(writer->IsRunning());
}

// ---- Real files on a real deck -------------------------------------------------------

class SongWriterDeckTest : public decktest::WriterDeckRigTest {
protected:
    // Digest of the decoded audio. `-map 0:a` leaves out everything but the audio streams, so a
    // change of tags does not alter it, while damaged or lost audio does.
    static std::string AudioMd5(const std::string& path)
    {
        const auto result = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
        EXPECT_EQ(result.status, 0);
        return result.output;
    }
    // The whole file in binary mode; a file that cannot be opened gives an empty string.
    static std::string FileBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Loads the file on deck 0, sets cue 2 at 3000 ms, lets the writer step
    // while the song is loaded (the file must not change), then ejects it
    // and waits for the write.
    CSongInfo* SetCueWhileLoadedThenEject(const std::string& path)
    {
        CSongInfo* song = LoadOnDeck0(path);
        if (song == nullptr)
            return nullptr;
        // The song's information must be ready before the bytes are taken and the cue is set, so
        // that the comparison starts from a loaded song.
        EXPECT_TRUE(decktest::PumpUntil([&] { return song->IsInformationReady(); }));
        const std::string before = FileBytes(path);
        // No queue call is needed: setting the cue makes the song pending in the writer, as the
        // next line checks.
        song->SetCuePoint(3000, 0xFF0000, 2);
        EXPECT_TRUE(songWriter->IsTagWritePending(song));
        // The condition never holds and the limit is zero, so this pumps without waiting; the
        // result is of no interest.
        decktest::PumpUntil([] { return false; }, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * CSongWriterManager::kStepMs));
        EXPECT_TRUE(songWriter->IsTagWritePending(song));
        EXPECT_EQ(FileBytes(path), before) << "written while on a deck";
        EjectAndWrite(song);
        return song;
    }

};

// Gives the CUE entries as text. The tests search it for "2 3000 ", the cue's number and its
// position in ms; the closing space keeps 30000 from matching.
std::string CuesOf(const std::string& markers2, const testsupport::TempDir& dir)
{
    return Markers2Entries(markers2, "CUE", dir.Path());
}

TEST_F(SongWriterDeckTest, OggCueIsWrittenOnlyAfterTheEject)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    // Six seconds of sound, so that the cue at 3000 ms lies inside the track.
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine", "440"}).status, 0);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    const std::string md5 = AudioMd5(ogg);
    CSongInfo* song = SetCueWhileLoadedThenEject(ogg);
    ASSERT_NE(song, nullptr);

    const auto listed = RunCommand({"vorbiscomment", "-l", ogg});
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::string key = "TARVEX_MARKERS2=";
    const size_t at = listed.output.find(key);
    ASSERT_NE(at, std::string::npos) << listed.output;
    // Cuts the value out of its line. The key is 16 characters long, so with `at` 10 and the line
    // break at 50 the value starts at 26 and has 50 - 10 - 16 = 24 characters.
    const std::string text = listed.output.substr(at + key.size(), listed.output.find('\n', at) - at - key.size());
    EXPECT_NE(CuesOf(text, dir).find("2 3000 "), std::string::npos) << CuesOf(text, dir);
    EXPECT_EQ(AudioMd5(ogg), md5);
    song->Release();
}

TEST_F(SongWriterDeckTest, Mp3CueIsWrittenOnlyAfterTheEject)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string mp3 = (dir / "t.mp3").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "6", "sine", "440"}).status, 0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", wav, mp3}).status, 0);
    const std::string md5 = AudioMd5(mp3);
    CSongInfo* song = SetCueWhileLoadedThenEject(mp3);
    ASSERT_NE(song, nullptr);

    const std::string script = (dir / "geob.py").string();
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python runs it. It skips the first two bytes of the frame's data and
    // prints what stands before the next zero byte.
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\n"
                             "for f in ID3(sys.argv[1]).getall('GEOB'):\n"
                             "    if f.desc == 'Tarvex Markers2':\n"
                             "        print(f.data[2:].split(b'\\0')[0].decode())\n";
    const auto read = RunCommand({testsupport::SystemPython(), script, mp3});
    ASSERT_EQ(read.status, 0) << read.output;
    // The script also exits with 0 when no frame has that description; empty output is then the
    // one sign that the frame is missing.
    ASSERT_FALSE(read.output.empty()) << "no Markers2 frame";
    EXPECT_NE(CuesOf(read.output, dir).find("2 3000 "), std::string::npos) << CuesOf(read.output, dir);
    EXPECT_EQ(AudioMd5(mp3), md5);
    song->Release();
}

TEST_F(SongWriterDeckTest, OggGainChangeEndsAsAFullWrite)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string wav = (dir / "t.wav").string();
    const std::string ogg = (dir / "t.ogg").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "440"}).status, 0);
    ASSERT_EQ(RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    // Created directly and never loaded on the deck, so no eject is needed before the writer may
    // take it.
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(ogg).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->ReadSongInfo();
    song->SetStoredGain(0.5); // -6.02 dB
    songWriter->QueueGainWrite(song);
    ASSERT_TRUE(decktest::PumpUntil([&] { return !songWriter->IsTagWritePending(song); }));
    const auto listed = RunCommand({"vorbiscomment", "-l", ogg});
    // 20 * log10(0.5) is -6.0206, so the search stops after two decimals and accepts further
    // digits.
    EXPECT_NE(listed.output.find("GAIN=-6.02"), std::string::npos) << listed.output;
    song->Release();
}

} // namespace
