// The file replacement every writer uses: a writer killed at any moment
// leaves the old or the new whole file and at most one temporary file, which
// the next write removes; links stay links; folders, FIFOs and devices are
// refused and survive; a folder the writer may not change gives a clear
// error and keeps the old file.
#include "platform/FileReplacement.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool Replace(const fs::path& target, const std::string& contents, std::string* error = nullptr)
{
    return platform::ReplaceFileContents(target.string(), contents, error);
}

std::string ReadText(const fs::path& path)
{
    const Bytes bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Whether the file holds `size` bytes of one value (one version of the
// kill test's file, whole).
bool IsOneWholeVersion(const fs::path& path, size_t size, std::string& contents)
{
    contents.assign(size + 1, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    contents.resize(std::fread(contents.data(), 1, contents.size(), file));
    std::fclose(file);
    // Every byte equals the next one.
    return contents.size() == size && std::memcmp(contents.data(), contents.data() + 1, size - 1) == 0;
}

// Runs `body` in a child process (dropping to an unprivileged user first
// when asked and running as root); its exit status.
template <typename Body>
int InChild(bool unprivileged, Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (unprivileged && ::geteuid() == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileReplacement, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewWholeFile)
{
    // A child rewrites a 5 MB file again and again, each version one byte
    // value throughout, in 64 KiB writes; it is killed at 200 random moments.
    // After each kill the file is one whole version and beside it is at
    // most the one temporary file, which the next writer removes.
    constexpr size_t kSize = 5u << 20;
    constexpr size_t kChunk = 64u << 10;
    testsupport::TempDir dir;
    const fs::path target = dir / "library.bin";
    ASSERT_TRUE(Replace(target, std::string(kSize, char(1))));

    // How long one write takes here decides the spread of the kill moments.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Replace(target, std::string(kSize, char(2))));
    const auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const long spread = std::max<long>(2000, std::min<long>(oneWrite.count() * 2, 15000));

    std::mt19937 random(20261214u);
    int killedWithTemporary = 0;
    std::string contents;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string chunk(kChunk, '\0');
            for (unsigned version = 3;; ++version) {
                const std::string fill(kChunk, char(1 + version % 250));
                platform::CFileReplacement file;
                if (!file.Begin(target.string()))
                    ::_exit(3);
                for (size_t done = 0; done < kSize; done += kChunk)
                    if (!file.Write(fill))
                        ::_exit(4);
                if (!file.Commit())
                    ::_exit(5);
            }
        }
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, spread)(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

        ASSERT_TRUE(IsOneWholeVersion(target, kSize, contents)) << "round " << round << ": " << contents.size()
                                                                << " bytes, not one version throughout";
        const std::set<std::string> names = Names(dir.Path());
        ASSERT_LE(names.size(), 2u) << "round " << round;
        ASSERT_TRUE(names.count("library.bin"));
        if (names.size() == 2) {
            ASSERT_TRUE(names.count("library.bin.tmp")) << "round " << round << ": " << *names.rbegin();
            ++killedWithTemporary;
        }
    }
    // Most kills land inside a write; the next write clears what it left.
    EXPECT_GT(killedWithTemporary, 20);
    ASSERT_TRUE(Replace(target, "done"));
    EXPECT_EQ(ReadText(target), "done");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"library.bin"});
}

TEST(FileReplacement, ATemporaryFileHeldByALiveWriterIsLeftAndTheSecondWriterRefused)
{
    testsupport::TempDir dir;
    const fs::path target = dir / "crate.txt";
    ASSERT_TRUE(Replace(target, "old"));
    platform::CFileReplacement first;
    ASSERT_TRUE(first.Begin(target.string()));
    EXPECT_EQ(first.TemporaryPath(), target.string() + ".tmp");
    ASSERT_TRUE(first.Write(std::string("first")));

    platform::CFileReplacement second;
    EXPECT_FALSE(second.Begin(target.string()));
    EXPECT_EQ(second.ErrorNumber(), EBUSY);
    EXPECT_NE(second.Error().find(target.string()), std::string::npos) << second.Error();
    EXPECT_TRUE(fs::exists(first.TemporaryPath()));

    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(ReadText(target), "first");
    // A replacement dropped without a commit leaves the file and no trace.
    {
        platform::CFileReplacement dropped;
        ASSERT_TRUE(dropped.Begin(target.string()));
        ASSERT_TRUE(dropped.Write(std::string("never")));
    }
    EXPECT_EQ(ReadText(target), "first");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"crate.txt"});
}

TEST(FileReplacement, ALinkedTargetStaysALinkToTheNewContents)
{
    testsupport::TempDir dir;
    fs::create_directory(dir / "music");
    const fs::path real = dir / "music" / "song.txt";
    ASSERT_TRUE(Replace(real, "old"));
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = dir / "link.txt";
    fs::create_symlink(fs::path("music") / "song.txt", link);

    std::string error;
    ASSERT_TRUE(Replace(link, "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("music") / "song.txt");
    EXPECT_EQ(ReadText(real), "new");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"link.txt", "music"}));
    EXPECT_EQ(Names(dir / "music"), std::set<std::string>{"song.txt"});

    // A link that leads nowhere is refused; nothing is made at either end.
    fs::create_symlink("missing.txt", dir / "dangling.txt");
    EXPECT_FALSE(Replace(dir / "dangling.txt", "x", &error));
    EXPECT_NE(error.find("dangling.txt"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));

    // A file that must stay inside its folder refuses the link: the file it
    // leads to keeps its bytes and the link stays.
    platform::CFileReplacement inside;
    EXPECT_FALSE(inside.Begin(link.string(), platform::CFileReplacement::Options::LinksRefused()));
    EXPECT_EQ(inside.ErrorNumber(), ELOOP);
    EXPECT_NE(inside.Error().find("symbolic link"), std::string::npos) << inside.Error();
    EXPECT_EQ(ReadText(real), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Names(dir / "music"), std::set<std::string>{"song.txt"});
}

TEST(FileReplacement, TheOwnerIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";
    testsupport::TempDir dir;
    const fs::path target = dir / "owned.txt";
    ASSERT_TRUE(Replace(target, "old"));
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(Replace(target, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(ReadText(target), "new");
}

TEST(FileReplacement, AFolderTheWriterMayNotChangeGivesAClearErrorAndKeepsTheOldFile)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "readonly";
    fs::create_directory(folder);
    const fs::path target = folder / "settings.txt";
    ASSERT_TRUE(Replace(target, "old"));
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // As root the folder's bits stop nobody: the writer drops to an
    // unprivileged user first, so the case is the same for everyone.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int status = InChild(true, [&] {
        ::close(pipeEnds[0]);
        platform::CFileReplacement file;
        if (file.Begin(target.string()))
            return 1;
        const std::string message = std::to_string(file.ErrorNumber()) + " " + file.Error();
        return ::write(pipeEnds[1], message.data(), message.size()) == ssize_t(message.size()) ? 0 : 2;
    });
    ::close(pipeEnds[1]);
    char buffer[512] = {};
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    ::close(pipeEnds[0]);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(status, 0) << "the replacement began in a folder it may not change";
    const std::string message(buffer, got > 0 ? size_t(got) : 0);
    EXPECT_EQ(message.rfind(std::to_string(EACCES) + " ", 0), 0u) << message;
    EXPECT_NE(message.find(target.string() + ".tmp"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EACCES)), std::string::npos) << message;
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(Names(folder), std::set<std::string>{"settings.txt"});
}

TEST(FileReplacement, AFolderFifoOrDeviceIsRefusedAndSurvives)
{
    testsupport::TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir / "link-to-fifo");
    // A device node of our own (the null device's numbers) where that may be
    // made; never a node of the system's /dev.
    const bool device = ::mknod((dir / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Case {
        const char* name;
        const char* says;
        mode_t type;
    } cases[] = {
        {"folder", "a folder", S_IFDIR},
        {"fifo", "a FIFO", S_IFIFO},
        {"link-to-fifo", "a FIFO", S_IFIFO},
        {"device", "a device", S_IFCHR},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "device" && !device)
            continue;
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = Names(dir.Path());
        platform::CFileReplacement file;
        EXPECT_FALSE(file.Begin((dir / c.name).string()));
        EXPECT_NE(file.Error().find(c.says), std::string::npos) << file.Error();
        EXPECT_NE(file.Error().find(c.name), std::string::npos) << file.Error();
        EXPECT_FALSE(file.Write(std::string("x")));
        EXPECT_FALSE(file.Commit());
        struct stat info {};
        ASSERT_EQ(::stat((dir / c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_EQ(Names(dir.Path()), before);
    }
}

TEST(FileReplacement, AnInPlaceRegionWriteChangesOnlyItsBytes)
{
    testsupport::TempDir dir;
    const fs::path path = dir / "tagged.bin";
    ASSERT_TRUE(Replace(path, "0123456789"));
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    char first[3] = {};
    ASSERT_EQ(std::fread(first, 1, 2, file), 2u); // the stream has read ahead
    std::string error;
    EXPECT_TRUE(platform::OverwriteFileRegion(file, 4, "abc", 3, &error)) << error;
    EXPECT_EQ(std::ftell(file), 2);
    char rest[9] = {};
    ASSERT_EQ(std::fread(rest, 1, 8, file), 8u);
    EXPECT_EQ(std::string(rest), "23abc789"); // the new bytes, not the read-ahead
    std::fclose(file);
    EXPECT_EQ(ReadText(path), "0123abc789");
}

} // namespace

// A range of a file (the target itself) goes between written bytes, and the
// writes after it continue behind it; a range the source does not hold
// fails the replacement and keeps the old file.
TEST(FileReplacement, ARangeOfAFileIsAppendedAndAShortOneFails)
{
    testsupport::TempDir dir;
    const fs::path target = dir / "song.m4a";
    std::string old(3 << 20, '\0');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = char('a' + i % 23);
    ASSERT_TRUE(Replace(target, old));
    {
        platform::CFileReplacement out;
        ASSERT_TRUE(out.Begin(target.string()));
        ASSERT_TRUE(out.Write("head"));
        ASSERT_TRUE(out.AppendFileRange(target.string(), 5, int64_t(old.size()) - 5));
        ASSERT_TRUE(out.Write("tail"));
        ASSERT_TRUE(out.Commit()) << out.Error();
    }
    EXPECT_EQ(ReadText(target), "head" + old.substr(5) + "tail");
    const std::string now = ReadText(target);
    {
        platform::CFileReplacement out;
        ASSERT_TRUE(out.Begin(target.string()));
        EXPECT_FALSE(out.AppendFileRange(target.string(), 10, int64_t(now.size())));
        EXPECT_FALSE(out.Error().empty());
        EXPECT_FALSE(out.Commit());
    }
    EXPECT_EQ(ReadText(target), now);
    EXPECT_EQ(Names(target.parent_path()), std::set<std::string>{"song.m4a"});
}
