// Test label: threads (the drive's worker rewrites the crate's file)
// A crate's file is rewritten whole on its drive's thread while the GUI
// thread makes, changes and frees the crate's track table: the rewrite
// writes the layout the table last gave and never reaches into the table.
#include "library/Crate.h"
#include "library/CrateManager.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/RecordManager.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "tests/library/CrateTable.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

using testsupport::CrateTable;

// The file's inode: a whole rewrite is renamed over the old file.
ino_t Inode(const fs::path& file)
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Waits for the file to be replaced, looking only at the file system (no
// lock or message the drive's thread also takes), so that nothing orders
// the drive's rewrite before the table's end but the rewrite itself.
bool WaitForReplacement(const fs::path& file, ino_t old)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        const ino_t now = Inode(file);
        if (now != 0 && now != old)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(CrateLayoutThread, ARewriteOnTheDriveThreadWritesTheLayoutTheTableLastGave)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (dir.Path() / "main").string());
    env.Set("XDG_DATA_HOME", (dir.Path() / "xdg").string());
    fs::create_directories(dir.Path() / "C" / "_Tarvex_");
    fs::create_directories(dir.Path() / "C" / "Music");
    std::ofstream(dir.Path() / "C" / "Music" / "c1.mp3") << "ID3";
    const std::u16string root = Utf8ToWide((dir.Path() / "C").string() + "/");
    const fs::path file = dir.Path() / "C" / "_Tarvex_" / "Subcrates" / "Mix.crate";
    constexpr uint16_t kKey = 11;
    const ColumnId sorts[] = {kColumnTitle, kColumnArtist};
    {
        CDatabaseManager database;
        CCrateManager crates;
        testsupport::LibraryServices services{database};
        CDriveContainer* drive = database.GetOrCreateDriveContainer(kKey, root, u"C");
        ASSERT_TRUE(PumpMessagesUntil([&] { return drive->IsLoaded(); }));
        CCrate* mix = crates.GetOrCreateCrate(u"Mix");
        mix->LockTree();
        mix->AddSong(LibrarySongForPath(root + u"Music/c1.mp3"));
        mix->UnlockTree();
        ASSERT_TRUE(PumpMessagesUntil([&] { return fs::exists(file) && !drive->HasQueuedWork(); }));
        for (int round = 0; round < 12; ++round) {
            const ino_t old = Inode(file);
            {
                CrateTable table(sorts[round % 2]);
                SendInternalMessage(kWriteCrateProperties, mix, nullptr);
                mix->MarkOrderChanged(); // the drive's thread writes the file whole
                ASSERT_TRUE(WaitForReplacement(file, old)) << round;
            } // the table ends with nothing between it and the drive's rewrite
            ASSERT_TRUE(PumpMessagesUntil([&] { return !drive->HasQueuedWork(); }));
        }
    }
    // The file holds the last table's sort column and every one of its
    // columns.
    CCrate crate(u"Mix");
    CCrateJournal journal(kKey, root, &crate);
    journal.SetPath(Utf8ToWide(file.string()));
    journal.Load();
    EXPECT_EQ(journal.GetSortColumn(), sorts[11 % 2]);
    std::vector<std::u16string> columns;
    for (const CRecordItem& item : crate.GetColumnItems())
        columns.push_back(item.key);
    for (ColumnId id : {kColumnArtist, kColumnBpm}) {
        const char16_t* name = GetColumnDisplayName(id);
        ASSERT_NE(name, nullptr);
        EXPECT_NE(std::find(columns.begin(), columns.end(), std::u16string(name)), columns.end())
            << WideToUtf8(name);
    }
}

} // namespace
