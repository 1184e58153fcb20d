// The pixels of one waveform column and of one beat-strip bar, from
// synthetic records: the shared colour table, the density levels, the grid
// strip, the empty colours, the marker shapes and the strip's bar rule.
#include "gui/deck/WaveformColumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace waveform;

// A column of n pixels in a vector (one pixel apart).
struct Column {
    explicit Column(int32_t n, uint32_t fill = 0x010203) : pixels(static_cast<size_t>(n), fill) {}
    SWaveformLine Line() { return SWaveformLine{pixels.data(), 1, static_cast<int32_t>(pixels.size())}; }
    std::vector<uint32_t> pixels;
};

uint32_t Grey(int32_t level)
{
    const uint32_t g = WaveformTableColour(level, 51);
    return (g << 16) | (g << 8) | g;
}

TEST(WaveformColumnsTest, ColourTableFollowsItsRule)
{
    // T[l][i] = min(255, trunc((2i + 50) x (l / 128)^0.22)).
    EXPECT_EQ(WaveformTableColour(128, 0), 50);
    EXPECT_EQ(WaveformTableColour(511, 255), 255);
    EXPECT_EQ(WaveformTableColour(0, 200), 0);
    EXPECT_EQ(WaveformTableColour(256, 10), static_cast<int>(std::trunc(70.0 * std::pow(2.0, 0.22))));
}

TEST(WaveformColumnsTest, LevelColoursMatchTheTableForEveryLevelAndValue)
{
    // Every level 0..511 against every value 0..255 in each channel (the
    // channels take values a third of the range apart, so each meets every
    // value), in two runs of lengths of every remainder mod 4, side by side
    // and a step apart.
    std::vector<uint16_t> levels(kLevels);
    for (int32_t l = 0; l < kLevels; ++l)
        levels[static_cast<size_t>(l)] = static_cast<uint16_t>(l);
    constexpr uint32_t kBlack = 0x121A24;
    int32_t wrong = 0;
    for (int32_t value = 0; value < 256; ++value) {
        const int32_t red = value, green = (value + 85) % 256, blue = (value + 170) % 256;
        const std::ptrdiff_t step = value % 2 == 0 ? 1 : 3;
        const int32_t count = kLevels;
        const int32_t split = count - 1 - value % 4;
        std::vector<uint32_t> pixels(static_cast<size_t>(kLevels) * 3 + 1, 0xDEADBEEF);
        uint32_t* end = PaintWaveformLevels(pixels.data(), step, levels.data(), split, red, green, blue, kBlack);
        end = PaintWaveformLevels(end, step, levels.data() + split, count - split, red, green, blue, kBlack);
        EXPECT_EQ(end, pixels.data() + count * step);
        for (int32_t l = 0; l < count; ++l) {
            const uint32_t expected = l == 0 ? kBlack
                                             : (uint32_t{WaveformTableColour(l, red)} << 16) |
                                                   (uint32_t{WaveformTableColour(l, green)} << 8) |
                                                   WaveformTableColour(l, blue);
            const uint32_t got = pixels[static_cast<size_t>(l * step)];
            if (got != expected && ++wrong <= 10)
                ADD_FAILURE() << "level " << l << " values " << red << "/" << green << "/" << blue << ": " << std::hex
                              << got << " instead of " << expected;
        }
        // Nothing past the last pixel or between pixels is written.
        for (size_t i = 0; i < pixels.size(); ++i)
            if (i >= static_cast<size_t>(count * step) || i % static_cast<size_t>(step) != 0)
                ASSERT_EQ(pixels[i], 0xDEADBEEFu) << i;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WaveformColumnsTest, LevelOfADensity)
{
    struct Case {
        uint32_t density;
        int32_t level;
    };
    // level = min(511, (d + 15) >> 4)
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{8160, 510}, Case{8161, 511},
                          Case{8176, 511}, Case{65535, 511}})
        EXPECT_EQ(WaveformLevel(c.density), c.level) << c.density;
}

TEST(WaveformColumnsTest, EveryDensityPaintsTheColourOfItsLevelAtTheUsualDivisors)
{
    // Divisor 1 shows every density 0..65535 at some row; divisor 2 the
    // mean of pairs whose sums run past 16 bits as well (cut to 16 bits,
    // halved). Grey columns: T[level][51], level 0 the black colour.
    SWaveformPaintStyle style;
    style.colourMode = 1;
    style.blackColour = 0x121A24;
    int32_t wrong = 0;
    for (const int32_t divisor : {1, 2}) {
        style.divisor = divisor;
        const int32_t rows = kBins / divisor;
        for (int32_t first = 0; first < 65536; first += kBins) {
            SWaveformColumnRecord record;
            for (int32_t k = 0; k < kBins; ++k)
                record.density[static_cast<size_t>(k)] =
                    static_cast<uint16_t>(divisor == 1 || k % 2 == 0 ? first + k : 7 * (first + k) + 12345);
            Column column(rows);
            PaintHistogramColumn(column.Line(), record, style);
            for (int32_t j = 0; j < rows; ++j) {
                uint32_t density = record.density[static_cast<size_t>(j)];
                if (divisor == 2)
                    density = static_cast<uint16_t>(record.density[static_cast<size_t>(2 * j)] +
                                                    record.density[static_cast<size_t>(2 * j + 1)]) >> 1;
                const int32_t level = WaveformLevel(density);
                const uint32_t expected = level == 0 ? 0x121A24u : Grey(level);
                if (column.pixels[static_cast<size_t>(j)] != expected && ++wrong <= 10)
                    ADD_FAILURE() << "divisor " << divisor << " density " << density << " row " << j;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WaveformColumnsTest, EmptyColumnColours)
{
    Column plain(36), tinted(36), edit(82);
    SWaveformPaintStyle style;
    PaintEmptyColumn(plain.Line(), style);
    EXPECT_EQ(plain.pixels, std::vector<uint32_t>(36, 0x111111u));
    style.controllerTint = true;
    PaintEmptyColumn(tinted.Line(), style);
    EXPECT_EQ(tinted.pixels, std::vector<uint32_t>(36, 0x300000u));
    // In grid edit a column longer than its rows starts with the strip.
    style = SWaveformPaintStyle{};
    style.divisor = 1;
    style.gridEdit = true;
    PaintEmptyColumn(edit.Line(), style);
    for (int32_t i = 0; i < 82; ++i)
        EXPECT_EQ(edit.pixels[static_cast<size_t>(i)], i < 11 ? 0x56A51Au : 0x111111u) << i;
}

TEST(WaveformColumnsTest, An82PixelColumnAtDivisor1HasAn11PixelGridStripAnd71BinPixels)
{
    EXPECT_EQ(WaveformGridStripPixels(82, 1), 11);
    EXPECT_EQ(WaveformGridStripPixels(72, 1), 0);
    EXPECT_EQ(WaveformGridStripPixels(36, 2), 0);
    EXPECT_EQ(WaveformGridStripPixels(46, 2), 11);
    SWaveformColumnRecord record;
    for (int32_t k = 0; k < kBins; ++k)
        record.density[static_cast<size_t>(k)] = static_cast<uint16_t>(16 * (k + 1) - 15); // level k + 1
    SWaveformPaintStyle style;
    style.divisor = 1;
    style.colourMode = 1; // grey: T[level][51]
    Column column(82);
    PaintHistogramColumn(column.Line(), record, style);
    for (int32_t i = 0; i < 11; ++i)
        EXPECT_EQ(column.pixels[static_cast<size_t>(i)], 0u) << i;
    for (int32_t j = 0; j < 71; ++j) // bins 0..70; the last bin is not shown
        EXPECT_EQ(column.pixels[static_cast<size_t>(11 + j)], Grey(j + 1)) << j;
}

TEST(WaveformColumnsTest, Divisor2PaintsTheMeanOfBinPairsAndBlackBecomesTheProfileColour)
{
    SWaveformColumnRecord record;
    for (int32_t k = 0; k < kBins; ++k)
        record.density[static_cast<size_t>(k)] = static_cast<uint16_t>(k < 2 ? 0 : 160 * k);
    SWaveformPaintStyle style;
    style.divisor = 2;
    style.colourMode = 1;
    style.blackColour = 0x121A24;
    Column column(36);
    PaintHistogramColumn(column.Line(), record, style);
    EXPECT_EQ(column.pixels[0], 0x121A24u); // level 0 is black
    for (int32_t j = 1; j < 36; ++j) {
        const uint32_t mean = (160u * (2 * j) + 160u * (2 * j + 1)) / 2;
        EXPECT_EQ(column.pixels[static_cast<size_t>(j)], Grey(WaveformLevel(mean))) << j;
    }
}

TEST(WaveformColumnsTest, DensityScaleAndAStandingDeck)
{
    EXPECT_EQ(WaveformDensityScale(44100.0, 2, 1.0, true), 8);
    EXPECT_EQ(WaveformDensityScale(44100.0, 2, 2.0, true), 4);
    EXPECT_EQ(WaveformDensityScale(48000.0, 2, 1.0, true), 7); // 7.35
    EXPECT_EQ(WaveformDensityScale(44100.0, 2, 1.0, false), 1);
    // Rate x speed of 0 would divide by zero: the scale is 1.
    EXPECT_EQ(WaveformDensityScale(44100.0, 2, 0.0, true), 1);
    EXPECT_EQ(WaveformDensityScale(0.0, 2, 1.0, true), 1);
}

TEST(WaveformColumnsTest, DensitiesCountPartialHalfPointsByTheirMeanPositions)
{
    // Points 10, 11, 12: six half points, each with 10 samples in bin 5 at
    // mean position 0.5 and 4 in bin 6 at 0.25.
    std::vector<CAmplitudeHistogram> records(6);
    for (auto& h : records) {
        h = CAmplitudeHistogram{};
        h.counts[5] = 10;
        h.positions[5] = 0.5f;
        h.counts[6] = 4;
        h.positions[6] = 0.25f;
    }
    std::array<uint16_t, kBins> out{};
    // [10.2, 12.2): half points 20.4 .. 24.4. The first (20) counts bins at
    // or after 0.4 (bin 5), 21..23 fully, the last (24) bins at or before
    // 0.4 (bin 6).
    BuildWaveformDensities(records.data(), 6, 10.2, 2.0, 1, out);
    EXPECT_EQ(out[5], 40);
    EXPECT_EQ(out[6], 16);
    BuildWaveformDensities(records.data(), 6, 10.2, 2.0, 3, out);
    EXPECT_EQ(out[5], 120);
    // Sums are truncated to 16 bits.
    records[1].counts[5] = 60000;
    BuildWaveformDensities(records.data(), 6, 10.2, 2.0, 2, out);
    EXPECT_EQ(out[5], static_cast<uint16_t>((60000 + 30) * 2));
}

TEST(WaveformColumnsTest, BandMeansWeightTheEndRecordsByTheirShare)
{
    std::vector<CSpectralRecord> records(3);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 8; ++k) {
            records[static_cast<size_t>(i)].left[k] = static_cast<float>(i + 1);
            records[static_cast<size_t>(i)].right[k] = -1.0f;
        }
    std::array<float, 16> out{};
    BuildWaveformBands(records.data(), 3, 4.5, 2.0, out); // points 4, 5, 6 with shares 0.5, 1, 0.5
    EXPECT_FLOAT_EQ(out[0], (0.5f * 1 + 2 + 0.5f * 3) / 2.0f);
    EXPECT_FLOAT_EQ(out[8], 0.0f); // a negative mean is 0
}

TEST(WaveformColumnsTest, CueWedgeShapes)
{
    const uint32_t colour = 0x80FF40;
    Column c0(40, 0x404040);
    PaintCueWedge(c0.Line(), 0, colour);
    for (int32_t i = 0; i < 11; ++i) {
        EXPECT_EQ(c0.pixels[static_cast<size_t>(i)], colour) << i;
        EXPECT_EQ(c0.pixels[static_cast<size_t>(39 - i)], colour) << i;
    }
    EXPECT_EQ(c0.pixels[11], 0x70DF38u); // 7/8 of the colour
    EXPECT_EQ(c0.pixels[12], 0x407F20u); // half
    EXPECT_EQ(c0.pixels[13], 0u);
    EXPECT_EQ(c0.pixels[14], 0x202020u); // the pixel halved
    EXPECT_EQ(c0.pixels[15], 0x383838u); // the pixel at 7/8
    EXPECT_EQ(c0.pixels[16], 0x404040u);
    Column c14(30, 0x404040);
    PaintCueWedge(c14.Line(), 14, colour); // only the last two steps
    EXPECT_EQ(c14.pixels[0], 0x202020u);
    EXPECT_EQ(c14.pixels[1], 0x383838u);
    EXPECT_EQ(c14.pixels[2], 0x404040u);
    EXPECT_EQ(c14.pixels[29], 0x202020u);
}

TEST(WaveformColumnsTest, TintLightsOnlyDarkBytes)
{
    Column column(2, 0x00FF00);
    column.pixels[1] = 0x102030;
    TintDarkPixels(column.Line(), 0x8040C0);
    EXPECT_EQ(column.pixels[0], 0x40FF60u);
    EXPECT_EQ(column.pixels[1], 0x102030u);
}

// ---- Beat strip.

CSpectralRecord Uniform(float value)
{
    CSpectralRecord r{};
    for (int k = 0; k < 8; ++k) {
        r.left[k] = value;
        r.right[k] = value;
    }
    return r;
}

TEST(BeatStripColumnTest, SpeedIsClamped)
{
    struct Case {
        double stable, speed;
    };
    for (const Case& c : {Case{1.0, 1.0}, Case{3.0, 2.5}, Case{2.5, 2.5}, Case{0.1, 0.25}, Case{0.0, 0.25},
                          Case{-1.0, 0.25}, Case{NAN, 0.25}})
        EXPECT_EQ(BeatStripSpeed(c.stable), c.speed) << c.stable;
}

TEST(BeatStripColumnTest, ASilentColumnPaintsOneBlackPixel)
{
    Column column(8, 0x777777);
    EXPECT_EQ(PaintBeatStripColumn(column.Line(), Uniform(0.0f), Uniform(0.0f), false), 1);
    EXPECT_EQ(column.pixels[0], 0u);
    EXPECT_EQ(column.pixels[1], 0x777777u);
}

TEST(BeatStripColumnTest, EnergyTenGivesElevenFullPixelsAndEndsAfterPixel18)
{
    // c_k = 1.1 x (l + r) - 0.1 = 0.125 for each band (l = r = 0.1023):
    // v = 10 x 8 x 0.125 = 10. The mean's balance: low 0.075, mid 0.0875,
    // high 0.125.
    const float band = static_cast<float>((0.125 + 0.1) / 2.2);
    const CSpectralRecord record = Uniform(band);
    Column column(24, 0x777777);
    EXPECT_EQ(PaintBeatStripColumn(column.Line(), record, record, false), 18);
    double low = 0.0, mid = 0.0, high = 0.0;
    {
        const double c = std::max(0.0, 1.1 * (2.0 * band) - 0.1);
        low = 0.6 * c;
        mid = 0.7 * c;
        high = 1.0 * c;
    }
    auto expected = [&](double level) {
        auto ch = [&](double w) { return std::min(255u, static_cast<uint32_t>(std::trunc(256.0 * level * w))); };
        return (ch(low) << 16) | (ch(mid) << 8) | ch(high);
    };
    double v = 8.0 * std::max(0.0, 1.1 * (2.0 * band) - 0.1) * 10.0;
    for (int32_t i = 0; i < 18; ++i) {
        if (i < 11)
            EXPECT_EQ(column.pixels[static_cast<size_t>(i)], expected(1.0)) << i;
        else
            EXPECT_EQ(column.pixels[static_cast<size_t>(i)], expected(std::min(v, 1.0))) << i;
        v *= 0.8;
    }
    EXPECT_EQ(column.pixels[18], 0x777777u);
}

TEST(BeatStripColumnTest, ReversedBarsGrowFromTheBottom)
{
    Column column(8, 0x777777);
    EXPECT_EQ(PaintBeatStripColumn(column.Line(), Uniform(0.0f), Uniform(0.0f), true), 1);
    EXPECT_EQ(column.pixels[7], 0u);
    EXPECT_EQ(column.pixels[0], 0x777777u);
}

} // namespace
