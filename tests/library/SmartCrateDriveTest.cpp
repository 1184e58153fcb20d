// Test label: threads (the drive's worker and the smart crate manager's)
// Smart crates in the library: the files of "SmartCrates" in the main
// library folder are read when its drive loads, refreshed once the drive's
// songs are in, and written back at the save with their new result (read
// by libinspect); a smart crate made in a run has its file after the save;
// a process killed at random moments while it saves a smart crate leaves
// the old or the new file.
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Drives.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

std::string Inspect(const fs::path& file, const std::u16string& root)
{
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const auto result = testsupport::RunCommand({tool, "smartcrate", file.string(), "--root", WideToUtf8(root)});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// One run of the library: the smart crate manager, the crates and the
// database with the drive of the main library folder.
struct LibraryRun {
    explicit LibraryRun(const std::u16string& root)
    {
        drive = database.GetOrCreateDriveContainer(kKey, root, u"main");
        EXPECT_TRUE(PumpMessagesUntil([&] { return drive->IsLoaded(); }));
    }
    // The smart crate of the name once the drive's worker has read its file
    // (its rules in).
    CSmartCrate* Smart(const std::u16string& name)
    {
        PumpMessagesUntil([&] {
            CCrate* crate = crates.FindCrateByName(name);
            return crate && crate->IsSmartCrate() && static_cast<CSmartCrate*>(crate)->GetRuleCount() > 0;
        });
        CCrate* crate = crates.FindCrateByName(name);
        return crate && crate->IsSmartCrate() ? static_cast<CSmartCrate*>(crate) : nullptr;
    }
    static constexpr uint16_t kKey = 61;
    // Made in this order, gone in the reverse: the manager's thread stops
    // before the crates and the database go.
    CDatabaseManager database;
    CCrateManager crates;
    CSmartCrateManager smart;
    CDriveContainer* drive = nullptr;
    testsupport::LibraryServices services{database}; // ends first
};

class SmartCrateDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_main / "SmartCrates");
        fs::create_directories(m_dir.Path() / "Music");
        m_env.Set("TARVEX_LIBRARY_ROOT", m_main.string());
        m_env.Set("XDG_DATA_HOME", (m_dir.Path() / "xdg").string());
        platform::Drive holder;
        m_root = Utf8ToWide(platform::FindDriveForPath(m_main.string(), holder) ? holder.rootText : "/");
        for (const char* name : {"lunar1.mp3", "lunar2.mp3", "other.mp3"})
            std::ofstream(m_dir.Path() / "Music" / name) << "ID3";
    }
    fs::path Music(const char* name) const { return m_dir.Path() / "Music" / name; }
    // The library's songs of the folder, with their artists.
    void AddSongs(LibraryRun& run)
    {
        const std::pair<const char*, const char16_t*> songs[] = {
            {"lunar1.mp3", u"Lunar Tide"}, {"lunar2.mp3", u"LUNAR TIDE feat. X"}, {"other.mp3", u"Solar"}};
        for (const auto& [name, artist] : songs) {
            CSongInfo* song = LibrarySongForPath(Utf8ToWide(Music(name).string()));
            ASSERT_NE(song, nullptr) << name;
            song->SetArtist(artist);
        }
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    fs::path m_main = m_dir.Path() / "Library";
    std::u16string m_root;
};

TEST_F(SmartCrateDriveTest, AFileReadAtStartIsRefreshedAndWrittenBackWithItsResult)
{
    const fs::path file = m_main / "SmartCrates" / "Lunar.scrate";
    {
        CSmartCrate crate(u"Lunar");
        crate.AddRule(MakeSmartCrateRule(kColumnArtist, ESmartCrateOperator::ContainsText, u"lunar tide"));
        CSmartCrateJournal journal(LibraryRun::kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide(file.string()));
        ASSERT_TRUE(journal.RewriteFile(false));
    }
    {
        LibraryRun run(m_root);
        CSmartCrate* lunar = run.Smart(u"Lunar");
        ASSERT_NE(lunar, nullptr);
        EXPECT_TRUE(run.smart.IsRegistered(lunar));
        EXPECT_EQ(lunar->GetRuleCount(), 1u);
        AddSongs(run);
        SendInternalMessage(kRefreshAllSmartCrates, nullptr, nullptr);
        ASSERT_TRUE(PumpMessagesUntil([&] { return lunar->GetCount() == 2 && !run.smart.IsWorkPending(); }));
        // A smart crate made in this run gets its file at the save.
        CSmartCrate* made = run.crates.NewSmartCrate();
        ASSERT_NE(made, nullptr);
        made->AddRule(MakeSmartCrateRule(kColumnArtist, ESmartCrateOperator::IsText, u"solar"));
    }
    const std::string json = Inspect(file, m_root);
    EXPECT_NE(json.find("lunar1.mp3"), std::string::npos) << json;
    EXPECT_NE(json.find("lunar2.mp3"), std::string::npos) << json;
    EXPECT_EQ(json.find("other.mp3"), std::string::npos) << json;
    const std::string made = Inspect(m_main / "SmartCrates" / "crate 1.scrate", m_root);
    EXPECT_NE(made.find("\"operator\":\"cond_is_str\",\"value\":\"solar\""), std::string::npos) << made;

    // The next run shows the last result as soon as the file is read.
    LibraryRun run(m_root);
    CSmartCrate* lunar = run.Smart(u"Lunar");
    ASSERT_NE(lunar, nullptr);
    ASSERT_NE(run.Smart(u"crate 1"), nullptr);
    EXPECT_TRUE(PumpMessagesUntil([&] { return lunar->GetCount() == 2; }));
}

TEST_F(SmartCrateDriveTest, ARenameMovesTheFileAndADeletionPutsItInTheTrash)
{
    const fs::path folder = m_main / "SmartCrates";
    {
        CSmartCrate crate(u"Lunar");
        crate.AddRule(MakeSmartCrateRule(kColumnArtist, ESmartCrateOperator::ContainsText, u"lunar"));
        CSmartCrateJournal journal(LibraryRun::kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide((folder / "Lunar.scrate").string()));
        ASSERT_TRUE(journal.RewriteFile(false));
    }
    LibraryRun run(m_root);
    CSmartCrate* lunar = run.Smart(u"Lunar");
    ASSERT_NE(lunar, nullptr);
    ASSERT_TRUE(lunar->Rename(u"Moon"));
    EXPECT_FALSE(fs::exists(folder / "Lunar.scrate"));
    EXPECT_TRUE(fs::exists(folder / "Moon.scrate"));
    EXPECT_FALSE(fs::exists(m_main / "Subcrates" / "Moon.crate"));
    run.crates.DeleteCrate(lunar);
    EXPECT_FALSE(fs::exists(folder / "Moon.scrate"));
    EXPECT_TRUE(fs::exists(m_dir.Path() / "xdg" / "Trash" / "files" / "Moon.scrate"));
    EXPECT_EQ(run.smart.GetSmartCrateCount(), 0u);
}

TEST_F(SmartCrateDriveTest, AnOrdinaryCrateOfTheSameNameKeepsItsName)
{
    const fs::path file = m_main / "SmartCrates" / "Set.scrate";
    {
        CSmartCrate crate(u"Set");
        crate.AddRule(MakeSmartCrateRule(kColumnGenre, ESmartCrateOperator::IsText, u"house"));
        CSmartCrateJournal journal(LibraryRun::kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide(file.string()));
        ASSERT_TRUE(journal.RewriteFile(false));
    }
    CCrateManager crates;
    CCrate* ordinary = crates.GetOrCreateCrate(u"Set");
    EXPECT_EQ(crates.GetOrCreateSmartCrate(u"Set"), nullptr);
    EXPECT_FALSE(ordinary->IsSmartCrate());
    EXPECT_EQ(crates.GetOrCreateSmartCrate(u""), nullptr);
    CSmartCrate* smart = crates.GetOrCreateSmartCrate(u"Other");
    ASSERT_NE(smart, nullptr);
    EXPECT_EQ(crates.GetOrCreateSmartCrate(u"Other"), smart);
    FreePostedMessages();
}

// ---- A save killed at random moments -------------------------------------------

constexpr int kCrashRules = 200;
constexpr int kCrashTracks = 2000;

// A smart crate of kCrashRules (+1) rules and kCrashTracks songs below the
// folder, its journal at "Crash.scrate" there.
struct CrashCrate {
    explicit CrashCrate(const std::string& folder) : root(Utf8ToWide(folder + "/"))
    {
        for (int n = 0; n < kCrashTracks; ++n) {
            const std::u16string path = root + u"Music/track " + Utf8ToWide(std::to_string(n)) + u".mp3";
            CSongInfo* song = CreateSongInfoForPath(kKey, path.c_str(), false);
            song->AddRef();
            song->SetInLibrary(true);
            songs.push_back(song);
            crate.AppendSongIfAllowed(song);
        }
        for (int n = 0; n < kCrashRules; ++n)
            crate.AddRule(Rule(n));
        journal.SetPath(root + u"Crash.scrate");
    }
    ~CrashCrate()
    {
        crate.Clear();
        for (CSongInfo* song : songs)
            song->Release();
    }
    static std::unique_ptr<CSmartCrateRule> Rule(int n)
    {
        return MakeSmartCrateRule(kColumnArtist, ESmartCrateOperator::ContainsText,
                                  u"artist number " + Utf8ToWide(std::to_string(n)));
    }
    // The rules a fresh journal reads (no song source: the tracks are not taken).
    size_t ReadRules()
    {
        CSmartCrate read(u"Read");
        CSmartCrateJournal reader(kKey, root, &read);
        reader.SetPath(root + u"Crash.scrate");
        reader.Load();
        return read.GetRuleCount();
    }
    static constexpr uint16_t kKey = 62;
    std::u16string root;
    std::vector<CSongInfo*> songs;
    CSmartCrate crate{u"Crash"};
    CSmartCrateJournal journal{kKey, root, &crate};
};

TEST(SmartCrateSaveChild, DISABLED_SavesAgainAndAgain)
{
    const char* folder = std::getenv("TARVEX_SMART_CRATE_CHILD");
    ASSERT_NE(folder, nullptr);
    CrashCrate file(folder);
    for (int round = 0;; ++round) {
        if (round % 2 == 0) {
            file.crate.AddRule(CrashCrate::Rule(kCrashRules));
        } else {
            // All rules again but the extra one.
            file.crate.ClearRules();
            for (int n = 0; n < kCrashRules; ++n)
                file.crate.AddRule(CrashCrate::Rule(n));
        }
        file.journal.RewriteFile(false);
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

TEST(SmartCrateCrash, EveryReadAfterAKilledSaveHoldsTheOldOrTheNewWholeFile)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    CrashCrate file(folder);
    ASSERT_TRUE(file.journal.RewriteFile(false));
    ASSERT_EQ(file.ReadRules(), size_t(kCrashRules));
    size_t seen[2] = {0, 0};
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=SmartCrateSaveChild.DISABLED_SavesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_SMART_CRATE_CHILD=" + folder, "ASAN_OPTIONS=detect_leaks=0"}, 100, 80, 400, 64, [&](int round) {
            const size_t rules = file.ReadRules();
            EXPECT_TRUE(rules == size_t(kCrashRules) || rules == size_t(kCrashRules) + 1)
                << "after kill " << round << ": " << rules;
            if (rules != size_t(kCrashRules) && rules != size_t(kCrashRules) + 1)
                return false;
            ++seen[rules - kCrashRules];
            return true;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    EXPECT_GT(seen[1], 0u); // the children did save, however loaded the machine
}

} // namespace
