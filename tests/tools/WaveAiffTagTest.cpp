// Tags of WAV and AIFF files both ways with mutagen, the write routes, and
// the small files of the format tables, through tagdump and audiodump.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;
using Bytes = std::vector<unsigned char>;

std::string ToolPath(const std::string& name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// Runs a tool with its stderr merged into the returned output, so a failed assertion can print
// both. The path becomes the shell's $0 and the arguments become "$@", so titles with spaces or
// quotes need no escaping. exec replaces the shell, which makes the returned status the tool's
// own.
testsupport::CommandResult Tool(const std::string& name, std::vector<std::string> arguments)
{
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath(name)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

// Returns what the script printed and drops its exit status. A script that dies on an exception
// goes unnoticed here, so a caller has to check the printed text or the file that the script was
// meant to change.
std::string Python(const std::string& script, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{testsupport::SystemPython(), "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv).output;
}

// Hashes the decoded samples, not the file, so the value stays the same when tags or chunk
// positions change and differs when the audio does.
std::string DecodedMd5(const std::string& path)
{
    return RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"}).output;
}

// The container's size field (bytes 4..7) and the file's size less 8.
std::pair<uint32_t, size_t> ContainerSize(const std::string& path, bool bigEndian)
{
    const Bytes b = testsupport::ReadFileBytes(path);
    // The size field ends at byte 8, so anything shorter has none to read.
    if (b.size() < 8)
        return {0, 0};
    // FORM sizes are big-endian and RIFF sizes little-endian. The casts come before the shifts
    // because a byte promoted to int would overflow its sign bit when shifted by 24.
    const uint32_t size = bigEndian ? uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]
                                    : uint32_t(b[7]) << 24 | uint32_t(b[6]) << 16 | uint32_t(b[5]) << 8 | b[4];
    return {size, b.size() - 8};
}

// Adds a fresh ID3 tag with three frames. The file name's ending picks the mutagen class. add_tags
// raises when the file already has a tag, so this needs an untagged file.
const char* kMutagenWrite = R"(
import sys
from mutagen.id3 import TIT2, TPE1, TBPM
path = sys.argv[1]
if path.endswith('.wav'):
    from mutagen.wave import WAVE as F
else:
    from mutagen.aiff import AIFF as F
f = F(path)
f.add_tags()
f.tags.add(TIT2(encoding=3, text='Peer title'))
f.tags.add(TPE1(encoding=3, text='Peer artist'))
f.tags.add(TBPM(encoding=3, text='124'))
f.save()
)";

// Prints one line with the parts joined by " | ", which the tests compare as a whole. A missing
// title, artist or BPM frame raises KeyError and prints no line at all, while the two GEOB items
// are looked up by description and reported as present or not.
const char* kMutagenRead = R"(
import sys
path = sys.argv[1]
if path.endswith('.wav'):
    from mutagen.wave import WAVE as F
else:
    from mutagen.aiff import AIFF as F
t = F(path).tags
print(t['TIT2'].text[0], '|', t['TPE1'].text[0], '|', t['TBPM'].text[0], '|',
      'Markers2' if 'GEOB:Tarvex Markers2' in t else 'no markers', '|',
      'BeatGrid' if 'GEOB:Tarvex BeatGrid' in t else 'no grid')
)";

// The parameter is a file name. Its ending decides which container sox creates, which mutagen
// class the scripts open and which byte order the size check uses.
class WaveAiffTags : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("soxi");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL("ffprobe");
        REQUIRE_TOOL(testsupport::SystemPython());
    }
};

// Passes one file through three writers in turn: mutagen, tagdump --write, then tagdump --rewrite.
// Each step builds on the tag left by the one before, so the order matters: the artist and BPM
// expected at the end were put there by the first step.
TEST_P(WaveAiffTags, TagsGoBothWaysWithMutagenAndTheAudioStays)
{
    testsupport::TempDir dir;
    const std::string path = (dir / GetParam()).string();
    // The length test comes first because size() - 5 would wrap around for a shorter path.
    const bool aiff = path.size() > 5 && path.substr(path.size() - 5) == ".aiff";
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "2", "sine", "440"}).status, 0);
    // Taken before any tag exists, as the reference for the decodes after both program writes.
    const std::string audio = DecodedMd5(path);
    // An empty hash would make the later comparisons pass without any decoded audio behind them.
    ASSERT_FALSE(audio.empty());

    // Written by mutagen, read by the program.
    Python(kMutagenWrite, {path});
    const auto read = Tool("tagdump", {path});
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("\"title\":\"Peer title\""), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("\"artist\":\"Peer artist\""), std::string::npos);
    EXPECT_NE(read.output.find("\"bpm\":124"), std::string::npos);

    // Written by the program (texts, a cue, a beat grid), read by mutagen.
    const auto write = Tool("tagdump", {"--write", path, "title=Program title", "cue=0:44100",
                                        "beatgrid=0.5:4,2.5:120"});
    ASSERT_EQ(write.status, 0) << write.output;
    // The write named neither artist nor BPM, so "Peer artist" and 124 here show that frames it
    // was not given are kept.
    EXPECT_EQ(Python(kMutagenRead, {path}), "Program title | Peer artist | 124 | Markers2 | BeatGrid\n");
    const auto again = Tool("tagdump", {path});
    EXPECT_NE(again.output.find("\"title\":\"Program title\""), std::string::npos) << again.output;
    // The cue argument is index:sample, so 0:44100 comes back as index 0 with start 44100, one
    // second into the file.
    EXPECT_NE(again.output.find("\"cues\":[{\"index\":0,\"start\":44100"), std::string::npos) << again.output;
    EXPECT_EQ(DecodedMd5(path), audio);
    EXPECT_EQ(RunCommand({"soxi", path}).status, 0);
    EXPECT_EQ(RunCommand({"ffprobe", "-v", "error", path}).status, 0);
    const auto [field, size] = ContainerSize(path, aiff);
    // Equality means the container ends exactly at the end of the file, so the size field was
    // updated along with the tag.
    EXPECT_EQ(field, size);

    // A full rewrite keeps all of it too.
    ASSERT_EQ(Tool("tagdump", {"--rewrite", path, "title=Rewritten"}).status, 0);
    // Only the title was passed to --rewrite. The other four parts must have been carried over
    // from the existing tag.
    EXPECT_EQ(Python(kMutagenRead, {path}), "Rewritten | Peer artist | 124 | Markers2 | BeatGrid\n");
    EXPECT_EQ(DecodedMd5(path), audio);
    const auto [field2, size2] = ContainerSize(path, aiff);
    EXPECT_EQ(field2, size2);
    // The full rewrite must not leave its temporary file beside the song.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveAiffTags, ::testing::Values("song.wav", "song.aiff"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so the dot has to go: dropping the five characters of "song."
                             // leaves "wav" and "aiff".
                             return std::string(info.param).substr(5);
                         });

// Analysis items in a chunk that mutagen wrote: the program's cue and beat
// grid items copied by mutagen from one file's tag into a new tag of an
// AIFF and of a WAV are read from there.
TEST(WaveAiffPeerTags, MarkersAndGridInAChunkMutagenWroteAreRead)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string source = (dir / "source.wav").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "2", "sine", "440"}).status, 0);
    // Makes the analysis items with the program itself: a cue with index 2 at sample 22050, two
    // grid entries and a BPM. The source gets no title, so the title checked later can only come
    // from mutagen.
    ASSERT_EQ(Tool("tagdump", {"--write", source, "cue=2:22050", "beatgrid=0.25:4,1.25:96", "bpm=96"}).status, 0);
    for (const char* name : {"copy.aiff", "copy.wav"}) {
        SCOPED_TRACE(name);
        const std::string target = (dir / name).string();
        ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", target, "synth", "2", "sine", "440"}).status, 0);
        // Copies the GEOB frames and the BPM between tag objects, so mutagen lays out the target's
        // chunk and frames itself. The same source serves both targets, which covers a WAV tag's
        // items moved into an AIFF as well as into another WAV.
        const std::string copied = Python(
            "import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.aiff import AIFF\n"
            "from mutagen.id3 import TIT2\n"
            "source = WAVE(sys.argv[1]).tags\n"
            "target = (AIFF if sys.argv[2].endswith('.aiff') else WAVE)(sys.argv[2])\n"
            "target.add_tags()\n"
            "for key in source.keys():\n"
            "    if key.startswith('GEOB:') or key == 'TBPM':\n"
            "        target.tags.add(source[key])\n"
            "target.tags.add(TIT2(encoding=3, text='Copied by mutagen'))\n"
            "target.save()\nprint('copied')",
            {source, target});
        // The word is printed after save(), so it proves that the script reached its end; Python()
        // would not report a failure.
        ASSERT_EQ(copied, "copied\n");
        const auto dump = Tool("tagdump", {target});
        EXPECT_NE(dump.output.find("\"title\":\"Copied by mutagen\""), std::string::npos) << dump.output;
        EXPECT_NE(dump.output.find("\"bpm\":96"), std::string::npos) << dump.output;
        // The index stays 2 although this is the only cue: cues are not renumbered from 0.
        EXPECT_NE(dump.output.find("\"cues\":[{\"index\":2,\"start\":22050"), std::string::npos) << dump.output;
        EXPECT_NE(dump.output.find("\"beatgrid\":[[0.25,4],[1.25,96]]"), std::string::npos) << dump.output;
    }
}

// These tests look at the raw bytes before and after a write to tell which route it took:
// appended, in place, rewritten or refused.
class WaveAiffRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("ffmpeg");
        REQUIRE_TOOL(testsupport::SystemPython());
    }
};

TEST_F(WaveAiffRoutes, AWaveWithoutTagGetsOneAppendedAndItsAudioBytesStay)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "plain.wav").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "1", "sine", "440"}).status, 0);
    const Bytes before = testsupport::ReadFileBytes(path);
    ASSERT_EQ(Tool("tagdump", {"--write", path, "title=Appended"}).status, 0);
    const Bytes after = testsupport::ReadFileBytes(path);
    // Besides showing growth, this keeps the comparisons below inside the new file's bytes.
    ASSERT_GT(after.size(), before.size());
    // Everything after the RIFF size field is as it was; the tag follows.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
    // The new chunk's id must start exactly where the old file ended. No pad byte comes between,
    // since 16-bit samples give the data chunk an even length.
    EXPECT_EQ(std::string(after.begin() + long(before.size()), after.begin() + long(before.size()) + 4), "id3 ");
    const auto [field, size] = ContainerSize(path, false);
    EXPECT_EQ(field, size);
    EXPECT_NE(Tool("tagdump", {path}).output.find("\"title\":\"Appended\""), std::string::npos);
}

TEST_F(WaveAiffRoutes, AWaveWithBytesAfterItsRiffDataIsLeftAlone)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "trailing.wav").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "1", "sine", "440"}).status, 0);
    Bytes bytes = testsupport::ReadFileBytes(path);
    // The RIFF size field is not adjusted, so these twelve bytes lie outside the container. Read
    // as a chunk they would be no use either: the size 01 02 03 04 is 0x04030201, far more than
    // the file holds.
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k', 1, 2, 3, 4, 5, 6, 7, 8});
    testsupport::WriteFileBytes(path, bytes);
    const auto write = Tool("tagdump", {"--write", path, "title=Never"});
    // The refusal must show in the exit status, and the checks below add that neither the song nor
    // its folder was changed.
    EXPECT_EQ(write.status, 1) << write.output;
    EXPECT_EQ(testsupport::ReadFileBytes(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(WaveAiffRoutes, AnAiffWhoseTagChunkIsLastGrowsInPlace)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "last.aiff").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1", "sine", "440"}).status, 0);
    Python(kMutagenWrite, {path}); // mutagen puts the ID3 chunk at the end
    const Bytes before = testsupport::ReadFileBytes(path);
    ASSERT_EQ(Tool("tagdump", {"--write", path, "title=A title long enough to need more room than before",
                               "cue=1:1000"}).status,
              0);
    // The new title and the added cue need more room than the old tag's frames, so the file has to
    // get longer.
    const Bytes after = testsupport::ReadFileBytes(path);
    ASSERT_GT(after.size(), before.size());
    // Grown in place: the chunks before the tag are untouched.
    size_t tagChunk = 0;
    // Searches byte by byte from behind the 12-byte FORM header and keeps the last match. A chance
    // "ID3 " among the samples is therefore overruled by the real chunk at the end.
    for (size_t i = 12; i + 4 <= before.size(); ++i)
        if (std::string(before.begin() + long(i), before.begin() + long(i) + 4) == "ID3 ")
            tagChunk = i;
    // 0 would mean that no tag chunk was found, and 12 that it comes before every other chunk,
    // which would leave nothing in front of it to compare.
    ASSERT_GT(tagChunk, 12u);
    // Compares from the form type at byte 8 up to and including the tag chunk's id. The FORM size
    // before that range and the chunk's own size after it are both left out because growing the
    // tag changes them.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.begin() + long(tagChunk) + 4, after.begin() + 8));
    const auto [field, size] = ContainerSize(path, true);
    EXPECT_EQ(field, size);
    EXPECT_EQ(RunCommand({"ffprobe", "-v", "error", path}).status, 0);
    EXPECT_NE(Python(kMutagenRead, {path}).find("A title long enough"), std::string::npos);
}

// Walks the chunks from byte 12 and prints their ids and whether the last one ends at the end of
// the file. Each step is 8 header bytes, the data, and a pad byte for odd sizes: a 3-byte ANNO
// moves on by 8 + 3 + 1 = 12. A missing pad byte or a wrong size sends the walk off course, so it
// does not end exactly.
const char* kChunkWalk = R"(
import sys, struct
d = open(sys.argv[1], 'rb').read()
big = d[:4] == b'FORM'
p, ids = 12, []
while p + 8 <= len(d):
    size = struct.unpack('>I' if big else '<I', d[p + 4:p + 8])[0]
    ids.append(d[p:p + 4].decode('latin-1'))
    p += 8 + size + (size & 1)
print(' '.join(ids), 'ends exactly' if p == len(d) else 'ends at %d of %d' % (p, len(d)))
)";

TEST_F(WaveAiffRoutes, AnAiffRewriteKeepsOddChunksAlignedAndPadsItsTag)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "odd.aiff").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "0.5", "sine", "440"}).status, 0);
    // An annotation of three bytes (and its pad byte) before the sound data.
    Bytes bytes = testsupport::ReadFileBytes(path);
    // The size field says 3 and does not count the trailing zero, which is the pad byte. The whole
    // chunk takes 12 bytes.
    const Bytes anno{'A', 'N', 'N', 'O', 0, 0, 0, 3, 'a', 'b', 'c', 0};
    // Offset 12 is directly behind "FORM", the size and "AIFF", so the annotation becomes the
    // first chunk.
    bytes.insert(bytes.begin() + 12, anno.begin(), anno.end());
    // The insertion made the file 12 bytes longer, so the FORM size is recomputed and stored high
    // byte first.
    const uint32_t form = uint32_t(bytes.size() - 8);
    bytes[4] = uint8_t(form >> 24), bytes[5] = uint8_t(form >> 16), bytes[6] = uint8_t(form >> 8), bytes[7] = uint8_t(form);
    testsupport::WriteFileBytes(path, bytes);
    const std::string audio = DecodedMd5(path);
    ASSERT_EQ(Tool("tagdump", {"--write", path, "title=Odd"}).status, 0);
    const std::string walk = Python(kChunkWalk, {path});
    EXPECT_NE(walk.find("ANNO"), std::string::npos) << walk;
    EXPECT_NE(walk.find("ID3 "), std::string::npos) << walk;
    // Covers both the annotation's pad byte and the length of the new tag chunk, as the walk steps
    // over each of them.
    EXPECT_NE(walk.find("ends exactly"), std::string::npos) << walk;
    EXPECT_EQ(DecodedMd5(path), audio);
    EXPECT_NE(Tool("tagdump", {path}).output.find("\"title\":\"Odd\""), std::string::npos);

    // A chunk cut by the end of the file: the rewrite refuses and the file
    // stays as it was.
    const std::string cut = (dir / "cut.aiff").string();
    Bytes cutBytes = testsupport::ReadFileBytes(path);
    // This chunk claims 0x100 = 256 bytes, but a single one follows.
    cutBytes.insert(cutBytes.end(), {'A', 'N', 'N', 'O', 0, 0, 1, 0, 'x'});
    testsupport::WriteFileBytes(cut, cutBytes);
    EXPECT_EQ(Tool("tagdump", {"--rewrite", cut, "title=Never"}).status, 1);
    // The input is itself a tagged file from the first half of the test, so this also shows that
    // its earlier tag survives the refusal.
    EXPECT_EQ(testsupport::ReadFileBytes(cut), cutBytes);
    EXPECT_FALSE(std::filesystem::exists(cut + ".tmp"));
}

TEST_F(WaveAiffRoutes, ASmallerTagAtTheEndOfAWaveZeroFillsTheRestOfItsChunk)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "shrink.wav").string();
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "0.5", "sine", "440"}).status, 0);
    // mutagen's tag chunk at the end: a long title and no padding.
    Python("import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\nf = WAVE(sys.argv[1])\n"
           "f.add_tags()\nf.tags.add(TIT2(encoding=3, text='L' * 9000))\nf.save(padding=lambda info: 0)",
           {path});
    // With no padding, the chunk is just large enough for the 9000-letter title, so this size is
    // the one an in-place write has to keep.
    const size_t before = testsupport::ReadFileBytes(path).size();
    // Written in place (--rewrite would put a new file beside it): the new
    // tag goes over the old one.
    ASSERT_EQ(Tool("tagdump", {"--write", path, "title=Short"}).status, 0);
    const Bytes after = testsupport::ReadFileBytes(path);
    // An unchanged size means that the chunk was not shrunk to fit the shorter tag.
    EXPECT_EQ(after.size(), before);
    const std::string text(after.begin(), after.end());
    // The new title contains no L at all, so a run of ten can only be a remnant of the old one.
    EXPECT_EQ(text.find("LLLLLLLLLL"), std::string::npos) << "old tag bytes left in the chunk";
    EXPECT_NE(Tool("tagdump", {path}).output.find("\"title\":\"Short\""), std::string::npos);
    EXPECT_NE(Python(kChunkWalk, {path}).find("ends exactly"), std::string::npos);
}

// ---- Small files of the format tables ---------------------------------------

void Le(Bytes& out, uint32_t value, int bytes)
{
    // Low byte first: 44100 is 0xAC44, which gives 44 AC in two bytes and 44 AC 00 00 in four.
    // More than four would shift a 32-bit value by its full width, which is undefined.
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Appends one RIFF chunk. The id must have at least four characters. The size field holds the data
// length without the pad byte, so three data bytes give size 3 and 8 + 3 + 1 = 12 bytes in the
// file.
void Chunk(Bytes& out, const char* id, const Bytes& data)
{
    out.insert(out.end(), id, id + 4);
    Le(out, uint32_t(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
}

// Builds the 16 bytes of a PCM fmt chunk. With the default -1 the block size is derived: two
// channels of 16 bits give 2 * 2 = 4. Any value from 0 up is stored as given, which lets a test
// plant a wrong one.
Bytes Fmt(int channels, uint32_t rate, int bits, int blockAlign = -1)
{
    Bytes f;
    const int align = blockAlign >= 0 ? blockAlign : channels * ((bits + 7) / 8);
    Le(f, 1, 2);
    Le(f, uint32_t(channels), 2);
    Le(f, rate, 4);
    // Bytes per second follow from the block size in use, so a planted one shows up here too. For
    // 44100 Hz and 4 bytes this is 176400.
    Le(f, rate * uint32_t(align), 4);
    Le(f, uint32_t(align), 2);
    Le(f, uint32_t(bits), 2);
    return f;
}

// Wraps finished chunks into a file. The extra 4 counts the "WAVE" type, which makes the field
// equal to the file size less 8.
Bytes Riff(const Bytes& chunks)
{
    Bytes out{'R', 'I', 'F', 'F'};
    Le(out, uint32_t(chunks.size() + 4), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// The samples audiodump delivers, as text (numpy prints them).
std::string Dumped(const testsupport::TempDir& dir, const std::string& path)
{
    const std::string out = (dir / "dump.wav").string();
    // Lets a caller tell a refused file from one whose samples print as an empty line.
    if (Tool("audiodump", {path, out}).status != 0)
        return "no audio";
    // Skips chunks until it reaches "data", then prints the content as 32-bit floats with six
    // significant digits, separated by spaces. The expected strings in the tests depend on this
    // format.
    return Python("import sys,struct,numpy as np\nd=open(sys.argv[1],'rb').read()\np=12\n"
                  "while d[p:p+4]!=b'data': p+=8+struct.unpack('<I',d[p+4:p+8])[0]\n"
                  "n=struct.unpack('<I',d[p+4:p+8])[0]\n"
                  "print(' '.join('%.6g' % v for v in np.frombuffer(d[p+8:p+8+n], np.float32)))",
                  {out});
}

TEST(WaveAiffTables, EightBitSamplesAndTheFirstPairOfTwo)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string eight = (dir / "eight.wav").string();
    Bytes chunks;
    Chunk(chunks, "fmt ", Fmt(1, 8000, 8));
    Chunk(chunks, "data", {128, 255, 0});
    testsupport::WriteFileBytes(eight, Riff(chunks));
    // Eight-bit samples are unsigned with 128 as the middle, and the results fit a division by
    // 127: 255 gives 127 / 127 = 1, and 0 gives -128 / 127 = -1.00787, slightly beyond full scale.
    EXPECT_EQ(Dumped(dir, eight), "0 1 -1.00787\n");

    // Two pairs: the first one plays and gives the length and rate.
    const std::string two = (dir / "two.wav").string();
    Bytes pairs;
    Chunk(pairs, "fmt ", Fmt(1, 8000, 16));
    // Little-endian 0x7FFF and 0x8001, which are 32767 and -32767. They come out as exactly 1 and
    // -1.
    Chunk(pairs, "data", {0xFF, 0x7F, 0x01, 0x80});
    Chunk(pairs, "fmt ", Fmt(2, 44100, 8));
    Chunk(pairs, "data", {1, 2, 3, 4, 5, 6});
    testsupport::WriteFileBytes(two, Riff(pairs));
    const auto dump = Tool("tagdump", {two});
    // Four data bytes at two per frame make 2 samples. Had the second pair been used, this would
    // say 44100 Hz, two channels and 3 samples.
    EXPECT_NE(dump.output.find("\"rate\":8000,\"channels\":1,\"stereo\":false,\"samples\":2"), std::string::npos)
        << dump.output;
    EXPECT_EQ(Dumped(dir, two), "1 -1\n");
}

TEST(WaveAiffTables, AnAiffRateOfTenBytesReadsAs44100)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "rate.aiff").string();
    // One channel, two frames, 16 bits, then the rate as an 80-bit float. Its exponent 0x400E less
    // the bias 0x3FFF is 15, and the mantissa starts with 0xAC44, so the value is 0xAC44 = 44100
    // with no further scaling.
    Bytes comm{0, 1, 0, 0, 0, 2, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    Bytes body{'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18};
    body.insert(body.end(), comm.begin(), comm.end());
    // The 12 bytes of SSND are 8 for its offset and block size, both zero, and 4 for two 16-bit
    // samples.
    body.insert(body.end(), {'S', 'S', 'N', 'D', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0x80, 0x01});
    // The size fits in the last byte because the body is only 4 + 26 + 20 = 50 bytes long. A body
    // over 255 bytes would need the other three as well.
    Bytes file{'F', 'O', 'R', 'M', 0, 0, 0, uint8_t(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    testsupport::WriteFileBytes(path, file);
    const auto dump = Tool("tagdump", {path});
    EXPECT_NE(dump.output.find("\"rate\":44100,\"channels\":1"), std::string::npos) << dump.output;
}

// A mono 16-bit AIFF of two frames with the ten rate bytes given.
Bytes AiffWithRate(std::vector<uint8_t> rate)
{
    // COMM is declared with 18 bytes, 8 of them given here, so the rate must be exactly ten bytes
    // long or the SSND chunk behind it is misplaced.
    Bytes body{'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1, 0, 0, 0, 2, 0, 16};
    body.insert(body.end(), rate.begin(), rate.end());
    body.insert(body.end(), {'S', 'S', 'N', 'D', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0x80, 0x01});
    Bytes file{'F', 'O', 'R', 'M', 0, 0, 0, uint8_t(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(WaveAiffTables, UnsupportedAndDamagedFilesSayWhy)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    Bytes thirtyTwo, alignZero, alignShort, noChannels, rateZero, rateHigh, bigData, zeroItem, hugeItem, noData;
    Chunk(thirtyTwo, "fmt ", Fmt(2, 44100, 32));
    Chunk(thirtyTwo, "data", Bytes(64, 1));
    Chunk(alignZero, "fmt ", Fmt(2, 44100, 16, 0));
    Chunk(alignZero, "data", Bytes(64, 1));
    // Two channels of 16 bits need 4 bytes per frame, and this header says 2.
    Chunk(alignShort, "fmt ", Fmt(2, 44100, 16, 2));
    Chunk(alignShort, "data", Bytes(64, 1));
    // The block size is given because the derived one would be 0 as well, and then the channel
    // count would not be the only bad field.
    Chunk(noChannels, "fmt ", Fmt(0, 44100, 16, 2));
    Chunk(noChannels, "data", Bytes(64, 1));
    Chunk(rateZero, "fmt ", Fmt(1, 0, 16));
    Chunk(rateZero, "data", Bytes(64, 1));
    Chunk(rateHigh, "fmt ", Fmt(1, 192000, 16));
    Chunk(rateHigh, "data", Bytes(64, 1));
    Chunk(bigData, "fmt ", Fmt(1, 44100, 16));
    // Written by hand since Chunk() stores the true length. The size reads 0x10000000, about 268
    // million bytes, with four present.
    bigData.insert(bigData.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0x10, 1, 2, 3, 4});
    Chunk(noData, "fmt ", Fmt(1, 44100, 16));
    // The expected texts differ by format: a WAV rate of 0 counts as corrupt blocks, while in an
    // AIFF zero, infinity, NaN and a negative rate share the text for rates above 96 kHz. The 192
    // kHz AIFF value has exponent 0x4010, which is 17, and mantissa 0xBB80 = 48000, so 48000 * 4 =
    // 192000. The negative one is the 44100 pattern with the sign bit set.
    const std::vector<Case> cases{
        {"32bit.wav", Riff(thirtyTwo), "Unsupported file: This file uses more than 24 bits per sample"},
        {"align0.wav", Riff(alignZero), "Corrupt file: This file contains corrupt blocks"},
        {"alignshort.wav", Riff(alignShort), "Corrupt file: This file contains corrupt blocks"},
        {"nochannels.wav", Riff(noChannels), "Corrupt file: This file contains corrupt blocks"},
        {"rate0.wav", Riff(rateZero), "Corrupt file: This file contains corrupt blocks"},
        {"rate192k.wav", Riff(rateHigh), "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"bigdata.wav", Riff(bigData), "Corrupt file: This wav is incomplete"},
        {"nodata.wav", Riff(noData), "Corrupt file: This wav contains no valid chunks"},
        {"garbage.wav", Bytes{'R', 'I', 'F', 'F', 1, 2}, "Corrupt file: This wav contains no valid chunks"},
        {"garbage.aiff", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'},
         "Corrupt file: This aiff file has required chunks missing"},
        {"rate0.aiff", AiffWithRate({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"rateinf.aiff", AiffWithRate({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}),
         "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"ratenan.aiff", AiffWithRate({0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}),
         "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"rate192k.aiff", AiffWithRate({0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}),
         "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"negative.aiff", AiffWithRate({0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}),
         "Unsupported file: This file has a sampling rate greater than 96kHz"},
        {"truncated.aiff", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 40, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1},
         "Corrupt file: This aiff file has required chunks missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        testsupport::WriteFileBytes(path, c.bytes);
        const auto dump = Tool("tagdump", {path});
        // A file that cannot be played is not an error for tagdump: it exits with 0 and gives the
        // reason in its JSON.
        EXPECT_EQ(dump.status, 0) << dump.output;
        // The closing quote is part of the search, so the whole text has to match and not just its
        // beginning.
        EXPECT_NE(dump.output.find(std::string("\"corrupt_text\":\"") + c.text + "\""), std::string::npos)
            << dump.output;
    }
    // The 32-bit file plays silence.
    EXPECT_EQ(Dumped(dir, (dir / "32bit.wav").string()).find_first_not_of("0 \n"), std::string::npos);
}

TEST(WaveAiffTables, InfoTextsLoseToATagChunkAfterThem)
{
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const std::string path = (dir / "info.wav").string();
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-metadata",
                          "title=Info title", "-metadata", "artist=Info artist", path})
                  .status,
              0);
    // Checked before the tag is added, to show that the INFO title is read at all and really gets
    // replaced below.
    EXPECT_NE(Tool("tagdump", {path}).output.find("\"title\":\"Info title\""), std::string::npos);
    Python("import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TIT2\nf=WAVE(sys.argv[1])\n"
           "f.add_tags()\nf.tags.add(TIT2(encoding=3,text='Tag title'))\nf.save()",
           {path});
    const auto dump = Tool("tagdump", {path});
    EXPECT_NE(dump.output.find("\"title\":\"Tag title\""), std::string::npos) << dump.output;
    // The tag has no artist, so the INFO one still counts. The two sources are merged field by
    // field; the tag does not switch the INFO list off.
    EXPECT_NE(dump.output.find("\"artist\":\"Info artist\""), std::string::npos) << dump.output;
}

// Builds a LIST chunk of INFO items. Each item goes through Chunk() as well, so odd texts are
// padded inside the list. Texts are copied by length, which keeps embedded zero bytes and lets an
// empty text become an item of size 0.
Bytes Info(const std::vector<std::pair<const char*, std::string>>& items)
{
    Bytes list{'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items)
        Chunk(list, id, Bytes(text.begin(), text.end()));
    Bytes chunk;
    Chunk(chunk, "LIST", list);
    return chunk;
}

// Puts finished chunks ahead of fmt and data, so they are met before the audio format is known.
// The 32 zero bytes are 16 frames of mono silence.
Bytes TinyWave(const Bytes& before)
{
    Bytes chunks = before;
    Chunk(chunks, "fmt ", Fmt(1, 8000, 16));
    Chunk(chunks, "data", Bytes(32, 0));
    return Riff(chunks);
}

TEST(WaveAiffTables, OlderInfoItemsGainAndMarkers)
{
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        const char* key;
        const char* expected;
    };
    // The fields are hex digits as text. 0000AC44 is the start of 44100 samples expected below,
    // FFFFFFFF the end of -1, and 00FF8000 the colour 16744448. The final zero byte is added as a
    // separate string because appending a literal would stop at it.
    const std::string markers = std::string("00000001") + "00000004" + "00000002" + "0000AC44" + "FFFFFFFF" + "01" +
                                "00015888" + "0002B110" + "03" + "00FF8000" + std::string(1, '\0');
    // An item of size 0 and one that claims a gigabyte inside a small list.
    Bytes bigItem{'L', 'I', 'S', 'T', 28, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'A', 'R', 'T', 4, 0, 0, 0, 'A', 'r',
                  't', 0, 'I', 'C', 'M', 'T', 0, 0, 0, 0x40};
    // A gain of +6.0 dB becomes the factor 10^(6/20) = 1.99526, while +30.0 is not applied and
    // leaves 1. The comma in "1," keeps a value such as 1.99 from matching. Forty letters Z are
    // not hex digits and must give an empty cue list.
    const std::vector<Case> cases{
        {"gain6.wav", TinyWave(Info({{"IDPI", std::string("+6.0") + std::string(8, '\0')}})), "gain", "1.99526"},
        {"gain30.wav", TinyWave(Info({{"IDPI", std::string("+30.0") + std::string(7, '\0')}})), "gain", "1,"},
        {"markers.wav", TinyWave(Info({{"QVMK", markers}})), "cues",
         "[{\"index\":0,\"start\":44100,\"end\":-1,\"second\":-1,\"colour\":0,\"kind\":1"},
        {"colour.wav", TinyWave(Info({{"QVMK", markers}})), "colour", "16744448"},
        {"garbage.wav", TinyWave(Info({{"QVMK", std::string(40, 'Z')}})), "cues", "[]"},
        {"empty.wav", TinyWave(Info({{"INAM", ""}, {"IART", std::string("After empty") + '\0'}})), "artist", "\"After empty\""},
        {"gigabyte.wav", TinyWave(bigItem), "artist", "\"Art\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        testsupport::WriteFileBytes(path, c.file);
        const auto dump = Tool("tagdump", {path});
        ASSERT_EQ(dump.status, 0) << dump.output;
        // The expected text is compared with the start of the JSON value only, so the marker case
        // can stop after the first cue's kind.
        EXPECT_NE(dump.output.find("\"" + std::string(c.key) + "\":" + c.expected), std::string::npos) << dump.output;
    }
}

TEST(WaveAiffTables, FilesAndDataOfTwoGigabytesAreRefused)
{
    testsupport::TempDir dir;
    // A sparse file past 2 GB (no disk space used).
    const std::string big = (dir / "big.wav").string();
    testsupport::WriteFileBytes(big, TinyWave({}));
    // 2^31 + 64 bytes. The 64-bit type is needed because the shift would overflow an int. The RIFF
    // size field keeps its small value, so the refusal has to come from the size of the file
    // itself.
    std::filesystem::resize_file(big, (uint64_t(1) << 31) + 64);
    auto dump = Tool("tagdump", {big});
    EXPECT_NE(dump.output.find("\"corrupt_text\":\"Unsupported file : This file is more than 2GB in size\""),
              std::string::npos)
        << dump.output;
    // A RIFF size that says 2 GB or more in a small file.
    Bytes claims = TinyWave({});
    // Together the four bytes read 0x7FFFFFF8 = 2147483640. With the 8 header bytes that the field
    // does not count, the claimed file is exactly 2^31 bytes, right at the limit.
    claims[4] = 0xF8;
    claims[5] = claims[6] = 0xFF;
    claims[7] = 0x7F;
    const std::string path = (dir / "claims.wav").string();
    testsupport::WriteFileBytes(path, claims);
    dump = Tool("tagdump", {path});
    // The text differs from the one for the large file above, so the two limits are told apart.
    EXPECT_NE(dump.output.find(
                  "\"corrupt_text\":\"Unsupported file : This file has data blocks greater than 2GB in size\""),
              std::string::npos)
        << dump.output;
}

} // namespace
