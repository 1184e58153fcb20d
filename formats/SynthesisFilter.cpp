#include "formats/SynthesisFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Float4.h"
#include "formats/MpegTables.h"

namespace {

struct SynthesisTables {
    // Window by output sample j and tap a (0..15), D[32 a + j], in all four
    // lanes.
    Float4 window[32][16];
    // 1 / (2 cos(pi (2n + 1) / (2N))) for each stage of the DCT.
    float cos32[16], cos16[8], cos8[4], cos4[2], cos2[1];

    SynthesisTables()
    {
        for (int a = 0; a < 16; ++a)
            for (int j = 0; j < 32; ++j)
                window[j][a] = Float4{} + float(MpegTables::kSynthesisWindow[32 * a + j] / 65536.0);
        auto fill = [](float* c, int n) {
            for (int i = 0; i < n / 2; ++i)
                c[i] = float(0.5 / std::cos(M_PI * (2 * i + 1) / (2.0 * n)));
        };
        fill(cos32, 32);
        fill(cos16, 16);
        fill(cos8, 8);
        fill(cos4, 4);
        fill(cos2, 2);
    }
};

const SynthesisTables& GetSynthesisTables()
{
    static const SynthesisTables tables;
    return tables;
}

// Unnormalised DCT-II, X[k] = sum x[n] cos(pi (2n + 1) k / (2N)), by the
// even/odd split, on four lanes at once; N is a power of two. in and out
// may not overlap.
template <int N>
struct Dct {
    static void Run(const Float4* in, Float4* out, const SynthesisTables& t);
};

template <>
struct Dct<1> {
    static void Run(const Float4* in, Float4* out, const SynthesisTables&) { out[0] = in[0]; }
};

template <int N>
const float* DctCosines(const SynthesisTables& t)
{
    if (N == 32)
        return t.cos32;
    if (N == 16)
        return t.cos16;
    if (N == 8)
        return t.cos8;
    if (N == 4)
        return t.cos4;
    return t.cos2;
}

template <int N>
void Dct<N>::Run(const Float4* in, Float4* out, const SynthesisTables& t)
{
    constexpr int H = N / 2;
    const float* c = DctCosines<N>(t);
    Float4 even[H], odd[H], evenOut[H], oddOut[H];
    for (int n = 0; n < H; ++n) {
        const Float4 a = in[n];
        const Float4 b = in[N - 1 - n];
        even[n] = a + b;
        odd[n] = (a - b) * c[n];
    }
    Dct<H>::Run(even, evenOut, t);
    Dct<H>::Run(odd, oddOut, t);
    for (int k = 0; k < H; ++k)
        out[2 * k] = evenOut[k];
    for (int k = 0; k < H - 1; ++k)
        out[2 * k + 1] = oddOut[k] + oddOut[k + 1];
    out[N - 1] = oddOut[H - 1];
}

} // namespace

CSynthesisFilter::CSynthesisFilter()
{
    GetSynthesisTables();
    Reset();
}

void CSynthesisFilter::Reset()
{
    std::memset(m_lower, 0, sizeof(m_lower));
    std::memset(m_upper, 0, sizeof(m_upper));
    m_count = 15;
}

void CSynthesisFilter::Compute(const float (*subbandSamples)[32], int slots, float* out)
{
    slots = std::max(0, std::min(slots, kMaxSlots));
    // Room for every slot's vector (and a last group of four) after the
    // window's history.
    if (m_count + slots + 4 > kHistory) {
        for (int j = 0; j < 32; ++j) {
            std::memmove(m_lower[j], m_lower[j] + m_count - 15, sizeof(float) * 15);
            std::memmove(m_upper[j], m_upper[j] + m_count - 15, sizeof(float) * 15);
        }
        m_count = 15;
    }
    // Every slot's vector first, then every slot's window: the window reads
    // the vectors four times apart, which is quickest once their stores are
    // done.
    for (int first = 0; first < slots; first += 4)
        MatrixFour(subbandSamples + first, std::min(4, slots - first), m_count + first);
    for (int first = 0; first < slots; first += 4)
        WindowFour(std::min(4, slots - first), m_count + first, out + 32 * first);
    m_count += slots;
}

// Up to four time slots, one per lane: the DCT and the matrixing of all
// four at once into the vectors of times now .. now + 3.
[[gnu::flatten]] void CSynthesisFilter::MatrixFour(const float (*subbandSamples)[32], int slots, int now)
{
    const SynthesisTables& t = GetSynthesisTables();
    // Infinite and not-a-number inputs become 0; lanes past `slots` are 0.
    alignas(32) float lanes[32][4] = {};
    int invalid = 0;
    for (int l = 0; l < slots; ++l)
        for (int i = 0; i < 32; ++i) {
            const float v = subbandSamples[l][i];
            const bool finite = std::fabs(v) <= std::numeric_limits<float>::max();
            lanes[i][l] = finite ? v : 0.0f;
            invalid |= finite ? 0 : 1;
        }
    if (invalid)
        m_corrupt = true;
    Float4 in[32];
    for (int i = 0; i < 32; ++i)
        in[i] = Load4(lanes[i]);
    Float4 x[32];
    Dct<32>::Run(in, x, t);

    // The matrixed vectors V: V[i] = x[i + 16] for i < 16, V[16] = 0,
    // V[17..47] = -x[48 - i], V[48..63] = -x[i - 48].
    for (int i = 0; i < 16; ++i)
        Store4(&m_lower[i][now], x[i + 16]);
    Store4(&m_lower[16][now], Float4{});
    for (int i = 17; i < 32; ++i)
        Store4(&m_lower[i][now], -x[48 - i]);
    for (int i = 32; i < 48; ++i)
        Store4(&m_upper[i - 32][now], -x[48 - i]);
    for (int i = 48; i < 64; ++i)
        Store4(&m_upper[i - 32][now], -x[i - 48]);
}

// The 32 output samples of up to four slots at times now .. now + 3: tap a
// of a slot uses the vector a slots older, its lower half for even a, its
// upper half for odd a.
void CSynthesisFilter::WindowFour(int slots, int now, float* out)
{
    const SynthesisTables& t = GetSynthesisTables();
    for (int j = 0; j < 32; ++j) {
        const Float4* w = t.window[j];
        const float* lower = m_lower[j] + now;
        const float* upper = m_upper[j] + now;
        // Four partial sums so the additions do not wait on each other.
        Float4 sum[4] = {};
        for (int a = 0; a < 16; a += 4) {
            sum[0] += w[a] * Load4(lower - a);
            sum[1] += w[a + 1] * Load4(upper - a - 1);
            sum[2] += w[a + 2] * Load4(lower - a - 2);
            sum[3] += w[a + 3] * Load4(upper - a - 3);
        }
        const Float4 total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        for (int l = 0; l < slots; ++l) {
            const float v = total[l];
            out[32 * l + j] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        }
    }
}
