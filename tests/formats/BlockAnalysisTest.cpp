/*
 * Checks the analysis that a reader makes of decoded audio: band energies, onsets, amplitude
 * histograms and silence. Some tests hand plain arrays straight to one analysis method, with no
 * cache behind the reader; others go through AnalysisFixture, which fills ring blocks in a chosen
 * order, because onsets depend on the blocks stored before. Expected values come from numpy
 * scripts, from a slow sample-by-sample model in this code, or from figures worked out by hand.
 * The signals are functions or seeded noise, so no audio file is needed.
 */
#include "formats/BufferReader.h"

#include "deck/cache/VAdariroDodAzadoz.h"
#include "platform/RealtimeThread.h"
#include "tests/audio/NumpyCheck.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;

namespace {

constexpr int32_t kFpb = 5159; // 117 ms at 44,100 Hz
// Analysis records per block. They start about 184 samples apart (5159 / 28), while each window is
// 512 samples long, so neighbouring windows overlap and a window sees almost three frames ahead.
constexpr int32_t kFrames = 28;
const double kPi = 3.14159265358979323846;

// Holds the one reference taken by new and gives it back with Drop instead of delete. Do not copy
// it: two copies would both call Drop on the same song.
struct Song {
    CGeneratorSong* song;
    Song(double rate, int64_t frames, bool stereo = true) : song(new CGeneratorSong(rate, frames, stereo)) {}
    ~Song() { song->Drop(); }
};

// A sample slot's cache with a reader, blocks filled on the test thread.
struct AnalysisFixture {
    // Declared before the cache because members are built in this order and the cache is given
    // this address.
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache{&parameters};
    Song song;
    std::unique_ptr<CGeneratorReader> reader;

    // The cache gets its song before the reader is built on both, the same order that the
    // destructor undoes.
    explicit AnalysisFixture(int64_t frames, double rate = 44100.0) : song(rate, frames)
    {
        cache.SetSong(song.song);
        reader = std::make_unique<CGeneratorReader>(song.song, &cache, false);
    }
    // The reader goes first, since it was given pointers to both the song and the cache. The cache
    // then lets go of the song before the song member is destroyed, which happens ahead of the
    // cache's own destruction.
    ~AnalysisFixture()
    {
        reader.reset();
        cache.SetSong(nullptr);
    }
    // Decodes and analyses one block straight into its ring slot, then stores it under its index.
    // The returned pointer stays the cache's, and a later Fill of a neighbour may change the
    // records behind it.
    CDecodedBlock* Fill(int32_t index)
    {
        CDecodedBlock* block = cache.RingBlock(index);
        EXPECT_TRUE(reader->FillBlock(block, index));
        cache.StoreBlock(index, block);
        return block;
    }
};

// numpy: band energies of one 512-sample window as documented (sin^2
// window, rotated by half, rfft, |X_k|^2 summed per band, 0.1 ln, floor 0).
std::vector<double> NumpyBandEnergies(double rate, const std::vector<float>& left, const std::vector<float>& right)
{
    // Layout the script reads: the rate at data[0], left at data[1..512], right at
    // data[513..1024]. Both channels must hold at least 512 samples.
    std::vector<double> input{rate};
    input.insert(input.end(), left.begin(), left.begin() + 512);
    input.insert(input.end(), right.begin(), right.begin() + 512);
    std::vector<double> out;
    // Prints 16 values, the eight left bands and then the eight right ones. Bins 0 and 256 are
    // left out. The 0.0001 keeps a bin that lies exactly on a power of two from falling into the
    // band below through rounding. A band with no energy gives 0 without taking a logarithm.
    EXPECT_TRUE(audiotest::RunNumpy(
        "rate = data[0]\n"
        "w = np.sin(np.arange(512) * np.pi / 512) ** 2\n"
        "k = np.arange(1, 256)\n"
        "band = np.floor(np.log2(k * rate / 44100.0) + 0.0001).astype(int)\n"
        "res = []\n"
        "for ch in (data[1:513], data[513:1025]):\n"
        "    y = np.concatenate([w[256:] * ch[256:], w[:256] * ch[:256]])\n"
        "    p = np.abs(np.fft.rfft(y)[1:256]) ** 2\n"
        "    for b in range(8):\n"
        "        e = p[band == b].sum()\n"
        "        v = 0.1 * np.log(e) if e > 0 else 0.0\n"
        "        res.append(max(v, 0.0))\n"
        "print(' '.join(repr(float(v)) for v in res))\n",
        input, out));
    return out;
}

} // namespace

TEST(BlockAnalysisTest, BandEnergiesMatchNumpy)
{
    struct Case {
        double rate;
        const char* signal;
    };
    // At 48,000 Hz the top bins lie above band 7, and at 22,050 Hz band 7 has no bins at all. In
    // the sine case the window spreads part of bin 1 into bin 2, which is in band 0: that alone
    // gives about 0.1 ln(3318) = 0.81. Counting bin 1 as well would give about 0.97, far outside
    // the tolerance.
    const Case cases[] = {{44100.0, "noise"}, {48000.0, "noise"}, {32000.0, "noise"}, {22050.0, "bin 1 sine"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Song song(c.rate, 100000);
        // No cache is needed: the band method works on the arrays handed to it.
        CGeneratorReader reader(song.song, nullptr, false);
        // More than one window's worth. The single record covers samples 0 to 511, as the numpy
        // side does, so the last 88 must not influence it.
        std::vector<float> left(600), right(600);
        std::mt19937 generator(7);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (size_t i = 0; i < left.size(); ++i) {
            if (std::string(c.signal) == "noise") {
                left[i] = dist(generator);
                // A quarter of the amplitude is a sixteenth of the energy, about 0.28 lower in
                // each band (0.1 ln 16), so swapped channels would show.
                right[i] = dist(generator) * 0.25f;
            } else {
                // Bin 1 lies below band 0 at 22,050 Hz: it belongs to no band.
                left[i] = static_cast<float>(0.9 * std::sin(2 * kPi * static_cast<double>(i) / 512.0));
                right[i] = left[i];
            }
        }
        CSpectralRecord record{};
        reader.BuildSpectralBands(&record, 1, left.data(), right.data(), 600);
        const std::vector<double> expected = NumpyBandEnergies(c.rate, left, right);
        // Stops here if numpy gave too few values, since the loop below indexes up to 15.
        ASSERT_EQ(expected.size(), 16u);
        for (int b = 0; b < 8; ++b) {
            // On this logarithmic scale 1e-4 allows a relative energy error of about one in a
            // thousand.
            EXPECT_NEAR(record.left[b], expected[b], 1e-4) << "band " << b;
            EXPECT_NEAR(record.right[b], expected[8 + b], 1e-4) << "band " << b;
        }
    }
}

// Compares the bin-to-band table with the formula floor(log2(k x rate / 44100) + 0.0001), then
// pins a few entries by hand so that the limits do not rest on numpy alone. Results of -1 and 8
// are real table values, meaning that the bin belongs to no band.
TEST(BlockAnalysisTest, BandTablesAtFourRates)
{
    for (double rate : {44100.0, 48000.0, 32000.0, 22050.0}) {
        SCOPED_TRACE(rate);
        Song song(rate, 1000);
        CGeneratorReader reader(song.song, nullptr, false);
        std::vector<double> expected;
        ASSERT_TRUE(audiotest::RunNumpy(
            "k = np.arange(1, 256)\n"
            "print(' '.join(str(int(v)) for v in np.floor(np.log2(k * data[0] / 44100.0) + 0.0001)))\n",
            {rate}, expected));
        ASSERT_EQ(expected.size(), 255u);
        // Bin 0 has no entry in the numpy output, so bin k is found at k - 1.
        for (int k = 1; k <= 255; ++k)
            ASSERT_EQ(reader.BandOfBin(k), static_cast<int32_t>(expected[static_cast<size_t>(k - 1)])) << "bin " << k;
    }
    Song song44(44100.0, 1000), song48(48000.0, 1000), song22(22050.0, 1000);
    CGeneratorReader r44(song44.song, nullptr, false), r48(song48.song, nullptr, false), r22(song22.song, nullptr, false);
    EXPECT_EQ(r44.BandOfBin(1), 0);
    // At 44,100 Hz the band is simply floor(log2(k)), so the whole upper half of the bins is band
    // 7.
    for (int k = 128; k <= 255; ++k)
        EXPECT_EQ(r44.BandOfBin(k), 7) << k;
    EXPECT_EQ(r48.BandOfBin(235), 7); // 235 x 48000 / 44100 = 255.8
    EXPECT_EQ(r48.BandOfBin(236), 8); // 256.9: no band
    EXPECT_EQ(r22.BandOfBin(1), -1);  // below the first band: no band
}

TEST(BlockAnalysisTest, DigitalSilence)
{
    AnalysisFixture f(10 * kFpb);
    f.song.song->signal = [](int64_t, int) { return 0.0f; };
    // Block 0 comes first so that block 1 continues from stored silence.
    f.Fill(0);
    CDecodedBlock* block = f.Fill(1);
    EXPECT_EQ(block->silenceKind, SilenceKind::kSilent);
    // 0 is also what a block with sound on its first sample reports, so silenceKind has to be read
    // along with it.
    EXPECT_EQ(block->firstSoundFrame, 0);
    for (int j = 0; j < kFrames; ++j) {
        for (int b = 0; b < 8; ++b) {
            ASSERT_EQ(block->frameRecordsA[j].left[b], 0.0f);
            ASSERT_EQ(block->frameRecordsA[j].right[b], 0.0f);
            ASSERT_EQ(block->frameRecordsB[j].left[b], 0.0f);
        }
        EXPECT_EQ(block->frameRecordsB[j].onset, 0);
        EXPECT_EQ(block->frameRecordsB[j].onsetStrength, 0);
        EXPECT_EQ(block->frameRecordsA[j].onsetStrength, 0);
    }
    // A zero sample belongs in bin (0 + 1) x 36 = 36. Each histogram covers about 92 sample
    // positions in two channels, so none may be empty, and together they must hold 2 x 5159 =
    // 10318 counts: a sample lost or counted twice at a boundary would show in the total.
    int64_t total = 0;
    for (const CAmplitudeHistogram& h : block->histograms) {
        for (int bin = 0; bin < CAmplitudeHistogram::kBins; ++bin) {
            if (bin != 36) {
                ASSERT_EQ(h.counts[bin], 0) << bin;
            }
        }
        total += h.counts[36];
        EXPECT_GT(h.counts[36], 0);
    }
    EXPECT_EQ(total, 2 * kFpb); // every sample of both channels
}

TEST(BlockAnalysisTest, HistogramBinsClampAndSkipNonFiniteSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> left = {1.0f, -1.0f, 1.5f, -3.0f, 0.0f, std::nanf("")};
    const std::vector<float> right = {0.99f, -0.99f, inf, -inf, 0.5f, 0.0f};
    std::vector<CAmplitudeHistogram> histograms(2);
    CBufferReader::BuildAmplitudeHistograms(histograms.data(), 1, left.data(), right.data(), 6);
    // One frame has two histograms. By the rule in DocumentedHistograms the first closes after
    // sample 3, where (1 + 2 x 3) / 6 reaches 1. The test is about bins and not about that split,
    // so it adds the two.
    auto count = [&](int bin) { return histograms[0].counts[bin] + histograms[1].counts[bin]; };
    EXPECT_EQ(count(71), 3); // 1.0, 1.5 and 0.99 (1.99 x 36 = 71.6)
    EXPECT_EQ(count(0), 3);  // -1.0, -3.0, -0.99
    EXPECT_EQ(count(36), 2); // the two zeros
    EXPECT_EQ(count(54), 1); // 0.5: 1.5 x 36
    int total = 0;
    for (int bin = 0; bin < CAmplitudeHistogram::kBins; ++bin)
        total += count(bin);
    EXPECT_EQ(total, 9); // NaN and the two infinities count nowhere
    // A bin without samples must report position 0 and not the NaN that 0 / 0 would give.
    for (const CAmplitudeHistogram& h : histograms)
        for (float p : h.positions)
            EXPECT_TRUE(std::isfinite(p) && p >= 0.0f && p <= 1.0f);
}

TEST(BlockAnalysisTest, IsolatedOneFrameGapBetweenOnsetsIsFilled)
{
    Song song(44100.0, 1000);
    CGeneratorReader reader(song.song, nullptr, false);
    // Every band starts at zero, so each single value set below is a rise of exactly 1.
    std::vector<CSpectralRecord> records(kFrames);
    std::vector<CFluxRecord> flux(kFrames);
    // Rises of 1 in frames 10 and 12 (one gap), 15 and 18 (two gaps).
    records[10].left[0] = 1.0f;
    // Each rise uses a band of its own. A frame is measured against the highest value of the eight
    // frames before it, so a second 1 in band 0 would count as no rise at all.
    records[12].left[1] = 1.0f;
    records[15].left[2] = 1.0f;
    records[18].left[3] = 1.0f;
    reader.ComputeSpectralFlux(records.data(), flux.data(), kFrames, 0);
    EXPECT_EQ(flux[10].onset, 1);
    EXPECT_EQ(flux[11].onset, 1); // filled
    // The filled onset is written to the spectral records as well as to the flux records.
    EXPECT_EQ(records[11].onset, 1);
    EXPECT_EQ(flux[12].onset, 1);
    EXPECT_EQ(flux[15].onset, 1);
    // A gap of two frames stays open: only a single missing frame between onsets is filled.
    EXPECT_EQ(flux[16].onset, 0);
    EXPECT_EQ(flux[17].onset, 0);
    EXPECT_EQ(flux[18].onset, 1);
    EXPECT_EQ(flux[10].onsetStrength, 100 * 1); // (int)(S x 100), S = 1
    EXPECT_FLOAT_EQ(flux[12].left[1], 1.0f);
}

TEST(BlockAnalysisTest, OnsetsOfAClickTrainAgreeWithNumpy)
{
    const int32_t blocks = 4;
    // Far enough apart that one click's frames are out of the next one's
    // eight-frame history. A click in the last 8 samples of a block (10310)
    // lies where only the block's last window reaches, at a weight near 0,
    // and the next block's first window starts after it: no frame flags it,
    // as the numpy model agrees.
    const std::vector<int64_t> clicks = {1000, 5500, 10310, 14800, 19300};
    // The clicks that must be flagged, in order. The later checks pair onset run i with seen[i],
    // so this list has to stay in step with the one above.
    const std::vector<int64_t> seen = {1000, 5500, 14800, 19300};
    // The extra 100 frames put a short block 4 at the end, so the four blocks under test are all
    // full.
    AnalysisFixture f(blocks * kFpb + 100);
    // The channel is ignored, so left and right are equal. The numpy model relies on this: it
    // analyses one channel and doubles the sum.
    f.song.song->signal = [clicks](int64_t frame, int) {
        for (int64_t c : clicks)
            if (frame == c)
                return 0.8f;
        return 0.0f;
    };
    // Filled in order, so that each block's first frames find their history in the block before.
    for (int32_t k = 0; k < blocks; ++k)
        f.Fill(k);

    std::vector<double> input = {static_cast<double>(kFpb), kFrames, 44100.0};
    for (int64_t i = 0; i < blocks * kFpb; ++i)
        input.push_back(f.song.song->signal(i, 0));
    std::vector<double> expected;
    // Models the whole path: windows that never cross a block's end (frames 26 and 27 both start
    // at 5159 - 512 = 4647), a rise over the highest of the eight frames before, also across
    // blocks, and an onset where the squared rises of both channels sum to more than 0.04. It
    // prints only the first frame of each run of onsets, numbered through all blocks.
    ASSERT_TRUE(audiotest::RunNumpy(
        "N = int(data[0]); F = int(data[1]); rate = data[2]; x = data[3:]\n"
        "w = np.sin(np.arange(512) * np.pi / 512) ** 2\n"
        "k = np.arange(1, 256)\n"
        "band = np.floor(np.log2(k * rate / 44100.0) + 0.0001).astype(int)\n"
        "E = []\n"
        "for b in range(len(x) // N):\n"
        "    s = x[b * N:(b + 1) * N]\n"
        "    for j in range(F):\n"
        "        st = j * N // F\n"
        "        if st + 512 >= N: st = N - 512\n"
        "        seg = s[st:st + 512]\n"
        "        y = np.concatenate([w[256:] * seg[256:], w[:256] * seg[:256]])\n"
        "        p = np.abs(np.fft.rfft(y)[1:256]) ** 2\n"
        "        e = np.array([p[band == bb].sum() for bb in range(8)])\n"
        "        E.append(np.maximum(np.where(e > 0, 0.1 * np.log(np.where(e > 0, e, 1.0)), 0.0), 0.0))\n"
        "onset = []\n"
        "for g in range(len(E)):\n"
        "    prev = np.zeros(8)\n"
        "    for back in range(1, 9):\n"
        "        if g - back >= 0: prev = np.maximum(prev, E[g - back])\n"
        "    r = np.maximum(E[g] - prev, 0.0)\n"
        "    onset.append(2 * np.sum(r * r) > 0.04)\n"
        "print(' '.join(str(g) for g in range(len(onset)) if onset[g] and (g == 0 or not onset[g - 1])))\n",
        input, expected));
    // Confirms that the model itself misses the click at 10310, before the reader is compared with
    // it.
    ASSERT_EQ(expected.size(), seen.size());

    std::vector<int32_t> starts;
    // Turns a frame number counted over all blocks into a block and a record: 61 is block 2,
    // record 5. The block must be in the cache, because the result of FindBlock is used unchecked.
    auto recordOf = [&](int32_t g) -> const CFluxRecord& {
        return f.cache.FindBlock(g / kFrames)->frameRecordsB[static_cast<size_t>(g % kFrames)];
    };
    for (int32_t g = 0; g < blocks * kFrames; ++g)
        if (recordOf(g).onset && (g == 0 || !recordOf(g - 1).onset))
            starts.push_back(g);
    ASSERT_EQ(starts.size(), expected.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_LE(std::abs(starts[i] - static_cast<int32_t>(expected[i])), 1) << "click " << i;
        // The click lies in or just after the frame that flags it.
        const int32_t clickFrame = static_cast<int32_t>(seen[i] / kFpb) * kFrames +
                                   static_cast<int32_t>((seen[i] % kFpb) * kFrames / kFpb);
        EXPECT_LE(starts[i], clickFrame) << "click " << i;
        // A window reaches 512 samples ahead, about 2.8 frames, so a click can be flagged up to
        // three frames before the one it lies in. For the click at 5500 that frame is 28 + 341 x
        // 28 / 5159 = 29.
        EXPECT_GE(starts[i], clickFrame - 3) << "click " << i;
        // Nearest-onset assignment: 0 on the start, 1 just before it.
        EXPECT_EQ(recordOf(starts[i]).onsetDistance, 0);
        EXPECT_GT(recordOf(starts[i]).onsetStrength, 0);
        if (starts[i] > 0 && !recordOf(starts[i] - 1).onset) {
            EXPECT_EQ(recordOf(starts[i] - 1).onsetDistance, 1);
        }
    }
}

TEST(BlockAnalysisTest, DecodingBlock3AfterBlock4RewritesBlock4sEdge)
{
    AnalysisFixture f(10 * kFpb);
    f.song.song->signal = [](int64_t frame, int) {
        return static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * static_cast<double>(frame) / 44100.0));
    };
    // This pointer is kept on purpose: filling block 3 must change the records of block 4 in
    // place.
    CDecodedBlock* four = f.Fill(4);
    // Alone, block 4's first frames rise from silence: an onset.
    EXPECT_EQ(four->frameRecordsB[0].onset, 1);
    // Bins are about 86.1 Hz apart, so 1 kHz falls between bins 11 and 12, and band 3 covers bins
    // 8 to 15.
    EXPECT_GT(four->frameRecordsB[0].left[3], 0.5f); // band 3 holds 1 kHz
    f.Fill(3);
    // With block 3 before it, a steady sine rises nowhere.
    for (int j = 0; j < 8; ++j) {
        // Only the first eight frames can look back into block 3. Frame 8 and later have their
        // whole history inside block 4.
        EXPECT_EQ(four->frameRecordsB[j].onset, 0) << j;
        EXPECT_EQ(four->frameRecordsA[j].onset, 0) << j;
        for (int b = 0; b < 8; ++b) {
            // Not exactly 0, because the measured energy of a steady sine still varies a little
            // with its phase in each window.
            EXPECT_LT(four->frameRecordsB[j].left[b], 0.05f) << j << " band " << b;
            EXPECT_LT(four->frameRecordsB[j].right[b], 0.05f) << j << " band " << b;
        }
    }
}

// Runs the per-block work inside a realtime scope and expects no allocation, first as whole fills
// of new blocks and then one analysis method at a time.
TEST(BlockAnalysisTest, PerBlockAnalysisAllocatesNothing)
{
    AnalysisFixture f(20 * kFpb);
    f.song.song->signal = [](int64_t frame, int channel) {
        return static_cast<float>(0.4 * std::sin(0.03 * static_cast<double>(frame) + channel));
    };
    f.Fill(0); // warm-up: tables and first-use work
    // Must follow the warm-up fill, whose one-time allocations are allowed.
    testsupport::ResetRealtimeAllocations();
    {
        platform::RealtimeScope scope;
        for (int32_t k = 1; k < 12; ++k) {
            // The steps of Fill are written out without its EXPECT_TRUE, which leaves only the
            // work of the reader and the cache inside the scope.
            CDecodedBlock* block = f.cache.RingBlock(k);
            f.reader->FillBlock(block, k);
            f.cache.StoreBlock(k, block);
        }
        // Block 5 was filled by the loop above and has stored neighbours on both sides, so the
        // methods run again on real audio and history.
        CDecodedBlock* block = f.cache.RingBlock(5);
        f.reader->BuildSpectralBands(block->frameRecordsA.data(), kFrames, block->left.data(), block->right.data(), kFpb);
        f.reader->ComputeSpectralFlux(block->frameRecordsA.data(), block->frameRecordsB.data(), kFrames, 5);
        f.reader->AssignNearestOnsets(block, 5);
        CBufferReader::BuildAmplitudeHistograms(block->histograms.data(), kFrames, block->left.data(), block->right.data(), kFpb);
        f.reader->TrackZeroCrossings(block);
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
}

namespace {

// The amplitude histograms as documented, sample by sample: bin
// (int)((x + 1) x 36) in double clamped to 0..71, non-finite samples
// nowhere, the histogram closing after sample k when floor((1 + 2F k) / N)
// changes or k is the last; position sums divided by the last index and by
// the bin's count.
std::vector<CAmplitudeHistogram> DocumentedHistograms(int32_t frames, const std::vector<float>& left,
                                                      const std::vector<float>& right)
{
    const int32_t n = static_cast<int32_t>(left.size());
    std::vector<CAmplitudeHistogram> out(static_cast<size_t>(2 * frames));
    // Histograms that the loop never reaches have to read as zero, as happens when there are fewer
    // samples than histograms.
    std::memset(out.data(), 0, sizeof(CAmplitudeHistogram) * out.size());
    uint32_t counts[72] = {};
    double sums[72] = {}; // whole numbers: exact, as a float's below 2^24
    size_t current = 0;
    // Place of the current sample within its histogram. Both channels share it, and it advances
    // even where a sample is not finite.
    int32_t index = 0;
    int64_t previous = 0;
    for (int32_t k = 0; k < n && current < out.size(); ++k) {
        for (const float x : {left[static_cast<size_t>(k)], right[static_cast<size_t>(k)]}) {
            if (!std::isfinite(x))
                continue;
            const double v = (static_cast<double>(x) + 1.0) * 36.0;
            // Clamped before the conversion, because turning a double beyond the range of int into
            // an int is undefined, and samples here go up to the largest float.
            const int bin = v <= 0.0 ? 0 : (v >= 71.0 ? 71 : static_cast<int>(v));
            ++out[current].counts[bin];
            ++counts[bin];
            sums[bin] += index;
        }
        // With 28 frames and 5159 samples the key first changes at k = 93 (5209 / 5159), so the
        // first histogram holds samples 0 to 93. The key ends at 55, and those 55 changes plus the
        // close on the last sample make 56 histograms.
        const int64_t key = (1 + 2 * static_cast<int64_t>(frames) * k) / n;
        // Only the fact that the key changed matters, not by how much. With 10 frames and 7
        // samples the keys run 0, 3, 5, 8, 11, 14, 17: the first histogram takes two samples, the
        // next five take one each, and the other 14 of the 20 stay zero.
        if (key != previous || k == n - 1) {
            for (int bin = 0; bin < 72; ++bin) {
                // Gives the mean place of a bin's samples, from 0 at the start of the histogram to
                // 1 at its end. Hits at places 0 and 93 of 94 samples give 93 / 93 / 2 = 0.5. The
                // type and the order of the two divisions matter, since the results are compared
                // for exact equality.
                float sum = static_cast<float>(sums[bin]);
                if (index != 0 && sum != 0.0f)
                    sum /= static_cast<float>(index);
                if (counts[bin] != 0 && sum != 0.0f)
                    sum /= static_cast<float>(counts[bin]);
                out[current].positions[bin] = sum;
                counts[bin] = 0;
                sums[bin] = 0.0f;
            }
            ++current;
            index = 0;
        } else {
            ++index;
        }
        previous = key;
    }
    return out;
}

} // namespace

// Exactly the documented counts and positions, for block shapes where a
// histogram spans many samples (up to more than a million), one sample, or
// where keys skip (2F > N); also for samples on and beside every bin edge,
// where single and double precision part; for quiet audio that fills a few
// bins. The histograms are written over what a block held before.
TEST(BlockAnalysisTest, HistogramsEqualTheDocumentedRuleExactly)
{
    // With edges set, samples come from the table of bin edges and scale is not used. Otherwise
    // they are noise multiplied by scale.
    struct Case {
        int32_t frames;
        int32_t samples;
        bool edges;
        float scale = 1.0f;
    };
    const Case cases[] = {{28, 5159, false}, {47, 11232, false}, {1, 6, false},     {10, 7, false},
                          {3, 1, false},     {5, 10, false},     {240, 44100, false}, {28, 5159, true},
                          {3, 2000, true},   {1, 2200000, false}, {28, 5159, false, 0.05f}, {28, 5159, false, 0.0f}};
    // Values on and beside the edges (x + 1) x 36 = B, and others the
    // binning treats apart: zeros, tiny, denormal, full scale, far beyond.
    std::vector<float> edges;
    // Five neighbouring floats for each edge: the nearest one and two steps to either side.
    // Starting at -2 and ending at 74 goes past both ends of the 72 bins, so the clamps are tested
    // too.
    for (int b = -2; b <= 74; ++b) {
        const float x = static_cast<float>(b / 36.0 - 1.0);
        edges.insert(edges.end(), {x, std::nextafter(x, 2.0f), std::nextafter(std::nextafter(x, 2.0f), 2.0f),
                                   std::nextafter(x, -2.0f), std::nextafter(std::nextafter(x, -2.0f), -2.0f)});
    }
    edges.insert(edges.end(), {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-40f, 1.0f, -1.0f, 1e30f, -1e30f,
                               std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()});
    std::mt19937 generator(5);
    // Goes beyond full scale in both directions, so unscaled noise reaches both clamps as well.
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.samples << " samples"
                                        << (c.edges ? ", edges" : ""));
        std::vector<float> left(static_cast<size_t>(c.samples)), right(static_cast<size_t>(c.samples));
        for (int32_t i = 0; i < c.samples; ++i) {
            const size_t e = static_cast<size_t>(i);
            left[e] = c.edges ? edges[e % edges.size()] : dist(generator) * c.scale;
            // Infinities and NaNs are spread over the right channel only, so the left sample at
            // the same place must still be counted. In the edge cases the step of 7 shares no
            // factor with the table's 396 entries, so the right channel meets every edge too, in
            // another order than the left.
            right[e] = i % 97 == 3   ? std::numeric_limits<float>::infinity()
                       : i % 89 == 5 ? std::nanf("")
                       : c.edges     ? edges[(7 * e + 3) % edges.size()]
                                     : dist(generator) * 0.5f * c.scale;
        }
        std::vector<CAmplitudeHistogram> ours(static_cast<size_t>(2 * c.frames));
        // A non-zero fill shows up any count or position that the builder leaves unwritten,
        // including those of histograms that no sample reaches.
        std::memset(ours.data(), 0x5A, ours.size() * sizeof(CAmplitudeHistogram)); // an earlier song's
        CBufferReader::BuildAmplitudeHistograms(ours.data(), c.frames, left.data(), right.data(), c.samples);
        const std::vector<CAmplitudeHistogram> expected = DocumentedHistograms(c.frames, left, right);
        for (size_t h = 0; h < ours.size(); ++h) {
            for (int bin = 0; bin < CAmplitudeHistogram::kBins; ++bin) {
                ASSERT_EQ(ours[h].counts[bin], expected[h].counts[bin]) << "histogram " << h << " bin " << bin;
                // Exact comparison of floats is intended: the model fixes the rounding as well as
                // the rule.
                ASSERT_EQ(ours[h].positions[bin], expected[h].positions[bin]) << "histogram " << h << " bin " << bin;
            }
        }
    }
}

// Silent means every sample at most 0.001 in magnitude; the first louder
// sample of either channel is the first sound.
TEST(BlockAnalysisTest, SilenceThresholdAndFirstSound)
{
    struct Case {
        float value;
        int32_t where;
        bool right;
        SilenceKind kind;
        int32_t first;
    };
    // The cases cover either side of the threshold, both channels, the first and last sample of
    // the block, and a NaN, which does not count as sound.
    const Case cases[] = {
        {0.0009999f, 700, false, SilenceKind::kSilent, 0},
        {-0.001f, 700, true, SilenceKind::kSound, 700}, // -0.001f lies just beyond -0.001
        {0.5f, 5158, false, SilenceKind::kSound, 5158},
        {-0.25f, 0, true, SilenceKind::kSound, 0},
        {std::nanf(""), 9, false, SilenceKind::kSilent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        CDecodedBlock block;
        block.Allocate(0, kFpb, kFrames);
        // The background is quiet but not zero, so a test for exact zeros would wrongly report
        // sound at frame 0.
        std::fill(block.left.begin(), block.left.end(), 0.0005f);
        std::fill(block.right.begin(), block.right.end(), -0.0005f);
        (c.right ? block.right : block.left)[static_cast<size_t>(c.where)] = c.value;
        CBufferReader::TestSilence(&block, kFpb);
        EXPECT_EQ(block.silenceKind, c.kind);
        EXPECT_EQ(block.firstSoundFrame, c.first);
    }
}
