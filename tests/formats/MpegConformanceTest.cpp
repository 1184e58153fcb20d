// Conformance of the MPEG audio decoder against the reference output of the
// ISO/IEC 11172-4 test streams, within the full-accuracy limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/MpegDecoder.h"
#include "formats/MpegHeaderCheck.h"
#include "tests/formats/MpegStreamWalk.h"
#include "tests/support/TestSupport.h"

namespace {

struct DecodedFrame {
    int64_t position;
    int32_t result;
    std::vector<float> interleaved;
};

struct DecodedStream {
    int channels = 0;
    int samplesPerFrame = 0;
    size_t firstHeader = 0;
    std::vector<DecodedFrame> frames;
};

// Decodes a whole stream with the facts of its first frame, keeping where
// each decoded frame stood.
DecodedStream DecodeAll(const std::vector<unsigned char>& bytes)
{
    DecodedStream result;
    CMemoryByteSource source(bytes.data(), bytes.size());
    uint32_t first = 0;
    size_t at = 0;
    for (; at + 4 <= bytes.size(); ++at) {
        first = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
                bytes[at + 3];
        if (CMpegHeaderCheck::TestHeader(first))
            break;
    }
    result.firstHeader = at;
    const MpegHeaderFields f(first);
    const int spf = MpegSamplesPerFrame(f.layer, f.versionBit == 1);
    CMpegDecoder decoder;
    if (!decoder.Open(source, f.layer, spf, f.channelMode, f.versionBit, f.rateIndex, 0))
        return result;
    result.channels = f.channelMode == 3 ? 1 : 2;
    result.samplesPerFrame = spf;
    std::vector<float> left(CMpegDecoder::kMaxFrameSamples), right(CMpegDecoder::kMaxFrameSamples);
    while (true) {
        const int64_t position = decoder.GetCurrentHeaderPosition();
        const int32_t n = decoder.DecodeFrame(left.data(), right.data());
        if (n <= 0)
            break;
        DecodedFrame frame{position, decoder.GetLastFrameResult(), {}};
        const int perChannel = n / result.channels;
        for (int i = 0; i < perChannel; ++i) {
            frame.interleaved.push_back(left[size_t(i)]);
            if (result.channels == 2)
                frame.interleaved.push_back(right[size_t(i)]);
        }
        result.frames.push_back(std::move(frame));
    }
    return result;
}

struct Difference {
    double rms = 0;
    double maximum = 0;
};

// Our output rounded to 16 bits against the 16-bit reference, over full
// scale.
Difference Compare(const std::vector<float>& ours, const std::vector<int16_t>& reference)
{
    Difference d;
    const size_t n = std::min(ours.size(), reference.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double v = std::nearbyint(double(ours[i]) * 32768.0);
        v = std::max(-32768.0, std::min(32767.0, v));
        const double diff = (v - reference[i]) / 32768.0;
        sum += diff * diff;
        d.maximum = std::max(d.maximum, std::fabs(diff));
    }
    if (n)
        d.rms = std::sqrt(sum / double(n));
    return d;
}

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

class MpegConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(MpegConformance, DecodesWithinFullAccuracyLimits)
{
    const auto folder = testsupport::TestDataDir() / "mpeg";
    REQUIRE_TEST_DATA(folder / (GetParam() + ".bit"));
    REQUIRE_TEST_DATA(folder / (GetParam() + ".pcm"));
    const auto bits = testsupport::ReadFileBytes(folder / (GetParam() + ".bit"));
    const auto pcmBytes = testsupport::ReadFileBytes(folder / (GetParam() + ".pcm"));
    ASSERT_FALSE(bits.empty());
    std::vector<int16_t> reference(pcmBytes.size() / 2);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = int16_t(uint16_t(pcmBytes[2 * i]) | uint16_t(pcmBytes[2 * i + 1] << 8));

    const DecodedStream decoded = DecodeAll(bits);
    ASSERT_GT(decoded.channels, 0);
    const std::vector<StreamFrame> walk = WalkFrames(bits, decoded.firstHeader);

    // Alignment: the reference starts with the first frame it could decode;
    // this decoder writes a frame of silence for each leading frame whose
    // layer III data lies before the reservoir, so those are left out. A
    // frame whose header has the reserved emphasis value is no frame to the
    // header test: the search slides past it, and the frames after it are
    // compared only where the decoder stands on a real frame start again.
    size_t leading = 0;
    while (leading < decoded.frames.size() && decoded.frames[leading].result == -1)
        ++leading;
    const size_t frameValues = size_t(decoded.samplesPerFrame * decoded.channels);
    std::vector<float> ours;
    std::vector<int16_t> theirs;
    size_t compared = 0;
    size_t firstReserved = walk.size();
    for (size_t i = 0; i < walk.size(); ++i)
        if (walk[i].reservedEmphasis) {
            firstReserved = i;
            break;
        }
    size_t comparedBeforeReserved = 0;
    for (size_t k = leading; k < decoded.frames.size(); ++k) {
        const DecodedFrame& frame = decoded.frames[k];
        size_t index = walk.size();
        for (size_t i = 0; i < walk.size(); ++i)
            if (walk[i].position == frame.position) {
                index = i;
                break;
            }
        if (index == walk.size() || frame.result <= 0)
            continue;
        const size_t refFrame = index - leading;
        if ((refFrame + 1) * frameValues > reference.size())
            continue;
        ours.insert(ours.end(), frame.interleaved.begin(), frame.interleaved.end());
        theirs.insert(theirs.end(), reference.begin() + long(refFrame * frameValues),
                      reference.begin() + long((refFrame + 1) * frameValues));
        ++compared;
        if (index < firstReserved)
            ++comparedBeforeReserved;
    }
    const Difference d = Compare(ours, theirs);
    const size_t referenceFrames = reference.size() / frameValues;
    std::printf("%-14s channels %d frames compared %zu of %zu (reference %zu) rms %.3g (limit %.3g) max %.3g "
                "(limit %.3g)\n",
                GetParam().c_str(), decoded.channels, compared, walk.size(), referenceFrames, d.rms,
                std::pow(2.0, -15) / std::sqrt(12.0), d.maximum, std::pow(2.0, -14));
    RecordProperty("rms", std::to_string(d.rms));
    RecordProperty("max", std::to_string(d.maximum));
    RecordProperty("frames_compared", std::to_string(compared));
    // Every frame the reference holds is compared, up to the first frame the
    // header test refuses.
    EXPECT_GE(comparedBeforeReserved, std::min(firstReserved, referenceFrames) - leading);
    EXPECT_GT(compared, 0u);
    EXPECT_LT(d.rms, std::pow(2.0, -15) / std::sqrt(12.0));
    EXPECT_LE(d.maximum, std::pow(2.0, -14));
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
