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


#include <cstdlib>
#include <filesystem>
#include <string>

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
        testsupport::SayChildIsReady(); // once its first write is done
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

    // 200 kills take about two minutes on a sanitized build; the everyday
    // run makes 60 (TARVEX_LONG_TESTS=1 makes all 200).
    const char* longTests = std::getenv("TARVEX_LONG_TESTS");
    const int rounds = longTests && std::string(longTests) == "1" ? 200 : 60;
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=DatabaseSaveChild.SavesAgainAndAgain"},
        {"TARVEX_SAVE_CHILD=" + dir.Path().string(), "ASAN_OPTIONS=detect_leaks=0"}, rounds, 120, 320, 31,
        [&](int round) {
            const size_t count = LoadCount(root, base);
            EXPECT_TRUE(count == size_t(kTracks) || count == size_t(kTracks) + 1)
                << "after kill " << round << ": " << count;
            return count == size_t(kTracks) || count == size_t(kTracks) + 1;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    // No temporary file is left behind for good: the next save reuses it.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path() / "_Tarvex_"))
        files += entry.path().filename().string().rfind("database V2", 0) == 0 ? 1 : 0;
    EXPECT_LE(files, 2u);
}

} // namespace
