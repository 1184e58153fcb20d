#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "platform/Drives.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The helpers take UTF-16 while fs::path holds native bytes on Linux; the bytes are read as UTF-8.
std::u16string Wide(const fs::path& path)
{
    return Utf8ToWide(path.string());
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with non-empty
// text also checks that the file exists.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShellUtilities, EscapeUrlEscapesEverythingButUnreservedCharacters)
{
    // Escaping works on UTF-8 bytes with uppercase hex digits: U+00E9 becomes the two bytes C3 A9
    // and so %C3%A9, and a character outside the basic plane becomes four escapes. A lone
    // surrogate has no UTF-8 form and empties the whole result; the valid "bad " before it is not
    // kept.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"Tarvex-1.2_1.~x", u"Tarvex-1.2_1.~x"},
        {u"a b/c?d&e=f#g%", u"a%20b%2Fc%3Fd%26e%3Df%23g%25"},
        {u"caf\u00e9 \U0001F3B5", u"caf%C3%A9%20%F0%9F%8E%B5"},
        {u"", u""},
        {std::u16string(u"bad \xD800"), u""},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(EscapeUrl(text), escaped) << WideToUtf8(text);
}

TEST(ShellUtilities, RoundToIntRoundsHalfAwayFromZero)
{
    // Converting a float outside the range of int is undefined in C++, so the two values of 1e20
    // magnitude must be clamped to the limits before the cast.
    const std::pair<float, int> cases[] = {
        {2.5f, 3}, {-2.5f, -3}, {0.49f, 0}, {-0.49f, 0}, {0.5f, 1}, {-0.5f, -1}, {1.4999f, 1},
        {0.0f, 0}, {1e20f, std::numeric_limits<int>::max()}, {-1e20f, std::numeric_limits<int>::min()},
    };
    for (const auto& [value, rounded] : cases)
        EXPECT_EQ(RoundToInt(value), rounded) << value;
    // NaN compares false with everything, so range checks alone do not catch it; it has a result
    // of its own, 0.
    EXPECT_EQ(RoundToInt(std::nanf("")), 0);
}

// The index counts from zero, so 0 gives A, 1 gives B and 3 gives D, added straight after the
// prefix with no separator.
TEST(ShellUtilities, AppendDeckLetter)
{
    EXPECT_EQ(AppendDeckLetter(u"expand_deck_panel_", 1), u"expand_deck_panel_B");
    EXPECT_EQ(AppendDeckLetter(u"x", 0), u"xA");
    EXPECT_EQ(AppendDeckLetter(u"", 3), u"D");
}

TEST(ShellUtilities, DeleteAndMove)
{
    testsupport::TempDir dir;
    fs::create_directories(dir / "folder" / "inner");
    std::ofstream(dir / "folder" / "inner" / "a.mp3") << "a";
    std::ofstream(dir / "file.mp3") << "f";
    std::ofstream(dir / "outside.txt") << "keep";
    // The link travels with the folder in the move below, so the later delete meets it inside
    // Imported/folder. A delete that followed it would take outside.txt.
    fs::create_symlink(dir / "outside.txt", dir / "folder" / "link");

    // Into an existing folder under its own name, or to a new path.
    ASSERT_TRUE(fs::create_directory(dir / "Imported"));
    EXPECT_TRUE(ShellMovePath(Wide(dir / "folder"), Wide(dir / "Imported")));
    EXPECT_EQ(ReadText(dir / "Imported" / "folder" / "inner" / "a.mp3"), "a");
    EXPECT_TRUE(ShellMovePath(Wide(dir / "file.mp3"), Wide(dir / "Imported" / "renamed.mp3")));
    EXPECT_EQ(ReadText(dir / "Imported" / "renamed.mp3"), "f");
    EXPECT_FALSE(ShellMovePath(Wide(dir / "missing"), Wide(dir / "x")));

    // Deleting a folder removes its links, never what they point at.
    EXPECT_TRUE(ShellDeletePath(Wide(dir / "Imported" / "folder")));
    EXPECT_FALSE(fs::exists(dir / "Imported" / "folder"));
    EXPECT_EQ(ReadText(dir / "outside.txt"), "keep");
    // The folder is already gone, and deleting nothing counts as failure.
    EXPECT_FALSE(ShellDeletePath(Wide(dir / "Imported" / "folder")));
    EXPECT_FALSE(ShellDeletePath(u""));
    // One slash and two slashes both name the root directory on Linux, so comparing with "/" alone
    // would not be enough.
    EXPECT_FALSE(ShellDeletePath(u"/"));
    EXPECT_FALSE(ShellDeletePath(u"//"));

    // A link to a folder, named with a trailing slash, is removed itself.
    fs::create_directories(dir / "target");
    std::ofstream(dir / "target" / "keep.mp3") << "k";
    fs::create_directory_symlink(dir / "target", dir / "alias");
    // With a slash at the end, path lookup goes through the link to the folder behind it, so the
    // slash has to be dropped before the link itself can be removed.
    EXPECT_TRUE(ShellDeletePath(Wide(dir / "alias") + u"/"));
    // symlink_status looks at the link itself. A plain exists follows it, and would also say false
    // for a link left dangling after its target was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "alias")));
    EXPECT_EQ(ReadText(dir / "target" / "keep.mp3"), "k");
}

TEST(ShellUtilities, OverlongPathsAreRefusedWithoutTouchingFiles)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "file.mp3") << "f";
    std::u16string longPath = Wide(dir / "file.mp3");
    // Repeated slashes count as one in path lookup. A path of 100 characters gets 2900 more
    // slashes before its last one, which makes 3000. That is still under the 4096 bytes Linux
    // accepts, so the refusal has to come from the helpers and not from the system call.
    longPath.insert(longPath.rfind(u'/'), std::u16string(3000 - longPath.size(), u'/')); // still names the file
    ASSERT_EQ(longPath.size(), 3000u);
    EXPECT_FALSE(ShellMovePath(longPath, Wide(dir / "moved.mp3")));
    EXPECT_FALSE(ShellDeletePath(longPath));
    EXPECT_TRUE(fs::exists(dir / "file.mp3"));
    EXPECT_FALSE(fs::exists(dir / "moved.mp3"));
}

TEST(ShellUtilities, MoveAcrossFileSystems)
{
    struct stat shm, tmp;
    testsupport::TempDir dir;
    // rename cannot cross file systems, so the test needs two different device numbers to force
    // the move into copying and then deleting the source.
    if (stat("/dev/shm", &shm) != 0 || stat(dir.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // The process id keeps test runs at the same time out of each other's folder, since /dev/shm
    // is shared.
    const fs::path source = "/dev/shm/tarvex-move-test-" + std::to_string(getpid());
    fs::create_directories(source / "sub");
    std::ofstream(source / "sub" / "x.wav") << "wave";
    EXPECT_TRUE(ShellMovePath(Wide(source), Wide(dir / "moved")));
    EXPECT_EQ(ReadText(dir / "moved" / "sub" / "x.wav"), "wave");
    EXPECT_FALSE(fs::exists(source));
    // Clears what a failed move may have left, so the second half starts from an empty source.
    fs::remove_all(source);

    // A file replaces a file as a whole; a folder is never merged into a
    // folder of the same name, which keeps what it holds.
    fs::create_directories(source / "album");
    std::ofstream(source / "song.mp3") << "new song";
    std::ofstream(source / "album" / "a.mp3") << "new album";
    std::ofstream(dir / "song.mp3") << "old song";
    fs::create_directories(dir / "album");
    std::ofstream(dir / "album" / "b.mp3") << "old album";
    EXPECT_TRUE(ShellMovePath(Wide(source / "song.mp3"), Wide(dir.Path())));
    EXPECT_EQ(ReadText(dir / "song.mp3"), "new song");
    EXPECT_FALSE(fs::exists(source / "song.mp3"));
    EXPECT_FALSE(ShellMovePath(Wide(source / "album"), Wide(dir.Path())));
    EXPECT_EQ(ReadText(dir / "album" / "b.mp3"), "old album");
    EXPECT_FALSE(fs::exists(dir / "album" / "a.mp3"));
    EXPECT_EQ(ReadText(source / "album" / "a.mp3"), "new album");

    // A copy that fails partway (writes past 64 KiB fail, as on a full disk)
    // leaves the file that was at the destination and the source.
    std::ofstream(source / "big.wav") << std::string(200000, 'w');
    std::ofstream(dir / "big.wav") << "old big";
    // The file size limit and the signal setting apply to a whole process, so a child takes them
    // on and the test process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the
        // limit fail with an error that the move can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status is turned round: 0 means the move reported failure, as it should with
        // 200000 bytes against a limit of 65536. _exit leaves without running exit handlers or
        // flushing stream buffers inherited from the parent.
        _exit(ShellMovePath(Wide(source / "big.wav"), Wide(dir.Path())) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed move was reported as done";
    // The old content can only survive if the copy is not written straight over the destination.
    EXPECT_EQ(ReadText(dir / "big.wav"), "old big");
    EXPECT_EQ(fs::file_size(source / "big.wav"), 200000u);
    // moved, song.mp3, album and big.wav: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 4);
    fs::remove_all(source);
}

TEST(ShellUtilities, MakeFileWritable)
{
    testsupport::TempDir dir;
    const auto file = dir / "readonly.mp3";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0444);
    // An ordinary user owns the file just created, so the call can be checked in this process
    // without a fork.
    if (geteuid() != 0) {
        MakeFileWritable(Wide(file));
        EXPECT_EQ(access(file.c_str(), W_OK), 0);
        return;
    }
    // Root opens read-only files for writing anyway: run the call as an
    // ordinary user who owns the file.
    const uid_t nobody = 65534;
    // The child needs search permission on the folder to reach the file in it once it is no longer
    // root.
    chmod(dir.Path().c_str(), 0755);
    ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: after setuid the process lacks the right to call setgid.
        // The exit codes tell the stages apart: 2 for a failed switch of user, 3 for a file that
        // was already writable, 1 for a call that changed nothing, 0 for success.
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        if (access(file.c_str(), W_OK) == 0)
            _exit(3); // the file must start read-only for this user
        MakeFileWritable(Wide(file));
        _exit(access(file.c_str(), W_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner's write bit is added: 0444 with 0200 makes 0644, and group and others stay
    // read-only.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ShellUtilities, FileSizeBeyondFourGigabytes)
{
    REQUIRE_TOOL("truncate");
    testsupport::TempDir dir;
    const auto file = dir / "big.wav";
    // truncate makes a sparse file, so the 5 GiB take up next to no disk space. The size is 5 *
    // 1024^3 = 5368709120; cut to 32 bits it would read 1073741824.
    ASSERT_EQ(testsupport::RunCommand({"truncate", "-s", "5G", file.string()}).status, 0);
    EXPECT_EQ(GetFileSize64(Wide(file)), 5368709120LL);
    // A missing file gives 0, so callers cannot tell it from an empty one.
    EXPECT_EQ(GetFileSize64(Wide(dir / "missing")), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(GetFileSize64(Wide(dir / "fifo")), 0); // returns instead of waiting for a writer
}

TEST(ShellUtilities, MusicFolderAndLibraryRoot)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    // Neither home nor Music is created, so the folder path comes back with success even though
    // nothing exists there. XDG_CONFIG_HOME points into the temporary folder to keep the desktop
    // settings of the user running the tests out of the result.
    env.Set("HOME", (dir / "home").string());
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    env.Unset("TARVEX_LIBRARY_ROOT");
    std::u16string music = u"unchanged";
    EXPECT_TRUE(GetMusicFolderPath(music));
    EXPECT_EQ(music, Wide(dir / "home" / "Music"));
    // True for a folder above the library folder and for the library folder itself, false for one
    // below it. The comparison respects case, so HOME does not match home.
    EXPECT_TRUE(PathContainsUserDataFolder(Wide(dir / "home")));
    EXPECT_TRUE(PathContainsUserDataFolder(Wide(dir / "home" / "Music" / "_Tarvex_")));
    EXPECT_FALSE(PathContainsUserDataFolder(Wide(dir / "HOME")));
    EXPECT_FALSE(PathContainsUserDataFolder(Wide(dir / "home" / "Music" / "_Tarvex_" / "more")));
    EXPECT_FALSE(PathContainsUserDataFolder(u""));

    // A home path of 2051 characters is refused, and the marker text shows that the output
    // argument is left alone on failure.
    env.Set("HOME", "/" + std::string(2050, 'h'));
    music = u"unchanged";
    EXPECT_FALSE(GetMusicFolderPath(music));
    EXPECT_EQ(music, u"unchanged");
}

TEST(ShellUtilities, HelpFileFollowsTheLanguage)
{
    testsupport::TempDir dir;
    const std::u16string help = Wide(dir / "help");
    // Only de and fr_CA exist. The EN folder is not created, so the fallback path is returned
    // without a check that the file is there.
    fs::create_directories(dir / "help" / "de");
    fs::create_directories(dir / "help" / "fr_CA");
    std::ofstream(dir / "help" / "de" / "help.xml") << "<plist/>";
    std::ofstream(dir / "help" / "fr_CA" / "help.xml") << "<plist/>";
    // The locale is cut at its first dot, then the full name is tried, then the language alone.
    // de_DE has no folder of its own and falls to de; fr_FR finds neither fr_FR nor fr and ends at
    // EN. A name with a slash, such as "de_D/", goes straight to EN and is not shortened to de.
    const std::pair<std::string, std::u16string> cases[] = {
        {"de_DE.UTF-8", u"/de/help.xml"},
        {"de_AT", u"/de/help.xml"},
        {"fr_CA.UTF-8@euro", u"/fr_CA/help.xml"},
        {"fr_FR", u"/EN/help.xml"},
        {"it_IT", u"/EN/help.xml"},
        {"C.UTF-8", u"/EN/help.xml"},
        {"", u"/EN/help.xml"},
        // Locales that would leave the help folder, or are no locales.
        {"../../etc", u"/EN/help.xml"},
        {"de_../../etc", u"/de/help.xml"},   // the name ends at the first dot: "de_"
        {"de_D/../../etc", u"/EN/help.xml"},
        {"de/../fr_CA", u"/EN/help.xml"},
        {"DE_de", u"/EN/help.xml"},
        {"d", u"/EN/help.xml"},
        {"germ_DE", u"/EN/help.xml"},
    };
    for (const auto& [locale, tail] : cases)
        EXPECT_EQ(FindHelpFile(help, locale), help + tail) << locale;
    const std::u16string real = GetHelpFilePath();
    // Only the help folder is checked, since the rest depends on where the program runs.
    EXPECT_NE(real.find(u"/help/"), std::u16string::npos);
}

TEST(ShellUtilities, OsVersionText)
{
    // The version and build differ between machines, so only the fixed text between them is
    // checked.
    const std::string text = WideToUtf8(GetOSVersionText());
    EXPECT_NE(text.find(", Build: "), std::string::npos) << text;
}

TEST(ShellUtilities, ScanDrivesHandsEveryDriveToTheHandler)
{
    testsupport::TempDir dir;
    // The table holds a root disk, a stick whose name has a space, written as the octal escape
    // \040 as the kernel does, and a sysfs mount. The last is no drive and must not be reported,
    // which leaves two.
    std::ofstream(dir / "mountinfo") << "29 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                        "40 29 8:17 / /media/dj/My\\040Stick rw - vfat /dev/sdb1 rw\n"
                                        "41 29 0:5 / /sys rw - sysfs sysfs rw\n";
    // Keys are handed out in order and kept between scans, so they are reset for the first drive
    // here to get 1 whatever ran before.
    platform::ResetDriveKeysForTesting();
    platform::SetMountInfoPathForTesting((dir / "mountinfo").string());

    ScanDrives(); // no handler yet: nothing happens
    struct Seen {
        uint16_t key;
        std::u16string root, display;
    };
    std::vector<Seen> seen;
    SetDriveScanHandler([&](uint16_t key, const std::u16string& root, const std::u16string& display) {
        seen.push_back({key, root, display});
    });
    ScanDrives();
    // The handler holds a reference to the local vector and has to go before the test returns. The
    // reset stands ahead of the checks because a failed ASSERT leaves the function at once.
    SetDriveScanHandler(nullptr);
    platform::SetMountInfoPathForTesting("");
    platform::ResetDriveKeysForTesting();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, 1);
    EXPECT_EQ(seen[0].root, u"/");
    EXPECT_EQ(seen[0].display, u"/");
    EXPECT_EQ(seen[1].key, 2);
    // A root path ends with a slash, while the display name is the last folder name without one.
    EXPECT_EQ(seen[1].root, u"/media/dj/My Stick/");
    EXPECT_EQ(seen[1].display, u"My Stick");
}

TEST(ShellUtilities, OpenersReachTheDesktopWithOneArgument)
{
    testsupport::TempDir bin;
    const auto script = bin / "xdg-open";
    // Records the number of arguments and the first one. The text goes to a temporary name and is
    // then renamed, so the waiting test cannot read a half-written file.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/out.tmp\"\n"
                             "mv \"$(dirname \"$0\")/out.tmp\" \"$(dirname \"$0\")/out.txt\"\n";
    chmod(script.c_str(), 0755);
    testsupport::ScopedEnvironment env;
    const char* path = std::getenv("PATH");
    env.Set("PATH", bin.Path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    // No session bus answers: the file manager cannot be asked to select.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin / "no-bus").string());
    // Gives up after about ten seconds and then returns an empty text, which fails the comparison.
    // Removing the record keeps the next call from reading the answer of the one before.
    auto waitForOutput = [&]() {
        // The opener runs detached; wait for its record (bounded, not timed).
        for (int i = 0; i < 1000 && !fs::exists(bin / "out.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = ReadText(bin / "out.txt");
        fs::remove(bin / "out.txt");
        return text;
    };

    // The spaces and the semicolon must arrive inside one argument, which shows that no shell
    // splits or runs the path.
    EXPECT_TRUE(OpenWithShell(u"/music/a b;rm -rf ~.mp3"));
    EXPECT_EQ(waitForOutput(), "1|/music/a b;rm -rf ~.mp3");
    // With no file manager to ask, the folder that holds the track is opened instead of the track.
    EXPECT_TRUE(ShowInExplorer(u"/music/crate one/track.mp3"));
    EXPECT_EQ(waitForOutput(), "1|/music/crate one");
    EXPECT_TRUE(OpenUrlInBrowser("https://example.invalid/update?version=1.2.1&x=\"y\""));
    EXPECT_EQ(waitForOutput(), "1|https://example.invalid/update?version=1.2.1&x=\"y\"");
    // Only web pages open in the browser.
    EXPECT_FALSE(OpenUrlInBrowser("file:///etc/passwd"));
    EXPECT_FALSE(OpenUrlInBrowser("/usr/share/applications/evil.desktop"));
    // A web scheme alone is not enough; something must follow it.
    EXPECT_FALSE(OpenUrlInBrowser("http://"));
    EXPECT_FALSE(OpenWithShell(u""));
}

// A child process for the test's lifetime, killed and reaped at its end.
class ChildProcess {
public:
    // The child takes over the environment as it is now, so variables it needs must be set before
    // construction. A program that cannot be started ends the child with 127 and is not reported
    // here; it shows up when the file the caller waits for does not appear.
    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> args;
            for (const std::string& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    // The check matters after a failed fork: kill with -1 would signal every process the user may
    // signal. waitpid blocks until the child has ended, so no zombie is left.
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process id twice, by which time it may belong to
    // another process.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

private:
    pid_t m_pid = -1;
};

// Waits about 30 seconds at most, and looks once more at the end so that a file arriving during
// the last sleep still counts.
bool WaitForFile(const fs::path& file)
{
    // Bounded by tries, not timed: the processes may start slowly under load.
    for (int i = 0; i < 3000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

// The file manager's service on a private session bus (python3-dbus) gets
// the item's address and selects it; the folder is not opened besides.
TEST(ShellUtilities, ShowInExplorerAsksTheFileManagerToSelectTheItem)
{
    REQUIRE_TOOL("dbus-daemon");
    REQUIRE_TOOL("dbus-send");
    testsupport::TempDir dir;
    // The stream is a temporary that closes at the end of the statement, so the configuration is
    // fully on disk before the daemon reads it.
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    // Creates the ready file only after the name and the object are registered, so a call made
    // after that finds the service. The record holds the number of addresses, their schemes and
    // their decoded paths.
    std::ofstream(dir / "manager.py")
        << "import os, sys, urllib.parse\n"
           "import dbus, dbus.service, dbus.mainloop.glib\n"
           "from gi.repository import GLib\n"
           "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
           "out, ready = sys.argv[1], sys.argv[2]\n"
           "class Manager(dbus.service.Object):\n"
           "    @dbus.service.method('org.freedesktop.FileManager1', in_signature='ass', out_signature='')\n"
           "    def ShowItems(self, uris, startup):\n"
           "        paths = [urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in uris]\n"
           "        schemes = [urllib.parse.urlparse(u).scheme for u in uris]\n"
           "        with open(out + '.tmp', 'w') as f:\n"
           "            f.write('%d|%s|%s' % (len(uris), ','.join(schemes), '|'.join(paths)))\n"
           "        os.rename(out + '.tmp', out)\n"
           "bus = dbus.SessionBus()\n"
           "name = dbus.service.BusName('org.freedesktop.FileManager1', bus)\n"
           "Manager(bus, '/org/freedesktop/FileManager1')\n"
           "open(ready, 'w').close()\n"
           "GLib.MainLoop().run()\n";
    ChildProcess daemon({"dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf").string()});
    // The socket file appears once the daemon listens; the manager started earlier would find no
    // bus.
    ASSERT_TRUE(WaitForFile(dir / "bus"));
    testsupport::ScopedEnvironment env;
    // Set before the manager starts, because the manager inherits this address and must join the
    // same bus as the call under test.
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "bus").string());
    ChildProcess manager({testsupport::SystemPython(), (dir / "manager.py").string(), (dir / "shown.txt").string(),
                          (dir / "ready").string()});
    ASSERT_TRUE(WaitForFile(dir / "ready"));
    // The folder opener records any call.
    const auto opener = dir / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.txt\"\n";
    chmod(opener.c_str(), 0755);
    const char* path = std::getenv("PATH");
    env.Set("PATH", dir.Path().string() + ":" + (path ? path : "/usr/bin:/bin"));

    // Characters that would split dbus-send's array or read as a command.
    const std::u16string track = u"/music/a,b c;$(rm x)/track \u00e9 #1.mp3";
    EXPECT_TRUE(ShowInExplorer(track));
    ASSERT_TRUE(WaitForFile(dir / "shown.txt"));
    // The number 1 shows that the comma did not split the address in two. An unescaped # would
    // start a fragment and cut the path short after the accented letter and its space.
    EXPECT_EQ(ReadText(dir / "shown.txt"), "1|file|" + WideToUtf8(track));
    // The service answered: the folder is not opened as well (the opener
    // would run at once after the answer; give it that time).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(dir / "opened.txt"));
}

TEST(ShellUtilities, RecycleBinRefusesAnEmptyPath)
{
    EXPECT_FALSE(MoveToRecycleBin(u""));
    testsupport::TempDir dir;
    testsupport::ScopedEnvironment env;
    // Both variables point into the temporary folder, so the trash of the user running the tests
    // is not touched.
    env.Set("HOME", (dir / "home").string());
    env.Set("XDG_DATA_HOME", (dir / "data").string());
    std::ofstream(dir / "x.mp3") << "x";
    EXPECT_TRUE(MoveToRecycleBin(Wide(dir / "x.mp3")));
    // Under the desktop trash layout the file itself goes to Trash/files, here with its name
    // unchanged.
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "x.mp3"));
}

} // namespace
