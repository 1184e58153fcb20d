// The MP3 song record: the stepped frame scan run through the song's task,
// the frame index and the published facts and texts.

#include <gtest/gtest.h>

#include <string>

#include "core/TextConversion.h"
#include "formats/LengthText.h"
#include "formats/Mp3Info.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the song's task as a reader thread would until the song is ready.
int RunUntilReady(CMp3Info* song)
{
    // The cap ends the loop for a song that never becomes ready. Readiness is tested before each
    // step, so the count includes the step that made the song ready, and a song that is ready
    // already gives 0.
    int steps = 0;
    while (!song->IsInformationReady() && steps < 10000) {
        song->Run();
        ++steps;
    }
    return steps;
}

std::u16string Text(CMp3Info* song, ColumnId column)
{
    // The text is copied, so a result taken before a rescan can still be compared after it. A null
    // text and an empty one both come back as an empty string.
    const char16_t* t = song->GetText(column);
    return t ? std::u16string(t) : std::u16string();
}

TEST(Mp3Info, RecognisesMp3Paths)
{
    struct Case {
        const char16_t* path;
        bool mp3;
    } cases[] = {
        {u"/music/a.mp3", true}, {u"/music/B.MP3", true}, {u"/music/c.Mp3", true}, {u".mp3", false},
        {u"/music/.hidden.mp3", false}, {u"/music/a.mp4", false}, {u"/music/a.wav", false}, {nullptr, false},
    };
    // Case in the extension does not matter, but a file name that starts with a dot is refused
    // even when it ends in .mp3. The null path is swapped for a word before it reaches the failure
    // message.
    for (const Case& c : cases)
        EXPECT_EQ(IsMp3File(c.path), c.mp3) << (c.path ? WideToUtf8(c.path) : "null");
}

TEST(Mp3Info, ScanStepsBuildTheIndexAndPublishTheFacts)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffprobe");
    testsupport::TempDir dir;
    const std::string wav = (dir / "a.wav").string();
    const std::string mp3 = (dir / "a.mp3").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "3", "sine", "440", "vol",
                                       "0.5"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    // With csv=p=0 the output is the bare packet count, which std::stoi can read directly.
    const auto probed = testsupport::RunCommand({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                                 "stream=nb_read_packets", "-of", "csv=p=0", mp3});
    const int frames = std::stoi(probed.output) + 1; // and the Info frame

    CMp3Info* song = new CMp3Info(0, Utf8ToWide(mp3).c_str(), false);
    // The song is reference counted: this reference keeps it alive through the test and Release
    // gives it back, so nothing here deletes it.
    song->AddRef();
    song->SetReaderAttached(false); // 20 frames per step
    const int steps = RunUntilReady(song);
    // With 117 frames, 117 / 20 + 2 is 7: five full steps, one for the last 17 frames and one that
    // publishes.
    EXPECT_EQ(steps, frames / 20 + 2); // scan steps, then the step that publishes
    EXPECT_TRUE(song->IsFrameIndexComplete());
    EXPECT_EQ(song->GetFrameCount(), frames);
    EXPECT_EQ(song->GetLayer(), 3);
    EXPECT_EQ(song->GetMpeg1Flag(), 1);
    EXPECT_EQ(song->SamplesPerFrame(), 1152);
    EXPECT_TRUE(song->IsStereo());
    EXPECT_DOUBLE_EQ(song->GetSampleRate(), 44100.0);
    // The length counts whole frames, the Info frame among them, with no encoder padding taken
    // off.
    EXPECT_DOUBLE_EQ(song->GetLengthSamples(), frames * 1152.0);
    EXPECT_FLOAT_EQ(song->GetScanProgress(), 1.0f);
    // The first frame starts at byte 0 because no tag precedes it. An offset of 0 is also what a
    // cleared index returns, so frame 1 is the one that tells a filled index from an empty one.
    EXPECT_EQ(song->GetFrameOffset(0), 0);
    EXPECT_GT(song->GetFrameOffset(1), 0);
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(Text(song, kColumnBitrateText), u"128.0kbps");
    EXPECT_EQ(Text(song, kColumnSampleRateText), u"44.1k");
    const auto* size = static_cast<const int32_t*>(song->GetValue(kColumnByteSize));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(*size, int32_t(testsupport::ReadFileBytes(mp3).size()));
    EXPECT_EQ(Text(song, kColumnLengthText), FormatLengthText(frames * 1152.0 / 44100.0));

    // A new scan puts the song back to unknown and runs again.
    song->RequestFrameScan();
    // These two checks must come before the next step, while the request alone has taken effect.
    EXPECT_FALSE(song->IsInformationReady());
    EXPECT_EQ(song->GetFrameOffset(1), 0);
    song->SetReaderAttached(true); // 200 frames per step
    // The larger step shows in the count: 117 frames need only 117 / 200 + 2 = 2 steps.
    EXPECT_EQ(RunUntilReady(song), frames / 200 + 2);
    EXPECT_EQ(song->GetFrameCount(), frames);
    song->Release();
}

TEST(Mp3Info, TheFactsPublishedOnEveryLaterStepFollowAFileRescannedWithOtherFacts)
{
    // Once the scan is done, every step of the song's task publishes the
    // facts again (their texts made only when a fact changed): a file
    // written anew with another rate, bitrate and length and scanned again
    // shows its own texts, as a song made for it does.
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const std::string wav = (dir / "a.wav").string();
    const std::string mp3 = (dir / "a.mp3").string();
    // Each call overwrites the same two paths, so an existing song finds new contents under its
    // old name.
    auto encode = [&](const char* seconds, const char* rate, const char* kbps) {
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", rate, "-c", "2", wav, "synth", seconds, "sine", "440",
                                           "vol", "0.5"})
                      .status,
                  0);
        ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", kbps, wav, mp3}).status, 0);
    };
    // Joins the facts into one string for a single comparison; a missing byte size shows as -1.
    auto texts = [](CMp3Info* song) {
        const auto* size = static_cast<const int32_t*>(song->GetValue(kColumnByteSize));
        return Text(song, kColumnBitrateText) + u"|" + Text(song, kColumnSampleRateText) + u"|" +
               Text(song, kColumnLengthText) + u"|" + Text(song, kColumnSizeText) + u"|" +
               Utf8ToWide(std::to_string(size ? *size : -1));
    };
    encode("3", "44100", "128");
    CMp3Info* song = new CMp3Info(0, Utf8ToWide(mp3).c_str(), false);
    song->AddRef();
    RunUntilReady(song);
    const std::u16string first = texts(song);
    // Further steps on an unchanged file must leave the texts as they were.
    for (int i = 0; i < 3; ++i) {
        song->Run();
        EXPECT_EQ(texts(song), first);
    }
    encode("5", "48000", "192");
    song->RequestFrameScan();
    RunUntilReady(song);
    // One step beyond readiness, so the comparison covers a repeated publish too.
    song->Run();
    CMp3Info* fresh = new CMp3Info(0, Utf8ToWide(mp3).c_str(), false);
    fresh->AddRef();
    RunUntilReady(fresh);
    EXPECT_EQ(texts(song), texts(fresh));
    // Shows that the second encoding really changed the facts; otherwise stale texts could pass
    // the comparison above.
    EXPECT_NE(texts(song), first);
    EXPECT_EQ(Text(song, kColumnBitrateText), u"192.0kbps");
    fresh->Release();
    song->Release();
}

TEST(Mp3Info, TagOnlyFileIsReadyWithNoFramesAndMarkedCorrupt)
{
    testsupport::TempDir dir;
    // An ID3v2 header whose size field says 50, so the tag covers 60 bytes; the other 140 are
    // zeros and hold no frame sync.
    std::vector<unsigned char> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 50};
    tag.resize(200, 0);
    testsupport::WriteFileBytes(dir / "tag.mp3", tag);
    CMp3Info* song = new CMp3Info(0, Utf8ToWide((dir / "tag.mp3").string()).c_str(), false);
    song->AddRef();
    RunUntilReady(song);
    // Needed because the helper also returns when its cap is reached.
    EXPECT_TRUE(song->IsInformationReady());
    EXPECT_EQ(song->GetFrameCount(), 0);
    EXPECT_DOUBLE_EQ(song->GetLengthSamples(), 0.0);
    ASSERT_TRUE(song->GetCorruptMessage().has_value());
    EXPECT_EQ(*song->GetCorruptMessage(), u"Corrupt file: This mp3 contains no valid frames");
    song->Release();
}

TEST(Mp3Info, MissingFileMakesNoProgress)
{
    CMp3Info* song = new CMp3Info(0, u"/nonexistent/folder/x.mp3", false);
    song->AddRef();
    // A few fixed steps are enough, since this song never becomes ready and the helper would run
    // to its cap.
    for (int i = 0; i < 5; ++i)
        song->Run();
    EXPECT_FALSE(song->IsInformationReady());
    EXPECT_FALSE(song->IsFrameIndexComplete());
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    song->Release();
}

} // namespace
