// Crash safety of a crate file's rewrite: a child process rewrites a crate
// of 5,000 tracks again and again (one track more or less each time) while
// this process kills it at random moments, up to 200 times; every read after a
// kill yields the old or the new complete file. A rewrite that fails (the
// file size limit, which stops root as well) keeps the old file and
// answers false.
#include "library/Crate.h"

#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 5000;
constexpr uint16_t kKey = 9;

// The crate of `count` songs (of kTracks + 1 made) below the folder, and its
// journal pointed at "Crash.crate" there.
struct CrateFile {
    explicit CrateFile(const std::string& folder) : root(Utf8ToWide(folder + "/"))
    {
        for (int n = 0; n <= kTracks; ++n) {
            const std::u16string path = root + u"Music/a longer folder name/track " +
                                        Utf8ToWide(std::to_string(n)) + u".mp3";
            CSongInfo* song = CreateSongInfoForPath(kKey, path.c_str(), false);
            song->AddRef();
            song->SetInLibrary(true);
            songs.push_back(song);
            byPath[path] = song;
        }
        crate.SetJournaled(false);
        for (int n = 0; n < kTracks; ++n)
            crate.AppendSongIfAllowed(songs[n]);
        journal.SetPath(root + u"Crash.crate");
        SetCrateSongSource([this](const std::u16string& path) -> CSongInfo* {
            auto held = byPath.find(path);
            return held == byPath.end() ? nullptr : held->second;
        });
    }
    ~CrateFile()
    {
        SetCrateSongSource(nullptr);
        crate.Clear();
        for (CSongInfo* song : songs)
            song->Release();
    }
    // How many tracks a fresh journal reads from the file.
    int32_t ReadCount()
    {
        CCrate read(u"Read");
        read.SetJournaled(false);
        CCrateJournal reader(kKey, root, &read);
        reader.SetPath(root + u"Crash.crate");
        reader.Load();
        const int32_t count = read.GetCount();
        read.Clear();
        return count;
    }

    std::u16string root;
    std::vector<CSongInfo*> songs;
    std::unordered_map<std::u16string, CSongInfo*> byPath;
    CCrate crate{u"Crash"};
    CCrateJournal journal{kKey, root, &crate};
};

// The child: rewrites forever, with the extra track every other time.
TEST(CrateSaveChild, DISABLED_RewritesAgainAndAgain)
{
    const char* folder = std::getenv("TARVEX_CRATE_CHILD");
    ASSERT_NE(folder, nullptr);
    CrateFile file(folder);
    for (int round = 0;; ++round) {
        if (round % 2 == 0)
            file.crate.AppendSongIfAllowed(file.songs[kTracks]);
        else
            file.crate.RemoveSongEntries(file.songs[kTracks]);
        file.journal.RewriteFile(false);
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

// The child: the file may grow to 64 KiB only; the rewrite must fail.
TEST(CrateSaveChild, DISABLED_RewriteUnderAFileSizeLimit)
{
    const char* folder = std::getenv("TARVEX_CRATE_CHILD");
    ASSERT_NE(folder, nullptr);
    CrateFile file(folder);
    ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    struct rlimit limit = {64 * 1024, 64 * 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    file.crate.AppendSongIfAllowed(file.songs[kTracks]);
    EXPECT_FALSE(file.journal.RewriteFile(false));
}

TEST(CrateCrash, EveryReadAfterAKilledRewriteHoldsTheOldOrTheNewWholeCrate)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    CrateFile file(folder);
    ASSERT_TRUE(file.journal.RewriteFile(false));
    ASSERT_EQ(file.ReadCount(), kTracks);

    size_t seen[2] = {0, 0}; // reads without and with the extra track
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=CrateSaveChild.DISABLED_RewritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_CRATE_CHILD=" + folder, "ASAN_OPTIONS=detect_leaks=0"}, 200, 80, 400, 40, [&](int round) {
            const int32_t count = file.ReadCount();
            EXPECT_TRUE(count == kTracks || count == kTracks + 1) << "after kill " << round << ": " << count;
            if (count != kTracks && count != kTracks + 1)
                return false;
            ++seen[count - kTracks];
            return true;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    EXPECT_GT(seen[1], 0u); // the children did rewrite, however loaded the machine
}

TEST(CrateCrash, ARewriteThatFailsKeepsTheOldFileAndAnswersFalse)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    CrateFile file(folder);
    ASSERT_TRUE(file.journal.RewriteFile(false));
    const std::vector<unsigned char> before = testsupport::ReadFileBytes(dir.Path() / "Crash.crate");
    ASSERT_GT(before.size(), 64u * 1024u);

    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_CRATE_CHILD", folder);
    env.Set("ASAN_OPTIONS", "detect_leaks=0");
    const auto child = testsupport::RunCommand(
        {"/proc/self/exe", "--gtest_filter=CrateSaveChild.DISABLED_RewriteUnderAFileSizeLimit",
         "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(testsupport::ReadFileBytes(dir.Path() / "Crash.crate"), before);
    // Nothing was left beside it.
    std::vector<std::string> names; // the file's named-mutex lock file aside
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename() != ".Crash.crate.lock")
            names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Crash.crate"});
    EXPECT_EQ(file.ReadCount(), kTracks);
}

} // namespace
