// Test label: threads (the drive's worker writes the crate files)
// The crate tree over a real drive: files dropped onto a crate are listed
// in its crate file (read back by iconv as big-endian UTF-16); a dropped
// folder is imported into the crate; renames with hostile names leave the
// files as they were, and after a restart the tree shows the same crates
// at the same depths.
#include "gui/library/crates/GUILibrarySelector.h"

#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/DriveContainer.h"
#include "library/LibraryContainer.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

constexpr uint32_t kEnterKey = 28;

// One run of the library with the drive C (a folder of the test), its crate
// manager and a crate tree of every crate.
struct LibraryRun {
    explicit LibraryRun(const fs::path& dir)
    {
        SetDatabaseManagerForTesting(&database);
        songrecord::SetDatabaseLink(&database);
        ConnectCratesToDatabase(database);
        SetCrateSongSource(LibrarySongForPath);
        CDirectoryReaderManager::SetCrateHook([](const std::u16string& name, CSongInfo* song) {
            CCrate* crate = GetCrateManager() ? GetCrateManager()->GetOrCreateCrate(name) : nullptr;
            if (crate && song) {
                crate->LockTree();
                crate->AddSong(song);
                crate->UnlockTree();
            }
        });
        drive = database.GetOrCreateDriveContainer(kC, Utf8ToWide((dir / "C").string() + "/"), u"C");
        EXPECT_TRUE(PumpMessagesUntil([&] { return drive->IsLoaded(); }));
        tree = std::make_unique<CGUILibrarySelector>(&crates);
        tree->SetViewRect(CBigRect(10, 190, 10, 210));
    }
    ~LibraryRun()
    {
        tree.reset();
        containers.clear();
        database.Shutdown();
        FreePostedMessages();
        CDirectoryReaderManager::SetCrateHook(nullptr);
        SetCrateSongSource(nullptr);
        songrecord::SetDatabaseLink(nullptr);
        SetDatabaseManagerForTesting(nullptr);
    }
    // A row for every crate of the manager, in its order.
    void ShowCrates()
    {
        for (CCrate* crate : crates.CopyCrateList()) {
            auto container = std::make_unique<CLibraryContainer>();
            container->SetName(crate->GetName());
            container->SetKind(1);
            container->SetSongList(crate);
            tree->AddLibraryContainer(container.get());
            containers.push_back(std::move(container));
        }
        tree->LayoutRows();
    }
    CGUILibrarySelectorElement* Row(const std::u16string& name)
    {
        for (size_t i = 0; i < tree->GetRowCount(); ++i) {
            if (tree->GetRow(i)->GetContainer()->GetName() == name)
                return tree->GetRow(i);
        }
        return nullptr;
    }
    SGUIPoint PointOn(CGUILibrarySelectorElement* row) const
    {
        const int32_t index = row ? row->GetVisibleIndex() : 0;
        return SGUIPoint{tree->GetRect().left + 60, tree->GetRect().top + index * tree->GetRowHeight() + 5};
    }
    // Renames a row through its rename box, as typed and confirmed.
    void Rename(const std::u16string& from, const std::u16string& to)
    {
        tree->SelectRow(Row(from), false);
        tree->KeyDown(kEnterKey, 0, nullptr);
        ASSERT_NE(Row(from)->GetRenameBox(), nullptr);
        Row(from)->GetRenameBox()->SetText(to);
        tree->KeyDown(kEnterKey, 0, nullptr);
    }
    bool Idle() { return !drive->HasQueuedWork(); }

    static constexpr uint16_t kC = 11;
    CDatabaseManager database;
    CCrateManager crates;
    CDriveContainer* drive = nullptr;
    std::unique_ptr<CGUILibrarySelector> tree;
    std::vector<std::unique_ptr<CLibraryContainer>> containers;
};

class CrateTreeDriveTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        m_env.Set("XDG_DATA_HOME", (m_dir.Path() / "xdg").string());
        for (const char* file : {"C/_Tarvex_/x", "C/Music/one.mp3", "C/Music/two.mp3", "C/Folder/three.mp3",
                                 "C/Folder/Sub/four.mp3"}) {
            fs::create_directories((m_dir.Path() / file).parent_path());
            if (fs::path(file).filename() != "x")
                std::ofstream(m_dir.Path() / file) << "ID3";
        }
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_status));
    }
    void TearDown() override
    {
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        GUIToolkitFixture::TearDown();
    }
    fs::path Subcrates() const { return m_dir.Path() / "C" / "_Tarvex_" / "Subcrates"; }
    std::string Path(const char* file) const { return (m_dir.Path() / file).string(); }
    // The crate file as text: iconv reads the big-endian UTF-16 of its
    // paths (the binary record headers turn into other characters).
    std::string CrateText(const std::string& name) const
    {
        const auto result = testsupport::RunCommand(
            {"iconv", "-c", "-f", "UTF-16BE", "-t", "UTF-8", (Subcrates() / (name + ".crate")).string()});
        return result.output;
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::vector<std::u16string> m_status;
};

TEST_F(CrateTreeDriveTest, FilesDroppedOnACrateAreInItsFileAndADroppedFolderIsImportedIntoIt)
{
    REQUIRE_TOOL("iconv");
    LibraryRun run(m_dir.Path());
    CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
    run.crates.GetOrCreateCrate(u"Other");
    run.ShowCrates();

    // Two files from another program (dropped paths) onto "Mix".
    auto* paths = new CGUIDragonDrop(nullptr);
    paths->AddRef();
    paths->SetKind(CGUIDragonDrop::kDroppedPaths);
    paths->AddPath(Utf8ToWide(Path("C/Music/one.mp3")), SDroppedPath::kAudioFile);
    paths->AddPath(Utf8ToWide(Path("C/Music/two.mp3")), SDroppedPath::kAudioFile);
    const SGUIPoint onMix = run.PointOn(run.Row(u"Mix"));
    EXPECT_TRUE(run.tree->Drop(paths, &onMix));
    paths->Release();
    EXPECT_EQ(mix->GetCount(), 2);
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && fs::exists(Subcrates() / "Mix.crate"); }));
    std::string text = CrateText("Mix");
    EXPECT_NE(text.find("Music/one.mp3"), std::string::npos) << text;
    EXPECT_NE(text.find("Music/two.mp3"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(Subcrates() / "Other.crate"));

    // A folder of the library's files panel (a library item) is imported
    // into the crate it was dropped on, sub-folders too.
    auto* items = new CGUIDragonDrop(nullptr);
    items->AddRef();
    items->SetKind(CGUIDragonDrop::kLibraryItems);
    items->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFolder, Utf8ToWide(Path("C/Folder"))));
    EXPECT_TRUE(run.tree->Drop(items, &onMix));
    items->Release();
    for (int i = 0; i < 100000 && !run.database.GetDirectoryReaderManager().IsIdle(); ++i)
        run.database.GetDirectoryReaderManager().Run();
    EXPECT_EQ(mix->GetCount(), 4);
    ASSERT_TRUE(PumpMessagesUntil([&] {
        const std::string now = CrateText("Mix");
        return run.Idle() && now.find("Folder/Sub/four.mp3") != std::string::npos;
    }));
    text = CrateText("Mix");
    EXPECT_NE(text.find("Folder/three.mp3"), std::string::npos) << text;
}

TEST_F(CrateTreeDriveTest, HostileNamesLeaveTheFilesAndARestartShowsTheSameCratesAtTheSameDepths)
{
    {
        LibraryRun run(m_dir.Path());
        CCrate* parent = run.crates.GetOrCreateCrate(u"Parent");
        CCrate* child = run.crates.GetOrCreateCrate(u"Parent%%Child");
        for (auto [crate, file] : {std::pair{parent, "C/Music/one.mp3"}, std::pair{child, "C/Music/two.mp3"}}) {
            crate->LockTree();
            crate->AddSong(LibrarySongForPath(Utf8ToWide(Path(file))));
            crate->UnlockTree();
        }
        run.ShowCrates();
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && fs::exists(Subcrates() / "Parent%%Child.crate"); }));
        for (const std::u16string& hostile : {u"a%%b", u"%x", u".hidden", u"  "}) {
            run.Rename(u"Child", hostile);
            run.Rename(u"Parent", hostile);
        }
        run.Rename(u"Child", u"Kid");
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(Subcrates())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".crate" && name[0] != '.') // not the files' lock files
                files.push_back(name);
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"Parent%%Kid.crate", "Parent.crate"}));
    }
    // The next run reads the files: the same crates at the same depths.
    LibraryRun again(m_dir.Path());
    ASSERT_TRUE(PumpMessagesUntil([&] { return again.crates.CopyCrateList().size() == 2; }));
    again.ShowCrates();
    std::vector<std::pair<std::u16string, int32_t>> rows;
    for (CGUILibrarySelectorElement* row : again.tree->VisibleRows())
        rows.emplace_back(row->GetContainer()->GetName(), row->GetDepth());
    EXPECT_EQ(rows, (std::vector<std::pair<std::u16string, int32_t>>{{u"Parent", 0}, {u"Kid", 1}}));
}

} // namespace
