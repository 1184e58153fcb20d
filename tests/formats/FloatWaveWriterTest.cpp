#include "formats/FloatWaveWriter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Stereo samples that differ at every position (a gap or a doubled piece
// shows).
std::vector<float> Ramp(size_t frames)
{
    std::vector<float> samples(2 * frames);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i))) * 0.5f;
    return samples;
}

// The file's samples as sox decodes them (raw 32-bit float).
std::vector<float> ReadBack(const std::string& path)
{
    const testsupport::CommandResult result =
        testsupport::RunCommand({"sox", path, "-t", "f32", "-e", "floating-point", "-b", "32", "-"});
    EXPECT_EQ(result.status, 0);
    std::vector<float> samples(result.output.size() / sizeof(float));
    std::memcpy(samples.data(), result.output.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

// Blocks of many sizes (a few frames, pieces that cross the gathering
// buffer's end, blocks larger than it) make the same file as one write of
// the whole, and sox reads every sample back in order.
TEST(FloatWaveWriter, BlocksOfAnySizeMakeTheSameFile)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const size_t bufferFrames = CFloatWaveWriter::kBufferBytes / 8;
    const std::vector<float> samples = Ramp(3 * bufferFrames + 1234);
    const std::string whole = (dir / "whole.wav").string();
    ASSERT_TRUE(WriteFloatWave(whole, samples, 2, 44100));

    const std::vector<std::vector<size_t>> patterns = {
        {32},                                  // the engine's block
        {7, 1, 4093},                          // odd sizes, crossing the buffer's end
        {bufferFrames - 1, 2, bufferFrames},   // exactly the buffer, around it
        {2 * bufferFrames + 5, 3},             // larger than the buffer
    };
    for (size_t p = 0; p < patterns.size(); ++p) {
        const std::string path = (dir / ("blocks" + std::to_string(p) + ".wav")).string();
        CFloatWaveWriter writer;
        ASSERT_TRUE(writer.Open(path, 2, 44100));
        size_t done = 0;
        for (size_t k = 0; done < samples.size() / 2; ++k) {
            const size_t frames = std::min(patterns[p][k % patterns[p].size()], samples.size() / 2 - done);
            ASSERT_TRUE(writer.Write(samples.data() + 2 * done, frames));
            done += frames;
        }
        EXPECT_EQ(writer.FramesWritten(), samples.size() / 2);
        ASSERT_TRUE(writer.Close()) << writer.Error();
        EXPECT_EQ(testsupport::ReadFileBytes(path), testsupport::ReadFileBytes(whole)) << p;
        // sox carries samples as 32-bit integers: equal to a millionth.
        const std::vector<float> back = ReadBack(path);
        ASSERT_EQ(back.size(), samples.size()) << p;
        float worst = 0.0f;
        for (size_t i = 0; i < back.size(); ++i)
            worst = std::max(worst, std::fabs(back[i] - samples[i]));
        EXPECT_LT(worst, 1e-6f) << p;
    }
}

// What was gathered but not written is dropped with the file.
TEST(FloatWaveWriter, AbandonLeavesNothing)
{
    testsupport::TempDir dir;
    const std::string path = (dir / "gone.wav").string();
    const std::vector<float> samples = Ramp(100);
    {
        CFloatWaveWriter writer;
        ASSERT_TRUE(writer.Open(path, 2, 44100));
        ASSERT_TRUE(writer.Write(samples.data(), 100));
        writer.Abandon();
        EXPECT_FALSE(writer.Close());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
}
