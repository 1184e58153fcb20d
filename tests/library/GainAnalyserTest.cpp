// The loudness analyser against a peer: sox makes the signals, metaflac
// measures them with the same ReplayGain filters and percentile, and ours
// sits 7.49 dB above its track gain (our reference level is 7.49 dB lower).
#include "library/GainAnalyser.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using testsupport::RunCommand;

namespace {

// Feeds a stereo 32-bit float file to a started analyser in pieces.
double MeasureRawFloats(const std::vector<unsigned char>& bytes, double rate)
{
    // A frame is two 4-byte floats, left then right, so eight bytes. Twenty seconds at 44100 Hz
    // make 7056000 bytes and 882000 frames.
    const size_t frames = bytes.size() / 8;
    std::vector<float> left(frames), right(frames);
    const float* interleaved = reinterpret_cast<const float*>(bytes.data());
    for (size_t i = 0; i < frames; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    CGainAnalyser analyser;
    // Deliberately no multiple of a block: 5159 is two blocks of 2205 plus 749 frames, or two of
    // 2400 plus 359, so blocks straddle the feeds. It is also the largest feed announced to Start;
    // a longer one would stop the analyser.
    const int32_t piece = 5159;
    analyser.Start(rate, int64_t(frames), piece);
    EXPECT_TRUE(analyser.IsStarted());
    for (size_t at = 0; at < frames; at += piece) {
        // The last feed takes what remains: 882000 frames give 170 full pieces and one of 4970.
        const int32_t n = int32_t(std::min<size_t>(piece, frames - at));
        analyser.Feed(left.data() + at, right.data() + at, n);
    }
    return analyser.GetResult();
}

TEST(GainAnalyserTest, EqualsMetaflacTrackGainPlus749)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("metaflac");
    struct Case {
        const char* rate;
        std::vector<std::string> synth;
    };
    const Case cases[] = {
        {"44100", {"pinknoise"}},
        {"48000", {"pinknoise"}},
        {"44100", {"sine", "1000"}},
        {"48000", {"sine", "1000"}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string flac = (dir / "t.flac").string();
        const std::string raw = (dir / "t.f32").string();
        std::vector<std::string> make{"sox", "-n", "-r", c.rate, "-c", "2", "-b", "16", flac, "synth", "20"};
        make.insert(make.end(), c.synth.begin(), c.synth.end());
        make.insert(make.end(), {"vol", "0.5"});
        ASSERT_EQ(RunCommand(make).status, 0);
        // The floats are decoded from the 16-bit FLAC, not synthesized again, so both analysers
        // measure the same samples, rounding and noise included.
        ASSERT_EQ(RunCommand({"sox", flac, "-t", "f32", "-e", "floating-point", raw}).status, 0);
        ASSERT_EQ(RunCommand({"metaflac", "--add-replay-gain", flac}).status, 0);
        const auto tag = RunCommand({"metaflac", "--show-tag=REPLAYGAIN_TRACK_GAIN", flac});
        ASSERT_EQ(tag.status, 0);
        // The tag prints as NAME=value dB. strtod starts after the '=' and stops at the space
        // before the unit.
        const size_t eq = tag.output.find('=');
        ASSERT_NE(eq, std::string::npos) << tag.output;
        const double peer = std::strtod(tag.output.c_str() + eq + 1, nullptr);
        const double ours = MeasureRawFloats(testsupport::ReadFileBytes(raw), std::atof(c.rate));
        EXPECT_NEAR(ours, peer + 7.49, 0.2) << c.rate << " " << c.synth[0] << ": metaflac " << peer;
    }
}

TEST(GainAnalyserTest, RatesAndBlockLengths)
{
    // A block is a twentieth of a second, rounded up: 22050 / 20 = 1102.5 gives 1103 and 11025 /
    // 20 = 551.25 gives 552. Zero marks an unsupported rate; 44000 would divide evenly into 2200,
    // so its zero shows that the rate itself has to be a supported one.
    const std::pair<double, int32_t> table[] = {{48000, 2400}, {44100, 2205}, {32000, 1600}, {24000, 1200}, {22050, 1103},
                                                {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400},   {96000, 0},
                                                {44000, 0}};
    for (const auto& [rate, n] : table)
        EXPECT_EQ(CGainAnalyser::BlockLengthForRate(rate), n) << rate;
}

TEST(GainAnalyserTest, UnsupportedRateShortSongAndOversizedFeedGiveNoResult)
{
    std::vector<float> ones(4096, 0.25f);
    CGainAnalyser at96k;
    at96k.Start(96000, 96000 * 5, 4096);
    // A refused rate leaves the analyser unstarted, and the feed that follows must then do
    // nothing.
    EXPECT_FALSE(at96k.IsStarted());
    at96k.Feed(ones.data(), ones.data(), 4096);
    EXPECT_EQ(at96k.GetResult(), 0.0);

    CGainAnalyser shortSong; // under one 50 ms block
    // 2000 frames are fewer than the 2205 of one block at 44100 Hz, so no level is ever stored.
    shortSong.Start(44100, 2000, 4096);
    shortSong.Feed(ones.data(), ones.data(), 2000);
    EXPECT_EQ(shortSong.GetStoredBlocks(), 0);
    EXPECT_EQ(shortSong.GetResult(), 0.0);

    CGainAnalyser oversized;
    oversized.Start(44100, 441000, 2048);
    std::vector<float> big(3000, 0.25f);
    // 3000 frames exceed the 2048 announced to Start. The analyser stops altogether instead of
    // measuring a part, so the result falls back to 0.
    oversized.Feed(big.data(), big.data(), 3000);
    EXPECT_FALSE(oversized.IsStarted());
    EXPECT_EQ(oversized.GetResult(), 0.0);
}

TEST(GainAnalyserTest, SilenceGives82Db)
{
    std::vector<float> zeros(4410, 0.0f);
    CGainAnalyser analyser;
    analyser.Start(44100, 44100 * 2, 4410);
    for (int i = 0; i < 20; ++i)
        analyser.Feed(zeros.data(), zeros.data(), 4410);
    // The 1e-10 added to each level keeps the logarithm finite for silence: -18 + 100 = 82 dB.
    EXPECT_NEAR(analyser.GetResult(), -18.0 - 10.0 * std::log10(1e-10), 1e-9);
}

TEST(GainAnalyserTest, TwoBlockExampleCountsOnlyTheLouder)
{
    // lo = 1, hi = 1.92: only the higher level counts.
    EXPECT_NEAR(CGainAnalyser::PercentileGain({0.02, 0.01}), -18.0 - 10.0 * std::log10(0.02 + 1e-10), 1e-12);
    // 10 * log10(0.02) is about -16.99, so the gain is -18 + 16.99 = -1.01. The quieter block
    // alone would give +2.0, and the mean of both about +0.24.
    EXPECT_NEAR(CGainAnalyser::PercentileGain({0.02, 0.01}), -1.01, 0.005);
    // No blocks at all give 0, unlike silent blocks, which give 82.
    EXPECT_EQ(CGainAnalyser::PercentileGain({}), 0.0);
}

} // namespace
