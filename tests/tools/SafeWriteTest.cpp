// Writes of the user's files through the tools: tagdump writes each format
// through its own tag writer (read back by mutagen, vorbiscomment, ogginfo
// and ffmpeg), an in-place tag write killed at any of its system calls
// leaves the old or the new file, and outputs that are folders, FIFOs or
// devices are refused and survive.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

using testsupport::RunCommand;

std::string Tool(const std::string& name)
{
    return (testsupport::BinaryDir() / "tools" / name).string();
}

// Runs a tool; its standard error comes back with its standard output.
testsupport::CommandResult RunTool(const std::string& name, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", Tool(name)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

// A tag value as mutagen reads it (any format), or "<unreadable>".
std::string MutagenValue(const fs::path& path, const std::string& key)
{
    const auto result = RunCommand({testsupport::SystemPython(), "-c",
                                    "import sys, mutagen\n"
                                    "f = mutagen.File(sys.argv[1], easy=True)\n"
                                    "v = f.get(sys.argv[2]) if f is not None else None\n"
                                    "sys.stdout.write(v[0] if v else '')",
                                    path.string(), key});
    return result.status == 0 ? result.output : "<unreadable>";
}

// The md5 of the decoded audio (ffmpeg's own decoder).
std::string AudioMd5(const fs::path& path)
{
    return RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"}).output;
}

std::vector<unsigned char> Head(const fs::path& path, size_t count)
{
    auto bytes = testsupport::ReadFileBytes(path);
    bytes.resize(std::min(bytes.size(), count));
    return bytes;
}

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL(testsupport::SystemPython());
    }

    // A 2-second Ogg Vorbis file with comments of its own.
    fs::path MakeOgg(const std::string& name)
    {
        const fs::path path = m_dir / name;
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", path.string(), "synth", "2", "sine", "440", "gain", "-6"});
        RunCommand({"vorbiscomment", "-w", "-t", "ARTIST=Someone", "-t", "CUSTOM=kept", path.string()});
        return path;
    }

    // A 2-second MP3 file with an ID3v2.3 tag made by mutagen: a title,
    // frames the program does not know (one of them `bulk` bytes long) and
    // `padding` bytes of room.
    fs::path MakeMp3(const std::string& name, int padding, int bulk = 0)
    {
        const fs::path wav = m_dir / (name + ".wav");
        const fs::path path = m_dir / name;
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "2", "sine", "440", "gain", "-6"});
        RunCommand({"lame", "--quiet", "-b", "128", wav.string(), path.string()});
        fs::remove(wav);
        RunCommand({testsupport::SystemPython(), "-c",
                    "import sys\nfrom mutagen.id3 import ID3, TIT2, TXXX\nt = ID3()\n"
                    "t.add(TIT2(encoding=3, text='old title'))\nt.add(TXXX(encoding=3, desc='other', text='kept'))\n"
                    "if int(sys.argv[3]):\n    t.add(TXXX(encoding=3, desc='bulk', text='b' * int(sys.argv[3])))\n"
                    "t.save(sys.argv[1], v2_version=3, padding=lambda info: int(sys.argv[2]))",
                    path.string(), std::to_string(padding), std::to_string(bulk)});
        return path;
    }

    testsupport::TempDir m_dir;
};

TEST_F(SafeWriteTest, AnOggFileGetsANewCommentHeaderAndStaysAWholeOggFile)
{
    REQUIRE_TOOL("vorbiscomment");
    REQUIRE_TOOL("ogginfo");
    for (const std::string mode : {"--write", "--rewrite"}) {
        SCOPED_TRACE(mode);
        const fs::path path = MakeOgg("song" + mode + ".ogg");
        const std::string audio = AudioMd5(path);
        ASSERT_FALSE(audio.empty());
        const auto result = RunTool("tagdump", {mode, path.string(), "title=New title"});
        ASSERT_EQ(result.status, 0) << result.output;

        EXPECT_EQ(Head(path, 4), (std::vector<unsigned char>{'O', 'g', 'g', 'S'})); // no ID3 tag in front
        const std::string comments = RunCommand({"vorbiscomment", "-l", path.string()}).output;
        EXPECT_NE(comments.find("TITLE=New title\n"), std::string::npos) << comments;
        EXPECT_NE(comments.find("ARTIST=Someone\n"), std::string::npos) << comments;
        EXPECT_NE(comments.find("CUSTOM=kept\n"), std::string::npos) << comments;
        const auto check = RunCommand({"sh", "-c", "ogginfo \"$0\" 2>&1", path.string()});
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("hole"), std::string::npos) << check.output;
        EXPECT_EQ(MutagenValue(path, "title"), "New title");
        EXPECT_EQ(MutagenValue(path, "artist"), "Someone");
        EXPECT_EQ(AudioMd5(path), audio);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 2); // no temporary files
}

TEST_F(SafeWriteTest, AnMp3FileKeepsItsAudioWhetherWrittenInPlaceOrRewritten)
{
    REQUIRE_TOOL("lame");
    struct Case {
        const char* what;
        const char* mode;
        int padding;
        bool throughLink;
    } cases[] = {
        {"in place, the tag has room", "--write", 20000, false},
        {"rewritten, the tag has no room", "--write", 0, false},
        {"rewritten when asked", "--rewrite", 20000, false},
        {"rewritten through a symbolic link", "--rewrite", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = MakeMp3("song.mp3", c.padding);
        const fs::path link = m_dir / "link.mp3";
        if (c.throughLink)
            fs::create_symlink("song.mp3", link);
        const std::string audio = AudioMd5(path);
        ASSERT_FALSE(audio.empty());
        ASSERT_EQ(MutagenValue(path, "title"), "old title");
        const auto size = fs::file_size(path);
        const auto result = RunTool(
            "tagdump", {c.mode, (c.throughLink ? link : path).string(), "title=New title", "artist=Somebody"});
        ASSERT_EQ(result.status, 0) << result.output;
        if (c.throughLink) {
            EXPECT_TRUE(fs::is_symlink(link)); // the file behind the link was replaced
            fs::remove(link);
        }
        EXPECT_EQ(MutagenValue(path, "title"), "New title");
        EXPECT_EQ(MutagenValue(path, "artist"), "Somebody");
        const auto other = RunCommand({testsupport::SystemPython(), "-c",
                                       "import sys\nfrom mutagen.id3 import ID3\n"
                                       "sys.stdout.write(str(ID3(sys.argv[1]).getall('TXXX:other')[0]))",
                                       path.string()});
        EXPECT_EQ(other.output, "kept");
        EXPECT_EQ(AudioMd5(path), audio);
        if (c.padding > 0 && std::string(c.mode) == "--write") {
            EXPECT_EQ(fs::file_size(path), size); // changed in place
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 1);
        fs::remove(path);
    }
}

TEST_F(SafeWriteTest, AnInPlaceTagWriteKilledAtAnySystemCallLeavesTheOldOrTheNewFile)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("strace");
    // The program's frames come first in the new tag, so the frames it keeps
    // (a long one among them) move.
    const fs::path original = MakeMp3("original.mp3", 20000, 18000);
    const auto oldBytes = testsupport::ReadFileBytes(original);
    const std::string audio = AudioMd5(original);
    const std::vector<std::string> change{"title=New title", "bpm=128", "cue=0:66150", "markers"};
    // The file as a write that is not stopped leaves it.
    const fs::path reference = m_dir / "reference.mp3";
    fs::copy_file(original, reference);
    std::vector<std::string> arguments{"--write", reference.string()};
    arguments.insert(arguments.end(), change.begin(), change.end());
    ASSERT_EQ(RunTool("tagdump", arguments).status, 0);
    const auto newBytes = testsupport::ReadFileBytes(reference);
    ASSERT_NE(newBytes, oldBytes);
    ASSERT_EQ(newBytes.size(), oldBytes.size()); // the tag had room: written in place

    // strace watches only the calls on the song's file (-P). The whole tag
    // goes to the file in one write.
    const fs::path path = m_dir / "song.mp3";
    auto traced = [&](const std::vector<std::string>& options) {
        fs::remove(path);
        fs::copy_file(original, path);
        // (The leak check cannot run under a tracer.)
        std::vector<std::string> argv{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-P", path.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {Tool("tagdump"), "--write", path.string()});
        argv.insert(argv.end(), change.begin(), change.end());
        RunCommand(argv);
    };
    const fs::path log = m_dir / "strace.log";
    traced({"-o", log.string(), "-e", "trace=write,pwrite64,writev,pwritev,pwritev2"});
    const auto calls = testsupport::ReadFileBytes(log);
    const std::string text(calls.begin(), calls.end());
    size_t writes = 0;
    for (size_t at = text.find("write"); at != std::string::npos; at = text.find("write", at + 1))
        ++writes;
    EXPECT_EQ(writes, 1u) << text;
    fs::remove(log);
    ASSERT_EQ(testsupport::ReadFileBytes(path), newBytes);

    // The write is stopped with SIGKILL as it enters its first or second
    // write-like call on the file; each time the file is the old or the new
    // one.
    int old = 0, changed = 0;
    for (const std::string call : {"write", "pwrite64", "fsync"}) {
        for (int when = 1; when <= 2; ++when) {
            SCOPED_TRACE(call + " #" + std::to_string(when));
            traced({"-o", "/dev/null", "-e", "trace=" + call, "-e",
                    "inject=" + call + ":signal=KILL:when=" + std::to_string(when)});
            const auto bytes = testsupport::ReadFileBytes(path);
            ASSERT_TRUE(bytes == oldBytes || bytes == newBytes) << "neither the old nor the new file";
            (bytes == oldBytes ? old : changed) += 1;
            EXPECT_EQ(MutagenValue(path, "title"), bytes == oldBytes ? "old title" : "New title");
            EXPECT_EQ(AudioMd5(path), audio);
            EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 3);
        }
    }
    EXPECT_GT(old, 0); // the kill as the tag's write began
    EXPECT_GT(changed, 0);
}

TEST_F(SafeWriteTest, AnOutputThatIsAFolderFifoOrDeviceIsRefusedAndSurvives)
{
    const fs::path song = MakeOgg("song.ogg");
    fs::create_directory(m_dir / "folder");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    // A device node of our own (the full device's numbers) where one may be
    // made; never a node of the system's /dev.
    const bool device = ::mknod((m_dir / "device").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    struct Case {
        const char* tool;
        const char* output;
        const char* says;
        mode_t type;
    } cases[] = {
        {"audiodump", "folder", "is a folder", S_IFDIR},
        {"audiodump", "fifo", "is a FIFO", S_IFIFO},
        {"audiodump", "device", "is a device", S_IFCHR},
        {"testcard", "fifo", "is a FIFO", S_IFIFO},
    };
    for (const Case& c : cases) {
        if (std::string(c.output) == "device" && !device)
            continue;
        SCOPED_TRACE(std::string(c.tool) + " " + c.output);
        const fs::path output = m_dir / c.output;
        const auto result = std::string(c.tool) == "audiodump" ? RunTool("audiodump", {song.string(), output.string()})
                                                               : RunTool("testcard", {output.string()});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find(output.string() + " " + c.says), std::string::npos) << result.output;
        struct stat info {};
        ASSERT_EQ(::lstat(output.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
    }
}

} // namespace
