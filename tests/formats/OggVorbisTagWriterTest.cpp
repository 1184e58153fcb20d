// Test label: threads (the writer runs its steps on its own thread)
// The tag writer framework and the Ogg Vorbis comment-header rewrite: the
// audio packets survive (decoded md5 from ffmpeg, ogginfo clean), the rest
// of a chained file is kept byte for byte, unknown comments keep their
// order, failures leave the file as it was, read-only files are left alone,
// abandoned rewrites leave nothing behind, mode bits and symlinks survive.

#include "formats/OggVorbisInfo.h"
#include "formats/OggVorbisTagWriter.h"
#include "formats/BufferReader.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/formats/OggVorbisTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using oggtest::MakeOgg;
using oggtest::Wide;

// Holds one reference to the song for the length of a scope: the constructor takes it and the
// destructor releases it, also when an ASSERT leaves the test early. Instances stay local and
// uncopied, since a copy would release the same reference a second time.
struct SongRef {
    COggVorbisInfo* song;
    explicit SongRef(const std::string& path) : song(new COggVorbisInfo(0, Wide(path).c_str())) { song->AddRef(); }
    ~SongRef() { song->Release(); }
    COggVorbisInfo* operator->() const { return song; }
};

// The md5 is taken over the decoded samples, not the file bytes, so a changed comment header
// leaves it alone while a lost or damaged audio packet changes it. The caller first checks that
// the result is not empty, or two failed decodes would compare as equal.
std::string DecodedMd5(const std::string& path)
{
    return testsupport::RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"}).output;
}

// Listing the whole folder catches a leftover under whatever name it has, and the set makes the
// comparison independent of the directory order.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(OggVorbisTagWriter, RewriteKeepsTheAudioAndUnknownComments)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("ogginfo");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "rewrite", 44100, 2, "6");
    ASSERT_FALSE(path.empty());
    // "-w" replaces the comments with these three. The unknown names are deliberately out of
    // alphabetical order, with TITLE between them, so sorting or regrouping by the writer would
    // show.
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", path, "-t", "ZZZ=first", "-t", "TITLE=old", "-t",
                                       "AAA=second"})
                  .status,
              0);
    const std::string before = DecodedMd5(path);
    ASSERT_FALSE(before.empty());
    const auto bytesBefore = testsupport::ReadFileBytes(path);

    SongRef song(path);
    song->ReadSongInfo();
    song->SetTitle(u"A much longer title than the one before, so that the header grows");
    std::string error;
    // A positive count only says that the writer reached its end; a failed rewrite also ends, so
    // the error text is checked as well.
    ASSERT_GT(oggtest::WriteAllTags(song.song, &error), 0);
    EXPECT_EQ(error, "");
    // Without this check, a writer that did nothing would pass the md5 comparison below.
    EXPECT_NE(testsupport::ReadFileBytes(path), bytesBefore);
    EXPECT_EQ(DecodedMd5(path), before);
    const auto info = testsupport::RunCommand({"ogginfo", path});
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    const std::string listed = testsupport::RunCommand({"vorbiscomment", "-l", path}).output;
    // rfind with position 0 is a prefix test. The two unknown comments come first in their old
    // order, and the rewritten TITLE moves from between them to the end.
    EXPECT_EQ(listed.rfind("ZZZ=first\nAAA=second\nTITLE=A much longer title", 0), 0u) << listed;
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"rewrite.ogg", "rewrite.wav"}));

    // The written file reads back and still decodes through the reader.
    SongRef again(path);
    again->ReadSongInfo();
    // Six seconds at 44,100 Hz are 264,600 samples, so the length survives the longer header.
    EXPECT_EQ(again->GetLengthSamples(), 6 * 44100.0);
}

TEST(OggVorbisTagWriter, AudioPacketsAreCopied256PerStep)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("ffprobe");
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "steps", 44100, 2, "12");
    ASSERT_FALSE(path.empty());
    // ffprobe counts the packets independently of the writer; "csv=p=0" leaves the bare number for
    // stoi.
    const auto probed = testsupport::RunCommand(
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    const int packets = std::stoi(probed.output);
    // More than 512 packets guarantee at least two full copy calls before the one that meets the
    // end.
    ASSERT_GT(packets, 512);
    SongRef song(path);
    song->ReadSongInfo();
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    auto* ogg = dynamic_cast<COggVorbisTagWriter*>(writer.get());
    ASSERT_NE(ogg, nullptr);
    // The first call deals with what precedes the audio and leaves the writer at step 1, the
    // copying step.
    writer->WriteAllTagsStep();
    EXPECT_EQ(ogg->GetStep(), 1);
    int copyCalls = 0;
    // With 1,000 packets, three calls copy 768 and a fourth copies 232 and finds the end. With
    // exactly 1,024, four full calls are followed by a fifth that finds only the end. The limit of
    // 1,000 calls stops the loop if the step never advances.
    while (ogg->GetStep() == 1 && copyCalls < 1000) {
        writer->WriteAllTagsStep();
        ++copyCalls;
    }
    // 256 packets a call; the call that finds the end moves on.
    EXPECT_EQ(copyCalls, packets / 256 + 1);
    EXPECT_EQ(ogg->GetStep(), 2);
    writer->WriteAllTagsStep(); // end of stream and the rest
    EXPECT_EQ(ogg->GetStep(), 3);
    // The song file is not yet replaced here, so IsDone must stay false through the next call too;
    // a caller that stopped now would lose the edit.
    EXPECT_FALSE(writer->IsDone());
    writer->WriteAllTagsStep(); // clean up
    EXPECT_FALSE(writer->IsDone());
    writer->WriteAllTagsStep(); // replace
    EXPECT_TRUE(writer->IsDone());
    EXPECT_EQ(writer->GetProgress(), 1.0f);
    EXPECT_FALSE(writer->HasError());
}

TEST(OggVorbisTagWriter, TheWritersOwnThreadRunsTheSteps)
{
    REQUIRE_OGG_TOOLS();
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "threaded", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    song->SetAlbum(u"From the worker");
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    ASSERT_TRUE(writer->HasThreadFunction());
    writer->StartThread();
    // The test never calls a step itself: it only wakes the worker and yields until the work is
    // done. The bound turns a stuck worker into a failed expectation instead of an endless test.
    for (int i = 0; i < 100000 && !writer->IsDone(); ++i) {
        writer->Wake();
        std::this_thread::yield();
    }
    // The thread is stopped before the final state is checked, and the writer is destroyed before
    // another program opens the file.
    writer->StopThread();
    EXPECT_TRUE(writer->IsDone());
    writer.reset();
    const std::string listed = testsupport::RunCommand({"vorbiscomment", "-l", path}).output;
    EXPECT_NE(listed.find("ALBUM=From the worker\n"), std::string::npos) << listed;
}

TEST(OggVorbisTagWriter, AChainedFileKeepsItsSecondStream)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string first = MakeOgg(dir, "first", 44100, 2, "1.5");
    const std::string second = MakeOgg(dir, "second", 44100, 1, "1");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const auto tail = testsupport::ReadFileBytes(second);
    auto chained = testsupport::ReadFileBytes(first);
    // Plain concatenation makes a valid chained Ogg file: the second stream begins with its own
    // headers right after the first one ends.
    chained.insert(chained.end(), tail.begin(), tail.end());
    const std::string path = (dir / "chained.ogg").string();
    testsupport::WriteFileBytes(path, chained);

    SongRef song(path);
    song->ReadSongInfo();
    song->SetArtist(u"Chain");
    ASSERT_GT(oggtest::WriteAllTags(song.song), 0);
    const auto after = testsupport::ReadFileBytes(path);
    ASSERT_GT(after.size(), tail.size());
    // The new artist can change the length of the first stream, so the second is compared from the
    // end of the file, not from its old offset.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - long(tail.size())));

    // The mono second link decodes into both channels of the stereo reader.
    song->ReadSongInfo();
    // The length covers both links: 1.5 s plus 1 s at 44,100 Hz is 110,250 samples.
    EXPECT_EQ(song->GetLengthSamples(), 2.5 * 44100.0);
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    // The right channel starts at 9.0, so a reader that filled only the left one could not leave
    // the two buffers equal.
    std::vector<float> left(4096), right(4096, 9.0f);
    // The first link ends at sample 66,150, so a read of 4,096 frames from 80,000 lies wholly in
    // the mono second link.
    ASSERT_EQ(reader->ReadFrames(left.data(), right.data(), 80000, 4096), 4096);
    EXPECT_EQ(left, right);
}

TEST(OggVorbisTagWriter, FilesThatAreNotOggAreLeftAsTheyWere)
{
    testsupport::TempDir dir;
    // The two sizes reach different failures: 1,000 bytes run out while input is still wanted, and
    // 10,000 are enough to be judged as not Ogg.
    struct Case {
        size_t size;
        const char* error;
    } cases[] = {{1000, "Input truncated or empty."}, {10000, "Input is not an Ogg bitstream."}};
    for (const Case& c : cases) {
        const std::string path = (dir / ("fake" + std::to_string(c.size) + ".ogg")).string();
        std::vector<unsigned char> bytes(c.size);
        // Neighbouring bytes differ by 7 modulo 256, so the pattern can never contain the page
        // mark "OggS".
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + 3);
        testsupport::WriteFileBytes(path, bytes);
        SongRef song(path);
        std::string error;
        EXPECT_GT(oggtest::WriteAllTags(song.song, &error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(testsupport::ReadFileBytes(path), bytes);
    }
    EXPECT_EQ(Names(dir.Path()).size(), 2u); // no temporary file left
}

TEST(OggTagWriterFramework, AReadOnlyFileIsMarkedAndLeftAlone)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "readonly", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    SongRef song(path);
    song->ReadSongInfo();
    song->SetTitle(u"changed");
    // The permission changes after the title edit but before the writer is created, because
    // creating the writer is what detects it and sets the status bit.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto bytes = testsupport::ReadFileBytes(path);
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    EXPECT_NE(song->GetStatusBits() & CSongInfo::kStatusReadOnly, 0u);
    EXPECT_TRUE(song->IsReadOnly());
    EXPECT_TRUE(writer->GetTempPath().empty());
    // With no temporary path there is nothing to do, so a single step finishes.
    writer->WriteAllTagsStep();
    EXPECT_TRUE(writer->IsDone());
    writer.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(path), bytes);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"readonly.ogg", "readonly.wav"}));

    // A new writer looks at the permission again, so the read-only mark is cleared and the pending
    // title gets written.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_GT(oggtest::WriteAllTags(song.song), 0);
    EXPECT_EQ(song->GetStatusBits() & CSongInfo::kStatusReadOnly, 0u);
    EXPECT_NE(testsupport::ReadFileBytes(path), bytes);
}

TEST(OggTagWriterFramework, AnAbandonedRewriteLeavesNoTemporaryFile)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "abandon", 44100, 2, "2");
    ASSERT_FALSE(path.empty());
    const auto bytes = testsupport::ReadFileBytes(path);
    SongRef song(path);
    song->ReadSongInfo();
    song->SetTitle(u"never written");
    // Header, at least one copy call, end of stream and clean-up take four calls, so the
    // replacement comes with the fifth at the earliest. Stopping after one to four covers the
    // states before it, and each round also shows that the last one left the temporary name free.
    for (int steps = 1; steps <= 4; ++steps) {
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        EXPECT_EQ(writer->GetTempPath(), path + ".tmp");
        for (int i = 0; i < steps; ++i) {
            writer->WriteAllTagsStep();
            EXPECT_FALSE(writer->IsDone()) << i; // not before the replacing step
        }
        EXPECT_TRUE(fs::exists(path + ".tmp"));
        // Destroying an unfinished writer is what deletes its temporary file.
        writer.reset();
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"abandon.ogg", "abandon.wav"})) << steps;
        EXPECT_EQ(testsupport::ReadFileBytes(path), bytes);
    }
}

TEST(OggTagWriterFramework, ModeBitsAndSymlinksSurviveAReplace)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string target = MakeOgg(dir, "target", 44100, 2, "1");
    ASSERT_FALSE(target.empty());
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = (dir / "link.ogg").string();
    fs::create_symlink(target, link);
    const auto bytes = testsupport::ReadFileBytes(target);

    SongRef song(link);
    song->ReadSongInfo();
    song->SetTitle(u"through the link");
    ASSERT_GT(oggtest::WriteAllTags(song.song), 0);
    // The link must still be a link while its target has new bytes: the replacement lands on the
    // resolved file, not on the link's own name.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(testsupport::ReadFileBytes(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. 0640 is the mode set above, which a newly
    // created file would not normally have.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"link.ogg", "target.ogg", "target.wav"}));
}

TEST(OggTagWriterFramework, APlantedTemporaryNameIsNeverFollowed)
{
    REQUIRE_OGG_TOOLS();
    testsupport::TempDir dir;
    const std::string path = MakeOgg(dir, "song", 44100, 2, "1");
    ASSERT_FALSE(path.empty());
    const std::string victim = (dir / "victim").string();
    testsupport::WriteFileBytes(victim, {'k', 'e', 'e', 'p'});
    fs::permissions(victim, fs::perms::owner_read);
    // The usual temporary name is now taken by a link to another file, so opening that name for
    // writing would reach the victim.
    fs::create_symlink(victim, path + ".tmp");

    SongRef song(path);
    song->ReadSongInfo();
    song->SetTitle(u"safe");
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    EXPECT_NE(writer->GetTempPath(), path + ".tmp");
    // The writer steps aside to a longer name that begins with the usual one, which keeps its
    // temporary file beside the song.
    EXPECT_EQ(writer->GetTempPath().rfind(path + ".tmp.", 0), 0u);
    while (!writer->IsDone())
        writer->WriteAllTagsStep();
    writer.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read); // never chmod-ed
    // The link was not made by the writer, so neither the rewrite nor the clean-up may remove it.
    EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
    SongRef again(path);
    again->ReadSongInfo();
    EXPECT_EQ(WideToUtf8(again->GetText(kColumnTitle)), "safe");
}

} // namespace
