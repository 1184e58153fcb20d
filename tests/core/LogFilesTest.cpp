/*
 * Checks that log text given as UTF-16 reaches the disk as UTF-8 lines ending in CR LF, and that
 * only plain file names are accepted. The fixture points the library root at a temporary folder
 * through an environment variable, so the log calls write there and Read fetches the raw bytes for
 * comparison. The last test works without the fixture and checks how the root folder itself is
 * chosen.
 */
#include "core/LogFiles.h"
#include "core/LibraryRootFolder.h"
#include "core/TextConversion.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class LogFilesTest : public ::testing::Test {
protected:
    // Only the variable is set here. The _Tarvex_ folder does not exist yet, so the first log call
    // has to create it.
    void SetUp() override { m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "_Tarvex_").string()); }
    std::string Read(const std::string& name) const
    {
        // Binary mode keeps the CR LF bytes as they are on disk, so the comparisons can see them.
        std::ifstream in(m_dir / "_Tarvex_" / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(LogFilesTest, LinesAreUtf8WithCrLf)
{
    AppendToLogFile(u"Dropouts: 3 \u00e9 \u266B \U0001F3B5", u"DropoutCount.log", true);
    // The bare newline becomes CR LF, while the existing CR LF is kept and not doubled.
    AppendToLogFile(u"two\nlines\r\nkept", u"DropoutCount.log", false);
    // Empty text adds nothing, not even a line end, so the expected bytes have no blank line.
    AppendToLogFile(u"", u"DropoutCount.log", true);
    // A surrogate without its partner has no UTF-8 form and is written as U+FFFD, the bytes ef bf
    // bd.
    AppendToLogFile(std::u16string(u"lone \xD800 surrogate"), u"DropoutCount.log", true);
    const std::string expected = "Dropouts: 3 \xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5\r\n"
                                 "two\r\nlines\r\nkept\r\n"
                                 "lone \xef\xbf\xbd surrogate\r\n";
    EXPECT_EQ(Read("DropoutCount.log"), expected);
}

TEST_F(LogFilesTest, PeerReadsTheLogAsUtf8)
{
    REQUIRE_TOOL("iconv");
    AppendToLogFile(u"Gr\u00fc\u00dfe \u4e2d\u6587", u"MicManager.log", true);
    const auto result = testsupport::RunCommand(
        {"iconv", "-f", "UTF-8", "-t", "UTF-16BE", (m_dir / "_Tarvex_" / "MicManager.log").string()});
    EXPECT_EQ(result.status, 0);
    // The text has 8 characters and the line end 2, and each takes two bytes in UTF-16BE: 20
    // bytes.
    EXPECT_EQ(result.output.size(), (8 + 2) * 2u);
}

TEST_F(LogFilesTest, ClearEmptiesOrCreates)
{
    ClearLogFile(u"OverviewBuilder.log");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "_Tarvex_" / "OverviewBuilder.log"));
    AppendToLogFile(u"x", u"OverviewBuilder.log", true);
    ClearLogFile(u"OverviewBuilder.log");
    EXPECT_EQ(Read("OverviewBuilder.log"), "");
}

TEST_F(LogFilesTest, OnlyPlainFileNames)
{
    // For these names the append is dropped silently and the path comes back empty. The name with
    // ../ would otherwise land directly in m_dir, which is checked after the loop.
    for (const char16_t* name : {u"", u".", u"..", u"../escape.log", u"sub/dir.log"}) {
        AppendToLogFile(u"x", name, true);
        EXPECT_TRUE(LogFilePath(name).empty()) << WideToUtf8(name);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape.log"));
    EXPECT_EQ(LogFilePath(u"MIDI_DROPOUTLOG.txt"), Utf8ToWide((m_dir / "_Tarvex_" / "MIDI_DROPOUTLOG.txt").string()));
}

TEST_F(LogFilesTest, ThreadsNeverInterleaveWithinALine)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The line is 7 + 1 + 1 + 100 = 109 characters, with a capital at index 7 naming the
            // thread and the matching small letter filling it from index 9.
            const std::u16string line = u"thread " + std::u16string(1, static_cast<char16_t>(u'A' + t)) +
                                        u" " + std::u16string(100, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kLines; ++i)
                AppendToLogFile(line, u"SongDatabaseJournal.log", true);
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream in(Read("SongDatabaseJournal.log"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // getline strips the LF but leaves the CR, hence 110. The search below must find nothing
        // but the fill letter up to the CR at index 109, so text from another thread would show.
        ASSERT_EQ(line.size(), 110u);
        EXPECT_EQ(line.back(), '\r');
        EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + (line[7] - 'A')), 9), 109u);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LibraryRootFolder, FollowsTheOverrideOrTheMusicFolder)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    // The trailing slash must be gone from the folder returned.
    env.Set("TARVEX_LIBRARY_ROOT", (dir / "root/").string());
    EXPECT_EQ(GetLibraryRootFolder(), Utf8ToWide((dir / "root").string()));
    env.Unset("TARVEX_LIBRARY_ROOT");
    env.Set("HOME", (dir / "home").string());
    // Set along with HOME so that the settings of the user running the test cannot affect the
    // result.
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    EXPECT_EQ(GetLibraryRootFolder(), Utf8ToWide((dir / "home" / "Music" / "_Tarvex_").string()));
    std::u16string root;
    // Unlike the getter, this call also creates the folder, with its missing parents.
    EXPECT_TRUE(PrepareLibraryRootFolderPath(root));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home" / "Music" / "_Tarvex_"));
}

} // namespace
