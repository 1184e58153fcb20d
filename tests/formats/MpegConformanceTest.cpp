// Conformance of the MP3 road a deck uses against the reference output of
// the ISO/IEC 11172-4 test streams: each stream is opened as a song (its
// record, frame scan, buffer reader and cache, as the audiodump tool runs
// them), and every frame the reader delivers is compared with the reference
// decoder's frame and with mpg123's, within the full-accuracy limits. A frame
// written as silence where the reference has sound is a failed frame. The
// song read in a shuffled block order is the same song.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/MpegHeaderCheck.h"
#include "tests/formats/Mp3ReaderOutput.h"
#include "tests/formats/MpegStreamWalk.h"
#include "tests/support/TestSupport.h"

namespace {

using readeroutput::CompareFrames;
using readeroutput::ExpectFullAccuracy;
using readeroutput::FrameComparison;

std::vector<std::string> ConformanceStreams()
{
    std::vector<std::string> names;
    const auto folder = testsupport::TestDataDir() / "mpeg";
    if (!std::filesystem::exists(folder))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".bit")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The streams below are made from the folder's contents when the program
// starts; this test fails when the folder is missing or holds no streams,
// which would otherwise leave nothing to run.
TEST(MpegConformanceData, TheFolderHoldsEveryStreamWithItsReference)
{
    const auto folder = testsupport::TestDataDir() / "mpeg";
    REQUIRE_TEST_DATA(folder);
    const std::vector<std::string> streams = ConformanceStreams();
    EXPECT_FALSE(streams.empty()) << "no .bit streams in " << folder.lexically_normal().string();
    for (const std::string& name : streams)
        REQUIRE_TEST_DATA(folder / (name + ".pcm"));
}

// Layer III frames at the start of a stream whose main data begins before
// the stream's first main-data byte (a stream cut out of a longer one).
size_t FramesBeforeTheReservoir(const std::vector<StreamFrame>& frames)
{
    size_t leading = 0;
    int available = 0;
    for (const StreamFrame& f : frames) {
        if (f.layer != 3 || !f.complete || f.mainDataBegin <= available)
            break;
        ++leading;
        available += f.mainDataBytes;
    }
    return leading;
}

class MpegConformance : public ::testing::TestWithParam<std::string> {};

// How the frames line up:
// - The song holds every complete frame of the stream, as mpg123 does.
// - Leading offset: for a layer III frame whose data lies before the start
//   of the stream the reference holds nothing; the reader writes a frame of
//   silence there, so every later frame keeps its place.
// - The reference decoder writes a layer III frame once it has read the next
//   header, so a last frame that ends the file is missing from its output.
// - The layer I and II references go on past the last frame with the decay
//   of the synthesis filter (less than its 512 samples per channel), then
//   zeros up to a round length; the song ends with its last frame.
TEST_P(MpegConformance, EveryFrameTheReaderDeliversIsWithinFullAccuracy)
{
    REQUIRE_TOOL("mpg123");
    const auto folder = testsupport::TestDataDir() / "mpeg";
    REQUIRE_TEST_DATA(folder / (GetParam() + ".bit"));
    REQUIRE_TEST_DATA(folder / (GetParam() + ".pcm"));
    const auto bits = testsupport::ReadFileBytes(folder / (GetParam() + ".bit"));
    const auto pcmBytes = testsupport::ReadFileBytes(folder / (GetParam() + ".pcm"));
    std::vector<int16_t> reference(pcmBytes.size() / 2);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = int16_t(uint16_t(pcmBytes[2 * i]) | uint16_t(pcmBytes[2 * i + 1] << 8));

    const std::vector<StreamFrame> walk = WalkFrames(bits, FirstStreamHeader(bits));
    ASSERT_FALSE(walk.empty());
    const size_t complete = size_t(std::count_if(walk.begin(), walk.end(), [](const StreamFrame& f) {
        return f.complete;
    }));
    const int layer = walk.front().layer;
    const size_t channels = size_t(walk.front().channels);
    const size_t frameValues = size_t(MpegSamplesPerFrame(layer, walk.front().mpeg1)) * channels;
    const StreamFrame& last = walk[complete - 1];
    const bool lastEndsTheFile = size_t(last.position + 4 + last.length) == bits.size();
    const size_t leading = FramesBeforeTheReservoir(walk);
    const size_t trailing = layer == 3 && lastEndsTheFile ? 1 : 0;
    const size_t referenceFrames = complete - leading - trailing;

    // The reference as documented above.
    if (layer == 3) {
        ASSERT_EQ(reference.size(), referenceFrames * frameValues);
    } else {
        ASSERT_GE(reference.size(), referenceFrames * frameValues);
        for (size_t i = referenceFrames * frameValues + 512 * channels; i < reference.size(); ++i)
            ASSERT_EQ(reference[i], 0) << "reference value " << i << " past the filter's decay";
    }

    // The stream as a song.
    testsupport::TempDir dir;
    const std::string mp3 = (dir / (GetParam() + ".mp3")).string();
    const std::string wav = (dir / "dump.wav").string();
    testsupport::WriteFileBytes(mp3, bits);
    const readeroutput::DumpRun dump = readeroutput::RunAudioDump(mp3, wav);
    ASSERT_EQ(dump.status, 0) << dump.messages;
    // A legal stream is no corrupt song (no guard refuses its frames).
    EXPECT_EQ(dump.messages, "");
    int dumpChannels = 0;
    const std::vector<float> ours = readeroutput::ReadDump(wav, &dumpChannels);
    ASSERT_EQ(size_t(dumpChannels), channels);
    ASSERT_EQ(ours.size(), complete * frameValues) << "frames: " << ours.size() / frameValues << " of " << complete;
    for (size_t i = 0; i < leading * frameValues; ++i)
        ASSERT_EQ(ours[i], 0.0f) << "leading frame " << i / frameValues;

    // Blocks filled in a shuffled order (each a seek, with the reader's
    // pre-roll before it) give the same song.
    const std::string shuffled = (dir / "shuffled.wav").string();
    ASSERT_EQ(readeroutput::RunAudioDump(mp3, shuffled, true).status, 0);
    const std::vector<float> mixed = readeroutput::ReadDump(shuffled);
    ASSERT_EQ(mixed.size(), ours.size());
    const auto firstDifference = std::mismatch(ours.begin(), ours.end(), mixed.begin());
    EXPECT_TRUE(firstDifference.first == ours.end())
        << "shuffled blocks differ from frame " << size_t(firstDifference.first - ours.begin()) / frameValues;

    const FrameComparison iso = CompareFrames(ours, leading, reference, frameValues, referenceFrames);
    EXPECT_EQ(iso.frames, referenceFrames);
    ExpectFullAccuracy(iso, "against the reference");

    // mpg123 decodes every frame, the ones the reference leaves out too.
    const std::vector<int16_t> theirs = readeroutput::Mpg123Samples(mp3);
    ASSERT_EQ(theirs.size(), ours.size());
    const FrameComparison peer = CompareFrames(ours, 0, theirs, frameValues, complete);
    ExpectFullAccuracy(peer, "against mpg123");

    std::printf("%-14s frames %zu (leading %zu, reference %zu) reference: rms %.3f max %d; mpg123: rms %.3f max %d "
                "(steps of 16 bits; limits rms %.3f max %d)\n",
                GetParam().c_str(), complete, leading, referenceFrames, iso.rms, iso.maximum, peer.rms, peer.maximum,
                readeroutput::RmsLimitSteps(), readeroutput::kMaximumLimitSteps);
    RecordProperty("rms", std::to_string(iso.rms));
    RecordProperty("max", std::to_string(iso.maximum));
    RecordProperty("frames_compared", std::to_string(iso.frames));
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegConformance, ::testing::ValuesIn(ConformanceStreams()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
