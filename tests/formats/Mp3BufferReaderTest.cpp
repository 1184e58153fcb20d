// The MP3 buffer reader: lame-made files decoded through the audiodump tool
// (in order and in shuffled block order) equal mpg123 --no-gapless sample
// for sample after the silent frame written for the encoder's information
// frame, the same output either way, and a read that starts inside the last
// frame is completed with zeros.

#include "core/TextConversion.h"
#include "formats/Mp3BufferReader.h"
#include "formats/Mp3Info.h"
#include "formats/SongFormats.h"
#include "tests/formats/Mp3ReaderOutput.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using readeroutput::ReadDump;

const std::string& AudioDump() { return readeroutput::AudioDumpPath(); }

// mpg123's float output of a file, interleaved.
std::vector<float> Mpg123(const std::string& mp3)
{
    const auto peer = testsupport::RunCommand({"mpg123", "-q", "--no-gapless", "-e", "f32", "-s", mp3});
    EXPECT_EQ(peer.status, 0);
    std::vector<float> out(peer.output.size() / 4);
    std::memcpy(out.data(), peer.output.data(), out.size() * 4);
    return out;
}

struct Difference {
    double rms = 0;
    double maximum = 0;
    size_t worstAt = 0;
};

// ours[skip + i] against theirs[i], over full scale. This decoder clamps to
// full scale; mpg123's float output does not.
Difference Compare(const std::vector<float>& ours, size_t skip, const std::vector<float>& theirs)
{
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < theirs.size() && skip + i < ours.size(); ++i) {
        const double peer = std::max(-1.0, std::min(1.0, double(theirs[i])));
        const double e = std::fabs(double(ours[skip + i]) - peer);
        sum += e * e;
        if (e > d.maximum) {
            d.maximum = e;
            d.worstAt = i;
        }
    }
    if (!theirs.empty())
        d.rms = std::sqrt(sum / double(theirs.size()));
    return d;
}

struct DumpCase {
    const char* name;
    const char* rate;
    const char* channels;
    std::vector<std::string> lame;
    size_t samplesPerFrame;
};

// Every sample the reader delivers (in order and in shuffled block order)
// equals mpg123's decode within the full-accuracy limits of the MPEG
// conformance test (RMS below 2^-15 / sqrt(12), no sample off by more than
// 2^-14, two steps of 16 bits), at the same place: the reader's output is
// mpg123's --no-gapless output after one silent frame for lame's information
// frame. The two tones (440 Hz left, 1250 Hz right) make swapped channels,
// a shift by any number of samples or a gain other than one fail.
TEST(Mp3BufferReader, DumpEqualsMpg123SampleForSampleInEitherBlockOrder)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    const DumpCase cases[] = {
        {"cbr128_44k", "44100", "2", {"-b", "128"}, 1152},
        {"vbr_v2_48k_joint", "48000", "2", {"-V", "2", "-m", "j"}, 1152},
        {"mpeg2_22k", "22050", "2", {"-b", "64"}, 576},
        {"mono_44k", "44100", "1", {"-b", "96", "-m", "m"}, 1152},
    };
    const double rmsLimit = std::pow(2.0, -15) / std::sqrt(12.0);
    const double maximumLimit = std::pow(2.0, -14);
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string wav = (dir / "in.wav").string();
        const std::string mp3 = (dir / "tone.mp3").string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", c.rate, "-c", c.channels, wav, "synth", "1.3", "sine",
                                           "440", "sine", "1250", "vol", "0.5"})
                      .status,
                  0);
        std::vector<std::string> lame = {"lame", "--quiet"};
        lame.insert(lame.end(), c.lame.begin(), c.lame.end());
        lame.push_back(wav);
        lame.push_back(mp3);
        ASSERT_EQ(testsupport::RunCommand(lame).status, 0);

        const std::string plain = (dir / "plain.wav").string();
        const std::string shuffled = (dir / "shuffled.wav").string();
        ASSERT_EQ(testsupport::RunCommand({AudioDump(), mp3, plain}).status, 0);
        ASSERT_EQ(testsupport::RunCommand({AudioDump(), mp3, shuffled, "--shuffle"}).status, 0);
        const std::vector<float> ours = ReadDump(plain);
        const std::vector<float> mixed = ReadDump(shuffled);
        const std::vector<float> theirs = Mpg123(mp3);
        ASSERT_FALSE(theirs.empty());

        // lame writes an information frame, which decodes to one silent frame.
        const size_t channels = size_t(std::stoi(c.channels));
        const size_t silentFrame = c.samplesPerFrame * channels;
        ASSERT_EQ(ours.size(), theirs.size() + silentFrame);
        for (size_t i = 0; i < silentFrame; ++i)
            ASSERT_EQ(ours[i], 0.0f) << i;
        const Difference d = Compare(ours, silentFrame, theirs);
        std::printf("%-18s samples %zu rms %.3g (limit %.3g) max %.3g (limit %.3g)\n", c.name, theirs.size(), d.rms,
                    rmsLimit, d.maximum, maximumLimit);
        EXPECT_LT(d.rms, rmsLimit);
        EXPECT_LE(d.maximum, maximumLimit) << "worst at sample " << d.worstAt << " of mpg123's output";
        // The comparison is not empty: the tones are there at their level
        // (-6 dB).
        float peak = 0.0f;
        for (const float v : ours)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.45f);
        EXPECT_LT(peak, 0.55f);

        ASSERT_EQ(mixed.size(), ours.size());
        EXPECT_EQ(std::memcmp(mixed.data(), ours.data(), ours.size() * sizeof(float)), 0);
    }
}

TEST(Mp3BufferReader, AReadInsideTheLastFrameEndsInZeros)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    testsupport::TempDir dir;
    const std::string wav = (dir / "in.wav").string();
    const std::string mp3 = (dir / "tone.mp3").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1.3", "sine", "440",
                                       "sine", "1250", "vol", "0.5"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);

    // A read that starts inside the last frame: the rest of the frame, then
    // zeros, and the full count.
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(mp3).c_str(), false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->ReadSongInfo();
    for (int step = 0; step < 100000 && !song->IsInformationReady(); ++step)
        song->Run();
    ASSERT_TRUE(song->IsInformationReady());
    const int32_t total = static_cast<int32_t>(song->GetLengthSamples());
    // The song's length is mpg123's count plus the information frame.
    EXPECT_EQ(size_t(total) * 2, Mpg123(mp3).size() + 1152 * 2);
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        ASSERT_NE(dynamic_cast<CMp3BufferReader*>(reader.get()), nullptr);
        ASSERT_TRUE(reader->PrepareBuffers());
        constexpr int32_t kInside = 100;
        constexpr int32_t kCount = 3000;
        std::vector<float> left(kCount, 1.0f), right(kCount, 1.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), total - kInside, kCount), kCount);
        for (int32_t i = kInside; i < kCount; ++i) {
            ASSERT_EQ(left[size_t(i)], 0.0f) << i;
            ASSERT_EQ(right[size_t(i)], 0.0f) << i;
        }
    }
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->GetOpenFileCount(), 0);
    song->Release();
}

} // namespace
