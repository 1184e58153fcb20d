// A library file whose name is a symbolic link (to a file outside the
// library, made to look like a library file with a cut last record), a
// folder or a device: appending, repairing the tail and rewriting refuse it,
// the file outside keeps its bytes (md5sum), the link stays a link, and the
// refusal is in the log and on the status bar.
#include "library/Crate.h"
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"

#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "tests/support/HeldSongs.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = testsupport::RecordBytes;
using testsupport::Record;
using testsupport::RecordText;

std::string Md5(const fs::path& file)
{
    const auto result = testsupport::RunCommand({"md5sum", file.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output.substr(0, 32);
}

// Every log the journals wrote into the main library folder.
std::string Logs(const fs::path& folder)
{
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".log")
            continue;
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

bool Mentions(const std::vector<std::u16string>& shown, const std::string& a, const std::string& b)
{
    for (const std::u16string& text : shown) {
        const std::string utf8 = WideToUtf8(text);
        if (utf8.find(a) != std::string::npos && utf8.find(b) != std::string::npos)
            return true;
    }
    return false;
}

class LibraryFileLinkTest : public ::testing::Test {
public: // the cases below run against the fixture
    static constexpr uint16_t kKey = 1;
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        fs::create_directories(m_dir.Path() / "main");
        fs::create_directories(Library() / "Subcrates");
        fs::create_directories(m_dir.Path() / "outside");
        m_root = Utf8ToWide((m_dir.Path() / "drive").string() + "/");
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_shown));
        SetCrateSongSource([this](const std::u16string& path) { return SongAt(path); });
    }
    void TearDown() override
    {
        SetCrateSongSource(nullptr);
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        FreePostedMessages();
    }
    fs::path Library() const { return m_dir.Path() / "drive" / "_Tarvex_"; }
    CSongInfo* SongAt(const std::u16string& path)
    {
        CSongInfo* song = m_songs.At(path);
        if (song)
            song->SetInLibrary(true);
        return song;
    }

    testsupport::ScopedEnvironment m_env;
    testsupport::TempDir m_dir;
    std::u16string m_root;
    std::vector<std::u16string> m_shown;
    testsupport::HeldSongs m_songs{kKey};
};

// A library file: its place below the library folder, the journal that
// keeps it (pointed at `name`, the file's name for that journal) and what the
// file outside looks like (a library file whose last record is cut).
struct LinkCase {
    const char* kind;
    fs::path file;
    Bytes look;
    std::function<std::unique_ptr<CJournal>()> make;
    std::function<std::u16string(const fs::path& link)> name;
};

TEST_F(LibraryFileLinkTest, ALinkedLibraryFileIsRefusedAndTheFileOutsideKeepsItsBytes)
{
    REQUIRE_TOOL("md5sum");
    CSongDatabaseCollector database;
    database.AddSong(SongAt(m_root + u"Music/b.mp3"));
    CCrate crate(u"Crate");
    const Bytes databaseLook =
        Record("vrsn", RecordText("2.0/Tarvex Spinorastix Database")) + Record("otrk", Bytes(40, 'x'));
    const Bytes crateLook = Record("vrsn", RecordText("1.0/Tarvex Spinorastix Crate")) +
                            Record("otrk", Record("ptrk", RecordText("Music/a.mp3")));
    const std::vector<LinkCase> cases = {
        {"song database", "database V2", Bytes(databaseLook.begin(), databaseLook.end() - 7),
         [&] { return std::make_unique<CSongDatabaseJournal>(kKey, m_root, &database); },
         [](const fs::path& link) { return Utf8ToWide((link.parent_path() / "database").string()); }},
        {"crate", "Subcrates/Crate.crate", Bytes(crateLook.begin(), crateLook.end() - 5),
         [&] { return std::make_unique<CCrateJournal>(kKey, m_root, &crate); },
         [](const fs::path& link) { return Utf8ToWide(link.string()); }},
    };
    for (const LinkCase& item : cases) {
        SCOPED_TRACE(item.kind);
        m_shown.clear();
        const fs::path outside = m_dir.Path() / "outside" / (std::string(item.kind) + ".bin");
        testsupport::WriteFileBytes(outside, item.look);
        const std::string before = Md5(outside);
        const fs::path link = Library() / item.file;
        fs::remove(link);
        fs::create_symlink(outside, link);

        {
            // A program run: load, append a change (the tail is checked and
            // repaired first) and rewrite.
            std::unique_ptr<CJournal> journal = item.make();
            journal->SetPath(item.name(link));
            journal->Load();
            journal->QueueTrack(SongAt(m_root + u"Music/c.mp3"), true);
            journal->Flush();
            EXPECT_EQ(journal->PendingCount(), 1u) << "the change stays queued";
            journal->SetRewriteAllowed(true);
            EXPECT_FALSE(journal->Rewrite());
        }

        EXPECT_EQ(Md5(outside), before) << "the file outside was written through the link";
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(link), outside);
        EXPECT_TRUE(Mentions(m_shown, "Library not saved", link.string()))
            << (m_shown.empty() ? std::string("nothing shown") : WideToUtf8(m_shown.back()));
        EXPECT_TRUE(Mentions(m_shown, "symbolic link", link.string()));
        const std::string logs = Logs(m_dir.Path() / "main");
        EXPECT_NE(logs.find("refused " + link.string()), std::string::npos) << logs;
    }
    crate.Clear();
}

// A folder or a FIFO in a library file's place is refused the same way and
// left as it is.
TEST_F(LibraryFileLinkTest, AFolderOrAFifoInALibraryFilesPlaceIsRefused)
{
    const fs::path file = Library() / "database V2";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* kind;
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directories(file / "inside"); }, "a folder"},
        {"fifo", [&] { ASSERT_EQ(testsupport::RunCommand({"mkfifo", file.string()}).status, 0); }, "a FIFO"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        m_shown.clear();
        fs::remove_all(file);
        item.make();
        CSongDatabaseCollector database;
        CSongDatabaseJournal journal(kKey, m_root, &database);
        journal.SetPath(Utf8ToWide((Library() / "database").string()));
        journal.QueueTrack(SongAt(m_root + u"Music/c.mp3"), true);
        journal.Flush();
        EXPECT_EQ(journal.PendingCount(), 1u);
        EXPECT_TRUE(Mentions(m_shown, "Library not saved", item.kind))
            << (m_shown.empty() ? std::string("nothing shown") : WideToUtf8(m_shown.back()));
        EXPECT_EQ(fs::symlink_status(file).type(),
                  std::string(item.name) == "folder" ? fs::file_type::directory : fs::file_type::fifo);
    }
}

} // namespace
