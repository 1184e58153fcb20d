// Auto Import at start-up, through the start-up order with the real crate
// and database managers: music made by sox and lame in "Auto Import" moves
// into "Imported" and fills its crates, other files stay, one kChangedCrates
// is posted; nothing in "Imported" is ever replaced (md5sum); an empty
// folder posts nothing; a run killed at any moment leaves every file in
// exactly one of the two folders; program runs killed at random moments and
// one more start leave every moved track in the library exactly once (read
// back by libinspect).
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "library/AutoImport.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/songs/SongInfo.h"
#include "platform/RenameNoReplace.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Md5(const fs::path& file)
{
    const auto result = testsupport::RunCommand({"md5sum", file.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output.substr(0, 32);
}

void MakeMp3(const fs::path& file, const char* frequency)
{
    const fs::path wav = file.parent_path() / (file.filename().string() + ".tmp.wav");
    auto made = testsupport::RunCommand(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.3", "sine", frequency});
    ASSERT_EQ(made.status, 0) << made.output;
    made = testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav.string(), file.string()});
    ASSERT_EQ(made.status, 0) << made.output;
    fs::remove(wav);
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The paths of a crate's songs, sorted; empty without the crate.
std::vector<std::string> CratePaths(const std::u16string& name)
{
    std::vector<std::string> paths;
    CCrateManager* crates = GetCrateManager();
    CCrate* crate = crates ? crates->FindCrateByName(name) : nullptr;
    if (!crate)
        return paths;
    crate->LockTree();
    for (CSongInfo* song = crate->First(); song; song = crate->Next())
        paths.push_back(WideToUtf8(song->GetPath()));
    crate->UnlockTree();
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The kChangedCrates posted without a sender (the crate manager and the
// drives post their own, naming themselves).
class UnsentChangedCrates final : public CMessageReceiver {
public:
    UnsentChangedCrates() { RegisterMessageReceiver(kChangedCrates, this); }
    ~UnsentChangedCrates() override { UnregisterMessageReceiver(kChangedCrates, this); }
    bool OnMessage(int32_t, void*, void* sender) override
    {
        count += sender == nullptr ? 1 : 0;
        return false;
    }
    int count = 0;
};

// The start-up order with the crate and database managers and the Auto
// Import step; the drives of the mount table are opened.
void StartUpLibrary()
{
    ClearGlobalStepHooks();
    ClearGlobalManagerTrace();
    InstallCrateManagerHooks();
    InstallDatabaseManagerHooks();
    InstallAutoImportStep();
    StartUpApplication(CBigRect(0, 700, 0, 1024));
}

void ShutDownLibrary()
{
    ShutDownApplication();
    ClearGlobalStepHooks();
    DeliverPostedMessages();
}

// This thread stands for the GUI thread: it steps the import job until
// every open drive has loaded and no import is left.
bool ImportUntilIdle()
{
    return testsupport::PumpMessagesUntil([] {
        CDatabaseManager* database = GetDatabaseManager();
        if (!database)
            return true;
        for (uint16_t key : database->GetDriveKeys()) {
            CDriveContainer* drive = database->GetDriveContainer(key);
            if (drive && !drive->IsLoaded())
                return false;
        }
        for (int i = 0; i < 1000 && !database->GetDirectoryReaderManager().IsIdle(); ++i)
            database->GetDirectoryReaderManager().Run();
        return database->GetDirectoryReaderManager().IsIdle();
    });
}

class AutoImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", Root().string());
        m_env.Set("XDG_DATA_HOME", (m_dir / "data").string());
        ResetLibraryRootNameForTesting();
        fs::create_directories(Watched());
    }
    void TearDown() override { ResetLibraryRootNameForTesting(); }
    void StartUp() { StartUpLibrary(); }
    void ShutDown() { ShutDownLibrary(); }
    fs::path Root() const { return m_dir / "library"; }
    fs::path Watched() const { return Root() / "Auto Import"; }
    fs::path Imported() const { return Root() / "Imported"; }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(AutoImportTest, NewMusicMovesIntoImportedAndItsCratesWithoutReplacingAnything)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("md5sum");
    // Already imported earlier: "a.mp3" and the folder "Set 1".
    fs::create_directories(Imported() / "Latest Import");
    fs::create_directories(Imported() / "Set 1");
    MakeMp3(Imported() / "Latest Import" / "a.mp3", "440");
    MakeMp3(Imported() / "Set 1" / "old.mp3", "550");
    const std::string oldA = Md5(Imported() / "Latest Import" / "a.mp3");

    MakeMp3(Watched() / "a.mp3", "660");
    MakeMp3(Watched() / "b.bv.mp3", "770");
    auto made = testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", (Watched() / "c.ogg").string(),
                                         "synth", "0.3", "sine", "880"});
    ASSERT_EQ(made.status, 0) << made.output;
    std::ofstream(Watched() / "d.txt") << "notes";
    fs::create_directories(Watched() / "Set 1");
    MakeMp3(Watched() / "Set 1" / "e.mp3", "990");
    MakeMp3(Watched() / ".hidden.mp3", "330");
    const std::string newA = Md5(Watched() / "a.mp3");
    ASSERT_NE(newA, oldA);

    UnsentChangedCrates posted;
    StartUp();
    const std::vector<std::string>& steps = GlobalManagerTrace();
    const auto scan = std::find(steps.begin(), steps.end(), "create ScanDrives");
    const auto import = std::find(steps.begin(), steps.end(), "create RunAutoImport");
    EXPECT_TRUE(scan < import && import != steps.end());

    // Moved at once; what is no music and the hidden file stay.
    EXPECT_EQ(Names(Watched()), (std::vector<std::string>{".hidden.mp3", "d.txt"}));
    EXPECT_EQ(Names(Imported()), (std::vector<std::string>{"Latest Import", "Promo Downloads", "Set 1", "Set 1 (2)"}));
    EXPECT_EQ(Names(Imported() / "Latest Import"), (std::vector<std::string>{"a (2).mp3", "a.mp3", "c.ogg"}));
    EXPECT_EQ(Names(Imported() / "Promo Downloads"), std::vector<std::string>{"b.bv.mp3"});
    EXPECT_EQ(Names(Imported() / "Set 1"), std::vector<std::string>{"old.mp3"});
    EXPECT_EQ(Names(Imported() / "Set 1 (2)"), std::vector<std::string>{"e.mp3"});
    EXPECT_EQ(Md5(Imported() / "Latest Import" / "a.mp3"), oldA);
    EXPECT_EQ(Md5(Imported() / "Latest Import" / "a (2).mp3"), newA);

    // The folders are imported into their crates.
    const std::string latest = (Imported() / "Latest Import").string() + "/";
    const std::vector<std::string> wantLatest = {latest + "a (2).mp3", latest + "a.mp3", latest + "c.ogg"};
    const std::vector<std::string> wantPromo = {(Imported() / "Promo Downloads" / "b.bv.mp3").string()};
    const std::vector<std::string> wantSet = {(Imported() / "Set 1 (2)" / "e.mp3").string()};
    EXPECT_TRUE(testsupport::PumpMessagesUntil([&] {
        // This thread stands for the GUI thread: it steps the import job.
        if (CDatabaseManager* database = GetDatabaseManager())
            for (int i = 0; i < 100 && !database->GetDirectoryReaderManager().IsIdle(); ++i)
                database->GetDirectoryReaderManager().Run();
        return CratePaths(u"Latest Import") == wantLatest && CratePaths(u"Promo Downloads") == wantPromo &&
               CratePaths(u"Set 1") == wantSet;
    })) << CratePaths(u"Latest Import").size() << " " << CratePaths(u"Promo Downloads").size() << " "
        << CratePaths(u"Set 1").size();
    EXPECT_EQ(posted.count, 1);
    ShutDown();
}

TEST_F(AutoImportTest, AnEmptyFolderChangesNothingAndPostsNothing)
{
    std::ofstream(Watched() / "notes.txt") << "not music";
    UnsentChangedCrates posted;
    RunAutoImport();
    DeliverPostedMessages();
    EXPECT_EQ(posted.count, 0);
    EXPECT_EQ(Names(Watched()), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Names(Imported()), (std::vector<std::string>{"Latest Import", "Promo Downloads"}));
    EXPECT_TRUE(Names(Imported() / "Latest Import").empty());
}

// The child of the kill test: imports, puts everything back, for ever.
TEST(AutoImportChild, DISABLED_ImportsAgainAndAgain)
{
    const char* root = std::getenv("TARVEX_LIBRARY_ROOT");
    ASSERT_NE(root, nullptr);
    const fs::path watched = fs::path(root) / "Auto Import";
    const fs::path latest = fs::path(root) / "Imported" / "Latest Import";
    testsupport::SayChildIsReady();
    for (;;) {
        RunAutoImport();
        for (const std::string& name : Names(latest))
            platform::RenameWithoutReplacing((latest / name).string(), (watched / name).string());
    }
}

// SIGKILL at random moments of imports: every file is in exactly one of
// the two folders, under its own name (nothing copied, lost or renamed).
TEST_F(AutoImportTest, AKilledImportLeavesEveryFileInExactlyOneFolder)
{
    std::set<std::string> all;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "track " + std::to_string(i) + ".mp3";
        std::ofstream(Watched() / name) << name;
        all.insert(name);
    }
    const fs::path latest = Imported() / "Latest Import";
    int partial = 0;
    const auto check = [&](int round) {
        std::vector<std::string> waiting = Names(Watched());
        std::vector<std::string> moved = Names(latest);
        std::vector<std::string> both;
        std::set_intersection(waiting.begin(), waiting.end(), moved.begin(), moved.end(), std::back_inserter(both));
        EXPECT_TRUE(both.empty()) << "round " << round << ": " << both.front();
        std::set<std::string> seen(waiting.begin(), waiting.end());
        seen.insert(moved.begin(), moved.end());
        EXPECT_EQ(seen, all) << "round " << round;
        EXPECT_EQ(waiting.size() + moved.size(), all.size()) << "round " << round;
        partial += !waiting.empty() && !moved.empty();
        return seen == all && both.empty();
    };
    const std::vector<std::string> arguments = {"--gtest_filter=AutoImportChild.DISABLED_ImportsAgainAndAgain",
                                                "--gtest_also_run_disabled_tests"};
    const std::vector<std::string> environment = {"TARVEX_LIBRARY_ROOT=" + Root().string(),
                                                  "ASAN_OPTIONS=detect_leaks=0"};
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(arguments, environment, 30, 100, 600, 65, check);
    EXPECT_EQ(runs.kills, runs.rounds);
    // On a loaded machine a child can take longer than the short delays to
    // reach its first run: kill later until one was cut off mid-run.
    for (unsigned extra = 0; partial == 0 && extra < 8; ++extra)
        testsupport::KillRunsOfThisProgram(arguments, environment, 1, 1000, 3000, 66 + extra, check);
    EXPECT_GT(partial, 0);
    // The next start finishes the job.
    RunAutoImport();
    DeliverPostedMessages();
    EXPECT_TRUE(Names(Watched()).empty());
    EXPECT_EQ(Names(latest).size(), all.size());
}

// The child of the restart test: puts new music into "Auto Import" (a
// folder of two tracks, a loose track and a promotional one, each put in
// place by one rename), starts the library, lets the import job run and
// exits, for ever.
TEST(AutoImportRestartChild, DISABLED_StartsImportsAndExitsAgainAndAgain)
{
    const char* root = std::getenv("TARVEX_LIBRARY_ROOT");
    ASSERT_NE(root, nullptr);
    const fs::path watched = fs::path(root) / "Auto Import";
    const std::string tag = std::to_string(::getpid());
    testsupport::SayChildIsReady();
    for (int run = 0;; ++run) {
        const std::string name = tag + "-" + std::to_string(run);
        const fs::path filling = watched / ("." + name); // hidden while it fills
        fs::create_directories(filling);
        for (const char* track : {"a.mp3", "b.mp3"})
            std::ofstream(filling / track) << name << track;
        fs::rename(filling, watched / ("Set " + name));
        for (const char* track : {"c.mp3", "d.bv.mp3"}) {
            std::ofstream(watched / ("." + name + " " + track)) << name << track;
            fs::rename(watched / ("." + name + " " + track), watched / (name + " " + track));
        }
        StartUpLibrary();
        // The GUI thread is busy elsewhere for a moment before the import
        // job's turn (a kill then finds the files moved, not yet imported).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ImportUntilIdle();
        ShutDownLibrary();
    }
}

bool IsVisibleTrack(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file() && !name.empty() && name[0] != '.' && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".mp3") == 0;
}

// SIGKILL at random moments of program runs that move new music in and
// import it; then one more start: every track moved into "Imported" is in
// the library exactly once, and none is left behind.
TEST_F(AutoImportTest, KilledRunsThenARestartLeaveEveryMovedTrackInTheLibraryExactlyOnce)
{
    const std::vector<std::string> arguments = {
        "--gtest_filter=AutoImportRestartChild.DISABLED_StartsImportsAndExitsAgainAndAgain",
        "--gtest_also_run_disabled_tests"};
    const std::vector<std::string> environment = {"TARVEX_LIBRARY_ROOT=" + Root().string(),
                                                  "XDG_DATA_HOME=" + (m_dir / "data").string(),
                                                  "ASAN_OPTIONS=detect_leaks=0"};
    const testsupport::KillRuns runs =
        testsupport::KillRunsOfThisProgram(arguments, environment, 12, 50, 1500, 97, [](int) { return true; });
    EXPECT_EQ(runs.rounds, 12);
    EXPECT_EQ(runs.kills, runs.rounds);

    StartUp();
    EXPECT_TRUE(ImportUntilIdle());
    ShutDown();

    std::set<std::string> moved;
    for (const auto& entry : fs::recursive_directory_iterator(Imported())) {
        if (!IsVisibleTrack(entry))
            continue;
        moved.insert(entry.path().string());
        // Every name is new: one taken already would mean an item moved twice.
        EXPECT_EQ(entry.path().string().find(" (2)"), std::string::npos) << entry.path();
    }
    // Only what a killed run was still filling (hidden) stays.
    for (const auto& entry : fs::directory_iterator(Watched()))
        EXPECT_EQ(entry.path().filename().string()[0], '.') << entry.path() << " was left behind";
    EXPECT_GE(moved.size(), 4u);

    const std::vector<std::string> stored = testsupport::TrackPathsOf(testsupport::LibInspect({"tracks", Root().string()}));
    const std::set<std::string> library(stored.begin(), stored.end());
    EXPECT_EQ(library.size(), stored.size()) << "a track is in the library twice";
    std::vector<std::string> missing;
    std::set_difference(moved.begin(), moved.end(), library.begin(), library.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << moved.size() << " moved tracks are not in the library, "
                                 << "first " << (missing.empty() ? std::string() : missing.front());
    std::vector<std::string> extra;
    std::set_difference(library.begin(), library.end(), moved.begin(), moved.end(), std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << (extra.empty() ? std::string() : extra.front());
}

} // namespace
