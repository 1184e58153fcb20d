// Crash safety of the song database file's safe save: a child process
// saves a 10,000-track database again and again (one track more or less
// each time) while this process kills it at random moments; every load
// after a kill yields the old or the new complete set, never an empty or a
// partial one.
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"

#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kTracks = 10000;

void FillDatabase(CSongDatabaseCollector& database, const std::u16string& root, int count)
{
    for (int i = 0; i < count; ++i) {
        auto* song = new CSongInfo(1, (root + u"Music/" + Utf8ToWide(std::to_string(i)) + u".mp3").c_str(), false);
        song->SetFileKind(CSongInfo::kFileKindMp3);
        song->SetInLibrary(true);
        database.AddSong(song);
    }
}

size_t LoadCount(const std::u16string& root, const std::u16string& base)
{
    CSongDatabaseCollector database;
    CSongDatabaseJournal journal(1, root, &database);
    journal.SetReadOnly(true);
    journal.SetPath(base);
    journal.Load();
    return database.Songs().size();
}

// The child: saves forever, each save one track more or fewer than the last.
TEST(DatabaseSaveChild, SavesAgainAndAgain)
{
    const char* dir = std::getenv("TARVEX_SAVE_CHILD");
    if (!dir)
        GTEST_SKIP() << "run by DatabaseCrash only";
    const std::u16string root = Utf8ToWide(std::string(dir) + "/");
    CSongDatabaseCollector database;
    FillDatabase(database, root, kTracks);
    CSongDatabaseJournal journal(1, root, &database);
    journal.SetPath(root + u"_Tarvex_/database");
    auto* extra = new CSongInfo(1, (root + u"Music/extra.mp3").c_str(), false);
    extra->AddRef();
    extra->SetFileKind(CSongInfo::kFileKindMp3);
    extra->SetInLibrary(true);
    for (int round = 0;; ++round) {
        if (round % 2 == 0)
            database.AddSong(extra);
        else
            database.RemoveSong(extra);
        journal.Rewrite();
    }
}

TEST(DatabaseCrash, EveryLoadAfterAKilledSaveHoldsTheOldOrTheNewWholeSet)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (dir.Path() / "main").string());
    fs::create_directories(dir.Path() / "_Tarvex_");
    const std::u16string root = Utf8ToWide(dir.Path().string() + "/");
    const std::u16string base = root + u"_Tarvex_/database";
    {
        CSongDatabaseCollector database;
        FillDatabase(database, root, kTracks);
        CSongDatabaseJournal journal(1, root, &database);
        journal.SetPath(base);
        ASSERT_TRUE(journal.Rewrite());
    }
    ASSERT_EQ(LoadCount(root, base), size_t(kTracks));

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DatabaseSaveChild.SavesAgainAndAgain";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e)
        variables.emplace_back(*e);
    variables.push_back("TARVEX_SAVE_CHILD=" + dir.Path().string());
    variables.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    // The child's output goes nowhere.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::mt19937 random(31);
    std::uniform_int_distribution<int> delay(120, 320); // ms: start-up, then saves
    // 200 kills take about two minutes on a sanitized build; the everyday
    // run makes 60 (TARVEX_LONG_TESTS=1 makes all 200).
    const char* longTests = std::getenv("TARVEX_LONG_TESTS");
    const int rounds = longTests && std::string(longTests) == "1" ? 200 : 60;
    int kills = 0;
    for (int i = 0; i < rounds; ++i) {
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), &quiet, nullptr, argv.data(), envp.data()), 0);
        ::usleep(static_cast<useconds_t>(delay(random)) * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        const size_t count = LoadCount(root, base);
        ASSERT_TRUE(count == size_t(kTracks) || count == size_t(kTracks) + 1) << "after kill " << i << ": " << count;
    }
    ::posix_spawn_file_actions_destroy(&quiet);
    EXPECT_EQ(kills, rounds);
    // No temporary file is left behind for good: the next save reuses it.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "_Tarvex_"))
        files += entry.path().filename().string().rfind("database V2", 0) == 0 ? 1 : 0;
    EXPECT_LE(files, 2u);
}

} // namespace
