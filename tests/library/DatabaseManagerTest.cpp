// The song database and its manager: one record per path, drive keys of
// paths, drives opened and closed (with their files loaded, appended to and
// saved), backups, and concurrent use. The saved files are read back by the
// independent Python reader of the song database file.
#include "library/DatabaseManager.h"

#include "core/AnalyticsEvents.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "core/VolumeWatcher.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/LibraryContainer.h"
#include "library/TagReaderManager.h"
#include "library/songs/SongRecordServices.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"
#include "platform/Drives.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Counts the songs of every kRemoveSongs sent while it lives.
class RemoveSongsListener : public CMessageReceiver {
public:
    // Registration lasts exactly as long as the object, so a test declares the listener just
    // before the step it watches; removals sent earlier do not reach it.
    RemoveSongsListener() { RegisterMessageReceiver(kRemoveSongs, this); }
    ~RemoveSongsListener() override { UnregisterMessageReceiver(kRemoveSongs, this); }
    // Paths are copied while the message is being handled, so the set can be compared after the
    // removed records have gone. Messages with another id or without data add nothing.
    bool OnMessage(int32_t id, void* data, void*) override
    {
        if (id == kRemoveSongs && data) {
            for (CSongInfo* song : *static_cast<std::vector<CSongInfo*>*>(data))
                paths.insert(song->GetPath());
        }
        return false;
    }
    // Being a set, it shows which songs were announced but not how often: a path sent twice still
    // appears once.
    std::set<std::u16string> paths;
};

// Each test gets its own temporary folder with two drive roots, "a" and "ab". One name is a prefix
// of the other, to catch key lookups that compare text without regard to folder boundaries. Only
// "a" starts with a library folder, so a test can also check whether one appears in "ab".
class DatabaseManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the manager is built, so that neither its constructor nor later work starts
        // with another library root in the environment.
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
        fs::create_directories(m_dir / "a" / "_Tarvex_");
        fs::create_directories(m_dir / "ab");
        m_manager = std::make_unique<CDatabaseManager>();
        // The link is a raw pointer to the current manager. A test that replaces m_manager has to
        // set it again, or the song records keep the address of the destroyed one.
        songrecord::SetDatabaseLink(m_manager.get());
    }
    void TearDown() override
    {
        // The manager is destroyed first, while the link still holds its address, and only then is
        // the link cleared. A test may already have emptied m_manager; the reset then does
        // nothing.
        m_manager.reset();
        songrecord::SetDatabaseLink(nullptr);
    }

    // The result ends in a slash, so tests build song paths by plain appending: Root("a") +
    // u"x/b.mp3" lies in folder x of that drive.
    std::u16string Root(const char* name) { return Utf8ToWide((m_dir / name).string() + "/"); }
    std::string V2(const char* name) { return (m_dir / name / "_Tarvex_" / "database V2").string(); }

    // The track paths of a V2 file as the independent reader sees them, the
    // newest record of each path winning.
    std::set<std::string> StoredTracks(const std::string& file)
    {
        const std::string script = (testsupport::SourceDir() / "tests" / "library" / "scripts" / "songdb.py").string();
        // The inline script replays the records in file order: an otrk record adds its pfil path
        // to the live set and an ortk record takes it out again. Because of check=True a failing
        // reader raises, which makes the exit status non-zero here too.
        const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c",
            "import json,subprocess,sys\n"
            "out=subprocess.run([sys.executable,sys.argv[1],'read-v2',sys.argv[2]],capture_output=True,text=True,check=True).stdout\n"
            "live=set()\n"
            "for tag,value in json.loads(out):\n"
            "  if tag in ('otrk','ortk'):\n"
            "    p=[v for t,v in value if t=='pfil'][0]\n"
            "    (live.add if tag=='otrk' else live.discard)(p)\n"
            "print('\\n'.join(sorted(live)))\n",
            script, file});
        // An EXPECT and not an ASSERT, because a gtest ASSERT needs a function that returns void.
        // After a failure the output is still split and returned.
        EXPECT_EQ(result.status, 0) << result.output;
        std::set<std::string> paths;
        size_t start = 0;
        // Splits the output at newlines. For "a\nb\n" start goes 0, 2, 4 and the loop ends at the
        // size; a last line without a newline is taken up to the end. With no live tracks the
        // script prints one bare newline, whose empty line is skipped, so the set is empty.
        while (start < result.output.size()) {
            const size_t end = result.output.find('\n', start);
            const std::string line = result.output.substr(start, end == std::string::npos ? end : end - start);
            if (!line.empty())
                paths.insert(line);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return paths;
    }

    void WaitLoaded(CDriveContainer* container)
    {
        // Loading happens away from the calling thread, so this polls: 500 rounds of 10 ms, about
        // 5 seconds at most.
        for (int i = 0; i < 500 && !container->IsLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The ASSERT leaves only this helper. The calling test is marked as failed but goes on
        // with its next line.
        ASSERT_TRUE(container->IsLoaded());
    }

    // Members are destroyed in reverse order, so the folder, declared first, goes last: the
    // manager and the environment override are gone before its files are deleted.
    TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CDatabaseManager> m_manager;
};

// Registers both roots under keys chosen by the test, then asks for the same file in several
// spellings and for paths inside, beside and outside the roots.
TEST_F(DatabaseManagerTest, OnePathOneRecordAndDriveKeysByLongestRootAtAFolderBoundary)
{
    m_manager->GetOrCreateDriveContainer(7, Root("a"), u"a");
    m_manager->GetOrCreateDriveContainer(8, Root("ab"), u"ab");
    const std::u16string a = Root("a");
    const std::u16string ab = Root("ab");

    CSongInfo* first = m_manager->GetOrCreateSong((a + u"x/b.mp3").c_str(), false, false);
    ASSERT_NE(first, nullptr);
    // Runs of separators count as one: "x/b.mp3", "x//b.mp3" and "x///b.mp3" must all give the
    // very same pointer, not merely an equal record.
    EXPECT_EQ(m_manager->GetOrCreateSong((a + u"x/b.mp3").c_str(), false, false), first);
    EXPECT_EQ(m_manager->GetOrCreateSong((a + u"x//b.mp3").c_str(), false, false), first);
    EXPECT_EQ(m_manager->GetSongForPath(a + u"x///b.mp3", false, false), first);
    EXPECT_EQ(first->GetVolumeKey(), 7);
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 1);
    // Four requests for one file leave one record and one waiting tag read, so a repeated request
    // must not queue the song again.
    EXPECT_EQ(m_manager->GetSongDatabase().TagReadsWaiting(), 1u);

    // Each row pairs a path with the key expected for it; 0 means that no drive holds the path.
    // The row with substr drops the trailing slash of the root, and such a path must still belong
    // to its drive.
    const struct {
        std::u16string path;
        uint16_t key;
    } cases[] = {
        {a + u"x.mp3", 7},
        {ab + u"x.mp3", 8},                       // "a" does not claim "ab"
        {a.substr(0, a.size() - 1), 7},           // the mount point itself
        {u"/nowhere/at/all.mp3", 0},              // on no drive
        {Utf8ToWide(m_dir.Path().string()) + u"/A/x.mp3", 0}, // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_manager->GetVolumeKeyForPath(c.path), c.key) << WideToUtf8(c.path);

    // A song on no known drive still gets a record, with key 0. An unsupported extension or an
    // empty path gives null, which callers have to expect.
    CSongInfo* nowhere = m_manager->GetOrCreateSong(u"/nowhere/at/all.mp3", false, false);
    ASSERT_NE(nowhere, nullptr);
    EXPECT_EQ(nowhere->GetVolumeKey(), 0);
    EXPECT_EQ(m_manager->GetOrCreateSong(u"/nowhere/readme.txt", false, false), nullptr);
    EXPECT_EQ(m_manager->GetOrCreateSong(u"", false, false), nullptr);

    // Starting use raises the use count on every hand-out.
    CSongInfo* used = m_manager->GetOrCreateSong((a + u"x/b.mp3").c_str(), true, false);
    // The earlier requests passed false as their second argument and did not count as use, so the
    // first request with true brings the count to 1 and the next one to 2.
    EXPECT_EQ(used->GetUseCount(), 1);
    m_manager->GetOrCreateSong((a + u"x/b.mp3").c_str(), true, false);
    EXPECT_EQ(used->GetUseCount(), 2);
}

// Follows songs through two runs: written by the worker while the drive is open, one removed at
// the close, and the rest read back by a second manager.
TEST_F(DatabaseManagerTest, ImportedSongsReachTheFileAndASecondRunLoadsThemThroughTheManager)
{
    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        const std::string rel = "Music/t" + std::to_string(i) + ".mp3";
        // The third argument true makes this an import into the library; the songs expected in the
        // file below are created this way.
        ASSERT_NE(m_manager->GetOrCreateSong((a + Utf8ToWide(rel)).c_str(), false, true), nullptr);
        expected.push_back(rel);
    }
    // Appended by the worker within a few passes, before any save.
    std::set<std::string> stored;
    // Tries up to 200 times with 10 ms between. The Python reader is started only once the file
    // exists and no change is pending, so it does not run on every round while records still wait.
    for (int i = 0; i < 200 && stored.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(V2("a")) && drive->GetSongDatabaseJournal()->PendingCount() == 0)
            stored = StoredTracks(V2("a"));
    }
    EXPECT_EQ(stored, std::set<std::string>(expected.begin(), expected.end()));

    // A removal queued just before the close is in the file after it.
    CSongInfo* gone = m_manager->FindSong(a + u"Music/t0.mp3");
    ASSERT_NE(gone, nullptr);
    // No wait follows the removal, so it may still be queued when Shutdown starts. The close has
    // to write it out: 50 songs less one leaves 49 in the file.
    m_manager->RemoveSong(gone);
    m_manager->Shutdown();
    stored = StoredTracks(V2("a"));
    EXPECT_EQ(stored.size(), 49u);
    EXPECT_EQ(stored.count("Music/t0.mp3"), 0u);
    // The songs stay until the manager goes: the exit report counts them.
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 49);

    // The next run: the drive's file loads into the song table.
    m_manager.reset();
    m_manager = std::make_unique<CDatabaseManager>();
    songrecord::SetDatabaseLink(m_manager.get());
    CDriveContainer* again = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(again);
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 49);
    CSongInfo* loaded = m_manager->FindSong(a + u"Music/t7.mp3");
    ASSERT_NE(loaded, nullptr);
    // A loaded record must be found under a doubled separator just like a freshly created one;
    // otherwise the second run would grow duplicates of its songs.
    EXPECT_EQ(m_manager->GetOrCreateSong((a + u"Music//t7.mp3").c_str(), false, false), loaded);
}

TEST_F(DatabaseManagerTest, ArrivalOpensAndRemovalClosesUnsavedWithExactlyTheDrivesSongs)
{
    // A fake mount table under /mnt (only user-visible mounts count); the
    // mount points need not exist for the drive table.
    const std::string table = (m_dir / "mountinfo").string();
    // Opening the stream empties the table, so each call writes the whole mount list anew. The
    // stream closes when the lambda returns, which puts the text in the file before anything reads
    // it.
    auto writeTable = [&](bool withStick) {
        std::ofstream out(table);
        out << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        if (withStick)
            out << "40 22 8:17 / /mnt/i31stick rw - vfat /dev/sdb1 rw\n";
    };
    writeTable(true);
    // The table is written first, then named as the source, and then the drive keys are reset, so
    // that the lookup below works on the fake mounts and not on keys handed out before.
    platform::SetMountInfoPathForTesting(table);
    platform::ResetDriveKeysForTesting();

    // What the arrival handler does with a drive of the table.
    platform::Drive stick;
    ASSERT_TRUE(platform::FindDriveForPath("/mnt/i31stick/x.mp3", stick));
    CDriveContainer* container = m_manager->GetOrCreateDriveContainer(stick.key, u"/mnt/i31stick/", u"stick");
    WaitLoaded(container);
    CSongInfo* onStick = m_manager->GetOrCreateSong(u"/mnt/i31stick/one.mp3", false, false);
    m_manager->GetOrCreateSong(u"/mnt/i31stick/two.mp3", false, false);
    // The third song lies on no drive. It is the control: closing the stick must leave it alone,
    // so the count afterwards is 1.
    m_manager->GetOrCreateSong(u"/elsewhere/three.mp3", false, false);
    ASSERT_NE(onStick, nullptr);
    EXPECT_EQ(onStick->GetVolumeKey(), stick.key);

    RemoveSongsListener listener;
    // The second argument false closes the drive without saving. The songs must still be announced
    // and dropped from the table, but no file may be written.
    m_manager->CloseDrive(stick.key, false);
    EXPECT_EQ(listener.paths, (std::set<std::u16string>{u"/mnt/i31stick/one.mp3", u"/mnt/i31stick/two.mp3"}));
    EXPECT_EQ(m_manager->GetDriveContainer(stick.key), nullptr);
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 1);
    EXPECT_FALSE(fs::exists("/mnt/i31stick")); // nothing was written for it

    // These settings belong to the process and not to the fixture, so the test puts them back
    // itself; otherwise later tests would look up drives in a deleted table.
    platform::SetMountInfoPathForTesting("");
    platform::ResetDriveKeysForTesting();
}

// Covers three rules of a drive's folders: no library folder without songs, when a backup falls
// due, and what a backup contains.
TEST_F(DatabaseManagerTest, ADriveWithoutSongsGetsNoFolderAndBackupIsDueAfterSevenDays)
{
    // No songs: the save makes no library folder on the drive.
    m_manager->GetOrCreateDriveContainer(8, Root("ab"), u"ab");
    m_manager->Shutdown();
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "ab"));

    const std::u16string folder = Utf8ToWide((m_dir / "a" / "_Tarvex_").string());
    // Taken once, before the folder's age is changed. That is precise enough for the six-day case,
    // which is a day away from the limit.
    const std::time_t now = std::time(nullptr);
    EXPECT_TRUE(CDriveContainer::ComputeBackupDue(folder, now)); // no backup yet
    fs::create_directories(m_dir / "a" / "_Tarvex_Backup");
    // Lets touch set the modification time relative to the moment touch runs. The ASSERT inside
    // ends only the lambda, and the test continues after a failure.
    const auto age = [&](const char* ago) {
        const auto result = testsupport::RunCommand(
            {"touch", "-d", ago, (m_dir / "a" / "_Tarvex_Backup").string()});
        ASSERT_EQ(result.status, 0) << result.output;
    };
    age("-6 days");
    EXPECT_FALSE(CDriveContainer::ComputeBackupDue(folder, now));
    age("-7 days -2 seconds"); // whole seconds: clear of the boundary second
    // Reads the clock again instead of using now. If touch ran 3 seconds after now was taken, the
    // folder would be only 7 days less 1 second old by that value and not yet due; by a fresh
    // reading it is at least 7 days and 2 seconds old.
    EXPECT_TRUE(CDriveContainer::ComputeBackupDue(folder, std::time(nullptr)));
    // A library folder that does not exist has nothing to back up, so it is not due, although it
    // has no backup either.
    EXPECT_FALSE(CDriveContainer::ComputeBackupDue(Utf8ToWide((m_dir / "none").string()), now));

    // The backup copies the folder without recordings and keeps nothing
    // of the staging folder.
    fs::create_directories(m_dir / "a" / "_Tarvex_" / "Recording");
    // The streams are temporaries, closed at the end of each statement, so the files are complete
    // on disk before the backup starts.
    std::ofstream(m_dir / "a" / "_Tarvex_" / "Recording" / "take.wav") << "x";
    std::ofstream(m_dir / "a" / "_Tarvex_" / "neworder.pref") << "x";
    std::ofstream(m_dir / "a" / "_Tarvex_Backup" / "old.pref") << "old";
    // Built directly and not through the manager, so the manager does not know this container and
    // Backup runs in the test's own thread.
    CDriveContainer container(7, Root("a"), u"a", &m_manager->GetSongDatabase());
    ASSERT_TRUE(container.Backup());
    EXPECT_TRUE(fs::exists(m_dir / "a" / "_Tarvex_Backup" / "neworder.pref"));
    // old.pref existed only in the earlier backup. Its absence shows that a backup replaces the
    // previous one as a whole and does not merge into it.
    EXPECT_FALSE(fs::exists(m_dir / "a" / "_Tarvex_Backup" / "old.pref"));
    EXPECT_FALSE(fs::exists(m_dir / "a" / "_Tarvex_Backup" / "Recording"));
    EXPECT_FALSE(fs::exists(m_dir / "a" / "_Tarvex_BackupTemp"));
    EXPECT_FALSE(fs::exists(m_dir / "a" / "_Tarvex_BackupOld"));
}

// Eight threads ask for the same 10000 paths at once. A lookup and insertion that were not one
// step would show as different pointers for a path or as too high a count.
TEST_F(DatabaseManagerTest, EightThreadsMakeOneRecordPerPath)
{
    const std::u16string a = Root("a");
    m_manager->GetOrCreateDriveContainer(7, a, u"a");
    constexpr int kPaths = 10000;
    std::atomic<int> mismatches{0};
    // All rows are sized before the threads start and each thread writes only to its own row, so
    // the table needs no lock. The joins make the results visible to the checks below.
    std::vector<std::vector<CSongInfo*>> seen(8, std::vector<CSongInfo*>(kPaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPaths; ++n) {
                // 7 and 10000 share no factor, so each thread visits every index exactly once.
                // Thread 0 begins 0, 7, 14 and thread 1 begins 1301, 1308, 1315, so threads often
                // reach a path at different times and either may be the one to create it.
                const int i = (n * 7 + t * 1301) % kPaths; // overlapping, in different orders
                // Half the threads ask with a doubled separator.
                const std::u16string path =
                    a + u"m" + (t % 2 ? u"//" : u"/") + Utf8ToWide(std::to_string(i)) + u".mp3";
                seen[t][i] = m_manager->GetOrCreateSong(path.c_str(), false, false);
                // Counts null results only; whether the threads got the same record is checked
                // after the joins.
                if (!seen[t][i])
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Comparing each thread with thread 0 is enough to show that all eight agree. The pointers are
    // only compared, not followed.
    for (int i = 0; i < kPaths; ++i) {
        for (int t = 1; t < 8; ++t)
            ASSERT_EQ(seen[t][i], seen[0][i]) << i;
    }
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), kPaths);
}

// Four threads queue imports while the drive's worker is already appending. A change lost between
// the queue and the file would leave fewer than 1000 tracks after the close.
TEST_F(DatabaseManagerTest, ChangesQueuedByFourThreadsWhileTheWorkerAppendsAreAllInTheFileAfterTheClose)
{
    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // The threads spin until go is set, so they begin together. Without this the first
            // could finish its 250 songs before the last was even started.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 250; ++i) {
                // Gives each thread its own range, 0 to 249, 1000 to 1249 and so on up to 3249. No
                // path is shared, so 4 times 250 makes exactly 1000 tracks.
                const std::u16string path = a + u"q/" + Utf8ToWide(std::to_string(t * 1000 + i)) + u".mp3";
                m_manager->GetOrCreateSong(path.c_str(), false, true);
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The joins come before the close, so every change is queued by then and the expected number
    // is fixed. Closing earlier would let late songs arrive for a drive that is gone.
    for (std::thread& thread : threads)
        thread.join();
    m_manager->CloseDrive(7, true);
    EXPECT_EQ(StoredTracks(V2("a")).size(), 1000u);
}

} // namespace

namespace {

// Counts the posted and sent messages of one id while it lives.
class MessageCounter : public CMessageReceiver {
public:
    // The id is kept as well, because the destructor has to unregister under the same one and
    // OnMessage compares against it.
    explicit MessageCounter(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~MessageCounter() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t id, void*, void*) override
    {
        if (id == m_id)
            ++count;
        return false;
    }
    int count = 0;

private:
    int32_t m_id;
};

// Says a chosen song is in use.
class InUseWriter : public ISongWriterLink {
public:
    void QueueMarkerWrite(CSongInfo*) override {}
    void QueueFullWrite(CSongInfo*) override {}
    // True means the song is free. With busy left null every real song counts as free, so a test
    // has to name the song it wants refused.
    bool IsSongNotInUse(CSongInfo* song) override { return song != busy; }
    CSongInfo* busy = nullptr;
};

// Runs the tag job by hand, one Run at a time, so the test can look at the state exactly before
// and after the hundredth song.
TEST_F(DatabaseManagerTest, TagReaderReadsOneSongPerRunSkipsSongsInUseAndUpdatesListsEveryHundred)
{
    const std::u16string a = Root("a");
    CTagReaderManager& reader = m_manager->GetSongDatabase().GetTagReader();
    // 101 songs: one is refused as in use, which leaves exactly the 100 reads that trigger one
    // list update.
    for (int i = 0; i < 101; ++i)
        m_manager->GetOrCreateSong((a + u"r/" + Utf8ToWide(std::to_string(i)) + u".mp3").c_str(), false, false);
    ASSERT_EQ(reader.GetCount(), 101u);
    CSongInfo* busy = m_manager->FindSong(a + u"r/0.mp3");
    InUseWriter writer;
    writer.busy = busy;
    // The writer lives on this test's stack, so the link has to be cleared again before the test
    // ends.
    songrecord::SetWriterLink(&writer);
    // The name shows the song at the head of the queue. The first song queued is the first one
    // out, which is why the busy song, r/0.mp3, is met by the first Run.
    EXPECT_EQ(reader.GetName(), u"Reading Tags: " + a + u"r/0.mp3");
    EXPECT_GT(reader.GetPriority(0), 0.0f);

    MessageCounter updates(kUpdateVisiblePlaylists);
    MessageCounter finished(kFinishedRescanningTags);
    // Dropping the song still uses up a Run and a place in the queue, but does not add to the
    // number read.
    reader.Run(); // the busy song: dropped unread
    EXPECT_FALSE(busy->AreTagsRead());
    // These runs read songs 1 to 99. One more read is needed for the update.
    for (int i = 0; i < 99; ++i)
        reader.Run();
    // Posted messages wait until they are delivered, so the counters are meaningful only after
    // this call.
    DeliverPostedMessages();
    EXPECT_EQ(updates.count, 0); // 99 read
    // Reads the last song, number 100. Both messages fall due together: the update for the
    // hundredth read and the finish because the queue is now empty.
    reader.Run();
    DeliverPostedMessages();
    EXPECT_EQ(updates.count, 1); // 100 read
    EXPECT_EQ(finished.count, 1);
    EXPECT_EQ(reader.GetCount(), 0u);
    EXPECT_EQ(reader.GetPriority(0), 0.0f);
    CSongInfo* read = m_manager->FindSong(a + u"r/5.mp3");
    EXPECT_TRUE(read->AreTagsRead());
    EXPECT_TRUE(read->IsMissing()); // no file behind it
    songrecord::SetWriterLink(nullptr);

    // A cancelled queue leaves the songs unread (in the file too) and does
    // not take them again in this run.
    CSongInfo* later = m_manager->GetOrCreateSong((a + u"r/later.mp3").c_str(), false, false);
    ASSERT_EQ(reader.GetCount(), 1u);
    reader.ClearQueue();
    EXPECT_EQ(reader.GetCount(), 0u);
    EXPECT_FALSE(later->AreTagsRead());
    // After ClearQueue even an explicit request for this song must be ignored, so the count stays
    // at 0.
    m_manager->QueueSongTagRead(later);
    EXPECT_EQ(reader.GetCount(), 0u);
}

} // namespace

namespace {

// Runs the folder job and then the tag job until both are idle.
void RunJobs(CDatabaseManager& manager)
{
    // The folder job goes first because the songs it finds add to the tag queue that is emptied
    // below. The bound of 100000 runs turns a job that would not end into a failed check instead
    // of a hanging test.
    for (int i = 0; i < 100000 && !manager.GetDirectoryReaderManager().IsIdle(); ++i)
        manager.GetDirectoryReaderManager().Run();
    ASSERT_TRUE(manager.GetDirectoryReaderManager().IsIdle());
    CTagReaderManager& reader = manager.GetSongDatabase().GetTagReader();
    for (int i = 0; i < 100000 && reader.GetCount() > 0; ++i)
        reader.Run();
}

// Builds a real tree with traps in it, lets find say which files should be taken, and compares
// that with the songs the import made.
TEST_F(DatabaseManagerTest, AnImportTakesEverySupportedRegularFileOnceWithoutHangingAndReadsItsTags)
{
    const fs::path music = m_dir / "a" / "Music";
    // The traps are a hidden folder, a dot file with a supported extension, a text file, a link
    // back to a parent folder and a named pipe called x.mp3. Following the link could go round in
    // circles, and opening the pipe would block until something wrote to it. With set -e the first
    // failing command ends the script with an error.
    const std::string script =
        "set -e\n"
        "m=\"$1\"\n"
        "mkdir -p \"$m/One/Two/Three\" \"$m/.hidden\" \"$m/One/Loop\"\n"
        "sox -n -r 44100 -c 2 \"$m/top.wav\" synth 0.2 sine 440\n"
        "ffmpeg -loglevel error -f lavfi -i sine=d=0.3 -c:a libmp3lame -b:a 128k \"$m/One/tagged.mp3\"\n"
        "/usr/bin/python3 -c \"import sys\nfrom mutagen.easyid3 import EasyID3\nfrom mutagen.id3 import ID3\n"
        "ID3().save(sys.argv[1])\nt=EasyID3(sys.argv[1])\nt['title']='Tëst Title'\nt['artist']='Ärtist'\nt.save()\" "
        "\"$m/One/tagged.mp3\"\n"
        "cp \"$m/top.wav\" \"$m/One/Two/Three/deep.wav\"\n"
        "cp \"$m/top.wav\" \"$m/.hidden/inside.wav\"\n"
        "cp \"$m/top.wav\" \"$m/One/.dot.mp3\"\n"
        "cp \"$m/top.wav\" \"$m/One/Two/notes.txt\"\n"
        "ln -s .. \"$m/One/Loop/up\"\n"
        "ln -s ../top.wav \"$m/One/linked.wav\"\n"
        "mkfifo \"$m/One/x.mp3\"\n";
    // After -c, bash takes the next word as $0, here "tree", so the folder arrives as $1.
    const auto made = testsupport::RunCommand({"bash", "-c", script, "tree", music.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    // What find sees: the regular files (links followed to files) of the
    // supported kinds, outside hidden folders and without dot names.
    const auto found = testsupport::RunCommand({"bash", "-c",
        "find \"$1\" -name '.*' -prune -o \\( -type f -o -xtype f \\) \\( -name '*.wav' -o -name '*.mp3' \\) -print | sort",
        "find", music.string()});
    ASSERT_EQ(found.status, 0);
    std::set<std::u16string> expected;
    for (size_t start = 0; start < found.output.size();) {
        const size_t end = found.output.find('\n', start);
        // On a last line without a newline, end is npos and the length comes out far too large;
        // substr cuts it to what is left.
        const std::string line = found.output.substr(start, end - start);
        if (!line.empty())
            expected.insert(Utf8ToWide(line));
        start = end == std::string::npos ? found.output.size() : end + 1;
    }
    // Checks the expectation itself, so that a tree built wrongly, or a find that printed nothing,
    // cannot make the comparison below pass by accident.
    ASSERT_EQ(expected.size(), 4u); // top, deep, tagged, linked

    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    m_manager->ImportFolder(Utf8ToWide(music.string()), u"", true);
    RunJobs(*m_manager);
    std::set<std::u16string> got;
    for (CSongInfo* song : m_manager->GetSongDatabase().CopySongs()) {
        got.insert(song->GetPath());
        EXPECT_TRUE(song->IsInLibrary());
        // Gives back the copied song's reference only after its path and library mark have been
        // read; the song is not touched after this in the loop.
        song->Release();
    }
    EXPECT_EQ(got, expected);

    CSongInfo* tagged = m_manager->FindSong(Utf8ToWide((music / "One" / "tagged.mp3").string()));
    ASSERT_NE(tagged, nullptr);
    EXPECT_TRUE(tagged->AreTagsRead());
    // GetText may return null for a column without text, and a string must not be built from a
    // null pointer; hence the fallback to an empty text below.
    const char16_t* title = tagged->GetText(kColumnTitle);
    const char16_t* artist = tagged->GetText(kColumnArtist);
    EXPECT_EQ(std::u16string(title ? title : u""), u"Tëst Title");
    EXPECT_EQ(std::u16string(artist ? artist : u""), u"Ärtist");

    // The import ended: its start and end records are in the file, and the
    // next load resumes nothing.
    m_manager->Shutdown();
    // The same manager opens the drive again after its shutdown. If the import's end were not on
    // record, this load would start it anew and the reader would not be idle.
    CDriveContainer* again = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(again);
    EXPECT_TRUE(m_manager->GetDirectoryReaderManager().IsIdle());
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 4);
}

// Stops an import after two steps by destroying the manager, then checks that a second manager
// continues it from what was saved and ends with four songs.
TEST_F(DatabaseManagerTest, AnInterruptedImportResumesAtTheNextLoadAndEndsWithEachFileOnce)
{
    const fs::path music = m_dir / "a" / "In";
    for (const char* name : {"A/1.wav", "A/2.wav", "B/3.wav", "4.wav"}) {
        fs::create_directories((music / name).parent_path());
        // The content is only a stub. This test is about which files are taken, and even a file
        // without readable audio must get its record.
        std::ofstream(music / name) << "RIFF";
    }
    const std::u16string a = Root("a");
    WaitLoaded(m_manager->GetOrCreateDriveContainer(7, a, u"a"));
    // From here the jobs run only when the test calls Run, so the import is still unfinished after
    // the two calls below.
    m_manager->ImportFolder(Utf8ToWide(music.string()), u"", true);
    m_manager->GetDirectoryReaderManager().Run(); // one entry only
    m_manager->GetDirectoryReaderManager().Run();
    // The program stops here: the drive is saved with the import running.
    m_manager.reset();
    // Cleared while no manager exists, so the link does not point at the destroyed one until the
    // next is set.
    songrecord::SetDatabaseLink(nullptr);

    m_manager = std::make_unique<CDatabaseManager>();
    songrecord::SetDatabaseLink(m_manager.get());
    WaitLoaded(m_manager->GetOrCreateDriveContainer(7, a, u"a"));
    EXPECT_FALSE(m_manager->GetDirectoryReaderManager().IsIdle()); // resumed
    RunJobs(*m_manager);
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 4);
    m_manager->Shutdown();
    // Read after the shutdown and with the newest record of each path counting. Together with the
    // song count above it shows that resuming neither lost a file nor made a second record for it.
    EXPECT_EQ(StoredTracks(V2("a")).size(), 4u);
    EXPECT_TRUE(m_manager->GetSongDatabase().RunningFolderImports().empty());
}

} // namespace

namespace {

// Records the data and sender of every kAddDrive, kRemoveDrive and
// kReplaceSong sent while it lives.
class DriveMessageListener : public CMessageReceiver {
public:
    DriveMessageListener()
    {
        for (int32_t id : kIds)
            RegisterMessageReceiver(id, this);
    }
    ~DriveMessageListener() override
    {
        for (int32_t id : kIds)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        // The old song's path is copied as text because that record leaves the library after the
        // message; the new song is kept as a pointer to compare with. All other messages go to the
        // drives list unopened.
        if (id == kReplaceSong && data) {
            const auto* pair = static_cast<SongReplacement*>(data);
            replaced.push_back({pair->oldSong->GetPath(), pair->newSong});
        } else {
            drives.push_back({id, data, sender});
        }
        return false;
    }
    // The pointers are compared by address only and not followed, so an entry can still be checked
    // after its container has been closed.
    struct Seen {
        int32_t id;
        void* data;
        void* sender;
        bool operator==(const Seen& other) const
        {
            return id == other.id && data == other.data && sender == other.sender;
        }
    };
    std::vector<Seen> drives;
    std::vector<std::pair<std::u16string, CSongInfo*>> replaced;

private:
    // One list serves both registering and unregistering, so an id added here is handled at both
    // ends.
    static constexpr int32_t kIds[] = {kAddDrive, kRemoveDrive, kReplaceSong};
};

struct AnalyticsEvent {
    std::string category, action, label;
    int32_t value;
};
// Global because the analytics sender is a plain function that cannot carry test state. It
// outlives a test, so a test that uses it clears it first.
std::vector<AnalyticsEvent> g_events;
bool RecordAnalyticsEvent(const std::string& category, const std::string& action, const std::string& label,
                          int32_t value)
{
    g_events.push_back({category, action, label, value});
    return true;
}

// The status bar's texts in the order they were shown (any thread).
class RecordingStatusBar : public CStatusBarDisplay {
public:
    // Keeps references only: the vector and the mutex have to outlive the status bar that owns
    // this display.
    explicit RecordingStatusBar(std::vector<std::u16string>& shown, std::mutex& lock) : m_shown(shown), m_lock(lock) {}
    void SetText(const std::u16string* text) override
    {
        // Texts can arrive from a drive's thread while the test reads the list, so both sides take
        // the same lock. A null text records nothing.
        std::lock_guard<std::mutex> guard(m_lock);
        if (text)
            m_shown.push_back(*text);
    }
    void SetTextColour(uint32_t) override {}
    void ReadColours(uint32_t& text, uint32_t& fade) override { text = fade = 0; }

private:
    std::vector<std::u16string>& m_shown;
    std::mutex& m_lock;
};

// Replaces the song of a lost file by the record already made for its new path, and checks what is
// handed over, what is announced and what the file holds afterwards.
TEST_F(DatabaseManagerTest, AReplacedSongHandsItsFormatInfoToTheRecordOfItsNewPathAndLeaves)
{
    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    CSongInfo* missing = m_manager->GetOrCreateSong((a + u"Old/lost.mp3").c_str(), false, true);
    CSongInfo* found = m_manager->GetOrCreateSong((a + u"New/found.mp3").c_str(), false, true);
    ASSERT_NE(missing, nullptr);
    ASSERT_NE(found, nullptr);
    // Only the old record gets these values, so finding them on the new one proves that the
    // replacement copied them.
    missing->SetLengthText(u"03:21.00");
    missing->SetBitrateText(u"320 kbps");
    missing->SetFromITunes(true);

    DriveMessageListener listener;
    // The record of the new path already exists: it is the one reused.
    ASSERT_TRUE(m_manager->ReplaceSong(missing, a + u"New//found.mp3"));
    ASSERT_EQ(listener.replaced.size(), 1u);
    EXPECT_EQ(listener.replaced[0].first, a + u"Old/lost.mp3");
    EXPECT_EQ(listener.replaced[0].second, found);
    EXPECT_EQ(m_manager->FindSong(a + u"Old/lost.mp3"), nullptr);
    EXPECT_EQ(std::u16string(found->GetText(kColumnLengthText)), u"03:21.00");
    EXPECT_EQ(std::u16string(found->GetText(kColumnBitrateText)), u"320 kbps");
    EXPECT_TRUE(found->IsFromITunes());

    // No record for the new path (no supported format): nothing changes.
    CSongInfo* other = m_manager->GetOrCreateSong((a + u"Old/other.mp3").c_str(), false, true);
    EXPECT_FALSE(m_manager->ReplaceSong(other, a + u"New/notes.txt"));
    EXPECT_EQ(m_manager->FindSong(a + u"Old/other.mp3"), other);
    EXPECT_EQ(listener.replaced.size(), 1u);

    m_manager->CloseDrive(7, false); // unsaved: the appended records tell it
    // Of the three imported songs the replaced one must be gone, which leaves two. As the close
    // did not save, its removal must have reached the file as an appended record.
    EXPECT_EQ(StoredTracks(V2("a")), (std::set<std::string>{"New/found.mp3", "Old/other.mp3"}));
}

// Four songs cover the cases: two marked and in no crate, one marked but in a crate, and one not
// marked at all.
TEST_F(DatabaseManagerTest, BeforeAnITunesImportItsSongsLoseTheirMarkAndThoseNoCrateHoldsLeave)
{
    const std::u16string a = Root("a");
    WaitLoaded(m_manager->GetOrCreateDriveContainer(7, a, u"a"));
    std::vector<CSongInfo*> songs;
    for (const char16_t* name : {u"it1.mp3", u"it2.mp3", u"kept.mp3", u"own.mp3"}) {
        songs.push_back(m_manager->GetOrCreateSong((a + name).c_str(), false, true));
        ASSERT_NE(songs.back(), nullptr);
    }
    for (int i = 0; i < 3; ++i)
        songs[i]->SetFromITunes(true);
    CSongInfo* inCrate = songs[2];
    CDatabaseManager::CrateLink crates;
    // Stands in for the crates: the manager asks this function whether a song is held. The pointer
    // is captured by value, so the function does not depend on the local variable.
    crates.holdsSong = [inCrate](CSongInfo* song) { return song == inCrate; };
    m_manager->SetCrateLink(crates);

    RemoveSongsListener listener;
    // it1 and it2 leave. kept.mp3 stays because the crate holds it and loses only its mark, and
    // own.mp3 has no mark to begin with, so 4 less 2 songs remain.
    EXPECT_EQ(m_manager->RemoveITunesOnlySongs(), 2u);
    EXPECT_EQ(listener.paths, (std::set<std::u16string>{a + u"it1.mp3", a + u"it2.mp3"}));
    EXPECT_EQ(m_manager->FindSong(a + u"it1.mp3"), nullptr);
    EXPECT_EQ(m_manager->FindSong(a + u"it2.mp3"), nullptr);
    EXPECT_EQ(m_manager->FindSong(a + u"kept.mp3"), inCrate);
    EXPECT_FALSE(inCrate->IsFromITunes());
    EXPECT_EQ(inCrate->GetStatusBits() & CSongInfo::kStatusFromITunes, 0u);
    EXPECT_EQ(m_manager->GetSongDatabase().GetSongCount(), 2);
    // Nothing marked any more: a second call removes nothing.
    EXPECT_EQ(m_manager->RemoveITunesOnlySongs(), 0u);
    m_manager->CloseDrive(7, false);
    EXPECT_EQ(StoredTracks(V2("a")), (std::set<std::string>{"kept.mp3", "own.mp3"}));
}

// Watches one drive from arrival to exit through three recorders: the status bar's texts, the
// drive messages and the analytics events.
TEST_F(DatabaseManagerTest, DrivesAnnounceThemselvesShowTheirLoadAndAreBackedUpAndCountedAtExit)
{
    std::mutex lock;
    std::vector<std::u16string> shown;
    // All recorders are in place before the drive is opened, because the load shows its text and
    // the drive announces itself during the next steps.
    gStatusBarManager = new CStatusBarManager(std::make_unique<RecordingStatusBar>(shown, lock));
    g_events.clear();
    SetAnalyticsEventSender(&RecordAnalyticsEvent);
    DriveMessageListener listener;

    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"Stick A");
    WaitLoaded(drive);
    ASSERT_EQ(listener.drives.size(), 1u);
    EXPECT_EQ(listener.drives[0], (DriveMessageListener::Seen{kAddDrive, drive, m_manager.get()}));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(shown, (std::vector<std::u16string>{u"Loading: Song Database"}));
    }
    EXPECT_EQ(drive->GetStatusText(), u""); // cleared after the load
    for (int i = 0; i < 3; ++i)
        m_manager->GetOrCreateSong((a + u"s" + Utf8ToWide(std::to_string(i)) + u".mp3").c_str(), false, true);

    // No backup folder yet: due. Asked for at exit, it is made when the
    // drive closes.
    EXPECT_EQ(m_manager->GetOverdueBackupNames(), (std::vector<std::u16string>{u"Stick A"}));
    // Only marks the drive and returns how many were marked; the copy itself is made during the
    // shutdown below.
    EXPECT_EQ(m_manager->RequestBackupOfOverdueDrives(), 1u);
    EXPECT_TRUE(drive->IsBackupRequested());
    m_manager->Shutdown();
    // Sent before the thread stops and again after the save, both times
    // with the container.
    ASSERT_EQ(listener.drives.size(), 3u);
    EXPECT_EQ(listener.drives[1], (DriveMessageListener::Seen{kRemoveDrive, drive, m_manager.get()}));
    EXPECT_EQ(listener.drives[2], listener.drives[1]);
    // The backup holds the database file although the songs were added in this very run, so the
    // copy is made after they were written.
    EXPECT_TRUE(fs::exists(m_dir / "a" / "_Tarvex_Backup" / "database V2"));
    EXPECT_FALSE(fs::exists(m_dir / "a" / "_Tarvex_BackupTemp"));
    // The exit report counts the songs after every drive was saved, once.
    m_manager.reset();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].category, "Library");
    EXPECT_EQ(g_events[0].action, "On Exit");
    EXPECT_EQ(g_events[0].label, "Total Number Of Songs");
    EXPECT_EQ(g_events[0].value, 3);
    SetAnalyticsEventSender(nullptr);
    // Deleted before the end of the test, while the text list and the mutex its display refers to
    // still exist.
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
}

// A clock the test moves: a drive's step ends when the clock has moved on
// by the step's length (or the drive stops).
class StepClock {
public:
    // Called from a drive's thread. With the clock at 0 and a step of 10 the wait ends once the
    // clock reads 10. It also wakes every 2 ms of real time, because stopping the drive does not
    // notify this condition; without that a close during a step would hang.
    void Wait(CDriveContainer& drive, uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t until = m_now + ms;
        ++m_waiting;
        m_changed.notify_all();
        while (m_now < until && !drive.IsStopped())
            m_changed.wait_for(lock, std::chrono::milliseconds(2));
        --m_waiting;
    }
    // Moves the time under the lock, so a waiter cannot miss the change between checking the time
    // and going to sleep.
    void Advance(uint32_t ms)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_now += ms;
        m_changed.notify_all();
    }
    // Returns true as soon as a drive is inside Wait, and false after 5 real seconds. It lets the
    // test know that the worker has woken before it looks at the pass count.
    bool WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_now = 0;
    int m_waiting = 0;
};

// Replaces the worker's step wait by the test's clock. The test can then see both states, queued
// but not written and written, without depending on how fast the machine is.
TEST_F(DatabaseManagerTest, WithAnInjectedClockAQueuedChangeReachesTheFileByTheNextTenMillisecondStep)
{
    StepClock clock;
    // The function holds a reference to the local clock, so it is installed before the drive opens
    // and removed after the drive has closed, at the end of the test.
    CDriveContainer::SetStepWaitForTesting(
        [&clock](CDriveContainer& drive, uint32_t ms) { clock.Wait(drive, ms); });
    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    // Idle: nothing queued, so no step is even waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(drive->GetPassCount(), 0u);
    EXPECT_FALSE(fs::exists(V2("a")));

    for (int round = 0; round < 3; ++round) {
        const std::string rel = "c" + std::to_string(round) + ".mp3";
        // Taken before the change is queued. The checks in this round compare with this number, so
        // they hold for every round and not only for the first.
        const uint64_t passes = drive->GetPassCount();
        m_manager->GetOrCreateSong((a + Utf8ToWide(rel)).c_str(), false, true);
        // The queued change woke the drive, which waits for its step: the
        // clock has not moved, so the file does not hold it yet.
        ASSERT_TRUE(clock.WaitForWaiter());
        EXPECT_EQ(drive->GetPassCount(), passes);
        EXPECT_EQ(drive->GetSongDatabaseJournal()->PendingCount(), 1u);
        clock.Advance(10);
        // The pass itself (open, append, sync) may take long on a loaded
        // machine; the clock only decides when it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits in real time, up to the deadline, for the count to rise. The file is read only
        // after the pass is counted, when the change must be in it.
        while (drive->GetPassCount() == passes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(drive->GetPassCount(), passes);
        EXPECT_EQ(StoredTracks(V2("a")).count(rel), 1u) << round;
    }
    // The clock is not advanced again, so a wait still in progress has to end because the drive is
    // stopped.
    m_manager->CloseDrive(7, false);
    CDriveContainer::SetStepWaitForTesting(nullptr);
}

// The child of the trace test below: opens a drive, lets it write, sits
// idle between two marker opens, then queues one more change.
TEST_F(DatabaseManagerTest, DISABLED_IdleDriveUnderTrace)
{
    // The variable is set by the test that starts this one as a child process. The DISABLED_
    // prefix keeps it out of ordinary runs, where no one would supply the marker folder.
    const char* markers = std::getenv("TARVEX_TRACE_MARKERS");
    ASSERT_NE(markers, nullptr);
    const std::u16string a = Root("a");
    CDriveContainer* drive = m_manager->GetOrCreateDriveContainer(7, a, u"a");
    WaitLoaded(drive);
    m_manager->GetOrCreateSong((a + u"first.mp3").c_str(), false, true);
    for (int i = 0; i < 500 && drive->GetSongDatabaseJournal()->HasPending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // An empty queue does not yet mean an idle worker; the pause gives it time to finish its pass
    // before the watched stretch begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The file need not exist. The attempt to open it puts its name into the system call trace,
    // which is all the marker is for.
    std::ifstream(std::string(markers) + "/idle-begins");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ifstream(std::string(markers) + "/idle-ends");
    m_manager->GetOrCreateSong((a + u"second.mp3").c_str(), false, true);
    for (int i = 0; i < 500 && drive->GetSongDatabaseJournal()->HasPending(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_manager->CloseDrive(7, false);
}

// Runs this same test program again under strace with only the disabled test above, then divides
// the trace at the two markers and counts opens and waits in each part.
TEST_F(DatabaseManagerTest, AnIdleDriveOpensNoFileAndDoesNotWakeWhileNothingIsQueued)
{
    REQUIRE_TOOL("strace");
    const fs::path log = m_dir / "trace.log";
    // With -f strace follows the worker threads as well, without which their calls would not
    // appear. Leak detection is switched off because it does not work in a process that is being
    // traced.
    const auto traced = testsupport::RunCommand(
        {"env", "ASAN_OPTIONS=detect_leaks=0", "TARVEX_TRACE_MARKERS=" + m_dir.Path().string(), "strace", "-f",
         "-e", "trace=open,openat,creat,futex", "-o", log.string(),
         (testsupport::BinaryDir() / "tests" / "tests_library").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=DatabaseManagerTest.DISABLED_IdleDriveUnderTrace"});
    ASSERT_EQ(traced.status, 0) << traced.output;
    std::ifstream in(log);
    std::string line;
    int phase = 0; // 0 before the idle time, 1 in it, 2 after it
    std::vector<std::string> idleOpens, idleWakeups;
    size_t databaseOpensAfter = 0;
    while (std::getline(in, line)) {
        // Marker lines are skipped after changing the phase, so the opening of a marker is not
        // itself counted as a file opened during the idle time.
        if (line.find("/idle-begins") != std::string::npos) {
            phase = 1;
            continue;
        }
        if (line.find("/idle-ends") != std::string::npos) {
            phase = 2;
            continue;
        }
        const bool open = line.find("open") != std::string::npos || line.find("creat(") != std::string::npos;
        if (phase == 1 && open)
            idleOpens.push_back(line);
        // strace splits a call that another thread interrupts into an unfinished and a resumed
        // line; leaving out the resumed one counts each wait once.
        if (phase == 1 && line.find("futex(") != std::string::npos && line.find("resumed") == std::string::npos)
            idleWakeups.push_back(line);
        if (phase == 2 && open && line.find("database V2") != std::string::npos)
            ++databaseOpensAfter;
    }
    EXPECT_EQ(phase, 2) << "the markers are not in the trace";
    // The message after << is evaluated only if the check fails, and then the list has a first
    // entry to show.
    EXPECT_TRUE(idleOpens.empty()) << idleOpens.front();
    // The worker sleeps without a time-out (a 5 ms step would make ~100
    // waits in half a second).
    EXPECT_LE(idleWakeups.size(), 4u) << (idleWakeups.empty() ? "" : idleWakeups.front());
    // The trace sees the worker's opens: the change queued after the idle
    // time reached the file.
    EXPECT_GE(databaseOpensAfter, 1u);
}

TEST_F(DatabaseManagerTest, TheMountWatchersHandlersOpenAnArrivingDriveAndCloseARemovedOneUnsaved)
{
    // The program's own wiring: the manager made by its start-up step, the
    // drive scan, and the handlers the window's tick polls with.
    m_manager.reset();
    songrecord::SetDatabaseLink(nullptr);
    const std::string table = (m_dir / "mountinfo").string();
    auto writeTable = [&](bool withStick) {
        std::ofstream out(table);
        out << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        if (withStick)
            out << "41 22 8:33 / /mnt/i31arrival rw - vfat /dev/sdc1 rw\n";
    };
    writeTable(false);
    platform::SetMountInfoPathForTesting(table);
    platform::ResetDriveKeysForTesting();
    // Old hooks are cleared before the manager's are installed, and both happen before the
    // start-up that runs them, so this is the only set of hooks in play.
    ClearGlobalStepHooks();
    InstallDatabaseManagerHooks();
    StartUpApplication(CBigRect());
    CDatabaseManager* manager = GetDatabaseManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetDriveKeys().size(), 1u); // the scan opened "/"

    CVolumeWatcher watcher;
    // Reset while the table has no stick, so the first poll after the rewrite sees exactly one
    // mount that was not there before.
    watcher.Reset();
    writeTable(true);
    DriveMessageListener listener;
    watcher.Poll(GetVolumeHandlers());
    const uint16_t key = platform::DriveKeyForPath("/mnt/i31arrival/x.mp3");
    CDriveContainer* stick = manager->GetDriveContainer(key);
    ASSERT_NE(stick, nullptr);
    WaitLoaded(stick);
    EXPECT_EQ(stick->GetDriveRoot(), u"/mnt/i31arrival/");
    ASSERT_EQ(listener.drives.size(), 1u);
    EXPECT_EQ(listener.drives[0].id, kAddDrive);
    manager->GetOrCreateSong(u"/mnt/i31arrival/a.mp3", false, false);
    manager->GetOrCreateSong(u"/mnt/i31arrival/b/c.mp3", false, false);
    // This song is not on the stick and has to survive its removal: three songs less two leaves
    // the one counted below.
    manager->GetOrCreateSong((Root("a") + u"elsewhere.mp3").c_str(), false, false);

    RemoveSongsListener removed;
    // Taking the line out of the table is all that an unplugged drive looks like to the watcher;
    // the next poll has to find the difference and close the drive.
    writeTable(false);
    watcher.Poll(GetVolumeHandlers());
    EXPECT_EQ(manager->GetDriveContainer(key), nullptr);
    EXPECT_EQ(removed.paths, (std::set<std::u16string>{u"/mnt/i31arrival/a.mp3", u"/mnt/i31arrival/b/c.mp3"}));
    EXPECT_EQ(manager->GetSongDatabase().GetSongCount(), 1);
    EXPECT_FALSE(fs::exists("/mnt/i31arrival")); // closed unsaved: nothing written

    ShutDownApplication();
    EXPECT_EQ(GetDatabaseManager(), nullptr);
    // Hooks, handlers, table path and drive keys are shared by the whole process. Left in place,
    // they would carry this test's drives and start-up steps into the tests that follow.
    ClearGlobalStepHooks();
    GetVolumeHandlers() = {};
    platform::SetMountInfoPathForTesting("");
    platform::ResetDriveKeysForTesting();
}

} // namespace

namespace {

// The previous mark takes over the value of the played mark, which is then cleared. So played goes
// from played to previously played, while earlier, not played this time, loses its old mark too.
TEST_F(DatabaseManagerTest, ClearingRecentlyPlayedKeepsEachSongsMarkAsPreviousAndEmptiesTheWorkingCrate)
{
    const std::u16string a = Root("a");
    CSongInfo* played = m_manager->GetOrCreateSong((a + u"played.mp3").c_str(), false, false);
    CSongInfo* earlier = m_manager->GetOrCreateSong((a + u"earlier.mp3").c_str(), false, false);
    ASSERT_NE(played, nullptr);
    ASSERT_NE(earlier, nullptr);
    played->SetPlayed(true);
    earlier->SetPreviouslyPlayed(true);
    std::set<CSongInfo*> workingCrate{played, earlier};
    CDatabaseManager::CrateLink crates;
    // The set is captured by reference, so each song the manager drops disappears from the test's
    // own crate. Both songs must be dropped, including the one that was only previously played.
    crates.dropFromWorkingCrate = [&workingCrate](CSongInfo* song) { workingCrate.erase(song); };
    m_manager->SetCrateLink(crates);
    m_manager->GetSongDatabase().ClearPlayedMarks();
    EXPECT_FALSE(played->IsPlayed());
    EXPECT_TRUE(played->WasPreviouslyPlayed());
    EXPECT_FALSE(earlier->IsPlayed());
    EXPECT_FALSE(earlier->WasPreviouslyPlayed()); // it was not played this time
    EXPECT_TRUE(workingCrate.empty());
}

TEST(LibraryContainer, StartsUnnamedOfNoKindAndDeletesWhatItOwnsWithItself)
{
    // Reports its own destruction through a flag that lives outside the inner block, so the flag
    // can still be read after the container and its child are gone.
    struct Owned {
        explicit Owned(bool& gone) : gone(gone) {}
        ~Owned() { gone = true; }
        bool& gone;
    };
    bool firstGone = false, secondGone = false;
    {
        CLibraryContainer node;
        EXPECT_EQ(node.GetName(), u"");
        EXPECT_EQ(node.GetKind(), CLibraryContainer::kNotSet);
        EXPECT_EQ(node.GetSongContainer(), nullptr);
        node.SetName(u"Warm Up");
        node.SetKind(1);
        EXPECT_EQ(node.GetName(), u"Warm Up");
        node.SetOwnedChild(std::make_unique<Owned>(firstGone));
        // The container owns one child at a time: setting another destroys the one before at once,
        // and the last one goes with the container at the end of the block.
        node.SetOwnedChild(std::make_unique<Owned>(secondGone)); // the first one goes
        EXPECT_TRUE(firstGone);
        EXPECT_FALSE(secondGone);
    }
    EXPECT_TRUE(secondGone);
}

} // namespace
