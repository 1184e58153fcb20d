// Behaviour of the MPEG audio decoder around the standard's core: frames
// that become silence, seeking, corrupt marking and the guards against
// damaged data.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/Ibitstream.h"
#include "formats/Mp3FrameScan.h"
#include "formats/MpegDecoder.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Makes one second of tone with sox and returns the encoded bytes. When options[0] is "mp2",
// ffmpeg encodes layer II at the bit rate in options[1], so {"mp2", "192k"} gives 192 kbit/s;
// otherwise all the options go to lame. A failed tool is recorded by EXPECT and does not stop the
// function, so the caller still gets whatever the read returned.
Bytes MakeFile(const testsupport::TempDir& dir, const std::string& name, const std::string& rate,
               const std::string& channels, const std::vector<std::string>& options)
{
    const std::string wav = (dir / (name + ".wav")).string();
    const std::string out = (dir / (name + ".mp3")).string();
    EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", rate, "-c", channels, wav, "synth", "1", "sine", "440",
                                       "sine", "1250", "vol", "0.5"})
                  .status,
              0);
    std::vector<std::string> enc;
    if (!options.empty() && options[0] == "mp2") {
        // The output name ends in .mp3 here too, so "-f mp2" has to name the container; ffmpeg
        // would otherwise choose it from the extension.
        enc = {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "mp2", "-b:a", options[1], "-f", "mp2", out};
    } else {
        enc = {"lame", "--quiet"};
        enc.insert(enc.end(), options.begin(), options.end());
        enc.push_back(wav);
        enc.push_back(out);
    }
    EXPECT_EQ(testsupport::RunCommand(enc).status, 0);
    return testsupport::ReadFileBytes(out);
}

// Runs the frame scan to its end, from the audio start that a separate bit stream finds. The
// source is local, so callers use the returned scan for its recorded facts (offsets, layer, mode)
// and open a source of their own for decoding.
CMp3FrameScan Scan(const Bytes& bytes)
{
    CMemoryByteSource source(bytes.data(), bytes.size());
    Ibitstream probe(source);
    CMp3FrameScan scan;
    scan.Start(source, probe.GetAudioStart());
    while (!scan.Step(1000)) {
    }
    return scan;
}

// Writes value into n bits starting at bit offset 'bit' (most significant
// first) of the bytes.
void SetBits(Bytes& bytes, size_t bit, int n, uint32_t value)
{
    for (int i = 0; i < n; ++i) {
        // For bit 52 this is byte 6 (52 >> 3) with mask 0x08 (0x80 >> 4). Twelve bits from there
        // fill the low half of byte 6 and the whole of byte 7.
        const size_t b = bit + size_t(i);
        const uint8_t mask = uint8_t(0x80 >> (b & 7));
        if ((value >> (n - 1 - i)) & 1)
            bytes[b >> 3] |= mask;
        else
            bytes[b >> 3] &= uint8_t(~mask);
    }
}

// Decoded samples lie within -1 to 1, so this value can't be mistaken for one.
constexpr float kCanary = 777.0f;

// Decodes a whole stream with its scan's facts; frames as planar pairs.
struct Decoded {
    // One entry per decoded frame, under the same index as in results. For a single-channel file
    // the entries of right hold no decoded sound.
    std::vector<std::vector<float>> left, right;
    // What GetLastFrameResult says of the frame, which is not DecodeFrame's return value: 0 for a
    // frame replaced by silence, -1 for one whose reservoir data is missing, otherwise the number
    // of values over both channels.
    std::vector<int32_t> results;
    std::string corrupt;
    bool canariesIntact = true;
};

// arraySize is the room the decoder is meant to have per channel; it must be at least the scan's
// samples per frame, or the copied frames would take in canaries.
Decoded DecodeAll(const Bytes& bytes, const CMp3FrameScan& scan, size_t arraySize = CMpegDecoder::kMaxFrameSamples)
{
    Decoded d;
    CMemoryByteSource source(bytes.data(), bytes.size());
    CMpegDecoder decoder;
    EXPECT_TRUE(decoder.Open(source, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(), scan.Mpeg1Flag(),
                             scan.RateIndex(), scan.Offsets().front()));
    std::vector<float> l(arraySize + 16, kCanary), r(arraySize + 16, kCanary);
    int32_t n;
    // A silent frame still returns a positive count, so it gets its entry and the frame indexes
    // stay equal to those of the scan.
    while ((n = decoder.DecodeFrame(l.data(), r.data())) > 0) {
        d.results.push_back(decoder.GetLastFrameResult());
        const size_t spf = size_t(scan.SamplesPerFrame());
        d.left.emplace_back(l.begin(), l.begin() + long(spf));
        d.right.emplace_back(r.begin(), r.begin() + long(spf));
        // The canaries are not refilled between frames, so an overwritten one stays visible in the
        // later passes as well.
        for (size_t i = arraySize; i < l.size(); ++i)
            if (l[i] != kCanary || r[i] != kCanary)
                d.canariesIntact = false;
    }
    d.corrupt = decoder.GetCorruptText();
    return d;
}

bool AllZero(const std::vector<float>& v)
{
    for (float x : v)
        if (x != 0.0f)
            return false;
    return true;
}

TEST(MpegDecoder, XingFrameIsOneFrameOfSilenceWithoutCorruptMark)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes bytes = MakeFile(dir, "vbr", "44100", "2", {"-V", "2"});
    const CMp3FrameScan scan = Scan(bytes);
    const Decoded d = DecodeAll(bytes, scan);
    ASSERT_EQ(d.results.size(), size_t(scan.FrameCount()));
    // The encoder's information frame keeps its place as a frame of silence, and the music starts
    // at index 1 with 1152 samples for each of two channels, 2304 values.
    EXPECT_EQ(d.results[0], 0);
    EXPECT_TRUE(AllZero(d.left[0]) && AllZero(d.right[0]));
    EXPECT_EQ(d.results[1], 2304);
    EXPECT_EQ(d.corrupt, "");
}

// After a seek the main data of earlier frames is gone, so the first frames may be silent. The
// test decodes the file once in sequence as the model, then seeks in a second decoder and
// compares.
TEST(MpegDecoder, SeekStartsWithEmptyReservoirAndThenMatchesSequentialDecoding)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes bytes = MakeFile(dir, "cbr", "44100", "2", {"-b", "96"});
    const CMp3FrameScan scan = Scan(bytes);
    const Decoded whole = DecodeAll(bytes, scan);
    // Frames 12 to 21 are read from the model below, so it has to be long enough for them.
    ASSERT_GT(whole.results.size(), 25u);

    CMemoryByteSource source(bytes.data(), bytes.size());
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(source, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(), scan.Mpeg1Flag(),
                             scan.RateIndex(), scan.Offsets().front()));
    std::vector<float> l(1152), r(1152);
    // Run to the end first: a seek also leaves the end of the stream.
    while (decoder.DecodeFrame(l.data(), r.data()) > 0) {
    }
    EXPECT_TRUE(decoder.IsEndOfStream());
    const size_t k = 12;
    ASSERT_TRUE(decoder.Seek(scan.Offsets()[k], int32_t(k)));
    EXPECT_FALSE(decoder.IsEndOfStream());
    EXPECT_EQ(decoder.GetCurrentHeaderPosition(), scan.Offsets()[k]);
    bool sawUnderflow = false;
    for (size_t f = k; f < k + 10; ++f) {
        // The count is full even when the frame underflows, which keeps the position in the song
        // right.
        ASSERT_EQ(decoder.DecodeFrame(l.data(), r.data()), 2304);
        if (decoder.GetLastFrameResult() == -1) {
            sawUnderflow = true;
            EXPECT_TRUE(AllZero(l) && AllZero(r));
        }
        // Frames 12 to 14 are left to refill the reservoir and the state carried from frame to
        // frame. From frame 15 on the output must equal sequential decoding bit for bit, hence
        // memcmp and not a tolerance.
        if (f >= k + 3) {
            EXPECT_EQ(std::memcmp(l.data(), whole.left[f].data(), 1152 * sizeof(float)), 0) << "frame " << f;
            EXPECT_EQ(std::memcmp(r.data(), whole.right[f].data(), 1152 * sizeof(float)), 0) << "frame " << f;
        }
    }
    // lame uses the reservoir on tones at 96 kbit/s.
    EXPECT_TRUE(sawUnderflow);
    // Reservoir data missing because of a seek does not mark the song as corrupt.
    EXPECT_EQ(decoder.GetCorruptText(), "");
}

TEST(MpegDecoder, FrameOfAnotherVersionIsSilenceAndStaysInsideTheArrays)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes low = MakeFile(dir, "low", "22050", "2", {"-b", "64"});
    const Bytes high = MakeFile(dir, "high", "44100", "2", {"-b", "320"});
    const CMp3FrameScan lowScan = Scan(low);
    const CMp3FrameScan highScan = Scan(high);
    // An MPEG-1 frame spliced between the MPEG-2 frames 10 and 11.
    Bytes spliced(low.begin(), low.begin() + lowScan.Offsets()[11]);
    // The foreign frame takes index 11, and the old frame 11 moves to 12. It would decode to 1152
    // samples per channel, twice what the arrays below can hold.
    spliced.insert(spliced.end(), high.begin() + highScan.Offsets()[5], high.begin() + highScan.Offsets()[6]);
    spliced.insert(spliced.end(), low.begin() + lowScan.Offsets()[11], low.end());
    const CMp3FrameScan scan = Scan(spliced);
    // The one MPEG-1 frame must not change the facts of the file, since the decoder is opened with
    // them.
    ASSERT_EQ(scan.Mpeg1Flag(), 0);
    ASSERT_EQ(scan.SamplesPerFrame(), 576);
    // Arrays of exactly one MPEG-2 frame, with canaries after them.
    const Decoded d = DecodeAll(spliced, scan, 576);
    ASSERT_EQ(d.results.size(), size_t(lowScan.FrameCount() + 1));
    EXPECT_TRUE(d.canariesIntact);
    EXPECT_EQ(d.results[11], 0);
    EXPECT_TRUE(AllZero(d.left[11]) && AllZero(d.right[11]));
    EXPECT_EQ(d.corrupt, "Corrupt file: This mp3 contains invalid frames");
}

// Side-information bit offsets of granule 0, channel 0 in an unprotected
// MPEG-1 stereo frame.
constexpr size_t kPart23Bit = 32 + 20;
// The 20 bits before part2_3_length are main_data_begin (9), the private bits (3) and scfsi (2 x
// 4). With the 32-bit header that makes 52, and the 12-bit length puts big_values at bit 64.
constexpr size_t kBigValuesBit = kPart23Bit + 12;
// Skips big_values (9), global_gain (8) and scalefac_compress (4): 64 + 21 = bit 85. The first
// table select follows at bit 86 when the flag is 0.
constexpr size_t kWindowSwitchingBit = kBigValuesBit + 9 + 8 + 4;
constexpr size_t kTableSelectBit = kWindowSwitchingBit + 1;

// One overwrite of side information: `bits` bits from `bit`, counted from the frame's header, are
// set to value. corruptText is the exact text expected afterwards; empty means the decoder copes
// without marking the song.
struct Damage {
    const char* what;
    size_t bit;
    int bits;
    uint32_t value;
    const char* corruptText;
};

class MpegDecoderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(MpegDecoderDamage, DamagedSideInformationIsBounded)
{
    REQUIRE_TOOL("lame");
    const Damage& damage = GetParam();
    testsupport::TempDir dir;
    Bytes bytes = MakeFile(dir, "cbr", "44100", "2", {"-b", "128", "-m", "s"});
    const CMp3FrameScan scan = Scan(bytes);
    ASSERT_TRUE(scan.CorruptTexts().empty());
    // A checksum would put 16 bits between header and side information and shift all the offsets
    // above.
    ASSERT_EQ(bytes[size_t(scan.Offsets()[10]) + 1] & 1, 1); // no CRC
    const Decoded clean = DecodeAll(bytes, scan);
    // The last frame too, where the reservoir ends.
    std::vector<size_t> damaged;
    for (const size_t frame : {size_t(10), size_t(20), scan.Offsets().size() - 1}) {
        // The copy starts at the frame's header, so the offsets apply directly. Nothing is
        // inserted or removed, which lets the scan of the undamaged file serve for the damaged
        // one.
        Bytes f(bytes.begin() + scan.Offsets()[frame], bytes.end());
        if (damage.bit == kTableSelectBit && (f[kWindowSwitchingBit >> 3] & (0x80 >> (kWindowSwitchingBit & 7))))
            continue; // the table selects sit elsewhere in a window-switching granule
        SetBits(f, damage.bit, damage.bits, damage.value);
        std::copy(f.begin(), f.end(), bytes.begin() + scan.Offsets()[frame]);
        damaged.push_back(frame);
    }
    // The case tests something: at least one frame carries the damage, and
    // it changes what that frame decodes to.
    ASSERT_FALSE(damaged.empty()) << damage.what;
    const Decoded d = DecodeAll(bytes, scan);
    ASSERT_EQ(clean.results.size(), size_t(scan.FrameCount()));
    size_t changed = 0;
    // A damaged frame may decode as before, for instance if the field already held the value, so
    // one changed frame is enough.
    for (const size_t frame : damaged)
        if (d.left[frame] != clean.left[frame] || d.right[frame] != clean.right[frame])
            ++changed;
    EXPECT_GE(changed, 1u) << damage.what;
    ASSERT_EQ(d.results.size(), size_t(scan.FrameCount()));
    EXPECT_EQ(d.results[10], 2304) << damage.what;
    // Written as a positive range test so that a NaN fails too.
    for (const auto& frame : d.left)
        for (float v : frame)
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
    EXPECT_EQ(d.corrupt, damage.corruptText) << damage.what;
}

// big_values counts pairs, so 511 stands for 1022 lines where a granule has 576. The length 4095
// is the largest its 12 bits can hold.
const Damage kDamages[] = {
    {"big values past line 576", kBigValuesBit, 9, 511, "Corrupt file: This mp3 contains frames with corrupt data"},
    {"invalid table 4", kTableSelectBit, 5, 4, ""},
    {"invalid table 14", kTableSelectBit, 5, 14, ""},
    {"part2_3_length past the main data", kPart23Bit, 12, 4095, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MpegDecoderDamage, ::testing::ValuesIn(kDamages));

TEST(MpegDecoder, WrongChecksumSilencesOneLayerOneFrame)
{
    const auto path = testsupport::TestDataDir() / "mpeg" / "l1-fl1.bit";
    REQUIRE_TEST_DATA(path);
    const Bytes original = testsupport::ReadFileBytes(path);
    ASSERT_FALSE(original.empty());
    const CMp3FrameScan scan = Scan(original);
    // The protection bit is 0 when a checksum follows the header; without one the flipped bit
    // below would land in the audio data.
    ASSERT_EQ(original[1] & 1, 0); // protected frames
    const Decoded good = DecodeAll(original, scan);
    Bytes bytes = original;
    // Byte 4 is the first after the header, so this changes the stored checksum and leaves the
    // audio data as it was.
    bytes[size_t(scan.Offsets()[3]) + 4] ^= 0x40;
    const Decoded d = DecodeAll(bytes, scan);
    ASSERT_EQ(d.results.size(), good.results.size());
    EXPECT_EQ(d.results[3], 0);
    EXPECT_TRUE(AllZero(d.left[3]) && AllZero(d.right[3]));
    // 384 samples for each of two channels: the decoder recovers with the very next frame.
    EXPECT_EQ(d.results[4], 768);
    EXPECT_EQ(d.left[2], good.left[2]);
    EXPECT_EQ(d.left.back(), good.left.back());
    EXPECT_EQ(d.corrupt, "");
}

TEST(MpegDecoder, SingleChannelLayerTwoFrameInStereoFileIsSilence)
{
    REQUIRE_TOOL("ffmpeg");
    testsupport::TempDir dir;
    const Bytes stereo = MakeFile(dir, "stereo", "44100", "2", {"mp2", "192k"});
    const Bytes mono = MakeFile(dir, "mono", "44100", "1", {"mp2", "96k"});
    const CMp3FrameScan s = Scan(stereo);
    const CMp3FrameScan m = Scan(mono);
    Bytes spliced(stereo.begin(), stereo.begin() + s.Offsets()[8]);
    spliced.insert(spliced.end(), mono.begin() + m.Offsets()[4], mono.begin() + m.Offsets()[5]);
    spliced.insert(spliced.end(), stereo.begin() + s.Offsets()[8], stereo.end());
    const CMp3FrameScan scan = Scan(spliced);
    ASSERT_EQ(scan.ChannelMode(), s.ChannelMode());
    const Decoded d = DecodeAll(spliced, scan);
    ASSERT_EQ(d.results.size(), size_t(s.FrameCount() + 1));
    // The result counts the frame's one channel, 1152 values, although silence is written to both
    // arrays; a refused frame would give 0.
    EXPECT_EQ(d.results[8], 1152);
    EXPECT_TRUE(AllZero(d.left[8]) && AllZero(d.right[8]));
    EXPECT_EQ(d.results[9], 2304);
    EXPECT_EQ(d.corrupt, "");
}

// With one channel the count is 576, not doubled, and the second array must keep its canaries.
TEST(MpegDecoder, SingleChannelFileWritesTheFirstArrayOnly)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Bytes bytes = MakeFile(dir, "mono", "22050", "1", {"-b", "32", "-m", "m"});
    const CMp3FrameScan scan = Scan(bytes);
    CMemoryByteSource source(bytes.data(), bytes.size());
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(source, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(), scan.Mpeg1Flag(),
                             scan.RateIndex(), scan.Offsets().front()));
    std::vector<float> l(1152), r(1152, kCanary);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(decoder.DecodeFrame(l.data(), r.data()), 576);
    for (float v : r)
        ASSERT_EQ(v, kCanary);
}

TEST(MpegDecoder, FrameLongerThanTheFrameBufferIsRefused)
{
    Bytes bytes(4000, 0);
    CMemoryByteSource source(bytes.data(), bytes.size());
    Ibitstream stream(source);
    // The refusal comes first, so the second call also shows that the stream still serves a
    // request of the full buffer size.
    EXPECT_FALSE(stream.ReadFrameBytes(Ibitstream::kFrameBufferBytes + 1));
    EXPECT_TRUE(stream.ReadFrameBytes(Ibitstream::kFrameBufferBytes));
}

TEST(MpegDecoder, GarbageBetweenFramesIsSkippedByTheHeaderSearch)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    // Without the reservoir each frame carries its own main data, so the gap can't cost a later
    // frame its bits.
    const Bytes bytes = MakeFile(dir, "cbr", "44100", "2", {"-b", "128", "--nores"});
    const CMp3FrameScan clean = Scan(bytes);
    Bytes spliced(bytes.begin(), bytes.begin() + clean.Offsets()[12]);
    // Zeros can't form a sync word, which is made of ones, so the search finds no false header in
    // the gap.
    spliced.insert(spliced.end(), 333, 0x00);
    spliced.insert(spliced.end(), bytes.begin() + clean.Offsets()[12], bytes.end());
    const Decoded good = DecodeAll(bytes, clean);
    const Decoded d = DecodeAll(spliced, Scan(spliced));
    ASSERT_EQ(d.results.size(), good.results.size());
    EXPECT_EQ(d.left[12], good.left[12]);
    EXPECT_EQ(d.right.back(), good.right.back());
}

} // namespace

#include "formats/MpegFileSource.h"

namespace {

TEST(MpegDecoder, DecodesFromAFileAsFromMemory)
{
    const auto path = testsupport::TestDataDir() / "mpeg" / "l3-si.bit";
    REQUIRE_TEST_DATA(path);
    const Bytes bytes = testsupport::ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    const CMp3FrameScan scan = Scan(bytes);
    const Decoded fromMemory = DecodeAll(bytes, scan);

    CMpegFileSource file(path.string());
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), int64_t(bytes.size()));
    CMpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(file, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(), scan.Mpeg1Flag(),
                             scan.RateIndex(), scan.Offsets().front()));
    std::vector<float> l(1152), r(1152);
    size_t frame = 0;
    while (decoder.DecodeFrame(l.data(), r.data()) > 0) {
        // Stops before the index below could pass the end of the model.
        ASSERT_LT(frame, fromMemory.left.size());
        ASSERT_EQ(std::vector<float>(l.begin(), l.begin() + scan.SamplesPerFrame()), fromMemory.left[frame]);
        ++frame;
    }
    // The loop alone would also pass if the file ended too early; equal counts rule that out.
    EXPECT_EQ(frame, fromMemory.left.size());
    CMpegFileSource missing("/nonexistent/file.mp3");
    EXPECT_FALSE(missing.IsOpen());
    // Opening on a source without a file must fail, even with a decoder that has already worked.
    EXPECT_FALSE(decoder.Open(missing, 3, 1152, 0, 1, 0, 0));
}

} // namespace
