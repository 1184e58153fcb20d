// The column layouts of the library-like track lists in "window.pref": what
// iconv reads back from a saved file, what a file written by iconv gives the
// views, which rows are stored and matched, what damaged files give, and
// that a failed or killed save leaves the old file (or the new one) whole.
#include "gui/library/LibraryWindowPreferences.h"

#include "core/TextConversion.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "library/EntryDataTable.h"
#include "library/LibraryContainer.h"
#include "library/RecordManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/TestSupport.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<ColumnId> Ids(CGUISongContainer& view)
{
    std::vector<ColumnId> ids;
    for (const EntryDataColumnPtr& column : view.GetSongModel()->GetColumns())
        ids.push_back(column->id);
    return ids;
}

const CEntryDataColumn* Column(CGUISongContainer& view, ColumnId id)
{
    static EntryDataColumnList kept;
    kept = view.GetSongModel()->GetColumns();
    for (const EntryDataColumnPtr& column : kept) {
        if (column->id == id)
            return column.get();
    }
    return nullptr;
}

// UTF-8 text to the file as iconv writes it in UTF-16BE.
void WriteWithIconv(const fs::path& path, const std::string& text)
{
    const fs::path utf8 = path.string() + ".utf8";
    std::ofstream(utf8, std::ios::binary) << text;
    const std::string command = "iconv -f UTF-8 -t UTF-16BE '" + utf8.string() + "' > '" + path.string() + "'";
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c", command}).status, 0);
    fs::remove(utf8);
}

std::string ReadWithIconv(const fs::path& path)
{
    const auto text = testsupport::RunCommand({"iconv", "-f", "UTF-16BE", "-t", "UTF-8", path.string()});
    EXPECT_EQ(text.status, 0) << path;
    return text.output;
}

std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LibraryWindowPreferencesTest : public GUIToolkitFixture {
protected:
    // A track list view as the library area makes them: the library's and
    // the iTunes lists' with the default columns, the prepare list numbered.
    CGUISongContainer* MakeView(int32_t kind, bool numbered = false)
    {
        auto* model = new CSongEntryDataTable(numbered);
        model->AddDefaultColumnSet();
        m_views.push_back(std::make_unique<CGUISongContainer>(
            model, kind == 0 ? CGUISongContainer::kLibraryList : CGUISongContainer::kCrateList));
        return m_views.back().get();
    }
    // The library's view with the layout of the example: artist fixed at
    // 120 px, then the song title, reverse-sorted by artist.
    CGUISongContainer* MakeExampleLibrary()
    {
        CGUISongContainer* view = MakeView(0);
        CSongEntryDataTable* model = view->GetSongModel();
        model->RemoveAllColumns();
        model->SetDefaultColumns();
        model->AddColumnWithWidth(kColumnArtist, 120, true);
        model->MoveColumnAfter(kColumnArtist, kColumnTrackColour);
        model->SetSortColumn(kColumnArtist);
        model->ToggleSortDirection();
        return view;
    }
    void TearDown() override
    {
        m_views.clear();
        GUIToolkitFixture::TearDown();
    }

    testsupport::TempDir m_dir;
    std::u16string Path() const { return Utf8ToWide((m_dir / "window.pref").string()); }
    std::vector<std::unique_ptr<CGUISongContainer>> m_views;
};

// Saved, the example layout is the record of the issue as iconv reads it;
// a file written by iconv gives a fresh library view that layout again.
TEST_F(LibraryWindowPreferencesTest, TheLibrarysRecordReadsBackThroughIconv)
{
    REQUIRE_TOOL("iconv");
    CGUISongContainer* library = MakeExampleLibrary();
    ASSERT_TRUE(CLibraryWindowPreferences::Save(Path(), {{u"All...", 0, library}}, nullptr, u""));
    EXPECT_EQ(ReadWithIconv(m_dir / "window.pref"),
              "[begin record]\n[name]All...\n[rsort]artist\n[artist]120\n[song]0\n[end record]\n");

    const fs::path written = m_dir / "by-iconv.pref";
    WriteWithIconv(written, "[begin record]\n[name]All...\n[rsort]artist\n[artist]120\n[song]0\n[end record]\n");
    CGUISongContainer* fresh = MakeView(0);
    ASSERT_EQ(CLibraryWindowPreferences::Load(Utf8ToWide(written.string()), {{u"All...", 0, fresh}}, nullptr, u"",
                                              4),
              1);
    // Mode 4 (rows with art), given with the record, shows the art column
    // after the fixed columns.
    EXPECT_EQ(Ids(*fresh), (std::vector<ColumnId>{kColumnStatus, kColumnTrackColour, kColumnAlbumArtState,
                                                  kColumnArtist, kColumnTitle}));
    const CEntryDataColumn* artist = Column(*fresh, kColumnArtist);
    ASSERT_NE(artist, nullptr);
    EXPECT_EQ(artist->width, 120);
    EXPECT_TRUE(artist->fixed);
    const CEntryDataColumn* song = Column(*fresh, kColumnTitle);
    ASSERT_NE(song, nullptr);
    EXPECT_FALSE(song->fixed);
    EXPECT_EQ(song->width, song->maxWidth);
    EXPECT_EQ(fresh->GetSongModel()->GetSortColumn(), kColumnArtist);
    EXPECT_TRUE(fresh->GetSongModel()->IsSortDescending());
    EXPECT_EQ(fresh->GetLayoutMode(), 4);
}

// Which rows are written (library and iTunes kinds, in tree order, then the
// prepare list) and which rows a record reaches (the exact name, those
// kinds, every row of that name).
TEST_F(LibraryWindowPreferencesTest, RecordsReachTheRowsNamedExactlyLikeThemOfTheStoredKinds)
{
    REQUIRE_TOOL("iconv");
    CGUISongContainer* library = MakeExampleLibrary();
    CGUISongContainer* crate = MakeView(1);
    CGUISongContainer* playlist = MakeView(5);
    playlist->GetSongModel()->AddColumnWithWidth(kColumnBpmRounded, 60, true);
    CGUISongContainer* prepare = MakeView(2, true);
    const std::u16string trackStack = u"Track Stack";
    ASSERT_TRUE(CLibraryWindowPreferences::Save(
        Path(), {{u"All...", 0, library}, {u"All...", 1, crate}, {u"Party Mix", 5, playlist}}, prepare, trackStack));
    const std::string text = ReadWithIconv(m_dir / "window.pref");
    EXPECT_EQ(text.find("[name]All...\n"), text.rfind("[name]All...\n")) << text; // the crate row is not written
    ASSERT_NE(text.find("[name]Party Mix\n"), std::string::npos) << text;
    EXPECT_LT(text.find("[name]All..."), text.find("[name]Party Mix"));
    EXPECT_LT(text.find("[name]Party Mix"), text.find("[name]Track Stack"));
    EXPECT_NE(text.find("[bpm]60\n"), std::string::npos) << text;

    struct Row {
        const char16_t* name;
        int32_t kind;
        bool takesAllsLayout;
    };
    const Row rows[] = {
        {u"All...", 0, true},  //
        {u"All...", 4, true},  // a second row of that name
        {u"all...", 4, false}, // names compare case-sensitively
        {u"All...", 1, false}, // crates keep their layouts in their files
        {u"All...", 3, false}, // and audio CDs have none here
        {u"All... ", 5, false},
    };
    std::vector<SWindowPrefList> lists;
    for (const Row& row : rows)
        lists.push_back({row.name, row.kind, MakeView(row.kind)});
    CGUISongContainer* freshPrepare = MakeView(2, true);
    ASSERT_EQ(CLibraryWindowPreferences::Load(Path(), lists, freshPrepare, trackStack, 0), 3);
    for (size_t i = 0; i < lists.size(); ++i) {
        const bool took = Ids(*lists[i].view) ==
                          std::vector<ColumnId>{kColumnStatus, kColumnTrackColour, kColumnArtist, kColumnTitle};
        EXPECT_EQ(took, rows[i].takesAllsLayout) << i;
    }
    // The prepare list's record: the numbered leading columns and the song.
    EXPECT_EQ(Ids(*freshPrepare), Ids(*prepare));

    // An iTunes list the import adds later reads its own record.
    CGUISongContainer* added = MakeView(5);
    EXPECT_EQ(CLibraryWindowPreferences::Apply(Path(), {u"Party Mix", 5, added}), 3);
    EXPECT_EQ(added->GetSongModel()->GetColumnWidth(kColumnBpmRounded), 60);
}

// Display names that several columns share are written once and read back
// to the lowest id bearing them.
TEST_F(LibraryWindowPreferencesTest, SharedDisplayNamesReadBackToTheLowestId)
{
    struct Case {
        ColumnId saved;
        const char16_t* name;
        ColumnId read;
    };
    const Case cases[] = {{46, u"location", 3}, {16, u"bpm", 15},       {47, u"comment", 17},
                          {43, u"start time", 28}, {44, u"end time", 29}, {51, u"key", 51}};
    CGUISongContainer* library = MakeView(0);
    CSongEntryDataTable* model = library->GetSongModel();
    model->RemoveAllColumns();
    model->SetDefaultColumns();
    for (const Case& c : cases)
        model->AddColumnWithWidth(c.saved, 70, true);
    ASSERT_TRUE(CLibraryWindowPreferences::Save(Path(), {{u"All...", 0, library}}, nullptr, u""));

    CRecordManager reader;
    reader.SetPath(Path());
    ASSERT_TRUE(reader.OpenForRead());
    ASSERT_TRUE(reader.ReadRecord());
    CGUISongContainer* fresh = MakeView(0);
    CLibraryWindowPreferences::Load(Path(), {{u"All...", 0, fresh}}, nullptr, u"", 0);
    for (const Case& c : cases) {
        EXPECT_TRUE(reader.FindItem(c.name)) << WideToUtf8(c.name);
        EXPECT_EQ(fresh->GetSongModel()->GetColumnWidth(c.read), 70) << WideToUtf8(c.name);
    }
}

// Damaged files: the records before the damage, or the defaults when none
// can be read; never a crash (the reader's lines are 2,047 units at most).
TEST_F(LibraryWindowPreferencesTest, DamagedFilesGiveTheRecordsBeforeTheDamageOrTheDefaults)
{
    REQUIRE_TOOL("iconv");
    const std::string all = "[begin record]\n[name]All...\n[rsort]artist\n[artist]120\n[song]0\n[end record]\n";
    const std::string stack = "[begin record]\n[name]Track Stack\n[sort]bpm\n[bpm]44\n[end record]\n";
    std::mt19937 random(44);
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>(random() & 0xFF));

    const std::vector<ColumnId> defaults = {kColumnStatus,     kColumnTrackColour, kColumnTitle, kColumnArtist,
                                            kColumnAlbum,      kColumnLengthText,  kColumnComment};
    const std::vector<ColumnId> example = {kColumnStatus, kColumnTrackColour, kColumnArtist, kColumnTitle};
    const std::vector<ColumnId> stackDefault = {kColumnStatus, kColumnTrackColour, kColumnListPosition, kColumnTitle};
    struct Case {
        const char* what;
        std::string utf16be; // bytes of the file
        std::vector<ColumnId> library;
        std::vector<ColumnId> prepare; // empty: as built
    };
    auto be = [](const std::string& text) {
        std::string bytes;
        for (char c : text) {
            bytes.push_back('\0');
            bytes.push_back(c);
        }
        return bytes;
    };
    const std::string full = be(all + stack);
    const std::vector<Case> cases = {
        {"empty", "", defaults, stackDefault},
        {"cut in the second record", full.substr(0, be(all).size() + 30), example, {}},
        {"cut to an odd byte", full.substr(0, full.size() - 1), example, {}},
        {"binary", binary, defaults, stackDefault},
        {"binary after a record", be(all) + binary, example, {}},
        // The reader takes the long line as 2,047-unit pieces and finds the
        // next record behind it.
        {"a 100,000-character line after a record", be(all + std::string(100000, 'x') + "\n") + be(stack), example,
         {kColumnStatus, kColumnTrackColour, kColumnListPosition, kColumnTitle, kColumnBpmRounded}},
        {"a 100,000-character name", be("[begin record]\n[name]" + std::string(100000, 'A') + "\n[end record]\n"),
         {kColumnStatus, kColumnTrackColour, kColumnTitle, kColumnArtist, kColumnAlbum, kColumnLengthText,
          kColumnComment, kColumnBpmRounded},
         {}},
    };
    for (const Case& c : cases) {
        std::ofstream(m_dir / "window.pref", std::ios::binary | std::ios::trunc) << c.utf16be;
        CGUISongContainer* library = MakeView(0);
        library->GetSongModel()->AddColumn(kColumnBpmRounded); // as built: the defaults and bpm
        CGUISongContainer* prepare = MakeView(2, true);
        const std::vector<ColumnId> prepareBuilt = Ids(*prepare);
        CLibraryWindowPreferences::Load(Path(), {{u"All...", 0, library}}, prepare, u"Track Stack", 0);
        EXPECT_EQ(Ids(*library), c.library) << c.what;
        EXPECT_EQ(Ids(*prepare), c.prepare.empty() ? prepareBuilt : c.prepare) << c.what;
    }
}

// The child of the kill test: saves two layouts in turn, for ever.
TEST_F(LibraryWindowPreferencesTest, DISABLED_SavesAgainAndAgain)
{
    const char* path = std::getenv("TARVEX_WINDOW_PREF_CHILD");
    ASSERT_NE(path, nullptr);
    CGUISongContainer* library = MakeExampleLibrary();
    for (int round = 0;; ++round) {
        library->GetSongModel()->SetColumnWidth(kColumnArtist, round % 2 == 0 ? 140 : 120, true);
        CLibraryWindowPreferences::Save(Utf8ToWide(path), {{u"All...", 0, library}}, nullptr, u"");
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

// SIGKILL while a process saves again and again leaves the old or the new
// whole file, which reads back.
TEST_F(LibraryWindowPreferencesTest, AKilledSaveLeavesTheOldOrTheNewFile)
{
    CGUISongContainer* library = MakeExampleLibrary();
    library->GetSongModel()->SetColumnWidth(kColumnArtist, 140, true);
    ASSERT_TRUE(CLibraryWindowPreferences::Save(Path(), {{u"All...", 0, library}}, nullptr, u""));
    const auto wide = testsupport::ReadFileBytes(m_dir / "window.pref");
    // The file the children start from; their first save is the wide one.
    library->GetSongModel()->SetColumnWidth(kColumnArtist, 120, true);
    ASSERT_TRUE(CLibraryWindowPreferences::Save(Path(), {{u"All...", 0, library}}, nullptr, u""));
    const auto narrow = testsupport::ReadFileBytes(m_dir / "window.pref");
    ASSERT_NE(narrow, wide);

    int sawWide = 0;
    const std::vector<std::string> arguments = {"--gtest_filter=LibraryWindowPreferencesTest.DISABLED_SavesAgainAndAgain",
                                                "--gtest_also_run_disabled_tests"};
    const std::vector<std::string> environment = {"TARVEX_WINDOW_PREF_CHILD=" + (m_dir / "window.pref").string(),
                                                  "ASAN_OPTIONS=detect_leaks=0"};
    const auto check = [&](int round) {
        const auto bytes = testsupport::ReadFileBytes(m_dir / "window.pref");
        EXPECT_TRUE(bytes == narrow || bytes == wide) << "after kill " << round << ": " << bytes.size() << " bytes";
        CGUISongContainer* fresh = MakeView(0);
        EXPECT_EQ(CLibraryWindowPreferences::Load(Path(), {{u"All...", 0, fresh}}, nullptr, u"", 0), 1);
        const int32_t width = fresh->GetSongModel()->GetColumnWidth(kColumnArtist);
        EXPECT_TRUE(width == 120 || width == 140) << width;
        sawWide += width == 140;
        return bytes == narrow || bytes == wide;
    };
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(arguments, environment, 60, 50, 250, 44, check);
    EXPECT_EQ(runs.kills, runs.rounds);
    // On a loaded machine a child can take longer than the short delays to
    // reach its first save: kill later until one has saved.
    for (unsigned extra = 0; sawWide == 0 && extra < 8; ++extra)
        testsupport::KillRunsOfThisProgram(arguments, environment, 1, 1000, 3000, 45 + extra, check);
    EXPECT_GT(sawWide, 0);
    // A temporary file a killed save left is taken over by the next save.
    ASSERT_TRUE(CLibraryWindowPreferences::Save(Path(), {{u"All...", 0, library}}, nullptr, u""));
    EXPECT_EQ(FolderNames(m_dir.Path()), std::vector<std::string>{"window.pref"});
}

// A save that fails midway leaves the old file byte-identical and no
// temporary file: a write refused by the file size limit (the error a
// write meets when the disk refuses it), and a full tmpfs.
TEST_F(LibraryWindowPreferencesTest, AFailedSaveLeavesTheOldFileAndNoTemporary)
{
    CGUISongContainer* library = MakeExampleLibrary();
    enum class Failure { kFileSizeLimit, kFullTmpfs };
    for (Failure failure : {Failure::kFileSizeLimit, Failure::kFullTmpfs}) {
        testsupport::TempDir dir;
        const fs::path file = dir / "window.pref";
        // The child saves a much longer layout than the one on disk.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (failure == Failure::kFullTmpfs) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=16k") != 0)
                    _exit(77); // no mount namespaces here
            }
            library->GetSongModel()->SetColumnWidth(kColumnArtist, 120, true);
            if (!CLibraryWindowPreferences::Save(Utf8ToWide(file.string()), {{u"All...", 0, library}}, nullptr, u""))
                _exit(2);
            const auto old = testsupport::ReadFileBytes(file);
            for (ColumnId id = 1; id < 60; ++id)
                library->GetSongModel()->AddColumnWithWidth(id, 30, true);
            if (failure == Failure::kFileSizeLimit) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{100, 100};
                setrlimit(RLIMIT_FSIZE, &limit);
            } else {
                std::ofstream filler(dir / "filler", std::ios::binary);
                const std::string block(1024, 'f');
                for (int i = 0; i < 64 && filler; ++i)
                    filler.write(block.data(), block.size()), filler.flush();
            }
            std::string error;
            const bool saved =
                CLibraryWindowPreferences::Save(Utf8ToWide(file.string()), {{u"All...", 0, library}}, nullptr, u"",
                                                &error);
            if (saved || error.empty())
                _exit(3);
            if (testsupport::ReadFileBytes(file) != old)
                _exit(4);
            for (const auto& entry : fs::directory_iterator(dir.Path())) {
                const std::string name = entry.path().filename().string();
                if (name != "window.pref" && name != "filler")
                    _exit(5);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (failure == Failure::kFullTmpfs && WEXITSTATUS(status) == 77) {
            ADD_FAILURE() << "no tmpfs could be mounted in a private mount namespace (the tests run as root)";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << (failure == Failure::kFullTmpfs ? "full tmpfs" : "file size limit")
                                          << ": 2 first save, 3 reported saved, 4 old file changed, 5 temporary left";
    }
}

} // namespace
