// The MP3 tag writer driven as a CTagWriter: a full rewrite stepped to its end
// on an MP3 made by lame and tagged by mutagen, checked by mutagen (tags) and
// ffmpeg's decoded-audio md5 (audio unchanged).
#include "core/FileReader.h"
#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3TagWriter.h"
#include "library/songs/SongInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A non-zero exit status is recorded as a non-fatal failure labelled with the last argument, and
// whatever the tool printed is still returned. The calling test therefore runs on and must check
// the output itself where it depends on it.
std::string RunTool(const std::vector<std::string>& argv)
{
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.status, 0) << argv.back();
    return result.output;
}

// Hashes the decoded audio streams, not the file's bytes, so the value stays equal across a tag
// rewrite as long as the samples do.
std::string DecodedMd5(const std::filesystem::path& path)
{
    return RunTool({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "md5", "-"});
}

// A missing title or artist prints an empty value instead of raising, so a failed check can show
// the whole listing. Several TXXX:other texts would be joined by commas.
const char* kMutagenTags = R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print('title=' + (str(t['TIT2'].text[0]) if 'TIT2' in t else ''))
print('artist=' + (str(t['TPE1'].text[0]) if 'TPE1' in t else ''))
print('other=' + ','.join(str(x.text[0]) for x in t.getall('TXXX:other')))
)";

} // namespace

TEST(Mp3TagWriterFramework, SteppedFullRewriteChangesTagsAndKeepsAudioAndId3v1)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const auto wav = dir / "tone.wav";
    const auto path = dir / "song.mp3";
    RunTool({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "3", "sine", "440"});
    RunTool({"lame", "--quiet", "-b", "128", wav.string(), path.string()});
    const std::string python = testsupport::SystemPython();
    // v1=2 makes mutagen create an ID3v1 block as well, which the rewrite has to replace rather
    // than copy along with the audio.
    RunTool({python, "-c",
         "import sys\nfrom mutagen.id3 import ID3, TIT2, TPE1, TXXX\nt=ID3()\nt.add(TIT2(encoding=3,text='old'))\n"
         "t.add(TPE1(encoding=3,text='Old artist'))\nt.add(TXXX(encoding=3,desc='other',text='kept'))\n"
         "t.save(sys.argv[1], v2_version=4, v1=2)",
         path.string()});
    const std::string md5Before = DecodedMd5(path);
    // Two empty results would compare equal at the end, so an empty hash must stop the test here.
    ASSERT_FALSE(md5Before.empty());
    ASSERT_EQ(testsupport::ReadFileBytes(path).size() > 128, true);

    CSongInfo* song = new CSongInfo(0, Utf8ToWide(path.string()).c_str(), false);
    CID3TagHandler handler;
    {
        // The inner scope ends the reader before the writer replaces the file at the same path.
        Tarvex::CFileReader reader(path.string());
        int64_t length = 0;
        ASSERT_TRUE(handler.ReadTags(&reader, song, &length));
    }
    // The check mark does not exist in Latin-1, so the ID3v1 check at the end uses the plain ASCII
    // artist instead.
    song->SetTitle(u"Néw title ✓");
    song->SetArtist(u"New artist");
    {
        CMp3TagWriter writer(song, &handler);
        ASSERT_FALSE(writer.GetTempPath().empty());
        int steps = 0;
        // The step limit turns a writer that never finishes into a failed assertion instead of a
        // hang.
        while (!writer.IsDone() && steps < 1000) {
            writer.WriteAllTagsStep();
            ++steps;
            if (!writer.IsDone()) {
                // The song's path must exist between any two steps, even while the new file is
                // being built.
                EXPECT_TRUE(std::filesystem::exists(path));
            }
        }
        ASSERT_TRUE(writer.IsDone());
        EXPECT_FALSE(writer.HasError());
        // The tag, at least two audio chunks (about 48 KiB a second), the end.
        EXPECT_GE(steps, 3);
        EXPECT_EQ(writer.GetProgress(), 1.0f);
        EXPECT_TRUE(writer.GetTempPath().empty());
    }
    song->Release();
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    const std::string tags = RunTool({python, "-c", kMutagenTags, path.string()});
    EXPECT_NE(tags.find("title=Néw title ✓"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=New artist"), std::string::npos) << tags;
    EXPECT_NE(tags.find("other=kept"), std::string::npos) << tags;
    EXPECT_EQ(DecodedMd5(path), md5Before);
    // Exactly one ID3v1 block at the end, holding the new artist.
    const auto bytes = testsupport::ReadFileBytes(path);
    // Guarantees that both 128-byte slices taken below lie inside the file.
    ASSERT_GT(bytes.size(), 256u);
    EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    // A marker here would mean the old block was kept in front of the new one.
    EXPECT_NE(std::string(bytes.end() - 256, bytes.end() - 253), "TAG");
    // The artist follows the 3-byte marker and the 30-byte title, so it starts at offset 33; its
    // 10 characters end at 43.
    EXPECT_EQ(std::string(bytes.end() - 128 + 33, bytes.end() - 128 + 43), "New artist");
}

TEST(Mp3TagWriterFramework, AbandonedRewriteLeavesOriginalAndNoTemporaryFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const auto wav = dir / "tone.wav";
    const auto path = dir / "song.mp3";
    RunTool({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "3", "sine", "440"});
    RunTool({"lame", "--quiet", "-b", "128", wav.string(), path.string()});
    const auto before = testsupport::ReadFileBytes(path);
    CSongInfo* song = new CSongInfo(0, Utf8ToWide(path.string()).c_str(), false);
    CID3TagHandler handler;
    {
        Tarvex::CFileReader reader(path.string());
        int64_t length = 0;
        handler.ReadTags(&reader, song, &length);
    }
    song->SetTitle(u"Abandoned");
    std::string temp;
    {
        CMp3TagWriter writer(song, &handler);
        // Copied while the rewrite is pending, because the name is needed after the writer is
        // gone.
        temp = writer.GetTempPath();
        ASSERT_FALSE(temp.empty());
        writer.WriteAllTagsStep();
        writer.WriteAllTagsStep();
        // Two steps must leave work to do, otherwise leaving the scope would not abandon anything.
        // The writer's destruction here is what ends the rewrite.
        EXPECT_FALSE(writer.IsDone());
    }
    song->Release();
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(testsupport::ReadFileBytes(path), before);
}
