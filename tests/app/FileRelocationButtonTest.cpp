// Folders and files dropped on the relocate-lost-files button start a
// search of that folder (the first one only), or with that file as the only
// candidate; a missing song moved there with mv is found again.
#include "app/FileRelocationButton.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUITextButton.h"
#include "library/DatabaseManager.h"
#include "library/FileRelocator.h"
#include "library/songs/SongInfo.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // A WAV header with no samples: enough for a song record of its own.
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,  0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                                      2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
}

class FileRelocationButtonTest : public ::testing::Test {
protected:
    FileRelocationButtonTest()
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "lib").string());
        fs::create_directories(m_dir / "lib");
        SetFileRelocatorForTesting(&m_relocator);
        InstallFileRelocationButton();
        m_button.SetEvent(kRelocateLostFilesButton);
    }
    ~FileRelocationButtonTest() override
    {
        m_relocator.WaitForSearch();
        SetFileRelocatorForTesting(nullptr);
    }

    // A library song whose file is then moved with mv to `to`.
    void MoveLibrarySong(const fs::path& from, const fs::path& to)
    {
        WriteBytes(from);
        ASSERT_NE(m_database.GetOrCreateSong(Utf8ToWide(from.string()).c_str(), false, true), nullptr);
        fs::create_directories(to.parent_path());
        ASSERT_EQ(testsupport::RunCommand({"mv", from.string(), to.string()}).status, 0);
    }
    void Drop(const fs::path& path, int32_t kind)
    {
        auto* payload = new CGUIDragonDrop();
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kDroppedPaths);
        payload->AddPath(Utf8ToWide(path.string()), kind);
        EXPECT_TRUE(SendInternalMessage(kCGUIButtonDrop, payload, &m_button));
        m_relocator.WaitForSearch();
        payload->Release();
        DeliverPostedMessages();
    }
    // Library items (kind 0) dropped on the button.
    void DropItems(std::initializer_list<std::pair<int32_t, fs::path>> items)
    {
        auto* payload = new CGUIDragonDrop();
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryItems);
        for (const auto& [type, path] : items)
            payload->AddItem(std::make_unique<CFinderItem>(type, Utf8ToWide(path.string())));
        EXPECT_TRUE(SendInternalMessage(kCGUIButtonDrop, payload, &m_button));
        m_relocator.WaitForSearch();
        payload->Release();
        DeliverPostedMessages();
    }
    bool InLibrary(const fs::path& path) { return m_database.FindSong(Utf8ToWide(path.string())) != nullptr; }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    CDatabaseManager m_database;
    testsupport::LibraryServices m_services{m_database};
    CFileRelocator m_relocator;
    CGUITextButton m_button;
};

TEST_F(FileRelocationButtonTest, ADroppedFolderIsSearched)
{
    const fs::path old = m_dir / "music" / "Album" / "a.wav";
    const fs::path moved = m_dir / "dropped" / "x" / "Album" / "a.wav";
    MoveLibrarySong(old, moved);
    Drop(m_dir / "dropped", SDroppedPath::kFolder);
    EXPECT_TRUE(InLibrary(moved));
    EXPECT_FALSE(InLibrary(old));
    EXPECT_EQ(m_relocator.LastFoundCount(), 1);
}

TEST_F(FileRelocationButtonTest, ADroppedFileIsTheOnlyCandidate)
{
    const fs::path old = m_dir / "music" / "Album" / "b.wav";
    const fs::path moved = m_dir / "dropped" / "Album" / "b.wav";
    MoveLibrarySong(old, moved);
    WriteBytes(m_dir / "dropped" / "Album" / "other" / "Album" / "b.wav"); // would score the same
    Drop(moved, SDroppedPath::kAudioFile);
    EXPECT_TRUE(InLibrary(moved));
    EXPECT_FALSE(InLibrary(old));
}

// Of three folders dropped from the files panel only the first is searched:
// a song moved into the second stays lost. A file item before a folder is
// passed over, and the folder after it is searched.
TEST_F(FileRelocationButtonTest, OnlyTheFirstDroppedFolderIsSearched)
{
    const fs::path old = m_dir / "music" / "Album" / "c.wav";
    const fs::path moved = m_dir / "two" / "Album" / "c.wav";
    MoveLibrarySong(old, moved);
    for (const char* folder : {"one", "three"})
        fs::create_directories(m_dir / folder);
    DropItems({{CFinderItem::kFolder, m_dir / "one"}, {CFinderItem::kFolder, m_dir / "two"},
               {CFinderItem::kFolder, m_dir / "three"}});
    EXPECT_TRUE(m_button.IsOn()) << "lit while the search runs";
    EXPECT_EQ(m_relocator.LastFoundCount(), 0);
    EXPECT_TRUE(InLibrary(old));
    DropItems({{CFinderItem::kFile, m_dir / "one" / "x.wav"}, {CFinderItem::kFolder, m_dir / "two"}});
    EXPECT_EQ(m_relocator.LastFoundCount(), 1);
    EXPECT_TRUE(InLibrary(moved));
}

// A dropped picture or playlist starts no search and leaves the button off.
TEST_F(FileRelocationButtonTest, OtherDroppedKindsStartNothing)
{
    const fs::path old = m_dir / "music" / "d.wav";
    const fs::path moved = m_dir / "dropped" / "d.wav";
    MoveLibrarySong(old, moved);
    for (int32_t kind : {SDroppedPath::kImageFile, SDroppedPath::kPlaylistFile}) {
        SCOPED_TRACE(kind);
        Drop(moved, kind);
        EXPECT_FALSE(m_button.IsOn());
        EXPECT_TRUE(InLibrary(old));
    }
}

} // namespace
