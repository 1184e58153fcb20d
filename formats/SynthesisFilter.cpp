#include "formats/SynthesisFilter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "formats/MpegTables.h"

namespace {

struct SynthesisTables {
    // Window by tap a (0..15) and output sample j, D[32 a + j].
    alignas(32) float window[16][32];
    // 1 / (2 cos(pi (2n + 1) / (2N))) for each stage of the DCT.
    float cos32[16], cos16[8], cos8[4], cos4[2], cos2[1];

    SynthesisTables()
    {
        for (int a = 0; a < 16; ++a)
            for (int j = 0; j < 32; ++j)
                window[a][j] = float(MpegTables::kSynthesisWindow[32 * a + j] / 65536.0);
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

const SynthesisTables& Tables()
{
    static const SynthesisTables tables;
    return tables;
}

// Unnormalised DCT-II, X[k] = sum x[n] cos(pi (2n + 1) k / (2N)), by the
// even/odd split; N is a power of two. in and out may not overlap.
template <int N>
struct Dct {
    static void Run(const float* in, float* out, const SynthesisTables& t);
};

template <>
struct Dct<1> {
    static void Run(const float* in, float* out, const SynthesisTables&) { out[0] = in[0]; }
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
void Dct<N>::Run(const float* in, float* out, const SynthesisTables& t)
{
    constexpr int H = N / 2;
    const float* c = DctCosines<N>(t);
    float even[H], odd[H], evenOut[H], oddOut[H];
    for (int n = 0; n < H; ++n) {
        const float a = in[n];
        const float b = in[N - 1 - n];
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
    Tables();
    Reset();
}

void CSynthesisFilter::Reset()
{
    std::memset(m_ring, 0, sizeof(m_ring));
    m_position = 0;
}

[[gnu::flatten]] void CSynthesisFilter::Compute(const float* subbandSamples, float* out)
{
    const SynthesisTables& t = Tables();
    // Infinite and not-a-number inputs become 0, without a branch per
    // sample so the loop vectorises.
    alignas(32) float in[32];
    int invalid = 0;
    for (int i = 0; i < 32; ++i) {
        const float v = subbandSamples[i];
        const bool finite = std::fabs(v) <= std::numeric_limits<float>::max();
        in[i] = finite ? v : 0.0f;
        invalid |= finite ? 0 : 1;
    }
    if (invalid)
        m_corrupt = true;
    float x[32];
    Dct<32>::Run(in, x, t);

    // The newest matrixed vector V[0..63] goes to the front of the ring.
    m_position = (m_position + 15) & 15;
    float* v = m_ring[m_position];
    for (int i = 0; i < 16; ++i)
        v[i] = x[i + 16];
    v[16] = 0.0f;
    for (int i = 17; i < 32; ++i)
        v[i] = -x[48 - i];
    for (int i = 32; i < 48; ++i)
        v[i] = -x[48 - i];
    for (int i = 48; i < 64; ++i)
        v[i] = -x[i - 48];

    // Tap a uses the vector a frames old: its lower half for even a, its
    // upper half for odd a. With the taps unrolled the 32 sums stay in
    // registers.
    float acc[32] = {};
#pragma GCC unroll 16
    for (int a = 0; a < 16; ++a) {
        const float* block = m_ring[(m_position + a) & 15] + (a & 1) * 32;
        const float* w = t.window[a];
        for (int j = 0; j < 32; ++j)
            acc[j] += w[j] * block[j];
    }
    for (int j = 0; j < 32; ++j) {
        const float s = acc[j];
        out[j] = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
    }
}
