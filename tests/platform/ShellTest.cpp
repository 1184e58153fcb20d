/*
 * Exercises the desktop services: opening a target, moving items to the trash, finding the user's
 * folders, and naming the system and the executable. The tests steer the code through environment
 * variables: PATH selects a recording xdg-open, while HOME and the XDG variables point into
 * temporary folders. Results are then read back from disk. Where a desktop tool is installed, its
 * answer serves as the reference for the same input.
 */
#include "platform/Shell.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using testsupport::ReadText;

// A stand-in for xdg-open on PATH that records its arguments, one per line
// after their count.
class FakeOpener {
public:
    FakeOpener()
    {
        const auto script = m_dir / "xdg-open";
        // The script collects its output in a temporary file and renames it at the end, so
        // argv.txt is never seen half written. It finds its folder through $0, which holds the
        // path it was started by.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=\"$(dirname \"$0\")/argv.txt\"\n"
                                 "printf '%s\\n' \"$#\" > \"$out.tmp\"\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                 "mv \"$out.tmp\" \"$out\"\n";
        // Without the execute bit a search along PATH would pass over the script.
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // The fake folder comes first so that it wins over an installed xdg-open. The rest of PATH
        // stays, because the script itself needs dirname and mv.
        m_env.Set("PATH", m_dir.Path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    // Element 0 is the argument count and the arguments start at 1. An argument containing a
    // newline would be spread over several elements.
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(m_dir / "argv.txt"));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

private:
    // Declared before m_env and so destroyed after it: the folder exists for as long as the
    // changed PATH does.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST(Shell, OpenPassesThePathAsExactlyOneArgument)
{
    FakeOpener opener;
    testsupport::TempDir dir;
    // If a shell ever interpreted the first target, its $(touch pwned) would leave a file in the
    // working folder, which is looked for after the loop.
    const std::string hostile[] = {
        (dir / "my songs \"quoted\" 'single' ;rm -rf ~ $(touch pwned) `id` & | > x.mp3").string(),
        "https://example.invalid/update?v=1.2.1&os=linux;rm -rf /",
    };
    for (const std::string& target : hostile) {
        ASSERT_EQ(platform::OpenWithDesktop(target, true), 0);
        const auto args = opener.Arguments();
        // Two lines mean the count and one argument; a target split at its spaces would give more.
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "1");
        EXPECT_EQ(args[1], target);
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    // A relative path cannot pose as an option.
    ASSERT_EQ(platform::OpenWithDesktop("--help", true), 0);
    // The prefix ./ keeps the meaning of the path but stops xdg-open from reading it as an option.
    EXPECT_EQ(opener.Arguments().at(1), "./--help");
    EXPECT_NE(platform::OpenWithDesktop("", true), 0);
}

TEST(Shell, OpenFailsWithoutAnOpener)
{
    testsupport::TempDir empty;
    testsupport::ScopedEnvironment env;
    // PATH holds nothing but an empty folder, so no xdg-open can be found, not even an installed
    // one.
    env.Set("PATH", empty.Path().string());
    EXPECT_NE(platform::OpenWithDesktop("/tmp", true), 0);
}

class TrashTest : public ::testing::Test {
protected:
    // Sends the home trash into the temporary folder. "work" lies beside "home" in the same
    // folder, so items moved from it belong to the home trash and not to that of another volume.
    // The Trash folder is not made here; MoveToTrash has to create it.
    void SetUp() override
    {
        m_env.Set("HOME", (m_dir / "home").string());
        m_env.Set("XDG_DATA_HOME", (m_dir / "home" / ".local" / "share").string());
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "work");
    }
    // Must agree with the XDG_DATA_HOME set in SetUp, as the trash lies directly below it.
    std::filesystem::path Trash() const { return m_dir / "home" / ".local" / "share" / "Trash"; }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(TrashTest, RecycleWritesAValidEntry)
{
    const auto file = m_dir / "work" / "a b;rm -rf %x \xc3\xa9.mp3";
    std::ofstream(file) << "audio";
    ASSERT_EQ(platform::MoveToTrash(file.string()), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto name = file.filename().string();
    EXPECT_EQ(ReadText(Trash() / "files" / name), "audio");
    const std::string info = ReadText(Trash() / "info" / (name + ".trashinfo"));
    const std::string expectedPath = "Path=" + platform::EscapePathForUrl(file.string()) + "\n";
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
    EXPECT_NE(info.find(expectedPath), std::string::npos) << info;
    // Written out by hand so that the check does not rest on EscapePathForUrl alone: space becomes
    // %20, the semicolon %3B, the percent sign %25 and the two bytes of é %C3%A9, while letters,
    // hyphen and dot stay.
    EXPECT_NE(info.find("a%20b%3Brm%20-rf%20%25x%20%C3%A9.mp3"), std::string::npos) << info;
    const size_t date = info.find("DeletionDate=");
    ASSERT_NE(date, std::string::npos);
    // 13 is the length of "DeletionDate=" and 19 that of a stamp such as 2024-01-31T12:00:00.
    // strptime returns null if the text does not fit the format.
    const std::string stamp = info.substr(date + 13, 19);
    struct tm fields {};
    EXPECT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &fields), nullptr) << stamp;

    // The same name again gets a new entry; a folder goes too.
    std::ofstream(file) << "second";
    ASSERT_EQ(platform::MoveToTrash(file.string()), 0);
    // The number goes before the extension, so the second entry still ends in .mp3.
    EXPECT_EQ(ReadText(Trash() / "files" / "a b;rm -rf %x \xc3\xa9.2.mp3"), "second");
    std::filesystem::create_directories(m_dir / "work" / "folder" / "inner");
    ASSERT_EQ(platform::MoveToTrash((m_dir / "work" / "folder").string()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Trash() / "files" / "folder" / "inner"));

    EXPECT_NE(platform::MoveToTrash((m_dir / "work" / "missing").string()), 0);
    EXPECT_NE(platform::MoveToTrash(""), 0);
}

TEST_F(TrashTest, GioListsTheEntry)
{
    REQUIRE_TOOL("gio");
    REQUIRE_TOOL("dbus-run-session");
    REQUIRE_TOOL_PRESENT(std::filesystem::exists("/usr/libexec/gvfsd-trash"),
                         "the trash backend of gio (Debian package gvfs-daemons)");
    const auto file = m_dir / "work" / "Deck \"A\" track; #1 \xe2\x99\xab.mp3";
    std::ofstream(file) << "audio";
    ASSERT_EQ(platform::MoveToTrash(file.string()), 0);
    // A session bus of its own makes the trash daemon start with this test's environment; one
    // already running for the desktop would list the real trash.
    const auto result = testsupport::RunCommand({"dbus-run-session", "--", "gio", "trash", "--list"});
    ASSERT_EQ(result.status, 0);
    // "trash:///NAME<TAB>original path" per entry; gio shows the path's
    // bytes outside ASCII as \xNN.
    std::string shown;
    // The loop variable is unsigned so that bytes from 0x80 up compare and print as intended: 0xe2
    // gives \xe2, where a negative char would be widened to ffffffe2.
    for (unsigned char c : file.string()) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += c >= 0x80 ? std::string(escaped) : std::string(1, static_cast<char>(c));
    }
    EXPECT_NE(result.output.find("\t" + shown + "\n"), std::string::npos) << result.output;
}

TEST_F(TrashTest, ItemsOnAnotherVolumeUseThatVolumesTrash)
{
    // /dev/shm is a file system of its own on most machines.
    struct stat shm, home;
    // Equal device numbers mean /dev/shm and the home folder share a file system, and then the
    // home trash would be used.
    if (stat("/dev/shm", &shm) != 0 || stat((m_dir / "home").c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const std::string volumeTrash = "/dev/shm/.Trash-" + std::to_string(getuid());
    // Remembered so that the clean-up removes the volume's trash only if this test caused it to be
    // made.
    const bool existed = std::filesystem::exists(volumeTrash);
    // The process id keeps runs apart; a leftover of the same name would make the new entry get a
    // number.
    const std::string name = "tarvex-trash-test-" + std::to_string(getpid()) + ".wav";
    const std::string item = "/dev/shm/" + name;
    std::ofstream(item) << "x";
    ASSERT_EQ(platform::MoveToTrash(item), 0);
    EXPECT_FALSE(std::filesystem::exists(item));
    EXPECT_TRUE(std::filesystem::exists(volumeTrash + "/files/" + name));
    const std::string info = ReadText(volumeTrash + "/info/" + name + ".trashinfo");
    EXPECT_NE(info.find("Path=" + name + "\n"), std::string::npos) << info; // relative to the volume's top
    std::filesystem::remove(volumeTrash + "/files/" + name);
    std::filesystem::remove(volumeTrash + "/info/" + name + ".trashinfo");
    if (!existed)
        std::filesystem::remove_all(volumeTrash);
}

// The music and documents folders as xdg-user-dir (the freedesktop
// reference script) reads them from the same user-dirs.dirs.
TEST(Shell, MusicAndDocumentsFoldersMatchXdgUserDir)
{
    REQUIRE_TOOL("xdg-user-dir");
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    const std::string home = (dir / "home").string();
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    std::filesystem::create_directories(dir / "config");
    const struct {
        const char* name; // xdg-user-dir's
        std::string (*folder)();
        const char* fallback;
    } dirs[] = {{"MUSIC", &platform::MusicFolder, "/Music"}, {"DOCUMENTS", &platform::DocumentsFolder, "/Documents"}};
    // Between them the texts cover a path below $HOME with a space, absolute paths with a
    // commented-out assignment after them, and escaped quotes inside the value.
    const std::string files[] = {
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Meine Musik\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Meine Dokumente\"\n",
        "# comment\nXDG_MUSIC_DIR=\"/srv/music\"\nXDG_DOCUMENTS_DIR=\"/srv/papers\"\n# XDG_DOCUMENTS_DIR=\"/no\"\n",
        "XDG_MUSIC_DIR=\"$HOME/Say \\\"hi\\\"\"\nXDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"\n",
    };
    for (const auto& d : dirs) {
        for (const std::string& text : files) {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before xdg-user-dir and the function under test read it.
            std::ofstream(dir / "config" / "user-dirs.dirs", std::ios::trunc) << text;
            const auto peer = testsupport::RunCommand({"xdg-user-dir", d.name});
            ASSERT_EQ(peer.status, 0);
            // The tool ends its answer with a newline, which the folder functions do not return.
            std::string expected = peer.output;
            while (!expected.empty() && expected.back() == '\n')
                expected.pop_back();
            EXPECT_EQ(d.folder(), expected) << d.name << " " << text;
        }
        // Switched off (the home folder itself) or absent: the fallback.
        std::ofstream(dir / "config" / "user-dirs.dirs", std::ios::trunc)
            << "XDG_" << d.name << "_DIR=\"$HOME/\"\n";
        EXPECT_EQ(d.folder(), home + d.fallback);
        std::filesystem::remove(dir / "config" / "user-dirs.dirs");
        EXPECT_EQ(d.folder(), home + d.fallback);
    }
}

TEST(Shell, UserDirsParserIgnoresWhatIsNotAValue)
{
    // An empty result means no usable value. The last two cases are accepted: leading blanks are
    // skipped, a trailing slash is dropped, and the later of two assignments wins.
    const std::pair<std::string, std::string> cases[] = {
        {"XDG_MUSIC_DIR=\"relative/path\"\n", ""},
        {"XDG_MUSIC_DIR=\"$HOME/unterminated\n", ""},
        {"XDG_MUSIC_DIR=$HOME/no quotes\n", ""},
        {"XDG_MUSIC_DIRECTORY=\"/x\"\n", ""},
        {"  XDG_MUSIC_DIR=\"/a/b/\"\n", "/a/b"},
        {"XDG_MUSIC_DIR=\"/first\"\nXDG_MUSIC_DIR=\"/second\"\n", "/second"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(platform::ParseUserDirsMusic(text, "/home/dj"), expected) << text;
}

TEST(Shell, OsVersionTextNamesTheKernel)
{
    struct utsname name;
    ASSERT_EQ(uname(&name), 0);
    const std::string text = platform::OsVersionText();
    EXPECT_EQ(text.rfind(std::string(name.sysname) + " (", 0), 0u) << text;
    unsigned major = 0, minor = 0;
    // Takes just the first two numbers of the release: "6.1.0-13-amd64" gives 6 and 1, so the text
    // must contain "6.1, Build: ".
    std::sscanf(name.release, "%u.%u", &major, &minor);
    EXPECT_NE(text.find(std::to_string(major) + "." + std::to_string(minor) + ", Build: "), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')');
    EXPECT_LE(text.size(), 255u);
}

TEST(Shell, ExecutablePathIsThisTest)
{
    const std::string path = platform::ExecutablePath();
    // Compares only the file name, as the build folder varies. The name is that of the test
    // program, so renaming it means changing this line.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "tests_platform");
}

} // namespace
