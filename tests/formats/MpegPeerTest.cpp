// The MPEG decoder and the frame scan against peers on files made by lame
// and ffmpeg: same sample count as mpg123 --no-gapless (plus the silent
// frame this decoder writes for the encoder's information frame), output
// within the full-accuracy limits, frame count as ffprobe counts the packets (its frame count
// leaves out one frame of MPEG-2 files, which its decoder holds back).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/MpegDecoder.h"
#include "formats/Mp3FrameScan.h"
#include "tests/support/TestSupport.h"

namespace {

// One row of the peer test. The sox arguments have to begin with "-r R -c C", because the test
// inserts the output name at a fixed place after them.
struct PeerCase {
    const char* name;
    std::vector<std::string> sox;  // sox arguments after "-n" and before the output
    std::vector<std::string> encoder; // "lame ..." or "ffmpeg ..." options
    bool layer2;
    // Sets the intensity-stereo bit of every joint-stereo frame, so the
    // right channel's scale factors become intensity positions (no encoder
    // here writes intensity stereo).
    bool forceIntensity = false;
};

// The bytes are a tool's raw 32-bit float output. A rest of fewer than four bytes is dropped: 10
// bytes give 2 values.
std::vector<float> ToFloats(const std::string& bytes)
{
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Looks for an information tag inside the first frame only, so the same letters later in the audio
// don't count. The range is cut at the end of the data, and a frameLength of 0 finds nothing.
bool HasInfoTag(const std::vector<unsigned char>& bytes, int64_t firstFrame, int frameLength)
{
    const auto begin = bytes.begin() + long(firstFrame);
    const auto end = begin + std::min<long>(frameLength, long(bytes.size() - size_t(firstFrame)));
    for (const char* tag : {"Info", "Xing", "VBRI"})
        if (std::search(begin, end, tag, tag + 4) != end)
            return true;
    return false;
}

class MpegPeer : public ::testing::TestWithParam<PeerCase> {};

// Encodes the tones, then checks the scan's frame count against ffprobe's packets and the decoded
// samples against mpg123's. The decoder reads the bytes in memory while the tools read the file,
// so both must hold the same data.
TEST_P(MpegPeer, MatchesMpg123AndFfprobe)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mpg123");
    REQUIRE_TOOL("ffprobe");
    const PeerCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string wav = (dir / "in.wav").string();
    const std::string mp3 = (dir / "out.mp3").string();
    std::vector<std::string> sox = {"sox", "-n"};
    sox.insert(sox.end(), c.sox.begin(), c.sox.end());
    // Index 6 lies behind "sox -n -r 44100 -c 2", so the command reads "... -c 2 in.wav synth 1
    // ...". What follows the output name is taken as effects.
    sox.insert(sox.begin() + 6, wav); // the output follows its "-r R -c C"
    ASSERT_EQ(testsupport::RunCommand(sox).status, 0);
    std::vector<std::string> enc;
    if (c.layer2) {
        REQUIRE_TOOL("ffmpeg");
        enc = {"ffmpeg", "-v", "error", "-y", "-i", wav};
        enc.insert(enc.end(), c.encoder.begin(), c.encoder.end());
        enc.push_back(mp3);
    } else {
        REQUIRE_TOOL("lame");
        enc = {"lame", "--quiet"};
        enc.insert(enc.end(), c.encoder.begin(), c.encoder.end());
        enc.push_back(wav);
        enc.push_back(mp3);
    }
    ASSERT_EQ(testsupport::RunCommand(enc).status, 0);
    auto bytes = testsupport::ReadFileBytes(mp3);
    ASSERT_FALSE(bytes.empty());
    if (c.forceIntensity) {
        CMemoryByteSource original(bytes.data(), bytes.size());
        Ibitstream probe(original);
        CMp3FrameScan frames;
        frames.Start(original, probe.GetAudioStart());
        while (!frames.Step(1000)) {
        }
        // The top two bits of the fourth header byte are the channel mode, 1 being joint stereo;
        // 0x10 is the intensity bit of the mode extension. A byte 0x44 becomes 0x54.
        for (const int32_t offset : frames.Offsets())
            if (((bytes[size_t(offset) + 3] >> 6) & 3) == 1)
                bytes[size_t(offset) + 3] |= 0x10;
        // mpg123 and ffprobe read the file, so the changed headers have to go back to it.
        testsupport::WriteFileBytes(mp3, bytes);
    }

    // Frame scan.
    CMemoryByteSource source(bytes.data(), bytes.size());
    Ibitstream probe(source);
    CMp3FrameScan scan;
    scan.Start(source, probe.GetAudioStart());
    int steps = 0;
    while (!scan.Step(200))
        ++steps;
    ASSERT_GT(scan.FrameCount(), 0);
    EXPECT_TRUE(scan.CorruptTexts().empty()) << scan.CorruptTexts().front();
    const int64_t first = scan.Offsets().front();
    // The distance between the first two headers. With a single frame it is 0, and no information
    // tag is looked for.
    const int frameLength = scan.Offsets().size() > 1 ? int(scan.Offsets()[1] - first) : 0;
    const bool info = HasInfoTag(bytes, first, frameLength);

    const auto probed = testsupport::RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                                                 "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", mp3});
    ASSERT_EQ(probed.status, 0);
    // ffprobe leaves the information frame out of its packets while the scan counts it, hence the
    // one frame more.
    EXPECT_EQ(scan.FrameCount(), std::stoi(probed.output) + (info ? 1 : 0));

    // Decode.
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(source, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(), scan.Mpeg1Flag(),
                             scan.RateIndex(), first));
    // Channel mode 3 is single channel; the other three modes carry two.
    const int channels = scan.ChannelMode() == 3 ? 1 : 2;
    std::vector<float> left(CMpegDecoder::kMaxFrameSamples), right(CMpegDecoder::kMaxFrameSamples);
    std::vector<float> ours;
    int32_t n;
    // n counts the values of all channels, so 2304 in stereo means 1152 from each array. They are
    // interleaved here to match the order of mpg123's output.
    while ((n = decoder.DecodeFrame(left.data(), right.data())) > 0)
        for (int i = 0; i < n / channels; ++i) {
            ours.push_back(left[size_t(i)]);
            if (channels == 2)
                ours.push_back(right[size_t(i)]);
        }
    EXPECT_TRUE(decoder.GetCorruptText().empty()) << decoder.GetCorruptText();

    // Without --no-gapless mpg123 would trim the encoder's delay and padding, and the sample
    // counts would differ.
    const auto peer = testsupport::RunCommand({"mpg123", "-q", "--no-gapless", "-e", "f32", "-s", mp3});
    ASSERT_EQ(peer.status, 0);
    const std::vector<float> theirs = ToFloats(peer.output);
    // In values, not samples per channel: 1152 x 2 = 2304 for an MPEG-1 layer III stereo file. It
    // is also the shift between the two outputs in the comparison below.
    const size_t silentFrame = info ? size_t(scan.SamplesPerFrame() * channels) : 0;
    ASSERT_EQ(ours.size(), theirs.size() + silentFrame);
    EXPECT_EQ(ours.size(), size_t(scan.FrameCount()) * size_t(scan.SamplesPerFrame() * channels));
    for (size_t i = 0; i < silentFrame; ++i)
        ASSERT_EQ(ours[i], 0.0f);

    double sum = 0, maximum = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
        // This decoder clamps to full scale; mpg123's float output does not.
        const double peer = std::max(-1.0, std::min(1.0, double(theirs[i])));
        const double d = double(ours[i + silentFrame]) - peer;
        sum += d * d;
        maximum = std::max(maximum, std::fabs(d));
    }
    // The sizes were found equal above, so the sum covers every value after the silent frame. The
    // test for empty avoids dividing zero by zero.
    const double rms = theirs.empty() ? 0 : std::sqrt(sum / double(theirs.size()));
    std::printf("%-16s frames %d samples %zu rms %.3g max %.3g\n", c.name, scan.FrameCount(), ours.size(), rms,
                maximum);
    RecordProperty("rms", std::to_string(rms));
    RecordProperty("max", std::to_string(maximum));
    // About 8.8e-6 for the rms and 6.1e-5 for the largest difference, at a full scale of 1.0.
    EXPECT_LT(rms, std::pow(2.0, -15) / std::sqrt(12.0));
    EXPECT_LE(maximum, std::pow(2.0, -14));
}

// Two tones at -6 dB, one per channel, so channels differ; clicks for short
// blocks.
#define TONES(rate, ch) {"-r", rate, "-c", ch, "synth", "1", "sine", "440", "sine", "1250", "vol", "0.5"}
// Each burst lasts 4 ms and starts out of a quarter second of silence, the kind of attack for
// which an encoder switches to short blocks.
#define CLICKS(rate) {"-r", rate, "-c", "2", "synth", "0.004", "square", "300", "vol", "0.7", "pad", "0", "0.25", "repeat", "6"}

// The last flag but one chooses ffmpeg over lame. The layer II rows name their format with "-f
// mp2", since the output file is called out.mp3 for them as well.
const PeerCase kCases[] = {
    {"cbr128_44k_joint", TONES("44100", "2"), {"-b", "128", "-m", "j"}, false},
    {"cbr320_48k", TONES("48000", "2"), {"-b", "320"}, false},
    {"cbr96_32k", TONES("32000", "2"), {"-b", "96"}, false},
    {"vbr_v2_44k", TONES("44100", "2"), {"-V", "2"}, false},
    {"mpeg2_22k", TONES("22050", "2"), {"-b", "64"}, false},
    {"mpeg2_24k_vbr", TONES("24000", "2"), {"-V", "4"}, false},
    {"mpeg2_16k_mono", TONES("16000", "1"), {"-b", "32", "-m", "m"}, false},
    {"mono_44k", TONES("44100", "1"), {"-b", "96", "-m", "m"}, false},
    {"forced_stereo", TONES("44100", "2"), {"-b", "160", "-m", "s"}, false},
    {"mid_side", TONES("44100", "2"), {"-b", "128", "-m", "f"}, false},
    {"no_reservoir", TONES("44100", "2"), {"-b", "128", "--nores"}, false},
    {"short_blocks", CLICKS("44100"), {"-b", "192"}, false},
    {"short_blocks_22k", CLICKS("22050"), {"-b", "64"}, false},
    {"intensity_22k", TONES("22050", "2"), {"-b", "64", "-m", "j"}, false, true},
    {"layer2_192k", TONES("44100", "2"), {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, true},
    {"layer2_mpeg2_24k_crc", TONES("24000", "2"), {"-c:a", "mp2", "-b:a", "96k", "-f", "mp2"}, true},
    {"layer2_48k_mono", TONES("48000", "1"), {"-c:a", "mp2", "-b:a", "96k", "-f", "mp2"}, true},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, MpegPeer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

} // namespace
