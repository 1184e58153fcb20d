// Sample-exact reads through the frame index: continuing reads decode each
// frame once (also inside the last frame), seeks land on the sample, reads past the end give zeros, a
// pre-roll makes shuffled reads bit-identical to a sequential decode, and a
// stream that no longer matches its index is reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/Ibitstream.h"
#include "formats/Mp3FrameScan.h"
#include "formats/MpegSampleReader.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

class VectorIndex : public IMpegFrameIndex {
public:
    explicit VectorIndex(std::vector<int32_t> offsets, int32_t shift = 0) : m_offsets(std::move(offsets)), m_shift(shift) {}
    int32_t FrameCount() override { return int32_t(m_offsets.size()); }
    int64_t FrameOffset(int32_t k) override
    {
        return k >= 0 && size_t(k) < m_offsets.size() ? m_offsets[size_t(k)] + m_shift : 0;
    }

private:
    std::vector<int32_t> m_offsets;
    int32_t m_shift;
};

struct Fixture {
    Bytes bytes;
    CMp3FrameScan scan;
    std::vector<float> left, right; // the whole file decoded in one pass
};

Fixture Make(const testsupport::TempDir& dir, const std::vector<std::string>& lame)
{
    Fixture f;
    const std::string wav = (dir / "a.wav").string();
    const std::string mp3 = (dir / "a.mp3").string();
    EXPECT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "2", "sine", "440", "sine",
                                       "1250", "vol", "0.5"})
                  .status,
              0);
    std::vector<std::string> enc = {"lame", "--quiet"};
    enc.insert(enc.end(), lame.begin(), lame.end());
    enc.push_back(wav);
    enc.push_back(mp3);
    EXPECT_EQ(testsupport::RunCommand(enc).status, 0);
    f.bytes = testsupport::ReadFileBytes(mp3);
    CMemoryByteSource source(f.bytes.data(), f.bytes.size());
    Ibitstream probe(source);
    f.scan.Start(source, probe.GetAudioStart());
    while (!f.scan.Step(1000)) {
    }
    CMpegDecoder decoder;
    EXPECT_TRUE(decoder.Open(source, f.scan.Layer(), f.scan.SamplesPerFrame(), f.scan.ChannelMode(),
                             f.scan.Mpeg1Flag(), f.scan.RateIndex(), f.scan.Offsets().front()));
    std::vector<float> l(1152), r(1152);
    int32_t n;
    while ((n = decoder.DecodeFrame(l.data(), r.data())) > 0) {
        f.left.insert(f.left.end(), l.begin(), l.begin() + n / 2);
        f.right.insert(f.right.end(), r.begin(), r.begin() + n / 2);
    }
    return f;
}

struct Open {
    CMemoryByteSource source;
    CMpegDecoder decoder;
    VectorIndex index;
    CMpegSampleReader reader;
    Open(const Fixture& f, int32_t shift = 0)
        : source(f.bytes.data(), f.bytes.size()), index(f.scan.Offsets(), shift), reader(decoder, index)
    {
        EXPECT_TRUE(decoder.Open(source, f.scan.Layer(), f.scan.SamplesPerFrame(), f.scan.ChannelMode(),
                                 f.scan.Mpeg1Flag(), f.scan.RateIndex(), f.scan.Offsets().front()));
    }
};

TEST(MpegSampleReader, ContinuingReadsDecodeEachFrameOnce)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-b", "128"});
    Open o(f);
    std::vector<float> l(1000), r(1000);
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), 0, 1000), 1000);
    EXPECT_TRUE(std::equal(l.begin(), l.end(), f.left.begin()));
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), 1000, 1000), 1000);
    EXPECT_TRUE(std::equal(l.begin(), l.end(), f.left.begin() + 1000));
    EXPECT_TRUE(std::equal(r.begin(), r.end(), f.right.begin() + 1000));
    EXPECT_EQ(o.reader.SeekCount(), 1); // only the first read positions
    EXPECT_EQ(o.decoder.GetFrameNumber(), 2); // frames 0 and 1 decoded, the header of 2 read
}

TEST(MpegSampleReader, ReadStartingInsideAFrameDeliversFromThatSample)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-b", "128", "--nores"});
    Open o(f);
    std::vector<float> l(2), r(2);
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), 1151, 2), 2);
    EXPECT_EQ(l[0], f.left[1151]); // the last sample of frame 0
    EXPECT_EQ(l[1], f.left[1152]); // the first of frame 1
    // After a seek the filters start empty: once they have filled (within
    // a frame) the samples are those of the sequential decode, at the
    // same positions.
    const int64_t at = 20 * 1152 + 77;
    std::vector<float> m(3000), n(3000);
    ASSERT_EQ(o.reader.Read(m.data(), n.data(), at, 3000), 3000);
    const size_t settled = 2 * 1152 - 77; // the first sample of frame 22
    EXPECT_TRUE(std::equal(m.begin() + long(settled), m.end(), f.left.begin() + at + long(settled)));
    EXPECT_TRUE(std::equal(n.begin() + long(settled), n.end(), f.right.begin() + at + long(settled)));
    EXPECT_NE(m[0], 0.0f);
}

TEST(MpegSampleReader, ReadInsideTheLastFrameEndsInZerosWithTheFullCount)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-b", "128", "--nores"});
    Open o(f);
    const int64_t total = int64_t(f.left.size());
    std::vector<float> l(5000, 1.0f), r(5000, 1.0f);
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), total - 100, 5000), 5000);
    EXPECT_TRUE(std::equal(l.begin(), l.begin() + 100, f.left.end() - 100));
    for (size_t i = 100; i < l.size(); ++i)
        ASSERT_EQ(l[i], 0.0f);
    EXPECT_FALSE(o.reader.LostSynchronisation());
    // A read that starts past the last frame is zeros too.
    std::fill(l.begin(), l.end(), 1.0f);
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), total + 3000, 5000), 5000);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], 0.0f) << i;
        ASSERT_EQ(r[i], 0.0f) << i;
    }
}

// The read before has decoded the last frame and found no header after it;
// the next read continues inside that frame from what is buffered: decoding
// it again after a seek would start it with empty filters.
TEST(MpegSampleReader, ReadContinuingInsideTheLastFrameNeedsNoSeek)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-b", "128"});
    Open o(f);
    const int32_t total = int32_t(f.left.size());
    std::vector<float> l(static_cast<size_t>(total)), r(static_cast<size_t>(total));
    ASSERT_EQ(o.reader.Read(l.data(), r.data(), 0, total - 100), total - 100);
    ASSERT_TRUE(o.decoder.IsEndOfStream());
    std::vector<float> tailL(500, 1.0f), tailR(500, 1.0f);
    ASSERT_EQ(o.reader.Read(tailL.data(), tailR.data(), total - 100, 500), 500);
    EXPECT_TRUE(std::equal(tailL.begin(), tailL.begin() + 100, f.left.end() - 100));
    EXPECT_TRUE(std::equal(tailR.begin(), tailR.begin() + 100, f.right.end() - 100));
    for (size_t i = 100; i < tailL.size(); ++i)
        ASSERT_EQ(tailL[i], 0.0f) << i;
    EXPECT_EQ(o.reader.SeekCount(), 1);
}

TEST(MpegSampleReader, ShuffledBlocksAfterPreRollMatchSequentialDecoding)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-V", "2"});
    Open o(f);
    const int32_t block = 4096;
    const int32_t preRoll = 11520;
    const int32_t blocks = int32_t(f.left.size() / size_t(block));
    std::vector<int32_t> order(static_cast<size_t>(blocks));
    for (int32_t i = 0; i < blocks; ++i)
        order[size_t(i)] = i;
    std::mt19937 random(12);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<float> scratchL(static_cast<size_t>(preRoll)), scratchR(static_cast<size_t>(preRoll));
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    for (int32_t b : order) {
        const int64_t start = int64_t(b) * block;
        const int64_t from = std::max<int64_t>(0, start - preRoll);
        if (from < start) {
            ASSERT_EQ(o.reader.Read(scratchL.data(), scratchR.data(), from, int32_t(start - from)), start - from);
        }
        ASSERT_EQ(o.reader.Read(l.data(), r.data(), start, block), block);
        ASSERT_TRUE(std::equal(l.begin(), l.end(), f.left.begin() + start)) << "block " << b;
        ASSERT_TRUE(std::equal(r.begin(), r.end(), f.right.begin() + start)) << "block " << b;
    }
}

TEST(MpegSampleReader, StreamThatNoLongerMatchesItsIndexIsReported)
{
    REQUIRE_TOOL("lame");
    testsupport::TempDir dir;
    const Fixture f = Make(dir, {"-b", "128"});
    // As after a tag grew in front of the frames: every indexed offset is
    // off by 10 bytes.
    Open o(f, -10);
    std::vector<float> l(3000), r(3000);
    EXPECT_EQ(o.reader.Read(l.data(), r.data(), 5000, 3000), 0);
    EXPECT_TRUE(o.reader.LostSynchronisation());
}

} // namespace
