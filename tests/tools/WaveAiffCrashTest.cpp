// Crash safety of WAV and AIFF tag writes: tagdump is stopped with SIGKILL
// (strace's fault injection) at chosen system calls of a full rewrite and
// of the WAV append route. A stopped rewrite leaves the old file or the new
// one and the next write finishes with no temporary file left; a stopped
// append never changes a byte of the audio.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using Bytes = std::vector<unsigned char>;

std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// tagdump --write under strace, killed at the `when`th call of `call`.
void KilledWrite(const fs::path& path, const std::string& call, int when, const std::string& title)
{
    RunCommand({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                "inject=" + call + ":signal=KILL:when=" + std::to_string(when), ToolPath("tagdump"), "--write",
                path.string(), "title=" + title});
}

std::string DecodedMd5(const fs::path& path)
{
    return RunCommand({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"}).output;
}

// The title as mutagen reads the file ("-" without a tag); "error" when
// mutagen cannot read it.
std::string MutagenTitle(const fs::path& path)
{
    const auto run = RunCommand({testsupport::SystemPython(), "-c",
                                 "import sys\nfrom mutagen.wave import WAVE\nf = WAVE(sys.argv[1])\n"
                                 "print(f.tags['TIT2'].text[0] if f.tags and 'TIT2' in f.tags else '-')\n",
                                 path.string()});
    return run.status == 0 ? run.output : "error";
}

// What tagdump says the title is: the JSON value as printed.
std::string TagdumpTitle(const fs::path& path)
{
    const std::string json = RunCommand({ToolPath("tagdump"), path.string()}).output;
    const size_t at = json.find("\"title\":");
    return at == std::string::npos ? "none" : json.substr(at, json.find_first_of(",}", at) - at);
}

ino_t Inode(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

size_t Entries(const fs::path& folder)
{
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class WaveAiffCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("strace");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL("sox");
    }
    testsupport::TempDir m_dir;
};

TEST_F(WaveAiffCrash, AKilledRewriteLeavesTheOldOrTheNewFile)
{
    // A WAV whose INFO texts the tag replaces (so it is rewritten, not
    // appended to), and an AIFF whose tag chunk lies before its audio (so
    // it cannot grow in place).
    const fs::path wav = m_dir / "source.wav", aiff = m_dir / "source.aiff";
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-ac", "2",
                          "-metadata", "title=Old", "-c:a", "pcm_s16le", wav.string()})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-ac", "2",
                          "-metadata", "title=Old", "-write_id3v2", "1", "-c:a", "pcm_s16be", aiff.string()})
                  .status,
              0);
    // ffmpeg puts the tag chunk last (where it is grown in place): move it
    // before the sound data.
    RunCommand({testsupport::SystemPython(), "-c",
                "import sys, struct\n"
                "d = open(sys.argv[1], 'rb').read()\n"
                "p, chunks = 12, []\n"
                "while p + 8 <= len(d):\n"
                "    s = struct.unpack('>I', d[p + 4:p + 8])[0]\n"
                "    chunks.append(d[p:p + 8 + s + (s & 1)])\n"
                "    p += 8 + s + (s & 1)\n"
                "chunks.sort(key=lambda c: c[:4] == b'SSND')\n"
                "body = d[8:12] + b''.join(chunks)\n"
                "open(sys.argv[1], 'wb').write(b'FORM' + struct.pack('>I', len(body)) + body)\n",
                aiff.string()});
    for (const fs::path& original : {wav, aiff}) {
        SCOPED_TRACE(original.filename().string());
        const fs::path folder = m_dir / ("run-" + original.extension().string().substr(1));
        fs::create_directory(folder);
        const fs::path path = folder / ("song" + original.extension().string());
        const Bytes oldBytes = testsupport::ReadFileBytes(original);
        const std::string audio = DecodedMd5(original);
        fs::copy_file(original, path);
        ASSERT_EQ(RunCommand({ToolPath("tagdump"), "--write", path.string(), "title=New"}).status, 0);
        const Bytes newBytes = testsupport::ReadFileBytes(path);
        ASSERT_NE(newBytes, oldBytes);
        int old = 0, changed = 0;
        for (const auto& [call, when] : std::vector<std::pair<std::string, int>>{
                 {"write", 1}, {"write", 20}, {"write", 60}, {"pwrite64", 1}, {"fsync", 1}, {"rename", 1},
                 {"fsync", 2}}) {
            SCOPED_TRACE(call + " #" + std::to_string(when));
            fs::remove(path);
            fs::copy_file(original, path);
            KilledWrite(path, call, when, "New");
            const Bytes bytes = testsupport::ReadFileBytes(path);
            ASSERT_TRUE(bytes == oldBytes || bytes == newBytes) << "neither the old nor the new file";
            (bytes == oldBytes ? old : changed) += 1;
            EXPECT_EQ(DecodedMd5(path), audio);
            // The next write takes over what a killed one left behind.
            ASSERT_EQ(RunCommand({ToolPath("tagdump"), "--write", path.string(), "title=New"}).status, 0);
            EXPECT_EQ(testsupport::ReadFileBytes(path), newBytes);
            EXPECT_EQ(Entries(folder), 1u);
        }
        EXPECT_GT(old, 0);
        EXPECT_GT(changed, 0);
    }
}

TEST_F(WaveAiffCrash, AKilledAppendNeverTouchesTheAudio)
{
    const fs::path original = m_dir / "plain.wav", path = m_dir / "song.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", original.string(), "synth", "3", "sine",
                          "440"})
                  .status,
              0);
    const Bytes oldBytes = testsupport::ReadFileBytes(original);
    for (const auto& [call, when] : std::vector<std::pair<std::string, int>>{
             {"pwrite64", 1}, {"pwrite64", 2}, {"fsync", 1}, {"fsync", 2}}) {
        SCOPED_TRACE(call + " #" + std::to_string(when));
        fs::remove(path);
        fs::copy_file(original, path);
        KilledWrite(path, call, when, "Appended");
        const Bytes bytes = testsupport::ReadFileBytes(path);
        ASSERT_GE(bytes.size(), oldBytes.size());
        EXPECT_TRUE(std::equal(oldBytes.begin() + 8, oldBytes.end(), bytes.begin() + 8));
        // The song still reads, and the next write completes it.
        ASSERT_EQ(RunCommand({ToolPath("tagdump"), "--write", path.string(), "title=Appended"}).status, 0);
        const auto dump = RunCommand({ToolPath("tagdump"), path.string()});
        EXPECT_NE(dump.output.find("\"title\":\"Appended\""), std::string::npos) << dump.output;
        EXPECT_EQ(RunCommand({"soxi", path.string()}).status, 0);
    }
}

// The quick write of a WAV tag (a chunk appended, the tag over the old one,
// a grown last chunk) stopped at each of its writes: mutagen reads the old
// or the new title and this program reads the same one, the next write
// completes it, and --rewrite always puts a new file in place.
TEST_F(WaveAiffCrash, EveryStoppedTagAppendLeavesTheOldOrTheNewTagForMutagen)
{
    const fs::path plain = m_dir / "plain.wav";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", plain.string(), "synth", "2", "sine",
                          "440"})
                  .status,
              0);
    const fs::path tagged = m_dir / "tagged.wav";
    fs::copy_file(plain, tagged);
    // mutagen's tag chunk at the end, without padding.
    ASSERT_EQ(RunCommand({testsupport::SystemPython(), "-c",
                          "import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\n"
                          "f = WAVE(sys.argv[1])\nf.add_tags()\nf.tags.add(TIT2(encoding=3, text='Old title'))\n"
                          "f.save(padding=lambda info: 0)\n",
                          tagged.string()})
                  .status,
              0);
    struct Case {
        const char* name;
        fs::path original;
        std::string title;
    } cases[] = {
        {"a chunk appended", plain, "Appended"},
        {"a grown last chunk", tagged, "A title long enough to need a larger chunk than the old one had"},
        {"the tag over the old one", tagged, "Short"},
    };
    const fs::path path = m_dir / "song.wav";
    int old = 0, changed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::copy_file(c.original, path);
        const std::string oldMutagen = MutagenTitle(path), oldOurs = TagdumpTitle(path);
        ASSERT_EQ(RunCommand({ToolPath("tagdump"), "--write", path.string(), "title=" + c.title}).status, 0);
        const std::string newMutagen = MutagenTitle(path), newOurs = TagdumpTitle(path);
        ASSERT_EQ(newMutagen, c.title + "\n");
        ASSERT_NE(newOurs, oldOurs);
        for (const auto& [call, when] : std::vector<std::pair<std::string, int>>{
                 {"pwrite64", 1}, {"pwrite64", 2}, {"pwrite64", 3}, {"fsync", 1}, {"fsync", 2}, {"fsync", 3}}) {
            SCOPED_TRACE(call + " #" + std::to_string(when));
            fs::remove(path);
            fs::copy_file(c.original, path);
            KilledWrite(path, call, when, c.title);
            const std::string mutagen = MutagenTitle(path), ours = TagdumpTitle(path);
            const bool isOld = mutagen == oldMutagen && ours == oldOurs;
            const bool isNew = mutagen == newMutagen && ours == newOurs;
            EXPECT_TRUE(isOld || isNew) << "mutagen reads " << mutagen << "this program " << ours;
            (isOld ? old : changed) += 1;
            // The next full write takes the file as it was left: beside it,
            // then renamed over it.
            const ino_t before = Inode(path);
            ASSERT_EQ(RunCommand({ToolPath("tagdump"), "--rewrite", path.string(), "title=" + c.title}).status, 0);
            EXPECT_NE(Inode(path), before);
            EXPECT_EQ(MutagenTitle(path), newMutagen);
            EXPECT_EQ(TagdumpTitle(path), newOurs);
            EXPECT_EQ(RunCommand({"soxi", path.string()}).status, 0);
        }
    }
    EXPECT_GT(old, 0);
    EXPECT_GT(changed, 0);
}

} // namespace
