#include "audio/dsp/Fft.h"

#include <cmath>
#include <new>
#include <utility>

namespace {

float* g_cosTables[32] = {};
uint16_t* g_bitReverseTables[16] = {};

int CosTableLength(int exponent) { return (1 << exponent) / 4 + 1; }

// Bit count of the entries of the bit-reversal table of half exponent h.
int ChunkBits(int halfExponent) { return halfExponent - 1; }

// Reverses the low `bits` bits of v, a chunk at a time through the table.
inline uint32_t ReverseBits(uint32_t v, int bits, const uint16_t* table, int chunkBits)
{
    uint32_t result = 0;
    while (bits > 0) {
        const int take = bits < chunkBits ? bits : chunkBits;
        const uint32_t chunk = v & ((1u << take) - 1u);
        v >>= take;
        result = (result << take) | (static_cast<uint32_t>(table[chunk]) >> (chunkBits - take));
        bits -= take;
    }
    return result;
}

// cos and sin of 2 pi t / 2^e for 0 <= t <= 2^e / 2, read from the quarter
// wave table of exponent e (quarter = 2^e / 4).
inline void Twiddle(const float* table, int quarter, int t, float& c, float& s)
{
    if (t <= quarter) {
        c = table[t];
        s = table[quarter - t];
    } else {
        c = -table[2 * quarter - t];
        s = table[t - quarter];
    }
}

// Radix-2 stages of a complex transform of M = 2^m values, starting with
// butterflies of half-width firstSpan. The twiddle of butterfly k in a stage
// of half-width s is e^(-+2 pi i k / 2s), read at index stride * k * M / 2s
// of the cosine table passed in (exponent m + 1 for stride 2).
void RunStages(float* x, int m, const float* table, int stride, int firstSpan, int stageCount, bool inverse)
{
    const int count = 1 << m;
    const int quarter = stride * count / 4;
    const float sign = inverse ? 1.0f : -1.0f;
    int span = firstSpan;
    for (int stage = 0; stage < stageCount && span < count; ++stage, span *= 2) {
        const int tableStep = stride * (count / (2 * span));
        for (int k = 0; k < span; ++k) {
            float c, s;
            Twiddle(table, quarter, k * tableStep, c, s);
            const float wr = c;
            const float wi = sign * s;
            for (int start = 0; start < count; start += 2 * span) {
                float* a = x + 2 * (start + k);
                float* b = x + 2 * (start + k + span);
                const float br = b[0] * wr - b[1] * wi;
                const float bi = b[0] * wi + b[1] * wr;
                b[0] = a[0] - br;
                b[1] = a[1] - bi;
                a[0] += br;
                a[1] += bi;
            }
        }
    }
}

} // namespace

void FftBuildCosTable(int exponent, float* table)
{
    const int quarter = (1 << exponent) / 4;
    const double size = std::ldexp(1.0, exponent);
    for (int i = 0; i < quarter; ++i)
        table[i] = static_cast<float>(std::cos(2.0 * M_PI * i / size));
    if (quarter == 0)
        table[0] = 1.0f;
    table[quarter] = quarter == 0 ? table[0] : 0.0f;
}

void FftBuildBitReverseTable(int exponent, uint16_t* table)
{
    const int bits = ChunkBits(exponent / 2);
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
        uint32_t reversed = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                reversed |= 1u << (bits - 1 - b);
        table[i] = static_cast<uint16_t>(reversed);
    }
}

int FftInitTables(int exponent)
{
    if (exponent > 31 || exponent < 0)
        return 1;
    if (g_cosTables[exponent])
        return 0;
    int result = 0;
    float* cosTable = new (std::nothrow) float[CosTableLength(exponent)];
    if (cosTable) {
        FftBuildCosTable(exponent, cosTable);
        g_cosTables[exponent] = cosTable;
    } else {
        result = 2;
    }
    auto buildReverse = [&result](int fromExponent) {
        const int half = fromExponent / 2;
        if (half < 1 || half > 15 || g_bitReverseTables[half])
            return;
        uint16_t* table = new (std::nothrow) uint16_t[1u << ChunkBits(half)];
        if (!table) {
            result = 2;
            return;
        }
        FftBuildBitReverseTable(fromExponent, table);
        g_bitReverseTables[half] = table;
    };
    if (exponent > 1)
        buildReverse(exponent);
    if (exponent > 2)
        buildReverse(exponent - 1);
    return result;
}

void FftFreeTables()
{
    for (float*& table : g_cosTables) {
        delete[] table;
        table = nullptr;
    }
    for (uint16_t*& table : g_bitReverseTables) {
        delete[] table;
        table = nullptr;
    }
}

const float* FftCosTable(int exponent)
{
    return exponent >= 0 && exponent < 32 ? g_cosTables[exponent] : nullptr;
}

const uint16_t* FftBitReverseTable(int halfExponent)
{
    return halfExponent >= 0 && halfExponent < 16 ? g_bitReverseTables[halfExponent] : nullptr;
}

// Puts the M = 2^m complex values into bit-reversed order and performs the
// first radix-2 stage (span 1) with the given scale. The table is the
// bit-reversal table of some half exponent h >= 2; indices are reversed a
// chunk of h - 1 bits at a time.
void FftBitReverseScale(float* x, int m, float scale, const uint16_t* table)
{
    const uint32_t count = 1u << m;
    // Find the chunk width of the table: the caller passes the table of half
    // exponent (m + 1) / 2 as built by FftInitTables.
    const int chunkBits = ChunkBits((m + 1) / 2) > 0 ? ChunkBits((m + 1) / 2) : 1;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t k = ReverseBits(j, m, table, chunkBits);
        if (k > j) {
            std::swap(x[2 * j], x[2 * k]);
            std::swap(x[2 * j + 1], x[2 * k + 1]);
        }
    }
    for (uint32_t p = 0; p < count; p += 2) {
        float* a = x + 2 * p;
        const float ar = a[0], ai = a[1], br = a[2], bi = a[3];
        a[0] = (ar + br) * scale;
        a[1] = (ai + bi) * scale;
        a[2] = (ar - br) * scale;
        a[3] = (ai - bi) * scale;
    }
}

// Second radix-2 stage (span 2) of a forward transform: twiddles 1 and -i.
void FftFirstPass(float* x, int m)
{
    const int count = 1 << m;
    for (int g = 0; g < count; g += 4) {
        float* c = x + 2 * g;
        const float c0r = c[0], c0i = c[1], c1r = c[2], c1i = c[3];
        const float c2r = c[4], c2i = c[5], c3r = c[6], c3i = c[7];
        c[0] = c0r + c2r;
        c[1] = c0i + c2i;
        // c1 - i c3
        c[2] = c1r + c3i;
        c[3] = c1i - c3r;
        c[4] = c0r - c2r;
        c[5] = c0i - c2i;
        // c1 + i c3
        c[6] = c1r - c3i;
        c[7] = c1i + c3r;
    }
}

void FftForwardPasses(float* x, int m, const float* cosTable, int stride, int firstSpan, int passCount)
{
    RunStages(x, m, cosTable, stride, firstSpan, passCount * 3, false);
}

void FftInversePasses(float* x, int m, const float* cosTable, int stride, int firstSpan, int passCount)
{
    RunStages(x, m, cosTable, stride, firstSpan, passCount * 3, true);
}

// Split step. The complex transform Z of the pairs was scaled by 0.5, so
// X[k] = (Z[k] + conj Z[N/2-k]) - i W^k (Z[k] - conj Z[N/2-k]), W = e^(-2 pi i / N).
void FftRealForwardPost(float* x, int n, const float* table)
{
    const int size = 1 << n;
    const int half = size / 2;
    const int quarter = size / 4;
    const float z0r = x[0], z0i = x[1];
    x[0] = 2.0f * (z0r + z0i);
    x[1] = 2.0f * (z0r - z0i);
    if (quarter > 0) {
        x[2 * quarter] = 2.0f * x[2 * quarter];
        x[2 * quarter + 1] = -2.0f * x[2 * quarter + 1];
    }
    for (int k = 1; k < quarter; ++k) {
        float* p = x + 2 * k;
        float* q = x + 2 * (half - k);
        const float ar = p[0], ai = p[1], br = q[0], bi = q[1];
        // E = Z[k] + conj Z[N/2-k], O = Z[k] - conj Z[N/2-k]
        const float er = ar + br, ei = ai - bi;
        const float orr = ar - br, oi = ai + bi;
        float c, s;
        Twiddle(table, quarter, k, c, s);
        // W^k = c - i s; T = W^k O
        const float tr = c * orr + s * oi;
        const float ti = c * oi - s * orr;
        // X[k] = E - i T = (er + ti, ei - tr)
        p[0] = er + ti;
        p[1] = ei - tr;
        // X[N/2-k] = conj E - i conj T = (er - ti, -ei - tr)
        q[0] = er - ti;
        q[1] = -ei - tr;
    }
}

// Inverse of the split step, scaled so that an inverse complex transform
// carrying 1/N returns the pairs: Z[k] = E + i conj(W^k) O with
// E = X[k] + conj X[N/2-k], O = X[k] - conj X[N/2-k].
void FftRealInversePre(float* x, int n, const float* table)
{
    const int size = 1 << n;
    const int half = size / 2;
    const int quarter = size / 4;
    const float x0 = x[0], xh = x[1];
    x[0] = x0 + xh;
    x[1] = x0 - xh;
    if (quarter > 0) {
        x[2 * quarter] = 2.0f * x[2 * quarter];
        x[2 * quarter + 1] = -2.0f * x[2 * quarter + 1];
    }
    for (int k = 1; k < quarter; ++k) {
        float* p = x + 2 * k;
        float* q = x + 2 * (half - k);
        const float ar = p[0], ai = p[1], br = q[0], bi = q[1];
        const float er = ar + br, ei = ai - bi;
        const float orr = ar - br, oi = ai + bi;
        float c, s;
        Twiddle(table, quarter, k, c, s);
        // conj(W^k) = c + i s; T = conj(W^k) O
        const float tr = c * orr - s * oi;
        const float ti = c * oi + s * orr;
        // Z[k] = E + i T = (er - ti, ei + tr)
        p[0] = er - ti;
        p[1] = ei + tr;
        // Z[N/2-k] = conj E + i conj T = (er + ti, -ei + tr)
        q[0] = er + ti;
        q[1] = -ei + tr;
    }
}

void FftRealInversePre2048(float* x, const float* table) { FftRealInversePre(x, 11, table); }

bool FftRealForward512(float* x)
{
    const uint16_t* reverse = FftBitReverseTable(4);
    const float* table = FftCosTable(9);
    if (!reverse || !table)
        return false;
    FftBitReverseScale(x, 8, 0.5f, reverse);
    FftFirstPass(x, 8);
    FftForwardPasses(x, 8, table, 2, 4, 2);
    FftRealForwardPost(x, 9, table);
    return true;
}

bool FftRealForward2048(float* x)
{
    const uint16_t* reverse = FftBitReverseTable(5);
    const float* table = FftCosTable(11);
    if (!reverse || !table)
        return false;
    FftBitReverseScale(x, 10, 0.5f, reverse);
    FftForwardPasses(x, 10, table, 2, 2, 3);
    FftRealForwardPost(x, 11, table);
    return true;
}

bool FftRealInverse2048(float* x)
{
    const uint16_t* reverse = FftBitReverseTable(5);
    const float* table = FftCosTable(11);
    if (!reverse || !table)
        return false;
    FftRealInversePre2048(x, table);
    FftBitReverseScale(x, 10, 1.0f / 2048.0f, reverse);
    FftInversePasses(x, 10, table, 2, 2, 3);
    return true;
}

bool FftRealForward(float* x, int n)
{
    if (n < 4 || n > 16)
        return false;
    const uint16_t* reverse = FftBitReverseTable(n / 2);
    const float* table = FftCosTable(n);
    if (!reverse || !table)
        return false;
    const int m = n - 1;
    FftBitReverseScale(x, m, 0.5f, reverse);
    RunStages(x, m, table, 2, 2, m - 1, false);
    FftRealForwardPost(x, n, table);
    return true;
}

bool FftRealInverse(float* x, int n)
{
    if (n < 4 || n > 16)
        return false;
    const uint16_t* reverse = FftBitReverseTable(n / 2);
    const float* table = FftCosTable(n);
    if (!reverse || !table)
        return false;
    const int m = n - 1;
    FftRealInversePre(x, n, table);
    FftBitReverseScale(x, m, 1.0f / static_cast<float>(1 << n), reverse);
    RunStages(x, m, table, 2, 2, m - 1, true);
    return true;
}
