// Finding moved files again: library songs whose files were moved with mv
// are pointed at their new places when a candidate scores above 1.0, the
// walk of a drive skips what it must never enter (checked under strace)
// and ends on a folder link loop.
#include "library/FileRelocator.h"

#include "core/LogFiles.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::TempDir;

// A short valid PCM WAV file (16-bit mono, 8 kHz, `samples` frames).
void WriteWave(const fs::path& path, uint32_t samples)
{
    // The stream does not make folders, so the parent must exist before the file is opened.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 800 frames give 36 + 1600 = 1636, in
    // a file of 1644 bytes. The numbers go out in host byte order, which matches WAV on a
    // little-endian machine.
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // Bytes per second and, below, bytes per frame follow from the format: 8000 frames of 2 bytes
    // are 16000. Change the rate or the sample width and these have to change with it.
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    // A rising ramp, 0, 37, 74 and so on; the mask keeps each value within the positive 16-bit
    // range, so frame 886 wraps from 32782 to 14.
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>((i * 37) & 0x7FFF));
}

// Uses mv rather than a rename call, so a move onto another file system works too. A failed ASSERT
// leaves just this helper, not the test that called it, and needs the helper to return void.
void Move(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    ASSERT_EQ(RunCommand({"mv", from.string(), to.string()}).status, 0);
}

// Counts the stop messages of a search. Create it before Search, which delivers the posted
// messages, and read the count once Search has returned.
class StopListener : public CMessageReceiver {
public:
    StopListener() { RegisterMessageReceiver(kRelocateLostFilesStop, this); }
    ~StopListener() override { UnregisterMessageReceiver(kRelocateLostFilesStop, this); }
    bool OnMessage(int32_t id, void*, void*) override
    {
        if (id == kRelocateLostFilesStop)
            ++stops;
        return true;
    }
    int stops = 0;
};

class FileRelocatorTest : public ::testing::Test {
protected:
    FileRelocatorTest()
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "lib").string());
        fs::create_directories(m_dir / "lib");
    }

    // A library song of a file that exists now.
    CSongInfo* AddSong(const fs::path& path)
    {
        // The file has to be there when the song is registered; tests make the song missing
        // afterwards with Move. 800 frames at 8 kHz last 0.1 s.
        WriteWave(path, 800);
        return m_database.GetOrCreateSong(Utf8ToWide(path.string()).c_str(), false, true);
    }
    // Asks for the library entry of a path, not for the file: a song that was moved but not
    // relocated is still found under its old path. The path is converted just as in AddSong, so
    // both use the same key.
    bool InLibrary(const fs::path& path) { return m_database.FindSong(Utf8ToWide(path.string())) != nullptr; }

    // Runs an all-drives search over the given roots and waits for it.
    void Search(const std::vector<fs::path>& roots)
    {
        std::vector<std::u16string> wide;
        for (const fs::path& root : roots)
            wide.push_back(Utf8ToWide(root.string()));
        m_relocator.SetSearchRootsForTesting(wide);
        // The roots and this observer are set before the search starts. Texts add up in m_shown
        // over several searches in one test, as nothing clears it.
        m_relocator.SetStatusObserverForTesting([this](const std::u16string& text) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_shown.push_back(text);
        });
        m_relocator.StartFolderSearch(std::nullopt);
        // This thread stands for the GUI thread: it delivers what the
        // worker posts while it waits.
        auto done = std::async(std::launch::async, [this] { m_relocator.WaitForSearch(); });
        // An upper limit, so that a hung search fails the test. The loop wakes about every 2 ms to
        // deliver messages; a plain wait here would leave them lying until the search was over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            DeliverPostedMessages();
            if (std::chrono::steady_clock::now() > end) {
                // Records the failure without returning, so that the search is still stopped and
                // waited for below.
                ADD_FAILURE() << "the search did not end";
                m_relocator.StopSearch();
                break;
            }
        }
        // After the break the worker may still be running; nothing may go on before it has ended.
        done.wait();
        // Messages posted between the last round of the loop and the end of the search would
        // otherwise stay undelivered, and a StopListener could miss its stop.
        DeliverPostedMessages();
    }
    std::vector<std::u16string> Shown()
    {
        // Returns a copy made under the lock, so callers can look at it without holding m_lock.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_shown;
    }
    std::string Log()
    {
        // Read as binary so that the line ends stay "\r\n", which the tests search for. If the
        // file cannot be opened the result is an empty string, and a find in it gives npos.
        std::ifstream in(WideToUtf8(LogFilePath(CFileRelocator::kLogName)), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order: the folder comes first so that it outlives the
    // database and the relocator, and m_services follows the database it refers to.
    TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    CDatabaseManager m_database;
    testsupport::LibraryServices m_services{m_database};
    CFileRelocator m_relocator;
    std::mutex m_lock;
    std::vector<std::u16string> m_shown;
};

// The rows give the weights: equal name 1.0, each matching folder level from the end 0.5, title
// 2.0, sort title 1.5, length and size together 2.0. Two levels thus make 1.0 + 0.5 + 0.5 = 2.0. A
// name and folder that differ in case alone get 1.0 instead of 1.5.
TEST(FileRelocatorScore, SumsNameFolderTailsTitleLengthAndSize)
{
    using Facts = CFileRelocator::Facts;
    struct Case {
        const char* what;
        // Filled by position: name, folder, title, sort title, length, size. Members left out of a
        // row are empty and, as the last row shows, two empty texts add nothing.
        Facts missing;
        Facts candidate;
        float score;
    };
    const Case cases[] = {
        {"name alone", {u"a.mp3", u"/m/old/Album"}, {u"a.mp3", u"/x/new/Other"}, 1.0f},
        {"name and last folder", {u"a.mp3", u"/m/old/Album"}, {u"a.mp3", u"/x/new/Album"}, 1.5f},
        {"two folder levels", {u"a.mp3", u"/m/Artist/Album"}, {u"a.mp3", u"/x/Artist/Album"}, 2.0f},
        {"name and folder without case", {u"A.MP3", u"/m/ALBUM"}, {u"a.mp3", u"/x/album"}, 1.0f},
        {"folders count only after a name match", {u"a.mp3", u"/m/Album"}, {u"b.mp3", u"/m/Album"}, 0.0f},
        {"a second level is tried only after the first", {u"a.mp3", u"/Artist/Album"}, {u"a.mp3", u"/Artist/X"}, 1.0f},
        {"title", {u"a.mp3", u"/m", u"T"}, {u"b.mp3", u"/x", u"T"}, 2.0f},
        {"sort title", {u"a.mp3", u"/m", u"T", u"t"}, {u"b.mp3", u"/x", u"U", u"t"}, 1.5f},
        {"length and size", {u"a.mp3", u"/m", {}, {}, u"3:00", u"4 MB"}, {u"b.mp3", u"/x", {}, {}, u"3:00", u"4 MB"}, 2.0f},
        {"empty texts are not equal", {u"a.mp3", u"/m", u"", u"", u"", u""}, {u"b.mp3", u"/x", u"", u"", u"", u""}, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(CFileRelocator::Score(c.missing, c.candidate), c.score) << c.what;
}

// Two kinds of rule are told apart here. Hidden folders and bundles are left out by name at a
// deeper level too, while proc, sys, dev and run count just directly below the system root, and
// Windows at the top of another drive: /media/S/Windows is left out, /media/S/a/Windows is walked.
TEST(FileRelocatorWalk, LeavesOutHiddenBundlesAndTheSystemsTrees)
{
    struct Case {
        const char* path;
        const char* name;
        // The root is given with its closing slash, and name repeats the last part of path.
        const char* root;
        bool systemRoot;
        bool excluded;
    };
    const Case cases[] = {
        {"/proc", "proc", "/", true, true},
        {"/sys", "sys", "/", true, true},
        {"/dev", "dev", "/", true, true},
        {"/run", "run", "/", true, true},
        {"/media/S/run", "run", "/media/S/", false, false},
        {"/home/a/proc", "proc", "/", true, false},
        {"/home/.cache", ".cache", "/", true, true},
        {"/home/Tool.app", "Tool.app", "/", true, true},
        {"/home/B.backupdb", "B.backupdb", "/", true, true},
        {"/home/P.pkg", "P.pkg", "/", true, true},
        {"/media/S/Windows", "Windows", "/media/S/", false, true},
        {"/media/S/a/Windows", "Windows", "/media/S/", false, false},
        {"/home/Music", "Music", "/", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileRelocator::IsExcludedFolder(c.path, c.name, c.root, c.systemRoot), c.excluded) << c.path;
}

TEST_F(FileRelocatorTest, ASongMovedIntoAFolderOfTheSameLastNameIsRelocated)
{
    const fs::path old = m_dir / "music" / "old" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    // The name gives 1.0 and the folder Album 0.5; "new" against "old" adds nothing. 1.5 is above
    // the limit of 1.0.
    const fs::path moved = m_dir / "drive" / "new" / "Album" / "song.wav";
    Move(old, moved);
    StopListener stop;
    Search({m_dir / "drive"});
    EXPECT_TRUE(InLibrary(moved));
    EXPECT_FALSE(InLibrary(old));
    EXPECT_EQ(m_relocator.LastFoundCount(), 1);
    EXPECT_EQ(stop.stops, 1);
    const std::vector<std::u16string> shown = Shown();
    // front() and back() below are undefined on an empty vector, so the test has to end here if no
    // text came.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), CFileRelocator::kAllDrivesText);
    // One file takes the singular; the next test expects "files" for a count of 0.
    EXPECT_EQ(shown.back(), u"found 1 missing file");
    const std::string log = Log();
    // Searching with the line end included makes sure that the path was logged whole and not as
    // the start of a longer one.
    EXPECT_NE(log.find("Scanning File: " + moved.string() + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Replacing: " + old.string() + " With: " + moved.string() + "\r\n"), std::string::npos)
        << log;
}

TEST_F(FileRelocatorTest, TheSameNameAloneIsNotEnough)
{
    const fs::path old = m_dir / "music" / "old" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    // "elsewhere" does not match "Album", so the score stays at 1.0 for the name. The limit must
    // be exceeded, not just reached.
    const fs::path moved = m_dir / "drive" / "elsewhere" / "song.wav";
    Move(old, moved);
    Search({m_dir / "drive"});
    EXPECT_TRUE(InLibrary(old));
    EXPECT_FALSE(InLibrary(moved));
    EXPECT_EQ(m_relocator.LastFoundCount(), 0);
    EXPECT_EQ(Shown().back(), u"found 0 missing files");
    EXPECT_EQ(Log().find("Replacing:"), std::string::npos);
}

TEST_F(FileRelocatorTest, OfTwoEqualCandidatesTheFirstFoundWins)
{
    const fs::path old = m_dir / "music" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    const fs::path first = m_dir / "one" / "Album" / "song.wav";
    const fs::path second = m_dir / "two" / "Album" / "song.wav";
    fs::create_directories(second.parent_path());
    // The copy has to be made before Move takes the source away. copy_file does not create the
    // target folder, hence the line above.
    fs::copy_file(old, second);
    Move(old, first);
    // Both candidates score 1.5, so the order of the roots decides: a later candidate with the
    // same score must not replace the earlier one.
    Search({m_dir / "one", m_dir / "two"});
    EXPECT_TRUE(InLibrary(first));
    EXPECT_FALSE(InLibrary(second));
    EXPECT_FALSE(InLibrary(old));
}

TEST_F(FileRelocatorTest, AFolderLinkLoopEndsTheWalk)
{
    const fs::path old = m_dir / "music" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    const fs::path moved = m_dir / "drive" / "a" / "Album" / "song.wav";
    Move(old, moved);
    // Both links point back to a folder above themselves. Following the first would reach the song
    // again as drive/a/loop/a/Album/song.wav, and so on without end.
    fs::create_directory_symlink(m_dir / "drive", m_dir / "drive" / "a" / "loop");
    fs::create_directory_symlink(m_dir / "drive" / "a", m_dir / "drive" / "a" / "Album" / "back");
    Search({m_dir / "drive"});
    EXPECT_TRUE(InLibrary(moved));
    // Once: the file is not found again through a link.
    const std::string log = Log();
    // First and last match are at the same place when there is a single one. They would also agree
    // at npos with no match at all, which is why the relocation is checked first.
    EXPECT_EQ(log.find("Scanning File: "), log.rfind("Scanning File: ")) << log;
}

TEST_F(FileRelocatorTest, AnotherFileSystemOutsideTheDriveTableIsNotEntered)
{
    const fs::path mountPoint = m_dir / "drive" / "mounted";
    fs::create_directories(mountPoint);
    if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mountPoint.string()}).status != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    // Unmounts on every way out of the test, a failed ASSERT included, and before the fixture
    // removes m_dir, which could not delete a folder still in use as a mount point. Declared after
    // the skip, so it acts on a mount that succeeded.
    struct Unmount {
        fs::path point;
        ~Unmount() { RunCommand({"umount", point.string()}); }
    } unmount{mountPoint};
    const fs::path old = m_dir / "music" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    // Name and folder would give 1.5, so a walk that entered the mount would relocate the song and
    // fail the test.
    const fs::path moved = mountPoint / "Album" / "song.wav";
    Move(old, moved);
    Search({m_dir / "drive"});
    EXPECT_TRUE(InLibrary(old));
    EXPECT_EQ(Log().find("Scanning File: "), std::string::npos) << Log();
}

TEST_F(FileRelocatorTest, AQuickTimeCandidateHasItsTagsReadOnTheDeliveringThread)
{
    REQUIRE_TOOL("ffmpeg");
    // A worker that waited for its time-out would take at least kTagWaitMs
    // on every search; a busy machine can stretch one search past it too,
    // so the quickest of a few searches (each for a song of its own) is the
    // one compared.
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A relocated song is no longer missing, so each attempt needs a new name. Files of
        // earlier attempts stay in the drive and lie in the path of the later walks.
        const std::string name = "song" + std::to_string(attempt) + ".m4a";
        const fs::path old = m_dir / "music" / "Album" / name;
        fs::create_directories(old.parent_path());
        ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                              "aac", "-metadata", "title=Found Again " + std::to_string(attempt), old.string()})
                      .status,
                  0);
        ASSERT_NE(m_database.GetOrCreateSong(Utf8ToWide(old.string()).c_str(), false, true), nullptr);
        const fs::path moved = m_dir / "drive" / ("x" + std::to_string(attempt)) / "Album" / name;
        Move(old, moved);
        // The clock starts after ffmpeg and mv have finished, so the time of the search alone is
        // compared.
        const auto start = std::chrono::steady_clock::now();
        Search({m_dir / "drive"});
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(InLibrary(moved)) << attempt;
        // One search below the limit is proof enough; further attempts are made just while the
        // machine was too slow.
        if (quickest < std::chrono::milliseconds(CFileRelocator::kTagWaitMs))
            break;
    }
    // Read when delivered, not after the worker's time-out.
    EXPECT_LT(quickest, std::chrono::milliseconds(CFileRelocator::kTagWaitMs));
}

TEST_F(FileRelocatorTest, WithoutMissingSongsItSaysSoAndStops)
{
    ASSERT_NE(AddSong(m_dir / "music" / "here.wav"), nullptr);
    StopListener stop;
    Search({m_dir / "music"});
    // Compares the whole list, so a further text such as a count of found files would fail too.
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{CFileRelocator::kAllDrivesText, CFileRelocator::kNoMissingText}));
    EXPECT_EQ(stop.stops, 1);
    EXPECT_FALSE(m_relocator.IsRunning());
}

// Run under strace by the next test: the walk of a drive holding every kind
// of folder it must leave out.
TEST_F(FileRelocatorTest, DISABLED_WalkUnderTrace)
{
    // The drive is built by the calling test and handed over through the environment, as this test
    // runs in a process of its own. Started by hand without the variable, it ends at the check
    // below.
    const char* root = std::getenv("TARVEX_RELOCATOR_ROOT");
    ASSERT_NE(root, nullptr);
    const fs::path drive(root);
    const fs::path old = m_dir / "music" / "Album" / "song.wav";
    ASSERT_NE(AddSong(old), nullptr);
    Move(old, drive / "kept" / "Album" / "song.wav");
    Search({drive});
    EXPECT_TRUE(InLibrary(drive / "kept" / "Album" / "song.wav"));
}

// Builds a drive with folders to leave out, runs the disabled test above on it under strace, then
// reads from the trace which paths were opened. This also catches a folder that was opened but had
// no effect on the result.
TEST(FileRelocatorTrace, SkippedFoldersAreNeverOpened)
{
    REQUIRE_TOOL("strace");
    TempDir dir;
    const fs::path drive = dir / "drive";
    const std::vector<std::string> skipped = {"proc", "sys", "dev", "run", ".hidden", "Tool.app", "Old.backupdb",
                                              "Setup.pkg", "Windows"};
    // Each folder holds a song of the name being searched for, one level down, so a walk that went
    // in would have something to find. These writes happen in this process and do not show up in
    // the trace.
    for (const std::string& name : skipped)
        WriteWave(drive / name / "inside" / "song.wav", 100);
    fs::create_directories(drive / "kept" / "sub");
    fs::create_directory_symlink(drive, drive / "kept" / "sub" / "loop");
    const fs::path log = dir / "trace.log";
    // The leak check of the address sanitizer does not work under ptrace, which strace uses, so it
    // is turned off. -f follows the worker thread as well, and -o keeps the trace apart from the
    // test's own output.
    const auto traced = RunCommand({"env", "ASAN_OPTIONS=detect_leaks=0", "TARVEX_RELOCATOR_ROOT=" + drive.string(),
                                    "strace", "-f", "-e", "trace=openat", "-o", log.string(),
                                    (testsupport::BinaryDir() / "tests" / "tests_library").string(),
                                    "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=FileRelocatorTest.DISABLED_WalkUnderTrace"});
    // strace passes on the exit status of the program it ran, so a failure of the inner test shows
    // up here.
    ASSERT_EQ(traced.status, 0) << traced.output;
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> wrong;
    bool keptOpened = false, loopOpened = false;
    while (std::getline(in, line)) {
        for (const std::string& name : skipped) {
            // The closing quote matches the folder itself and the slash anything below it. Without
            // either, a longer name starting with "run" or "sys" would match as well.
            if (line.find((drive / name).string() + "\"") != std::string::npos ||
                line.find((drive / name).string() + "/") != std::string::npos)
                wrong.push_back(line);
        }
        // Shows that the trace does record the walk; with an empty trace the two checks for
        // unwanted opens would pass without proving anything.
        keptOpened = keptOpened || line.find((drive / "kept" / "sub").string() + "\"") != std::string::npos;
        // No closing quote here, so opening the link or anything reached through it counts.
        loopOpened = loopOpened || line.find((drive / "kept" / "sub" / "loop").string()) != std::string::npos;
    }
    EXPECT_TRUE(keptOpened) << "the ordinary folder is not in the trace";
    EXPECT_FALSE(loopOpened) << "a folder link was followed";
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(wrong.empty()) << wrong.front();
}

} // namespace
