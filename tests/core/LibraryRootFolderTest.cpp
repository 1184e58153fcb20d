// Library folders: the main folder's choice, a drive's folder and the
// migration copy of an older product's folder, the subfolders.
#include "core/LibraryRootFolder.h"

#include "core/TextConversion.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LibraryFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chosen root name is kept for the whole process, so a name pinned by one test would
        // otherwise decide the next one's folder.
        ResetLibraryRootNameForTesting();
        m_home = m_dir / "home";
        fs::create_directories(m_home);
        fs::create_directories(m_dir / "config");
        // HOME and the configuration folder both point into the temporary folder, so the tests
        // neither depend on nor change the user's real music library.
        m_env.Set("HOME", m_home.string());
        m_env.Set("XDG_CONFIG_HOME", (m_dir / "config").string());
        // This variable names the main folder outright, so a value inherited from the shell would
        // hide the choice under test.
        m_env.Unset("TARVEX_LIBRARY_ROOT");
    }
    void TearDown() override { ResetLibraryRootNameForTesting(); }

    static std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

    testsupport::ScopedEnvironment m_env;
    testsupport::TempDir m_dir;
    fs::path m_home;
};

TEST_F(LibraryFolders, TheOlderProductsMusicFolderWinsBesideOurs)
{
    fs::create_directories(m_home / "Music" / "_Tarvex_");
    EXPECT_EQ(Utf8(GetLibraryRootFolder()), (m_home / "Music" / "_Tarvex_").string());
    // Nothing is pinned yet, so the choice is made anew on each call and follows the folder that
    // has just appeared.
    fs::create_directories(m_home / "Music" / "Spinorastix");
    EXPECT_EQ(Utf8(GetLibraryRootFolder()), (m_home / "Music" / "Spinorastix").string());

    // Pinned at start-up: a folder made later does not move it.
    fs::remove_all(m_home / "Music" / "Spinorastix");
    // Only _Tarvex_ exists at this moment, so that is the name kept. Without the pin, the folder
    // made next would win as it did above.
    SetLibraryRootName();
    fs::create_directories(m_home / "Music" / "Spinorastix");
    EXPECT_EQ(Utf8(GetLibraryRootFolder()), (m_home / "Music" / "_Tarvex_").string());
}

TEST_F(LibraryFolders, TheMusicFolderIsXdgUserDirsMusic)
{
    REQUIRE_TOOL("xdg-user-dir");
    std::ofstream(m_dir / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    // The tool reads the same configuration file and serves as the reference. It ends its answer
    // with a newline, which is removed before the comparison.
    const auto peer = testsupport::RunCommand({"xdg-user-dir", "MUSIC"});
    ASSERT_EQ(peer.status, 0);
    std::string music = peer.output;
    while (!music.empty() && music.back() == '\n')
        music.pop_back();
    EXPECT_EQ(music, (m_home / "Tunes").string());
    EXPECT_EQ(Utf8(GetLibraryRootFolder()), music + "/_Tarvex_");
}

TEST_F(LibraryFolders, WithoutAUsableMusicFolderTheMainFolderIsAbsoluteAndMade)
{
    // A Music folder path of 2,048 characters or more is not used.
    std::ofstream(m_dir / "config" / "user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"/" << std::string(2100, 'm') << "\"\n";
    std::u16string root;
    // The configured path has 2,101 characters with its slash, so the folder falls back to Music
    // under HOME. Prepare also creates it, parent included.
    ASSERT_TRUE(PrepareLibraryRootFolderPath(root));
    EXPECT_EQ(Utf8(root), (m_home / "Music" / "_Tarvex_").string());
    EXPECT_TRUE(fs::is_directory(m_home / "Music" / "_Tarvex_"));
}

TEST_F(LibraryFolders, ADrivesFolderIsOursThenTheOlderOnes)
{
    // The main folder is placed outside the drive, so the drive's own folder is chosen by the
    // rules for other drives.
    m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
    const fs::path drive = m_dir / "drive";
    fs::create_directories(drive);
    const std::u16string root = Utf8ToWide(drive.string() + "/");
    std::u16string name;

    EXPECT_EQ(Utf8(GetLibraryRootForPath(root, false, &name)), (drive / "_Spinorastix_").string());
    EXPECT_EQ(name, u"_Spinorastix_");
    EXPECT_FALSE(fs::exists(drive / "_Spinorastix_")) << "made only when asked";
    GetLibraryRootForPath(root, true);
    EXPECT_TRUE(fs::is_directory(drive / "_Spinorastix_"));

    // Both folders now exist on the drive, and _Tarvex_ is preferred to _Spinorastix_.
    fs::create_directories(drive / "_Tarvex_");
    EXPECT_EQ(Utf8(GetLibraryRootForPath(root, false, &name)), (drive / "_Tarvex_").string());
    EXPECT_EQ(name, u"_Tarvex_");

    // Another spelling of the main folder's drive is another drive.
    m_env.Set("TARVEX_LIBRARY_ROOT", (drive / "_Tarvex_").string());
    EXPECT_EQ(Utf8(GetSubcratesFolder(root, false)), (drive / "_Tarvex_" / "Subcrates").string());
    // On the main folder's drive the videos lie inside Subcrates; on the other drive below they
    // lie directly under its library folder.
    EXPECT_EQ(Utf8(GetVideosFolder(root, false)), (drive / "_Tarvex_" / "Subcrates" / "Videos").string());
    fs::create_directories(m_dir / "DRIVE");
    const std::u16string upper = Utf8ToWide((m_dir / "DRIVE").string() + "/");
    EXPECT_EQ(Utf8(GetVideosFolder(upper, false)), (m_dir / "DRIVE" / "_Spinorastix_" / "Videos").string());

    // The sessions folder is created by asking for its path, with no flag to prevent it.
    EXPECT_EQ(Utf8(GetHistorySessionsFolder(upper)), (m_dir / "DRIVE" / "_Spinorastix_" / "History" / "Sessions").string());
    EXPECT_TRUE(fs::is_directory(m_dir / "DRIVE" / "_Spinorastix_" / "History" / "Sessions"));
    // An empty root gives an empty path even when creation is asked for, so nothing is made
    // relative to the current folder.
    EXPECT_EQ(GetHistoryFolder(u"", true), u"");
}

// Lists everything below the folder, leaving out the folder itself, as relative path and type
// letter: d for a folder, f for a file. find gives no fixed order, so the lines are sorted; that
// sort is by byte value, which puts "Subcrates" before "database V2".
std::vector<std::string> Find(const fs::path& folder)
{
    const auto result = testsupport::RunCommand({"find", folder.string(), "-mindepth", "1", "-printf", "%P %y\n"});
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(LibraryFolders, AnOlderHiddenFolderIsCopiedWithoutMediaAndRecordings)
{
    REQUIRE_TOOL("find");
    m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
    const fs::path drive = m_dir / "drive";
    const fs::path old = drive / ".Spinorastix";
    for (const char* folder : {"Subcrates", "History/Sessions", "Recording", "Recording temp", "Plugins", "Imported"})
        fs::create_directories(old / folder);
    for (const char* file : {"database V2", "Subcrates/a.crate", "History/Sessions/1.session", "Recording/r.wav",
                             "Plugins/p.so", "x.mp3", "y.WAV", "z.flac", "backup.zip", "notes.txt", "v.m4v",
                             "Subcrates/song.ogg", "a.aac"})
        std::ofstream(old / file) << file;
    // A link to the root of the file system: following it would copy the whole machine. It is
    // missing from the expected list, so links are left out altogether.
    fs::create_directory_symlink("/", old / "root-link");

    std::u16string name;
    // The copy is made although the call does not ask for the folder to be created.
    const std::u16string chosen = GetLibraryRootForPath(Utf8ToWide(drive.string() + "/"), false, &name);
    EXPECT_EQ(Utf8(chosen), (drive / "_Spinorastix_").string());
    EXPECT_EQ(name, u"_Spinorastix_");
    EXPECT_TRUE(fs::exists(old / "x.mp3")) << "the older folder stays";
    // Recording, Recording temp, Plugins and Imported are missing as whole folders. Elsewhere
    // files are left out by extension, in either case as y.WAV shows, and in subfolders too, as
    // song.ogg shows; backup.zip is left out as well.
    const std::vector<std::string> expected = {"History d", "History/Sessions d", "History/Sessions/1.session f",
                                               "Subcrates d", "Subcrates/a.crate f", "database V2 f", "notes.txt f"};
    EXPECT_EQ(Find(drive / "_Spinorastix_"), expected);
    // The result depends on the name passed in: the one with a leading dot gives true, the other
    // false.
    EXPECT_FALSE(SetLibraryFolderAttributes(u"_Spinorastix_", chosen));
    EXPECT_TRUE(SetLibraryFolderAttributes(u".Spinorastix", Utf8ToWide(old.string())));
}

TEST_F(LibraryFolders, AnOlderFolderThatLinksElsewhereIsNeverUsed)
{
    m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
    const fs::path drive = m_dir / "drive";
    fs::create_directories(drive);
    // Here the older folder itself is the link, so it must be turned down before anything in it is
    // read. The drive then gets the same folder as if no older one existed.
    fs::create_directory_symlink("/", drive / ".Spinorastix");
    EXPECT_EQ(Utf8(GetLibraryRootForPath(Utf8ToWide(drive.string() + "/"), false)),
              (drive / "_Spinorastix_").string());
    EXPECT_FALSE(CopyLibraryFolder(Utf8ToWide((drive / ".Spinorastix").string()),
                                   Utf8ToWide((drive / "copy").string())));
    // The refusal comes before the target is created, so no empty copy is left behind to be taken
    // for a library.
    EXPECT_FALSE(fs::exists(drive / "copy"));
}

} // namespace
