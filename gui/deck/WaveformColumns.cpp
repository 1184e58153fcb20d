#include "gui/deck/WaveformColumns.h"

#include "core/Float4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The table by its rule (entry i x 512 + l holds T[l][i]), what
// WaveformTableColour answers. Columns are painted from LevelFactors.
const std::vector<uint8_t>& ColourTable()
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(static_cast<size_t>(waveform::kLevels) * 256);
        for (int32_t l = 0; l < waveform::kLevels; ++l) {
            const double factor = std::pow(l / 128.0, 0.22);
            for (int32_t i = 0; i < 256; ++i) {
                const double value = std::trunc((2.0 * i + 50.0) * factor);
                t[static_cast<size_t>(i) * waveform::kLevels + static_cast<size_t>(l)] =
                    static_cast<uint8_t>(std::min(255.0, value));
            }
        }
        return t;
    }();
    return table;
}

// The factor of each level, (l / 128)^0.22 rounded to a float. A channel
// of 2i + 50 at level l is min(255, trunc((2i + 50) x factor)) worked out
// in floats: the same as T[l][i] for every level and value
// (WaveformColumnsTest compares them all), so a pixel's three channels are
// three multiplies of one factor instead of three table lookups. Level 0's
// factor is 0 and no other's is.
const std::array<float, waveform::kLevels>& LevelFactors()
{
    static const std::array<float, waveform::kLevels> factors = [] {
        std::array<float, waveform::kLevels> f{};
        for (int32_t l = 0; l < waveform::kLevels; ++l)
            f[static_cast<size_t>(l)] = static_cast<float>(std::pow(l / 128.0, 0.22));
        return f;
    }();
    return factors;
}

// The lesser of each lane (b where either is a NaN). GCC 12 makes the
// select below a compare and three logic operations when b is a constant,
// so on SSE it is the one instruction.
Float4 Min4(Float4 a, Float4 b)
{
#if defined(__SSE__)
    return __builtin_ia32_minps(a, b);
#else
    return a < b ? a : b;
#endif
}

// Sets every vector of `vectors` to 0, two a step: GCC 12 makes a loop of
// single stores of 0 a memset, a rep stos here, slow to start for the
// hundred-odd bytes of a column's sums.
template <class Vector, size_t N>
void ZeroVectors(std::array<Vector, N>& vectors)
{
    size_t i = 0;
    for (; i + 2 <= N; i += 2)
        vectors[i] = vectors[i + 1] = Vector{};
    if (i < N)
        vectors[i] = Vector{};
}

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
uint32_t Red(uint32_t c) { return (c >> 16) & 0xFF; }
uint32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t Blue(uint32_t c) { return c & 0xFF; }

// Each channel x numerator / denominator.
uint32_t Scale(uint32_t c, uint32_t numerator, uint32_t denominator)
{
    return Rgb(Red(c) * numerator / denominator, Green(c) * numerator / denominator, Blue(c) * numerator / denominator);
}

uint32_t Half(uint32_t a, uint32_t b)
{
    return Rgb((Red(a) + Red(b)) / 2, (Green(a) + Green(b)) / 2, (Blue(a) + Blue(b)) / 2);
}

typedef double Double2 __attribute__((vector_size(16)));
typedef int32_t Int2 __attribute__((vector_size(8)));

// 255 from 255 up, 0 where not above 0 (a NaN too), else truncated: the
// rule of a band value and of a channel, two lanes at once (maxpd gives
// its second operand for a NaN, minpd as Min4).
Int2 ClampToByte(Double2 v)
{
#if defined(__SSE2__)
    v = __builtin_ia32_minpd(__builtin_ia32_maxpd(v, Double2{0.0, 0.0}), Double2{255.0, 255.0});
#else
    v = v > 0.0 ? v : 0.0;
    v = v < 255.0 ? v : 255.0;
#endif
    return __builtin_convertvector(v, Int2); // truncates
}

// B(e) = min(255, trunc(e^2 x 200)).
int32_t BandValue(float e)
{
    const double v = static_cast<double>(e) * e * 200.0;
    return ClampToByte(Double2{v, v})[0];
}

// A histogram column's red, green and blue table values: with b_k the
// band value of the mean of its left and right band k, each channel is
// min(255, max(0, trunc(256 x w))) of red w = 0.003 b0 + 0.002 b1 +
// 0.001 b2, green 0.002 b2 + 0.003 b3 + 0.002 b4 and blue 0.001 b4 +
// 0.002 b5 + 0.003 b6 + 0.004 b7, added in that order. Two lanes a step;
// each lane takes the operations of one value at a time.
void ColumnValues(const std::array<float, 16>& bands, int32_t values[3])
{
    Double2 b[4]; // band values 0 and 1, 2 and 3, ...
    for (size_t k = 0; k < 4; ++k) {
        const Double2 e = {(bands[2 * k] + bands[2 * k + 8]) / 2.0f, (bands[2 * k + 1] + bands[2 * k + 9]) / 2.0f};
        b[k] = __builtin_convertvector(ClampToByte(e * e * 200.0), Double2);
    }
    // Red and green side by side, blue's four terms in one lane.
    const Double2 redGreen = __builtin_shufflevector(b[0], b[1], 0, 2) * Double2{0.003, 0.002} +
                             __builtin_shufflevector(b[0], b[1], 1, 3) * Double2{0.002, 0.003} +
                             __builtin_shufflevector(b[1], b[2], 0, 2) * Double2{0.001, 0.002};
    const Double2 blue45 = b[2] * Double2{0.001, 0.002};
    const Double2 blue67 = b[3] * Double2{0.003, 0.004};
    const double blue = blue45[0] + blue45[1] + blue67[0] + blue67[1];
    const Int2 rg = ClampToByte(redGreen * 256.0);
    values[0] = rg[0];
    values[1] = rg[1];
    values[2] = ClampToByte(Double2{blue, blue} * 256.0)[0];
}

// The steps a marker shape takes from one end of the column inwards.
template <class Step>
void FromBothEnds(const SWaveformLine& line, int32_t steps, Step step)
{
    for (int32_t i = 0; i < steps; ++i) {
        const int32_t top = i;
        const int32_t bottom = line.count - 1 - i;
        if (top >= line.count || top > bottom)
            break;
        step(i, line[top]);
        if (bottom != top)
            step(i, line[bottom]);
    }
}

} // namespace

uint8_t WaveformTableColour(int32_t level, int32_t value)
{
    level = std::clamp(level, 0, waveform::kLevels - 1);
    value = std::clamp(value, 0, 255);
    return ColourTable()[static_cast<size_t>(value) * waveform::kLevels + static_cast<size_t>(level)];
}

uint32_t* PaintWaveformLevels(uint32_t* pixel, std::ptrdiff_t step, const uint16_t* levels, int32_t count,
                              int32_t red, int32_t green, int32_t blue, uint32_t black)
{
    // Four pixels a step: one factor a pixel, each channel a multiply of the
    // four factors. A silent pixel (factor 0) is 0 before the black is put
    // in.
    const float* factors = LevelFactors().data();
    const Float4 cap = Float4{} + 255.0f;
    auto value = [](int32_t i) { return Float4{} + static_cast<float>(2 * i + 50); };
    const Float4 reds = value(red), greens = value(green), blues = value(blue);
    const Int4 blacks = Int4{} + static_cast<int32_t>(black);
    auto four = [&](const uint16_t* l) {
        const Float4 f = {factors[l[0]], factors[l[1]], factors[l[2]], factors[l[3]]};
        auto channel = [&](Float4 v) {
            return __builtin_convertvector(Min4(f * v, cap), Int4); // truncates
        };
        return (channel(reds) << 16) | (channel(greens) << 8) | channel(blues) | ((f == 0.0f) & blacks);
    };
    int32_t j = 0;
    if (step == 1) {
        for (; j + 4 <= count; j += 4, pixel += 4) {
            const Int4 colours = four(levels + j);
            std::memcpy(pixel, &colours, sizeof colours);
        }
    } else {
        for (; j + 4 <= count; j += 4) {
            const Int4 colours = four(levels + j);
            for (int32_t k = 0; k < 4; ++k, pixel += step)
                *pixel = static_cast<uint32_t>(colours[k]);
        }
    }
    if (j == count)
        return pixel;
    // The last pixels: the four that end the run, of which those not yet
    // painted are written (a run of fewer than four reads its levels from
    // a copy).
    uint16_t shortRun[4] = {0, 0, 0, 0};
    const int32_t rest = count - j;
    const uint16_t* last = levels + count - 4;
    if (count < 4) {
        for (int32_t k = 0; k < count; ++k)
            shortRun[4 - count + k] = levels[k];
        last = shortRun;
    }
    const Int4 colours = four(last);
    for (int32_t k = 4 - rest; k < 4; ++k, pixel += step)
        *pixel = static_cast<uint32_t>(colours[k]);
    return pixel;
}

int32_t WaveformDensityScale(double sampleRate, int32_t zoom, double speed, bool formatKnown)
{
    const double divisor = sampleRate * zoom * speed;
    if (!formatKnown || !(divisor != 0.0) || !std::isfinite(divisor))
        return 1;
    return static_cast<int32_t>(std::round(705600.0 / divisor));
}

namespace {

// The smallest float f with f >= x and the largest with f <= x (as doubles),
// so a float compares with x as its promotion to double would.
float FloatAtLeast(double x)
{
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

float FloatAtMost(double x)
{
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// The sums are kept to 16 bits as they are added: the densities are the
// sums times the scale truncated to 16 bits, and the low 16 bits of a sum or
// a product depend only on the low 16 bits of what went in. So eight bins
// are added as one vector (GCC and Clang lower these types to one vector
// register where the processor has them, and to lanes where not).
typedef uint16_t Bins8 __attribute__((vector_size(16)));
constexpr int32_t kBinVectors = waveform::kBins / 8;
static_assert(waveform::kBins % 8 == 0, "the bins are whole vectors");
using BinSums = std::array<Bins8, kBinVectors>;

Bins8 LoadBins(const uint16_t* p)
{
    Bins8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void AddAllBins(const CAmplitudeHistogram& h, BinSums& sums)
{
    for (int32_t v = 0; v < kBinVectors; ++v)
        sums[static_cast<size_t>(v)] += LoadBins(h.counts + 8 * v);
}

// Eight 32-bit lanes, each within -32768..32767 (masks of -1 and 0 among
// them), as eight 16-bit lanes in order.
Bins8 Narrow(Int4 a, Int4 b)
{
#if defined(__SSE2__)
    // One pack: its signed saturation leaves such lanes as they are.
    return reinterpret_cast<Bins8>(__builtin_ia32_packssdw128(a, b));
#else
    // The low halves of the 32-bit lanes.
    return __builtin_shufflevector(reinterpret_cast<Bins8>(a), reinterpret_cast<Bins8>(b), 0, 2, 4, 6, 8, 10, 12,
                                   14);
#endif
}

// The levels of eight densities, min(511, ceil(d / 16)) as WaveformLevel:
// ceil(d / 16) is (d >> 4) plus 1 where d & 15 is not 0, without the carry
// out of 16 bits of d + 15.
Bins8 Levels8(Bins8 d)
{
    const Bins8 up = (d >> 4) + (((d & 15) + 15) >> 4); // at most 4096
#if defined(__SSE2__)
    // less what it exceeds the last level by, a saturating subtraction
    typedef int16_t Short8 __attribute__((vector_size(16)));
    const Short8 over = __builtin_ia32_psubusw128(reinterpret_cast<Short8>(up), Short8{} + (waveform::kLevels - 1));
    return up - reinterpret_cast<Bins8>(over);
#else
    return up < waveform::kLevels - 1 ? up : waveform::kLevels - 1;
#endif
}

// The means of the four pairs of densities of `v`: their sum cut to 16
// bits, halved (at most 32767), in 32-bit lanes (the first of a pair is
// the low half of a lane).
Int4 PairMeans(Bins8 v)
{
    typedef uint32_t Pairs4 __attribute__((vector_size(16)));
    const Pairs4 pairs = reinterpret_cast<Pairs4>(v);
    return reinterpret_cast<Int4>(((pairs + (pairs >> 16)) & 0xFFFF) >> 1);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pair of densities read as one number");

// The bins of a partial half point whose mean position lies in [low, high]:
// `Counted` tells a bin's lanes of positions apart (-1 where it counts).
template <class Counted>
void AddBinsWhere(const CAmplitudeHistogram& h, Counted counted, BinSums& sums)
{
    for (int32_t v = 0; v < kBinVectors; ++v) {
        const Bins8 mask = Narrow(counted(Load4(h.positions + 8 * v)), counted(Load4(h.positions + 8 * v + 4)));
        sums[static_cast<size_t>(v)] += LoadBins(h.counts + 8 * v) & mask;
    }
}

// An open end (an infinite bound) needs no comparison: a position is at
// most +inf, or at least -inf, exactly when it is not a NaN, and a NaN
// fails the other comparison as well.
void AddBinsWithin(const CAmplitudeHistogram& h, float low, float high, BinSums& sums)
{
    const Float4 lows = Float4{} + low, highs = Float4{} + high;
    if (high == std::numeric_limits<float>::infinity())
        AddBinsWhere(h, [&](Float4 p) { return p >= lows; }, sums);
    else if (low == -std::numeric_limits<float>::infinity())
        AddBinsWhere(h, [&](Float4 p) { return p <= highs; }, sums);
    else
        AddBinsWhere(h, [&](Float4 p) { return (p >= lows) & (p <= highs); }, sums);
}

} // namespace

void BuildWaveformDensities(const CAmplitudeHistogram* records, int32_t count, double start, double width,
                            int32_t scale, std::array<uint16_t, waveform::kBins>& out)
{
    BinSums sums;
    ZeroVectors(sums);
    const double base = 2.0 * std::trunc(start); // the half point of records[0]
    const double begin = 2.0 * start;
    const double end = 2.0 * (start + width);
    const double firstHalf = std::floor(begin);
    const double lastHalf = std::floor(end);
    const float from = FloatAtLeast(begin - firstHalf);
    const float to = FloatAtMost(end - lastHalf);
    constexpr float kAny = std::numeric_limits<float>::infinity();
    auto record = [&](double half) -> const CAmplitudeHistogram* {
        const double index = half - base;
        return index < 0.0 || index >= count ? nullptr : &records[static_cast<int32_t>(index)];
    };
    if (lastHalf <= firstHalf) {
        // Start and end in one half point.
        if (const CAmplitudeHistogram* h = record(firstHalf))
            AddBinsWithin(*h, from, to, sums);
    } else {
        if (const CAmplitudeHistogram* h = record(firstHalf))
            AddBinsWithin(*h, from, kAny, sums);
        // Whole half points count every bin.
        const int32_t first = static_cast<int32_t>(std::max(firstHalf + 1.0 - base, 0.0));
        const int32_t last = static_cast<int32_t>(std::min(lastHalf - base, static_cast<double>(count)));
        for (int32_t i = first; i < last; ++i)
            AddAllBins(records[i], sums);
        if (const CAmplitudeHistogram* h = record(lastHalf))
            AddBinsWithin(*h, -kAny, to, sums);
    }
    const Bins8 factor = Bins8{} + static_cast<uint16_t>(scale);
    for (int32_t v = 0; v < kBinVectors; ++v) {
        const Bins8 density = sums[static_cast<size_t>(v)] * factor;
        std::memcpy(out.data() + 8 * v, &density, sizeof density);
    }
}

void BuildWaveformBands(const CSpectralRecord* records, int32_t count, double start, double width,
                        std::array<float, 16>& out)
{
    // Two bands a step: sums[0..3] hold the left bands' pairs, sums[4..7]
    // the right's.
    std::array<Double2, 8> sums;
    ZeroVectors(sums);
    const double first = std::trunc(start);
    const double end = start + width;
    for (int32_t i = 0; i < count; ++i) {
        const double p = first + i;
        const double share = std::min(p + 1.0, end) - std::max(p, start);
        if (share <= 0.0)
            continue;
        const float* left = records[i].left;
        const float* right = records[i].right;
        for (int32_t b = 0; b < 8; b += 2) {
            sums[static_cast<size_t>(b / 2)] += share * Double2{left[b], left[b + 1]};
            sums[static_cast<size_t>(4 + b / 2)] += share * Double2{right[b], right[b + 1]};
        }
    }
    if (!(width > 0.0)) {
        out.fill(0.0f);
        return;
    }
    // Over a width that is a power of two (2 points at speed 1) the means
    // are the sums times its inverse, which is exact: the same doubles as
    // the division, without the divisions.
    const Double2 zero = {0.0, 0.0};
    auto store = [&](size_t b, Double2 mean) {
        mean = mean > zero ? mean : zero; // NaN means are 0 too
        out[b] = static_cast<float>(mean[0]);
        out[b + 1] = static_cast<float>(mean[1]);
    };
    uint64_t bits = 0;
    std::memcpy(&bits, &width, sizeof bits);
    const uint64_t field = bits >> 52; // the sign is 0
    if ((bits & ((uint64_t{1} << 52) - 1)) == 0 && field > 0 && field < 2046) {
        const uint64_t inverseBits = (2046 - field) << 52;
        double inverse = 0.0;
        std::memcpy(&inverse, &inverseBits, sizeof inverse);
        for (size_t b = 0; b < 16; b += 2)
            store(b, sums[b / 2] * inverse);
        return;
    }
    for (size_t b = 0; b < 16; b += 2)
        store(b, sums[b / 2] / width);
}

namespace {

// `count` pixels of one colour down a line from `pixel` (a run of them
// when the line's pixels are side by side); returns the pixel after the
// last.
uint32_t* FillPixels(uint32_t* pixel, std::ptrdiff_t step, int32_t count, uint32_t colour)
{
    if (count <= 0)
        return pixel;
    if (step == 1)
        return std::fill_n(pixel, count, colour);
    for (int32_t j = 0; j < count; ++j, pixel += step)
        *pixel = colour;
    return pixel;
}

// The index of the first nonzero of `count` levels (count when none) and of
// the last (-1 when none), four levels a step: the lowest or highest set
// bit of four nonzero levels read as one number tells which of them (the
// first level in the lowest bits).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "four levels read as one number");
int32_t FirstNonZero(const uint16_t* levels, int32_t count)
{
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t four;
        std::memcpy(&four, levels + i, sizeof four);
        if (four != 0)
            return i + __builtin_ctzll(four) / 16;
    }
    while (i < count && levels[i] == 0)
        ++i;
    return i;
}

int32_t LastNonZero(const uint16_t* levels, int32_t count)
{
    int32_t i = count;
    for (; i >= 4; i -= 4) {
        uint64_t four;
        std::memcpy(&four, levels + i - 4, sizeof four);
        if (four != 0)
            return i - 1 - __builtin_clzll(four) / 16;
    }
    while (i > 0 && levels[i - 1] == 0)
        --i;
    return i - 1;
}

} // namespace

int32_t WaveformGridStripPixels(int32_t pixels, int32_t divisor)
{
    const int32_t rows = waveform::kBins / std::max(divisor, 1);
    return pixels == rows ? 0 : std::max(0, pixels - rows + 1);
}

void PaintHistogramColumn(const SWaveformLine& line, const SWaveformColumnRecord& record,
                          const SWaveformPaintStyle& style)
{
    const int32_t divisor = std::max(style.divisor, 1);
    // The usual divisors without a division.
    const int32_t rows =
        divisor == 1 ? waveform::kBins : (divisor == 2 ? waveform::kBins / 2 : waveform::kBins / divisor);
    const int32_t strip = WaveformGridStripPixels(line.count, divisor);
    const uint32_t stripColour =
        style.gridEdit ? waveform::kGridEditStripColour : (style.controllerTint ? waveform::kBlackTintColour : 0);
    FillPixels(line.first, line.step, std::min(strip, line.count), stripColour);
    const int32_t binPixels = strip > 0 ? rows - 1 : rows;
    const uint32_t black = style.controllerTint ? waveform::kBlackTintColour : style.blackColour;
    // The three table values this column reads.
    int32_t values[3];
    if (style.colourMode == 1)
        values[0] = values[1] = values[2] = 51;
    else if (style.colourMode == 2)
        values[0] = 255, values[1] = 51, values[2] = 102;
    else
        ColumnValues(record.bands, values);
    const int32_t pixels = std::min(binPixels, line.count - strip);
    // The level of each pixel first, then the colours down the line. The
    // usual divisors work out every row's level (the first `pixels` are
    // shown) eight at a time, the others one at a time with a division.
    uint16_t levels[waveform::kBins]; // the first `pixels` are set and read
    const uint16_t* density = record.density.data();
    auto store = [&](int32_t j, Bins8 eight) { std::memcpy(levels + j, &eight, sizeof eight); };
    if (divisor == 1) {
        for (int32_t j = 0; j < waveform::kBins; j += 8)
            store(j, Levels8(LoadBins(density + j)));
    } else if (divisor == 2) {
        // 36 rows: four times eight from sixteen densities, then four.
        static_assert(waveform::kBins == 72, "the pairs of the bins make 4 x 8 + 4 rows");
        for (int32_t j = 0; j < 32; j += 8)
            store(j, Levels8(Narrow(PairMeans(LoadBins(density + 2 * j)), PairMeans(LoadBins(density + 2 * j + 8)))));
        store(32, Levels8(Narrow(PairMeans(LoadBins(density + 64)), Int4{})));
    } else {
        for (int32_t j = 0; j < pixels; ++j) {
            uint16_t sum = 0;
            for (int32_t d = 0; d < divisor; ++d)
                sum = static_cast<uint16_t>(sum + density[j * divisor + d]);
            levels[j] = static_cast<uint16_t>(WaveformLevel(static_cast<uint32_t>(sum / divisor)));
        }
    }
    // Level 0 is 0 in every row of the table and no other level is (the
    // least other entry is 17): the silent bins at the column's two ends
    // are black spans, and between them a black pixel is a select on the
    // level, not a branch the levels would mispredict.
    const int32_t lit = FirstNonZero(levels, pixels);
    const int32_t litEnd = lit == pixels ? pixels : LastNonZero(levels, pixels) + 1;
    uint32_t* pixel = line.first + static_cast<std::ptrdiff_t>(strip) * line.step;
    pixel = FillPixels(pixel, line.step, lit, black);
    pixel = PaintWaveformLevels(pixel, line.step, levels + lit, litEnd - lit, values[0], values[1], values[2], black);
    FillPixels(pixel, line.step, pixels - litEnd, black);
}

void PaintBandColumn(const SWaveformLine& line, const SWaveformColumnRecord& record)
{
    for (int32_t i = 0; i < line.count; ++i)
        line[i] = 0;
    const int32_t m = line.count / 6;
    if (m <= 0)
        return;
    static const uint32_t kColours[3] = {0xAA9988, 0x999999, 0x8899AA};
    for (int32_t side = 0; side < 2; ++side) {
        int32_t x[8];
        for (int32_t k = 0; k < 8; ++k)
            x[k] = BandValue(record.bands[static_cast<size_t>(side * 8 + k)]);
        const double values[3] = {0.003 * x[0] + 0.002 * x[1] + 0.001 * x[2],
                                  0.002 * x[2] + 0.003 * x[3] + 0.002 * x[4],
                                  0.001 * x[4] + 0.002 * x[5] + 0.003 * x[6] + 0.004 * x[7]};
        for (int32_t band = 0; band < 3; ++band) {
            const int32_t layer = band * 2 + side; // left low, right low, left mid ...
            const int32_t h = std::min(m, static_cast<int32_t>(values[band] * m * 0.75));
            const int32_t base = layer * m;
            if (side == 0) {
                for (int32_t i = m - h; i < m; ++i)
                    line[base + i] |= kColours[band];
            } else {
                for (int32_t i = 0; i <= h && i < m; ++i)
                    line[base + i] |= kColours[band];
            }
        }
    }
}

void PaintEmptyColumn(const SWaveformLine& line, const SWaveformPaintStyle& style)
{
    const uint32_t colour = style.controllerTint ? waveform::kEmptyTintColour : waveform::kEmptyColour;
    const int32_t rows = waveform::kBins / std::max(style.divisor, 1);
    const int32_t strip = style.gridEdit && line.count != rows ? std::max(0, line.count - rows + 1) : 0;
    for (int32_t i = 0; i < line.count; ++i)
        line[i] = i < strip ? waveform::kGridEditStripColour : colour;
}

void PaintCueWedge(const SWaveformLine& line, int32_t distance, uint32_t colour)
{
    if (distance < 0 || distance > 14)
        return;
    const int32_t full = std::max(0, 11 - distance);
    const int32_t skip = distance == 12 ? 1 : (distance == 14 ? 3 : 0);
    const int32_t steps = full + 5 - skip;
    FromBothEnds(line, steps, [&](int32_t i, uint32_t& pixel) {
        if (i < full) {
            pixel = colour;
            return;
        }
        switch (i - full + skip) {
        case 0: pixel = Scale(colour, 7, 8); break;
        case 1: pixel = Scale(colour, 1, 2); break;
        case 2: pixel = 0; break;
        case 3: pixel = Scale(pixel, 1, 2); break;
        default: pixel = Scale(pixel, 7, 8); break;
        }
    });
}

void PaintLoopEnd(const SWaveformLine& line, int32_t distance, uint32_t colour)
{
    if (distance < 0 || distance > 14)
        return;
    if (distance == 0)
        colour = 0;
    const int32_t full = std::max(0, 11 - distance);
    const int32_t skip = distance == 12 ? 1 : (distance == 14 ? 3 : 0);
    const int32_t steps = full + 5 - skip;
    FromBothEnds(line, steps, [&](int32_t i, uint32_t& pixel) {
        if (i < full) {
            pixel = Half(colour, pixel);
            return;
        }
        switch (i - full + skip) {
        case 0: pixel = Half(Scale(colour, 7, 8), pixel); break;
        case 1: pixel = Half(Scale(colour, 1, 2), pixel); break;
        case 2: pixel = Half(0, pixel); break;
        case 3: pixel = Scale(pixel, 3, 4); break;
        default: pixel = Scale(pixel, 15, 16); break;
        }
    });
}

void PaintFullLine(const SWaveformLine& line, uint32_t colour)
{
    for (int32_t i = 0; i < line.count; ++i)
        line[i] = colour;
}

void PaintTick(const SWaveformLine& line, int32_t length, uint32_t colour)
{
    for (int32_t i = 0; i < length && i < line.count; ++i)
        line[i] = colour;
}

void BlendColumnHalf(const SWaveformLine& line, uint32_t colour)
{
    for (int32_t i = 0; i < line.count; ++i)
        line[i] = Half(colour, line[i]);
}

void TintDarkPixels(const SWaveformLine& line, uint32_t colour)
{
    for (int32_t i = 0; i < line.count; ++i) {
        uint32_t pixel = line[i];
        for (int32_t shift = 0; shift <= 16; shift += 8)
            if (((pixel >> shift) & 0xFF) == 0)
                pixel |= (((colour >> shift) & 0xFF) / 2) << shift;
        line[i] = pixel;
    }
}

uint32_t BlendMasked(uint32_t old, uint32_t colour, uint32_t mask)
{
    mask &= 0xFF;
    auto mix = [&](uint32_t c, uint32_t o) { return (c * mask + o * (255 - mask)) >> 8; };
    return Rgb(mix(Red(colour), Red(old)), mix(Green(colour), Green(old)), mix(Blue(colour), Blue(old)));
}

void CopyColumnsToRows(const uint32_t* columns, int32_t count, int32_t across, uint32_t* rows,
                       std::ptrdiff_t stride)
{
    typedef uint32_t Pixels4 __attribute__((vector_size(16)));
    auto load = [&](int32_t column, int32_t row) {
        Pixels4 v;
        std::memcpy(&v, columns + static_cast<std::ptrdiff_t>(column) * across + row, sizeof v);
        return v;
    };
    auto at = [&](int32_t row, int32_t column) { return rows + static_cast<std::ptrdiff_t>(row) * stride + column; };
    int32_t r = 0;
    for (; r + 4 <= across; r += 4) {
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            // Four columns' pixels of rows r .. r + 3, turned into four rows'.
            const Pixels4 a = load(i, r), b = load(i + 1, r), c = load(i + 2, r), d = load(i + 3, r);
            const Pixels4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
            const Pixels4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
            const Pixels4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
            const Pixels4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
            const Pixels4 row0 = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
            const Pixels4 row1 = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
            const Pixels4 row2 = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
            const Pixels4 row3 = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
            std::memcpy(at(r, i), &row0, sizeof row0);
            std::memcpy(at(r + 1, i), &row1, sizeof row1);
            std::memcpy(at(r + 2, i), &row2, sizeof row2);
            std::memcpy(at(r + 3, i), &row3, sizeof row3);
        }
        for (; i < count; ++i)
            for (int32_t k = 0; k < 4; ++k)
                *at(r + k, i) = columns[static_cast<std::ptrdiff_t>(i) * across + r + k];
    }
    for (; r < across; ++r)
        for (int32_t i = 0; i < count; ++i)
            *at(r, i) = columns[static_cast<std::ptrdiff_t>(i) * across + r];
}

double BeatStripSpeed(double stableSpeed)
{
    if (!std::isfinite(stableSpeed))
        return 0.25;
    return std::clamp(stableSpeed, 0.25, 2.5);
}

SBeatStripLevels BeatStripLevels(const CSpectralRecord& maximum, const CSpectralRecord& mean)
{
    auto c = [](const CSpectralRecord& r, int32_t k) {
        return std::max(0.0, 1.1 * (static_cast<double>(r.left[k]) + r.right[k]) - 0.1);
    };
    SBeatStripLevels levels;
    levels.low = 0.3 * c(mean, 0) + 0.2 * c(mean, 1) + 0.1 * c(mean, 2);
    levels.mid = 0.2 * c(mean, 2) + 0.3 * c(mean, 3) + 0.2 * c(mean, 4);
    levels.high = 0.1 * c(mean, 4) + 0.2 * c(mean, 5) + 0.3 * c(mean, 6) + 0.4 * c(mean, 7);
    double v = 0.0;
    for (int32_t k = 0; k < 8; ++k)
        v += c(maximum, k);
    levels.v = v * 10.0;
    return levels;
}

int32_t PaintBeatStripLevels(const SWaveformLine& line, const SBeatStripLevels& levels, bool reversed)
{
    const double low = levels.low, mid = levels.mid, high = levels.high;
    double v = levels.v;
    auto channel = [](double level, double weight) {
        const double x = std::trunc(256.0 * level * weight);
        return x >= 255.0 ? 255u : (x > 0.0 ? static_cast<uint32_t>(x) : 0u);
    };
    // While v is at least 1 every pixel has the full colour.
    const uint32_t full = Rgb(channel(1.0, low), channel(1.0, mid), channel(1.0, high));
    const std::ptrdiff_t step = reversed ? -line.step : line.step;
    uint32_t* pixel = reversed ? line.first + static_cast<std::ptrdiff_t>(line.count - 1) * line.step : line.first;
    int32_t painted = 0;
    for (int32_t i = 0; i < line.count; ++i, pixel += step) {
        *pixel = v >= 1.0 ? full : Rgb(channel(v, low), channel(v, mid), channel(v, high));
        ++painted;
        v *= 0.8;
        if (v < 0.2)
            break;
    }
    return painted;
}

int32_t PaintBeatStripColumn(const SWaveformLine& line, const CSpectralRecord& maximum, const CSpectralRecord& mean,
                             bool reversed)
{
    return PaintBeatStripLevels(line, BeatStripLevels(maximum, mean), reversed);
}
